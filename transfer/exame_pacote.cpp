// ExaminarArquivo: whether a package of the encrypted folder may be sent.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/partes_caminho.h"
#include "platform/texto_erro.h"
#include "support/arquivo_cripto.h"
#include "support/crc32.h"
#include "support/documentos/autoridades.h"
#include "support/documentos/cabecalho_generico.h"
#include "support/documentos/tipos_documento.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "transfer/eventos.h"
#include "transfer/sessao.h"
#include "transfer/sessao_interna.h"
#include "configuracao/configuracao.h"

namespace {

constexpr int kLeiauteMinimoTEF = 11506;  // above it: layout 03
constexpr int kTamQuando = 20;
constexpr int kTamComprovanteDimp = 100;

// The codes logged without the "!" behind the message.
bool SemExclamacao(int codigo) {
  switch (codigo) {
    case 6300: case 6301: case 6320: case 6321: case 6325: case 6326: case 6327: case 6328:
    case 6329: case 6331: case 6332: case 6333: case 6334:
      return true;
    default:
      return false;
  }
}

// Stores the message in the session first, then logs it from there. The result is always 0, so a
// check can end ExaminarArquivo with a single return.
int Recusar(SessaoTransmissao& s, int codigo, std::string mensagem) {
  DefinirMensagemSessao(s, std::move(mensagem));
  GravarLog(0, SemExclamacao(codigo) ? "E#C%d[%s:%s]: %s\n" : "E#C%d[%s:%s]: %s!\n", codigo,
            s.uf.c_str(), s.documento.c_str(), s.mensagem.c_str());
  return 0;
}

// The first line of the package (cut at CR or LF), at most 1790 characters.
// 0, or the errno of the failing call.
int LerPrimeiraLinha(const std::string& caminho, std::string& linha) {
  const int fd = open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st{};
  // The test is on the open descriptor, so it holds for the very file that is read, even if the
  // name is changed meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int erro = errno != 0 ? errno : EINVAL;
    close(fd);
    return S_ISREG(st.st_mode) ? erro : EINVAL;
  }
  linha.assign(kTamPrimeiraLinhaPacote, '\0');
  std::size_t lidos = 0;
  int erro = 0;
  while (lidos < linha.size()) {
    const ssize_t r = read(fd, linha.data() + lidos, linha.size() - lidos);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      erro = errno;
      break;
    }
    if (r == 0) break;
    lidos += static_cast<std::size_t>(r);
  }
  close(fd);
  linha.resize(lidos);
  // CR and LF both end the line, so a file with CRLF leaves no CR behind. Without either, the
  // whole block read counts as the line.
  const std::size_t fim = linha.find_first_of("\r\n");
  if (fim != std::string::npos) linha.resize(fim);
  return erro;
}

// The first 895 bytes as binary: 0 with n bytes read, or errno (aberto tells
// whether the open failed).
int LerCabecalhoBinario(const std::string& caminho, unsigned char* destino, std::size_t& n,
                        bool& falhou_abrir) {
  n = 0;
  falhou_abrir = false;
  const int fd = open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    falhou_abrir = true;
    return errno;
  }
  int erro = 0;
  // read may return less than asked, so it is repeated until the block is full or the file ends. A
  // short file gives 0 with n below kTamCabecalhoTEF, and the caller must test for that.
  while (n < kTamCabecalhoTEF) {
    const ssize_t r = read(fd, destino + n, kTamCabecalhoTEF - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      erro = errno;
      break;
    }
    if (r == 0) break;
    n += static_cast<std::size_t>(r);
  }
  close(fd);
  return erro;
}

// Reads two decimal digits at pos: "07" gives 7. Anything else, or a text that ends too soon,
// gives -1, which no valid pair can yield.
int Numero2(const std::string& linha, std::size_t pos) {
  if (pos + 2 > linha.size()) return -1;
  const char a = linha[pos], b = linha[pos + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

// Drops inner blanks too, not just the padding, so a type field filled up with blanks compares
// equal to plain "TEF".
std::string SemBrancos(std::string_view t) {
  std::string s;
  for (char c : t) {
    if (c != ' ') s += c;
  }
  return s;
}

std::string Aparado(std::string_view t) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.remove_suffix(1);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  return std::string(t);
}

// The "already sent" text of a stamp within the additional information, or
// empty when the stamp area holds no layout.
std::string TextoJaEnviado(const char* info) {
  // The offsets below count from the start of the stamp; the farthest read ends at 310, so info
  // must reach that far past kPosCarimboNaInfo.
  const char* c = info + kPosCarimboNaInfo;
  const std::string_view leiaute(c, 2);
  if (leiaute != "01" && leiaute != "02") return {};
  std::string protocolo = Aparado(std::string_view(c + 22, 7));
  // Layout 02 splits the number into two high digits at 308 and seven low digits at 22. High 12
  // and low 0000345 give 12 * 10000000 + 345 = 120000345. Layout 01 shows its seven characters as
  // they are, trimmed.
  if (leiaute == "02") {
    const long alto = std::strtol(std::string(c + 308, 2).c_str(), nullptr, 10);
    const long baixo = std::strtol(std::string(c + 22, 7).c_str(), nullptr, 10);
    protocolo = std::to_string(alto * 10000000L + baixo);
  }
  const std::string data(c + 37, 8);  // yyyymmdd
  const std::string hora(c + 45, 6);
  const std::string orgao = Aparado(std::string_view(c + 204, 55));
  const std::string estado = Aparado(std::string_view(c + 259, 25));
  const std::string remetente = Aparado(std::string_view(c + 134, 70));
  const std::string fim =
      remetente.empty() ? std::string(".") : FormatarTexto(" pelo remetente %s.", remetente.c_str());
  // The precision in %2.2s cuts each pointer to its own piece, so the time "143005" prints as
  // 14:30:05 and the date, stored year first, comes out day first.
  return FormatarTexto(
      "Este pacote ZIP já foi enviado em %2.2s/%2.2s/%4.4s às %2.2s:%2.2s:%2.2s para %s %s com "
      "protocolo número %s%s",
      data.c_str() + 6, data.c_str() + 4, data.c_str(), hora.c_str(), hora.c_str() + 2,
      hora.c_str() + 4, orgao.c_str(), estado.c_str(), protocolo.c_str(), fim.c_str());
}

}  // namespace

// Runs the checks in order and stops at the first that fails, returning 0 with the reason in
// s.mensagem; 1 means that all passed. The session is filled in on the way (kind, description,
// authority), so after a 0 it may hold only part of this package's data. The order matters: later
// checks use the header, the tables and the kind that earlier ones settled.
int ExaminarArquivo(SessaoTransmissao& s) {
  GravarLog(3, "%s:%s ExaminarArquivo(%x)\n", s.uf.c_str(), s.documento.c_str(), Hexa32(&s));
  // A package starts afresh: its message, and the tables in force now.
  s.mensagem.clear();
  s.tabelas = nullptr;
  const std::string& pacote = s.pacote;
  const char* nome = pacote.c_str();
  struct stat st{};
  // lstat does not follow links, so a symbolic link to a package passes both tests here and is
  // refused by the O_NOFOLLOW open in LerPrimeiraLinha, as 6325.
  if (lstat(nome, &st) != 0) return Recusar(s, 6300, FormatarTexto("Arquivo %s não existe!", nome));
  if (S_ISDIR(st.st_mode)) return Recusar(s, 6301, FormatarTexto("%s é um diretório!", nome));

  std::string linha;
  int erro = 0;
  {
    std::lock_guard<std::mutex> trava(MutexExameComprovante());
    erro = LerPrimeiraLinha(pacote, linha);
  }
  if (erro != 0) {
    return Recusar(s, 6325, FormatarTexto("Erro ao tentar abrir o arquivo %s.\n%s", nome,
                                          TextoErroSistema(erro).c_str()));
  }
  s.cabecalho = linha.substr(0, kTamCabecalhoTEF);
  const std::string& cab = s.cabecalho;
  // The length test ensures that the six version digits exist before they are read below; an empty
  // first line already fails on the "02".
  if (cab.compare(0, 2, "02") != 0 || cab.size() < kPosVersaoTEF + 6) {
    return Recusar(s, 6302, FormatarTexto("Arquivo %s tem conteúdo inválido", nome));
  }
  const std::string tipo = SemBrancos(std::string_view(cab).substr(kPosTipoTEF, kTamTipoTEF));
  const int a = Numero2(cab, kPosVersaoTEF), b = Numero2(cab, kPosVersaoTEF + 2),
            c = Numero2(cab, kPosVersaoTEF + 4);
  if (a < 0 || b < 0 || c < 0) return Recusar(s, 6302, FormatarTexto("Arquivo %s tem conteúdo inválido", nome));
  // The six digits are three pairs: 011506 gives 1 * 10000 + 15 * 100 + 6 = 11506 and is still
  // refused, while 011507 passes. Other kinds skip this limit.
  if (tipo == "TEF" && a * 10000 + b * 100 + c <= kLeiauteMinimoTEF) {
    return Recusar(s, 6319, FormatarTexto("Arquivo %s não tem versão de layout 03", nome));
  }
  if (tipo == "TEF-DIMP") {
    const std::string versao = FormatarTexto("%d.%d.%d.%d", a, b, c, c);
    // The texts must be equal, so a newer validator is refused just like an older one.
    if (versao != kVersaoValidadorPrograma) {
      return Recusar(
          s, 6330,
          FormatarTexto("O arquivo %s foi validado com a DLL de validação da versão %s que é diferente "
                        "da DLL de validação %s deste programa ZUVSEND de versão %s. Refaça a "
                        "validação do arquivo DIMP com este programa ZUVSEND",
                        nome, versao.c_str(), kVersaoValidadorPrograma, VersaoProgramaSessao().c_str()));
    }
  }

  auto tabelas = TabelasSessao(s);
  // Missing tables give -1 too, and so end in the same 6303 as a kind that the tables do not list.
  const int indice_doc = tabelas != nullptr ? IndiceDocumentoDoTipo(*tabelas, tipo) : -1;
  if (indice_doc < 0) return Recusar(s, 6303, FormatarTexto("Arquivo %s tem conteúdo inválido", nome));
  s.indice_doc = indice_doc;
  const EntradaDoc& doc = tabelas->Doc[static_cast<std::size_t>(indice_doc)];
  s.classe_documento = doc.ClasseDocumento;
  if (!EhTipoConhecido(tipo)) {
    return Recusar(s, 6304,
                   FormatarTexto("Arquivo %s tem documento %s que não é TEF, TEF-DIMP, TEF-PDF ou RCAD",
                                 nome, tipo.c_str()));
  }

  const auto configuracao = ObterConfiguracaoTEF();
  if (doc.TipoProcessamento == 3 || doc.TipoProcessamento == 4) {
    const auto servicos = ObterServicosSessao();
    if (!servicos->ler_cabecalho_tef) {
      return Recusar(s, 6336, "Leitor do cabeçalho genérico TEF não disponível");
    }
    const std::string nome_comprovante = FormatarTexto("%s_%s_comprovante.dat", s.uf.c_str(), tipo.c_str());
    s.comprovante_texto = JuntarCaminho(configuracao->pasta_comprovantes, nome_comprovante);
    // Blanks at the stamp's place make TextoJaEnviado return an empty text, meaning not sent, when
    // the reader writes nothing there.
    std::string info(kTamInfoAdicionalTEF, ' ');
    if (servicos->ler_cabecalho_tef(&s, nome_comprovante.c_str(), configuracao->pasta_comprovantes.c_str(),
                                    &s.tem_comprovante, &s.flag_carimbo, info.data()) != 0) {
      // A message the reader left in the session is kept; the general text applies only without
      // one. This return bypasses Recusar, and with it the log line written there.
      if (s.mensagem.empty()) DefinirMensagemSessao(s, FormatarTexto("Arquivo %s tem conteúdo inválido", nome));
      return 0;
    }
    const std::string enviado = TextoJaEnviado(info.data());
    if (!enviado.empty()) return Recusar(s, 6335, enviado);
  }

  // PosicaoDoCRC counts from 1. A value of kSemPosicao or more skips the check, and 0 or less
  // fails it. The CRC covers the header without its last 8 characters: with 895 characters and
  // position 888, pos is 887, the CRC runs over 887 characters and is compared with the 8 that
  // follow.
  if (doc.PosicaoDoCRC < kSemPosicao) {
    const std::size_t pos = doc.PosicaoDoCRC > 0 ? static_cast<std::size_t>(doc.PosicaoDoCRC - 1) : 0;
    bool certo = doc.PosicaoDoCRC > 0 && cab.size() >= 8 && pos + 8 <= cab.size();
    if (certo) {
      const std::string texto = cab.substr(0, cab.size() - 8);
      char calculado[9];
      CrcCabecalho(texto.c_str(), doc.ChaveSeguranca.data(), static_cast<int>(doc.ChaveSeguranca.size()),
                   calculado);
      certo = cab.compare(pos, 8, calculado, 8) == 0;
    }
    if (!certo) return Recusar(s, 6314, FormatarTexto("Arquivo %s tem cabeçalho com CRC inválido", nome));
  }

  // Processing 3 takes the description and format flag from the package itself, the other kinds
  // take the description from the tables. A header that ends before the format byte reads as a
  // blank and is refused.
  if (doc.TipoProcessamento == 3) {
    const char f = cab.size() > kPosFormatoTEF ? cab[kPosFormatoTEF] : ' ';
    if (f != '0' && f != '1') {
      return Recusar(s, 6315, FormatarTexto("Arquivo %s tem problemas no formato do arquivo", nome));
    }
    s.flag_formato = f - '0';
    s.texto_documento = cab.substr(kPosDescricaoTEF, kTamDescricaoDocumento);
  } else {
    s.texto_documento = doc.DescricaoDocumento.substr(0, kTamDescricaoDocumento);
  }
  // Set only now, so the refusals above are logged with whatever kind the session held before.
  s.documento = doc.TipoDocumento;

  std::string destino;
  // PosicaoDaUF also counts from 1: position 5 takes the characters at index 4 and 5 and needs a
  // header of at least 6. A position that does not fit gives blanks, refused below as 6305.
  // Without a position only RCAD has a destination, the session's own UF.
  if (doc.Eh_JW != 0) {
    destino = "JW";
  } else if (doc.PosicaoDaUF != kSemPosicao && doc.PosicaoDaUF > 0 &&
             static_cast<std::size_t>(doc.PosicaoDaUF) + 1 <= cab.size()) {
    destino = cab.substr(static_cast<std::size_t>(doc.PosicaoDaUF - 1), 2);
  } else if (doc.PosicaoDaUF != kSemPosicao) {
    destino = "  ";
  } else {
    destino = tipo == "RCAD" ? s.uf : std::string("  ");
  }
  if (destino.find_first_not_of(' ') == std::string::npos) {
    return Recusar(s, 6305, FormatarTexto("Arquivo %s não tem UF de destino", nome));
  }
  if (destino != s.uf) {
    return Recusar(s, 6306,
                   FormatarTexto("Arquivo %s se destina a UF %s e não %s", nome, destino.c_str(), s.uf.c_str()));
  }
  const int indice_uf = IndiceUFDaSigla(*tabelas, destino);
  if (indice_uf < 0) {
    return Recusar(s, 6316,
                   FormatarTexto("Arquivo %s: Não achou o destino na tabela de configuração", nome));
  }
  // Else the first authority of the UF: the send thread refuses a kind it
  // does not accept.
  const int vorn = AutoridadeQueRecebe(*tabelas, indice_uf, indice_doc);
  const std::string& nome_uf = tabelas->DadoUF[static_cast<std::size_t>(indice_uf)].Nome;
  if (vorn < 0) {
    return Recusar(s, 6317,
                   FormatarTexto("Este arquivo é destinado a %s. Mas atualmente %s não recebe documentos "
                                 "pela internet",
                                 nome_uf.c_str(), nome_uf.c_str()));
  }
  s.indice_vorn = vorn;
  const EntradaVORN& autoridade = tabelas->VORN[static_cast<std::size_t>(vorn)];
  // An authority can be listed and yet take no kinds at all. Only the count is tested here, not
  // whether this kind is among them.
  if (autoridade.NumTiposDocumentos == 0) {
    return Recusar(s, 6318,
                   FormatarTexto("Este arquivo é destinado a %s %s. Mas atualmente este órgão não recebe "
                                 "documentos %s pela internet!",
                                 autoridade.Orgao.c_str(), nome_uf.c_str(), s.texto_documento.c_str()));
  }

  // The header is read again, raw: cab was cut at the first CR or LF, while
  // DecodificarCabecalhoTEF gets the full block of kTamCabecalhoTEF bytes.
  unsigned char binario[kTamCabecalhoTEF] = {};
  std::size_t n = 0;
  bool falhou_abrir = false;
  erro = LerCabecalhoBinario(pacote, binario, n, falhou_abrir);
  if (erro != 0) {
    return Recusar(s, falhou_abrir ? 6325 : 6326,
                   FormatarTexto(falhou_abrir ? "Erro ao tentar abrir o arquivo %s.\n%s"
                                              : "Erro de leitura no arquivo %s.\n%s",
                                 nome, TextoErroSistema(erro).c_str()));
  }
  if (n < kTamCabecalhoTEF) {
    return Recusar(s, 6327, FormatarTexto("Cabeçalho incompleto no arquivo %s", nome));
  }
  // texto points into binario, so the CNPJ and the hash taken from it below see the bytes as
  // DecodificarCabecalhoTEF left them; they must not be read before that call.
  const char* texto = reinterpret_cast<const char*>(binario);
  if (!DecodificarCabecalhoTEF(binario)) {
    return Recusar(s, 6328, FormatarTexto("Cabeçalho com erro de CRC no arquivo %s", nome));
  }

  const std::string cnpj(texto + kPosCNPJTEF, kTamCNPJTEF);
  const std::string certificado = CNPJCertificadoSessao();
  const FichaTipoDocumento* ficha = BuscarTipoDocumento(tipo);
  // Completo asks for the whole CNPJ. The other kinds compare only the first 8 digits, the root
  // that a company's branches share, so a certificate for 12345678 0001 also serves a package of
  // 12345678 0002.
  if (ficha != nullptr && ficha->cnpj == ConferenciaCNPJ::Completo) {
    if (cnpj != certificado) {
      return Recusar(s, 6329,
                     FormatarTexto("O CNPJ %s do registro 10 do arquivo %s é diferente do CNPJ %s do "
                                   "certificado digital instalado no ZUVSEND.",
                                   cnpj.c_str(), nome, certificado.c_str()));
    }
  } else if (ficha != nullptr) {
    if (certificado.size() < 8 || cnpj.compare(0, 8, certificado, 0, 8) != 0) {
      return Recusar(s, tipo == "RCAD" ? 6333 : 6332,
                     FormatarTexto("Os primeiros 8 dígitos do CNPJ %s do registro 0000 do arquivo %s é "
                                   "diferente dos primeiros 8 dígitos do CNPJ %s do certificado digital "
                                   "instalado no ZUVSEND.",
                                   cnpj.c_str(), nome, certificado.c_str()));
    }
  } else {
    return Recusar(s, 6331,
                   FormatarTexto("O arquivo %s contém o tipo de documento: %s que não é transmitido pelo "
                                 "ZUVSEND.",
                                 nome, tipo.c_str()));
  }

  if (tipo == "TEF-DIMP") {
    const auto servicos = ObterServicosSessao();
    if (!servicos->verificar_dimp_enviado) {
      return Recusar(s, 6336, "Verificação de arquivo DIMP já enviado não disponível");
    }
    // The lookup goes by UF, kind and the hash in the header. The file name is not passed, so
    // renaming the file makes no difference to it.
    const std::string sha(texto + kPosSha256TEF, kTamSha256TEF);
    char quando[kTamQuando] = {};
    char comprovante[kTamComprovanteDimp] = {};
    const int r = servicos->verificar_dimp_enviado(s.uf.c_str(), "TEF-DIMP", sha.c_str(), quando,
                                                   kTamQuando, comprovante, kTamComprovanteDimp);
    if (r >= 1) {
      // A result of 1 words the message for a single earlier sending, a higher one for the latest
      // of several.
      return Recusar(s, 6334,
                     FormatarTexto(r == 1 ? "O arquivo DIMP já foi enviado para a VORNA-%s em %s conforme "
                                            "o comprovante %s."
                                          : "O arquivo DIMP já foi enviado para a VORNA-%s na última vez "
                                            "em %s conforme o comprovante %s.",
                                   s.uf.c_str(), quando, comprovante));
    }
  }
  GravarLog(3, "%s:%s retorno ExaminarArquivo: 1\n", s.uf.c_str(), s.documento.c_str());
  return 1;
}
