/*
 * Verifies a document file made of a coded header, a block A, an optional receipt and a body, and
 * rewrites parts of that header. The checks read the file once from front to back through one
 * descriptor, so each step depends on the position the step before it left. One operation hands
 * out the additional information and writes the receipt to its own file; the other two change the
 * header in memory and replace the document by a full copy. The first failure fills a Falha, which
 * Relatar turns into session message, log line and return value. Stamping also needs the session's
 * record of a sent file, and clears its mark on success.
 */
#include "transmitter/tef/cabecalho_tef.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/copia_arquivo.h"
#include "platform/falha_passageira.h"
#include "platform/texto_erro.h"
#include "support/arquivo_cripto.h"
#include "support/documentos/empacotar_transferencia.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/md5.h"

namespace {

// Block A and the copied document pass through a buffer of this size, so memory use does not grow
// with them.
constexpr std::size_t kTamPedacoLeitura = 64 * 1024;

// Failure results of the three operations.
constexpr int kFalha = 1;
constexpr int kSemAcesso = 2;    // GravarCarimboGenericoTEF: cannot open or write
constexpr int kLinhaLonga = -1;  // LerCabecalhoGenericoTEF: a receipt line over 255

// An initialiser with only code and text gets kFalha, that is 1; a step names resultado only when
// its caller must tell the failure apart.
struct Falha {
  const char* codigo = nullptr;
  std::string texto;
  int resultado = kFalha;
};

// The codes of the verification steps, per operation.
struct CodigosVerificacao {
  // The fields stand in the order of the checks and the tables below fill them by position: a
  // field added here needs its value at the same place in all three tables.
  const char* existe;
  const char* abrir;
  int resultado_abrir;
  const char* leitura_cabecalho;
  const char* cabecalho_curto;
  const char* crc;
  const char* buffer_a;
  const char* leitura_a;
  const char* curto_a;
  const char* md5_a;
  const char* leitura_comprovante;
  const char* comprovante_curto;
  const char* md5_comprovante;
  const char* abertura_corpo;
  const char* leitura_corpo;
  const char* md5_corpo;
};

constexpr CodigosVerificacao kCodigosLer{"E#C2100", "E#C2101", kFalha,    "E#C2102", "E#C2103", "E#C2104",
                                         "E#C2157", "E#C2105", "E#C2106", "E#C2107", "E#C2108", "E#C2109",
                                         "E#C2110", "E#C2114", "E#C2116", "E#C2117"};
constexpr CodigosVerificacao kCodigosGravar{"E#C2118", "E#C2119", kFalha,    "E#C2120", "E#C2121", "E#C2122",
                                            "E#C2159", "E#C2123", "E#C2124", "E#C2125", "E#C2126", "E#C2127",
                                            "E#C2128", "E#C2129", "E#C2130", "E#C2131"};
// The only table with kSemAcesso: a document that exists but cannot be opened for stamping returns
// 2, while one that is not there (E#C2139) returns 1.
constexpr CodigosVerificacao kCodigosCarimbo{
    "E#C2139", "E#C2140", kSemAcesso, "E#C2141", "E#C2142", "E#C2143", "E#C2160", "E#C2144",
    "E#C2145", "E#C2146", "E#C2147",  "E#C2148", "E#C2149", "E#C2150", "E#C2151", "E#C2152"};

// A verified document: the open file, its header unscrambled and its
// receipt unscrambled.
struct DocumentoTEF {
  // After VerificarAteCorpo its position is the first byte of the body, and VerificarCorpo reads
  // on from there; nothing may move it in between.
  DescritorArquivo arquivo;
  std::array<unsigned char, kTamCabecalhoTEF> cabecalho{};
  // Empty when the header gives the receipt a length of 0.
  std::vector<unsigned char> comprovante;
};

// A 9-character decimal field, read as atoi reads it.
int LerNumero(const unsigned char* campo) {
  // The field has no zero byte after it, so it is cut to its exact length before atoi sees it.
  // "000001200" gives 1200 and a field without digits gives 0. A minus sign is accepted too, so
  // callers must test for negative lengths.
  const std::string texto(reinterpret_cast<const char*>(campo), kTamNumeroTEF);
  return std::atoi(texto.c_str());
}

// Compares the text byte for byte: a stored digest in the other letter case does not match.
bool HexaIgual(const DigestoMD5& digesto, const unsigned char* campo) {
  const std::string hexa = DigestoHexa(digesto);
  return std::memcmp(hexa.data(), campo, kTamHexaTEF) == 0;
}

// The failure into the session message and into the log at level 0; a
// passing fault of the machine (no space, EIO...) at level 3, for the
// sender tells it once.
int Relatar(SessaoTransmissao& sessao, const Falha& falha) {
  // Only the session's copy is cut to length; the log line gets the whole text.
  sessao.mensagem = falha.texto.substr(0, kTamMensagemSessao);
  GravarLog(FalhaPassageiraNaMensagem(falha.texto) != 0 ? 3 : 0, "%s: %s\n", falha.codigo, falha.texto.c_str());
  return falha.resultado;
}

// Everything before the body: the file, the header and its CRC, block A and
// its digest, the receipt and its digest. The file is left at the start of
// the body.
bool VerificarAteCorpo(const std::string& caminho, bool gravar, const CodigosVerificacao& c,
                       DocumentoTEF& doc, Falha& falha) {
  const char* nome = caminho.c_str();
  struct stat st {};
  // stat follows a symbolic link but the open below does not (O_NOFOLLOW): a link to a document
  // passes here and fails there with the open code.
  if (caminho.empty() || stat(nome, &st) != 0) {
    falha = {c.existe, FormatarTexto("Não consegue abrir arquivo %s!\n", nome)};
    return false;
  }
  // Read and write for the writers: a document that may not be written is
  // refused as the original refused it, though the new copy replaces it.
  int fd = open(nome, (gravar ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // Taken at once, before another call can change errno.
  int erro = fd < 0 ? errno : 0;
  if (fd >= 0) {
    doc.arquivo = DescritorArquivo(fd);
    // Checked on the open descriptor, so the answer is about the very file that is read.
    // O_NONBLOCK keeps the open from waiting on a named pipe until this check is reached.
    erro = ConferirArquivoRegular(fd);
  }
  if (erro != 0) {
    falha = {c.abrir, FormatarTexto("Erro ao tentar abrir o arquivo %s. %s", nome, TextoErroSistema(erro).c_str()),
             c.resultado_abrir};
    return false;
  }
  fd = doc.arquivo.Fd();

  long lidos = LerTudo(fd, doc.cabecalho.data(), doc.cabecalho.size());
  if (lidos < 0) {
    falha = {c.leitura_cabecalho,
             FormatarTexto("Erro de leitura no arquivo %s. %s", nome, TextoErroSistema(errno).c_str())};
    return false;
  }
  // No read error but fewer bytes than asked for: the file ends inside the header.
  if (static_cast<std::size_t>(lidos) < kTamCabecalhoTEF) {
    falha = {c.cabecalho_curto, FormatarTexto("Cabeçalho incompleto no arquivo %s", nome)};
    return false;
  }
  // Decodes in place. The lengths and digests used below can be read from doc.cabecalho only after
  // this.
  if (!DecodificarCabecalhoTEF(doc.cabecalho.data())) {
    falha = {c.crc, FormatarTexto("Cabeçalho com erro de CRC no arquivo %s", nome)};
    return false;
  }

  // Block A streams through MD5: its length never sizes a buffer.
  const int tamanho_a = LerNumero(doc.cabecalho.data() + kPosTamanhoBlocoATEF);
  // A negative length would become a huge count in the conversion to size_t below.
  if (tamanho_a < 0) {
    falha = {c.buffer_a, FormatarTexto("Não conseguiu alocar %d bytes!", tamanho_a)};
    return false;
  }
  std::vector<unsigned char> pedaco(kTamPedacoLeitura);
  ContextoMD5 md5;
  // A block of 150000 bytes is read as 65536, 65536 and 18928. With length 0 the loop does not
  // run, but the digest of no data is still compared, whereas a receipt of length 0 skips its
  // digest.
  for (std::size_t falta = static_cast<std::size_t>(tamanho_a); falta > 0;) {
    const std::size_t pedir = std::min(falta, pedaco.size());
    lidos = LerTudo(fd, pedaco.data(), pedir);
    if (lidos < 0) {
      falha = {c.leitura_a,
               FormatarTexto("Erro de leitura no arquivo %s. %s", nome, TextoErroSistema(errno).c_str())};
      return false;
    }
    if (static_cast<std::size_t>(lidos) < pedir) {
      falha = {c.curto_a, FormatarTexto("Cabeçalho incompleto no arquivo %s", nome)};
      return false;
    }
    md5.Atualizar(pedaco.data(), pedir);
    falta -= pedir;
  }
  if (!HexaIgual(md5.Finalizar(), doc.cabecalho.data() + kPosMD5BlocoATEF)) {
    falha = {c.md5_a, FormatarTexto("Assinatura do cabeçalho no arquivo %s está incorreta!", nome)};
    return false;
  }

  // The receipt is unscrambled in one pass, so it is read whole; a length
  // beyond the file is short before anything is allocated.
  const int tamanho_comprovante = LerNumero(doc.cabecalho.data() + kPosTamanhoComprovanteTEF);
  // Length 0 means no receipt: neither data nor digest is looked at, and the body starts right
  // here.
  if (tamanho_comprovante != 0) {
    const off_t posicao = lseek(fd, 0, SEEK_CUR);
    struct stat atual {};
    if (posicao < 0 || fstat(fd, &atual) != 0) {
      falha = {c.leitura_comprovante,
               FormatarTexto("Erro de leitura no arquivo %s. %s", nome, TextoErroSistema(errno).c_str())};
      return false;
    }
    // With 5000 bytes in the file and the position at 4200, 800 are left, so a receipt of 900 is
    // refused. The negative case is tested here too, before the length is used as a size.
    if (tamanho_comprovante < 0 || atual.st_size - posicao < tamanho_comprovante) {
      falha = {c.comprovante_curto, FormatarTexto("Comprovante incompleto no arquivo %s", nome)};
      return false;
    }
    doc.comprovante.assign(static_cast<std::size_t>(tamanho_comprovante), 0);
    lidos = LerTudo(fd, doc.comprovante.data(), doc.comprovante.size());
    if (lidos < 0) {
      falha = {c.leitura_comprovante,
               FormatarTexto("Erro de leitura no arquivo %s. %s", nome, TextoErroSistema(errno).c_str())};
      return false;
    }
    // Still possible after the size test, if the file shrank in between.
    if (static_cast<std::size_t>(lidos) < doc.comprovante.size()) {
      falha = {c.comprovante_curto, FormatarTexto("Comprovante incompleto no arquivo %s", nome)};
      return false;
    }
    char* texto = reinterpret_cast<char*>(doc.comprovante.data());
    // Done in place and before the digest, which covers the unscrambled text.
    Decripto(texto, texto, tamanho_comprovante);
    DigestoMD5 digesto;
    CalcularMD5(doc.comprovante.data(), doc.comprovante.size(), digesto);
    if (!HexaIgual(digesto, doc.cabecalho.data() + kPosMD5ComprovanteTEF)) {
      falha = {c.md5_comprovante,
               FormatarTexto("Assinatura do comprovante no arquivo %s está incorreta!", nome)};
      return false;
    }
  }
  return true;
}

// The body, from where the header left the file to its end.
bool VerificarCorpo(const std::string& caminho, const CodigosVerificacao& c, DocumentoTEF& doc,
                    Falha& falha) {
  // Counts on a VerificarAteCorpo that succeeded on the same doc, for the open file and its
  // position.
  const int fd = doc.arquivo.Fd();
  if (fd < 0) {
    falha = {c.abertura_corpo,
             FormatarTexto("Erro na abertura do arquivo %s. %s", caminho.c_str(), TextoErroSistema(EBADF).c_str())};
    return false;
  }
  DigestoMD5 digesto;
  // Cleared so that a failure which sets no errno is told as EIO below and not with the number
  // left by some earlier call.
  errno = 0;
  if (CalcularMD5Arquivo(fd, digesto) != 0) {
    const int erro = errno != 0 ? errno : EIO;
    falha = {c.leitura_corpo,
             FormatarTexto("Erro na leitura do arquivo %s. %s", caminho.c_str(), TextoErroSistema(erro).c_str())};
    return false;
  }
  // The digest runs to the end of the file, so bytes added after the body are also found here.
  if (!HexaIgual(digesto, doc.cabecalho.data() + kPosMD5CorpoTEF)) {
    falha = {c.md5_corpo, FormatarTexto("Erro na assinatura do arquivo %s", caminho.c_str())};
    return false;
  }
  return true;
}

bool Verificar(const std::string& caminho, bool gravar, const CodigosVerificacao& c, DocumentoTEF& doc,
               Falha& falha) {
  // The body is read only when all before it held, so falha keeps the first failure.
  // LerCabecalhoGenericoTEF calls the two halves itself, because it checks the receipt's lines
  // between them.
  return VerificarAteCorpo(caminho, gravar, c, doc, falha) && VerificarCorpo(caminho, c, doc, falha);
}

// Writes the header (unscrambled in doc, with its new CRC) and the rest of the
// document into a new file beside it, and renames that over the document.
// 0; or the failure with cod_erro (resultado_erro) or cod_incompleto.
bool RegravarCabecalho(const std::string& caminho, DocumentoTEF& doc, const char* cod_erro,
                       int resultado_erro, const char* cod_incompleto, Falha& falha) {
  // The one place where the header is coded again: callers change doc.cabecalho unscrambled and
  // leave the CRC to this call.
  const CabecalhoTEF gravado = CodificarCabecalhoTEF(doc.cabecalho.data());

  const char* nome = caminho.c_str();
  auto erro_gravacao = [&](int erro) {
    falha = {cod_erro, FormatarTexto("Erro de gravação no arquivo %s. %s", nome, TextoErroSistema(erro).c_str()),
             resultado_erro};
    return false;
  };
  // Keeps the default result: a short write while stamping returns 1, where a write error with its
  // number returns kSemAcesso, 2.
  auto incompleta = [&] {
    falha = {cod_incompleto, FormatarTexto("Gravação incompleta no arquivo %s", nome)};
    return false;
  };
  struct stat st {};
  if (fstat(doc.arquivo.Fd(), &st) != 0) return erro_gravacao(errno);
  ArquivoTemporario novo;
  // The copy takes over the document's permission bits: a mode of 0100640 gives 0640.
  if (int erro = novo.Criar(caminho, st.st_mode & 07777)) return erro_gravacao(erro);
  // GravarTudo returns 0, a positive system error, or a negative value for a write that stopped
  // short.
  if (int erro = GravarTudo(novo.Fd(), gravado.data(), gravado.size())) {
    return erro > 0 ? erro_gravacao(erro) : incompleta();
  }
  // Block A, the receipt and the body, byte for byte.
  std::vector<unsigned char> pedaco(kTamPedacoLeitura);
  // Starts behind the old header, whose place the coded one has just taken. The position is kept
  // here and passed to pread because verifying the body left the descriptor at the end of the
  // file.
  off_t posicao = static_cast<off_t>(kTamCabecalhoTEF);
  for (;;) {
    ssize_t lidos = pread(doc.arquivo.Fd(), pedaco.data(), pedaco.size(), posicao);
    if (lidos < 0 && errno == EINTR) continue;
    if (lidos < 0) return erro_gravacao(errno);
    if (lidos == 0) break;
    if (int erro = GravarTudo(novo.Fd(), pedaco.data(), static_cast<std::size_t>(lidos))) {
      return erro > 0 ? erro_gravacao(erro) : incompleta();
    }
    posicao += lidos;
  }
  // posicao is the header's size plus the bytes copied, and must meet the size taken before the
  // copy. A document that grew or shrank is left as it is.
  if (posicao != st.st_size) return incompleta();  // the document changed while copied
  // Up to here the document itself is untouched; each failure above returns without replacing it.
  if (int erro = novo.Colocar(true)) return erro_gravacao(erro);
  return true;
}

// A receipt name must be a bare file name: "../x" would otherwise put the file outside the folder
// given. Both kinds of slash are refused.
bool NomeSimples(std::string_view nome) {
  return !nome.empty() && nome != "." && nome != ".." && nome.find_first_of("/\\") == std::string_view::npos;
}

// The receipt's lines: cut at LF, a CR before it dropped; a last line without
// LF counts when it is not empty. false at the first line over 255.
bool LinhasComprovante(const std::vector<unsigned char>& comprovante, std::vector<std::string>& linhas,
                       std::size_t& longa) {
  // "AB\r\n\nC" gives the three lines "AB", "" and "C": empty lines inside the text are kept.
  std::string linha;
  auto fechar = [&] {
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    // Measured after the CR is dropped, so 255 characters followed by CR LF still pass. longa
    // takes the length for the caller's message.
    if (linha.size() > static_cast<std::size_t>(kMaxTextoCripto)) {
      longa = linha.size();
      return false;
    }
    linhas.push_back(std::move(linha));
    // A string that was moved from has no specified content, so it is emptied before the next line
    // is gathered.
    linha.clear();
    return true;
  };
  for (unsigned char b : comprovante) {
    if (b == '\n') {
      if (!fechar()) return false;
    } else {
      linha.push_back(static_cast<char>(b));
    }
  }
  // Text that ends in LF leaves linha empty here, and no extra empty line is added.
  return linha.empty() || fechar();
}

// Everything after the message written by GravadorCripto's first line: the
// system's error text.
std::string DepoisDaPrimeiraLinha(const std::string& msg) {
  // A message of one line has no second part and is returned whole.
  const std::size_t quebra = msg.find('\n');
  return quebra == std::string::npos ? msg : msg.substr(quebra + 1);
}

bool GravarComprovante(const std::string& caminho, const std::vector<std::string>& linhas, Falha& falha) {
  GravadorCripto gravador;
  std::string msg;
  if (gravador.Criar(caminho, msg) != 0) {
    falha = {"E#C2111", FormatarTexto("Erro ao tentar criar o arquivo %s. %s", caminho.c_str(),
                                      DepoisDaPrimeiraLinha(msg).c_str())};
    return false;
  }
  for (const std::string& linha : linhas) {
    if (gravador.Gravar(linha.c_str(), msg) != 0) {
      // The two codes are told apart by how the writer's message begins, so this text must stay
      // the same as the one GravadorCripto uses.
      falha = msg.rfind("Gravação incompleta", 0) == 0
                  ? Falha{"E#C2113", FormatarTexto("Gravação incompleta no arquivo %s.", caminho.c_str())}
                  : Falha{"E#C2112", FormatarTexto("Erro de gravação no arquivo %s. %s", caminho.c_str(),
                                                   DepoisDaPrimeiraLinha(msg).c_str())};
      return false;
    }
  }
  // Closing is checked as well: the caller reports a receipt only when this step also worked.
  if (gravador.Fechar(msg) != 0) {
    falha = {"E#C2112", FormatarTexto("Erro de gravação no arquivo %s. %s", caminho.c_str(),
                                      DepoisDaPrimeiraLinha(msg).c_str())};
    return false;
  }
  return true;
}

}  // namespace

int LeiauteCarimboTEF(const unsigned char* info512) {
  if (info512 == nullptr) return 0;
  // Looks only at the stamp's first two characters. Anything but "01" or "02" gives 0, as does a
  // null pointer.
  const std::string_view leiaute(reinterpret_cast<const char*>(info512) + kPosCarimboNaInfo, 2);
  if (leiaute == "01") return 1;
  if (leiaute == "02") return 2;
  return 0;
}

int LerCabecalhoGenericoTEF(SessaoTransmissao* sessao, const char* nome_comprovante, const char* pasta,
                            std::int16_t* tem_comprovante, std::int16_t* flag_carimbo, char* info512) {
  GravarLog(3, "LerCabecalhoGenericoTEF(%x, %s, %s, %x, %x, %x)\n", EnderecoTrace(sessao),
            nome_comprovante != nullptr ? nome_comprovante : "", pasta != nullptr ? pasta : "",
            EnderecoTrace(tem_comprovante), EnderecoTrace(flag_carimbo), EnderecoTrace(info512));
  // Without a session there is nowhere to put a message; only the return value tells.
  if (sessao == nullptr) return kFalha;
  // The output pointers may each be null. The two flags are zeroed before the first check, so a
  // failure does not leave a value from an earlier call.
  if (tem_comprovante != nullptr) *tem_comprovante = 0;
  if (flag_carimbo != nullptr) *flag_carimbo = 0;
  sessao->mensagem.clear();

  DocumentoTEF doc;
  Falha falha;
  if (!VerificarAteCorpo(sessao->pacote, false, kCodigosLer, doc, falha)) return Relatar(*sessao, falha);
  const unsigned char* info = doc.cabecalho.data() + kPosInfoAdicionalTEF;
  // Copied as raw bytes with no zero byte added, and before the body is verified: the content
  // counts only when the function returns 0.
  if (info512 != nullptr) std::memcpy(info512, info, kTamInfoAdicionalTEF);
  GravarLog(3, "Informacoes adicionais\n");
  GravarLogHexa(3, info, static_cast<int>(kTamInfoAdicionalTEF));
  GravarLog(3, "Carimbo\n");
  GravarLogHexa(3, info + kPosCarimboNaInfo, static_cast<int>(kTamCarimboTEF));
  if (flag_carimbo != nullptr && doc.cabecalho[kPosFlagCarimboTEF] == '1') *flag_carimbo = 1;

  std::vector<std::string> linhas;
  std::string caminho_comprovante;
  if (!doc.comprovante.empty()) {
    std::size_t longa = 0;
    // Tested before the body is read, so an overlong line returns -1 even when the body is damaged
    // too.
    if (!LinhasComprovante(doc.comprovante, linhas, longa)) {
      return Relatar(*sessao,
                     {"E#C2115",
                      FormatarTexto("Linha tem %d caracteres.\n O máximo permitido é 255 caracteres.",
                                    static_cast<int>(longa)),
                      kLinhaLonga});
    }
    const std::string nome = nome_comprovante != nullptr ? nome_comprovante : "";
    // Without a folder the name stands alone and is taken from the current directory.
    caminho_comprovante =
        (pasta != nullptr && *pasta != '\0' ? std::string(pasta) + "/" : std::string()) + nome;
    // Reached only when the document has a receipt. A null name became "" above and is refused
    // here, so a caller may leave the name out only for documents without one.
    if (!NomeSimples(nome)) {
      return Relatar(*sessao,
                     {"E#C2111", FormatarTexto("Erro ao tentar criar o arquivo %s. %s",
                                               caminho_comprovante.c_str(), TextoErroSistema(EINVAL).c_str())});
    }
  }
  // The receipt file appears only for a document that verified whole.
  if (!VerificarCorpo(sessao->pacote, kCodigosLer, doc, falha)) return Relatar(*sessao, falha);
  if (!doc.comprovante.empty()) {
    if (!GravarComprovante(caminho_comprovante, linhas, falha)) return Relatar(*sessao, falha);
    // Set last, once the receipt file is written and closed.
    if (tem_comprovante != nullptr) *tem_comprovante = 1;
  }
  return 0;
}

int GravarCabecalhoGenericoTEF(SessaoTransmissao* sessao, const char* info512) {
  GravarLog(3, "GravarCabecalhoGenerico(%x, %x)\n", EnderecoTrace(sessao), EnderecoTrace(info512));
  if (sessao == nullptr) return kFalha;
  sessao->mensagem.clear();
  DocumentoTEF doc;
  Falha falha;
  if (!Verificar(sessao->pacote, true, kCodigosGravar, doc, falha)) return Relatar(*sessao, falha);
  // Tested after the verification, so a damaged document is reported with its own code first.
  if (info512 == nullptr) {
    return Relatar(*sessao, {"E#C2132", FormatarTexto("Erro de gravação no arquivo %s. %s",
                                                      sessao->pacote.c_str(), TextoErroSistema(EINVAL).c_str())});
  }
  // Replaces the whole field, and the stamp lies inside it (kPosCarimboNaInfo): info512 must carry
  // an existing stamp if it is to be kept. The digests cover block A, receipt and body, so none of
  // them changes.
  std::memcpy(doc.cabecalho.data() + kPosInfoAdicionalTEF, info512, kTamInfoAdicionalTEF);
  if (!RegravarCabecalho(sessao->pacote, doc, "E#C2132", kFalha, "E#C2133", falha)) {
    return Relatar(*sessao, falha);
  }
  return 0;
}

int GravarCarimboGenericoTEF(SessaoTransmissao* sessao, const char* carimbo310) {
  GravarLog(3, "GravarCarimboGenerico(%x, %x)\n", EnderecoTrace(sessao), EnderecoTrace(carimbo310));
  if (sessao == nullptr) return kFalha;
  sessao->mensagem.clear();

  // 1-2. What was sent: the header block of the transfer file's first piece.
  if (sessao->arquivo_enviado == 0) return Relatar(*sessao, {"E#C2134", "Não foi enviado arquivo!"});
  const std::vector<unsigned char>& pedaco = sessao->primeiro_pedaco;
  if (pedaco.empty() || carimbo310 == nullptr) return Relatar(*sessao, {"E#C2135", "Erro interno!"});
  // The header block's length, which the unpacking below needs; 0 when the piece does not start a
  // document.
  const int comprimento = EhArquivoDocumento(pedaco.data(), pedaco.size());
  if (comprimento == 0) {
    return Relatar(*sessao, {"E#C2136", FormatarTexto("Arquivo enviado não é documento! (%d)",
                                                      static_cast<int>(pedaco.size()))});
  }
  std::vector<unsigned char> enviado;
  const int z = LerBlocoCabecalhoDocumento(
      pedaco.data(), pedaco.size(), static_cast<std::size_t>(comprimento), kLimiteBlocoEnviadoTEF, enviado);
  if (z != Z_OK) return Relatar(*sessao, {"E#C2137", FormatarTexto("Erro interno! (%s)", zError(z))});
  // Has to hold before the pointer below is formed: only a block of exactly this size has the sent
  // header where it is looked for.
  if (enviado.size() != kTamBlocoEnviadoTEF) {
    return Relatar(*sessao, {"E#C2138", "Arquivo enviado não é do tipo genérico!"});
  }
  const unsigned char* cabecalho_enviado = enviado.data() + kTamEnvelopeTEF;

  // The document as it is now: it must be the one that was sent.
  DocumentoTEF doc;
  Falha falha;
  // Checks the digests against the data on disk. Together with the header comparison below this
  // ties the whole file to what was sent, since equal headers hold equal digests.
  if (!Verificar(sessao->pacote, true, kCodigosCarimbo, doc, falha)) return Relatar(*sessao, falha);

  // The same header, but for the line end the packer blanked.
  doc.cabecalho[kPosFimLinhaTEF] = ' ';
  doc.cabecalho[kPosFimLinhaTEF + 1] = ' ';
  if (std::memcmp(doc.cabecalho.data(), cabecalho_enviado, kTamCabecalhoTEF) != 0) {
    // Relatar comes first so that the message precedes the two dumps, the header on disk and then
    // the one sent.
    const int r =
        Relatar(*sessao, {"E#C2155", "O conteúdo do arquivo está diferente de quando foi transmitido!"});
    GravarLogHexa(3, doc.cabecalho.data(), static_cast<int>(kTamCabecalhoTEF));
    GravarLogHexa(3, cabecalho_enviado, static_cast<int>(kTamCabecalhoTEF));
    return r;
  }

  // The stamp goes where the line end was blanked, which is restored.
  doc.cabecalho[kPosFimLinhaTEF] = '\r';
  doc.cabecalho[kPosFimLinhaTEF + 1] = '\n';
  // Takes exactly kTamCarimboTEF bytes with no look for a zero byte; the caller's buffer must hold
  // that many.
  std::memcpy(doc.cabecalho.data() + kPosCarimboTEF, carimbo310, kTamCarimboTEF);
  if (!RegravarCabecalho(sessao->pacote, doc, "E#C2153", kSemAcesso, "E#C2154", falha)) {
    return Relatar(*sessao, falha);
  }
  // Cleared only after the stamp is in place: a failed call can be repeated, while a second call
  // after success ends at E#C2134 until another file is sent.
  sessao->arquivo_enviado = 0;
  GravarLog(3, "   retorno de GravarCarimboGenerico: 0\n");
  return 0;
}
