/*
 * Packs a document into a transfer file, and recognises such files and reads their header block
 * back. Encriptar wraps Empacotar, which opens the input, creates a temporary output, writes the
 * text header, the scrambled header block and the compressed and enciphered pieces, and puts the
 * file in place as its last step. The cipher key comes from the plain header block, so that block
 * must be built before the first data block. For a signed document one ConferenciaAssinatura
 * travels through the run: LerAssinatura fills it before the output exists, and
 * ConferirPedacoAssinado feeds it the same pieces that are packed. The inner steps report a
 * failure through a Falha and a false result, which Encriptar turns into a message and -1.
 */
#include "support/documentos/empacotar_transferencia.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "constantes_servidor.h"
#include "platform/copia_arquivo.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/arquivo_cripto.h"
#include "support/cifra_des_cfb.h"
#include "support/documentos/cabecalho_generico.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/verificacao_pkcs7.h"

namespace {

// The zlib release the packer was first written against. Only its major
// number is required; a library that differs from the headers this program
// was built with is reported and used (see the version check below).
constexpr char kVersaoZlibExigida[] = "1.2.3";
// The width of the zero-padded code; a change has to go with the "%05d" in
// MontarCabecalhoDocumento and with the table of weights.
constexpr std::size_t kTamCodigo = 5;
constexpr std::size_t kTamValorConferencia = 8;
constexpr mode_t kModoTransferencia = 0600;  // the envelope names the sender

// CalcularValorConferencia indexes the weights by position up to kTamCodigo, so a shorter table
// would be read past its end.
static_assert(zuv::constantes::PESOS_DOCUMENTO.size() == kTamCodigo,
              "one check weight per digit of the code");
static_assert(zuv::constantes::VETOR_INICIAL_DOCUMENTO.size() == kTamBlocoDes,
              "the initialisation vector is one DES block");

// A failure: its text carries its code, as the caller shows it.
struct Falha {
  std::string texto;
};

// Puts the code in front of the text. Codes can nest: a text that already starts with one keeps it
// behind the outer code, as in "E#C5426: E#C5326: ...".
Falha Erro(const char* codigo, const std::string& texto) { return {std::string(codigo) + ": " + texto}; }

// A length and its bytes, as one write.
bool GravarBloco(int fd, const unsigned char* bytes, std::size_t n, const std::string& saida,
                 const char* cod_erro, const char* cod_incompleto, Falha& falha) {
  if (n > kTamMaximoBlocoCabecalho) {  // cannot happen: callers bound their blocks
    falha = Erro(cod_incompleto, FormatarTexto("Escrita incompleta no arquivo %s.\r\n", saida.c_str()));
    return false;
  }
  std::vector<unsigned char> bloco(2 + n);
  // High byte first: a block of 1000 bytes (0x03E8) gets the length bytes 3 and 232. The length
  // counts only the bytes behind it and is neither scrambled nor enciphered, so a reader can find
  // the end of a block before decoding it.
  bloco[0] = static_cast<unsigned char>(n >> 8);
  bloco[1] = static_cast<unsigned char>(n & 0xFF);
  std::memcpy(bloco.data() + 2, bytes, n);
  int erro = GravarTudo(fd, bloco.data(), bloco.size());
  // GravarTudo gives 0 for success, a system error number above 0, or a negative value for an
  // incomplete write. The last has no system text to add, hence the separate code.
  if (erro > 0) {
    falha = Erro(cod_erro, FormatarTexto("Erro de escrita no arquivo %s.\r\n%s", saida.c_str(),
                                         TextoErroSistema(erro).c_str()));
    return false;
  }
  if (erro < 0) {
    falha = Erro(cod_incompleto, FormatarTexto("Escrita incompleta no arquivo %s.\r\n", saida.c_str()));
    return false;
  }
  return true;
}

// A notice about a differing version is dropped here on success, since ConferirVersaoZlib has
// already logged it; only a refusal reaches falha.
bool ZlibUtilizavel(Falha& falha) {
  std::string texto;
  if (ConferirVersaoZlib(zlibVersion(), texto) != 0) {
    falha = {texto};
    return false;
  }
  return true;
}

// Mode 2: the document's own digest (SHA-1 when the signature's digest has
// SHA-1's length, else MD5), which the check compares with the message, and
// the check itself, which digests a detached document again with the
// signer's algorithm as it streams through.
struct ConferenciaAssinatura {
  struct LiberarMD {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  // Null when the allocation fails, which LerAssinatura tests before the first use. The other
  // modes create the context too but do not touch it.
  std::unique_ptr<EVP_MD_CTX, LiberarMD> hash{EVP_MD_CTX_new()};
  int tamanho_digesto = kTamMD5;
  bool destacada = false;
  VerificacaoPKCS7 verificacao{true};
  std::uint64_t assinado = 0;   // the signed length: the marker's offset
  std::uint64_t conferido = 0;  // of it, digested so far
  // True when nothing is left to check: from the start in the other modes, and in mode 2 once the
  // signed length has been digested.
  bool concluida = false;

  static constexpr int kTamSHA1 = 20;
  static constexpr int kTamMD5 = 16;
};

// "Erro %lu ao executar <call>!\n<OpenSSL's text>", the queue emptied.
std::string ErroOpenSSL(const char* codigo, const char* chamada) {
  // The newest entry is the one reported. With an empty queue the number is 0 and the text stays
  // empty.
  unsigned long erro = ERR_peek_last_error();
  char texto[256] = "";
  if (erro != 0) ERR_error_string_n(erro, texto, sizeof texto);
  ERR_clear_error();
  return FormatarTexto("%s: Erro %lu ao executar %s!\n%s", codigo, erro, chamada, texto);
}

// Mode 2: the marker within the input's last 49999 bytes, and behind it the
// signature, read for the check that runs while the data is packed. Leaves
// the input at its start.
bool LerAssinatura(int fd, const std::string& entrada, ConferenciaAssinatura& conferencia, Falha& falha) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    falha = Erro("E#C5403", FormatarTexto("Erro ao executar stat(%s)\n%s", entrada.c_str(),
                                          TextoErroSistema(errno).c_str()));
    return false;
  }
  const auto tamanho = static_cast<std::size_t>(st.st_size);
  off_t inicio = 0;
  // A file of up to 49999 bytes is read whole; for one of 70000 bytes the reading starts at 20001.
  if (tamanho >= kJanelaMarcaPKCS7 + 1) {
    inicio = static_cast<off_t>(tamanho - kJanelaMarcaPKCS7);
    if (lseek(fd, inicio, SEEK_SET) < 0) {
      falha = Erro("E#C5404", FormatarTexto("Erro ao executar _lseeki64(%s)\n%s", entrada.c_str(),
                                            TextoErroSistema(errno).c_str()));
      return false;
    }
  }
  std::vector<unsigned char> cauda(kJanelaMarcaPKCS7);
  long lidos = LerTudo(fd, cauda.data(), cauda.size());
  if (lidos < 0) {
    falha = Erro("E#C5405", FormatarTexto("Erro ao executar read(%s)\n%s", entrada.c_str(),
                                          TextoErroSistema(errno).c_str()));
    return false;
  }
  // The result is an offset within cauda, not within the file; inicio is added to it further down.
  auto marca = AcharTexto(cauda.data(), static_cast<std::size_t>(lidos), kMarcaPKCS7);
  if (!marca) {
    falha = Erro("E#C5406", FormatarTexto("Não achou dados PKCS#7 no arquivo %s!", entrada.c_str()));
    return false;
  }
  // sizeof also counts the closing zero of the marker, hence the 1 taken off. All bytes from there
  // to the end of the file are taken as the signature.
  const std::size_t inicio_assinatura = *marca + sizeof kMarcaPKCS7 - 1;
  const unsigned char* assinatura = cauda.data() + inicio_assinatura;
  const std::size_t tam_assinatura = static_cast<std::size_t>(lidos) - inicio_assinatura;
  char msg[1024] = "";
  int destacada = 0;
  // A negative result is a failure with its text in msg; any other is compared with 20 below to
  // choose between SHA-1 and MD5.
  const int digesto = LerDadosPKCS7(assinatura, static_cast<int>(tam_assinatura), &destacada, msg, sizeof msg);
  if (digesto < 0) {
    falha = Erro("E#C5407", msg);
    return false;
  }
  conferencia.destacada = destacada != 0;
  conferencia.tamanho_digesto =
      digesto == ConferenciaAssinatura::kTamSHA1 ? ConferenciaAssinatura::kTamSHA1 : ConferenciaAssinatura::kTamMD5;
  // An old entry left in OpenSSL's queue could otherwise be reported by ErroOpenSSL as the cause
  // of a failure here.
  ERR_clear_error();
  if (!conferencia.hash ||
      EVP_DigestInit_ex(conferencia.hash.get(),
                        conferencia.tamanho_digesto == ConferenciaAssinatura::kTamSHA1 ? EVP_sha1() : EVP_md5(),
                        nullptr) != 1) {
    falha = Erro("E#C5407", ErroOpenSSL("E#C5300", "EVP_DigestInit_ex"));
    return false;
  }
  std::string erro;
  // The flag true goes with the signature message; ConferirPedacoAssinado passes false with the
  // document's own bytes.
  if (!conferencia.verificacao.Atualizar(true, assinatura, tam_assinatura, erro)) {
    falha = Erro("E#C5409", erro);
    return false;
  }
  // Turns the window offset into a file offset. With 120000 document bytes, the marker and a
  // signature of 1500 bytes, the file has 121510 bytes, the window starts at 71511 and the marker
  // lies at 48489 in it: together 120000, the signed length.
  conferencia.assinado = static_cast<std::uint64_t>(inicio) + *marca;
  GravarLog(3, "   Assinatura PKCS#7 na posição %llu de %s (%s, digesto de %d bytes)\n",
            static_cast<unsigned long long>(conferencia.assinado), entrada.c_str(),
            conferencia.destacada ? "destacada" : "com conteúdo", conferencia.tamanho_digesto);
  // The reading above ended at the end of the file. Without this step the data loop would find no
  // input and pack nothing.
  if (lseek(fd, 0, SEEK_SET) < 0) {
    falha = Erro("E#C5404", FormatarTexto("Erro ao executar _lseeki64(%s)\n%s", entrada.c_str(),
                                          TextoErroSistema(errno).c_str()));
    return false;
  }
  return true;
}

// Mode 2, for each piece read: the part before the marker goes into the
// digest and, detached, into the check; once the signed length is reached
// the check runs.
bool ConferirPedacoAssinado(ConferenciaAssinatura& c, const unsigned char* pedaco, std::size_t tamanho,
                            Falha& falha) {
  // Lets through the pieces of the other modes and those that come after the check has run.
  if (c.concluida) return true;
  if (c.conferido < c.assinado) {
    // Cuts the piece at the marker. With 120000 signed bytes the first two pieces count in full,
    // and of the third only 20000 bytes do; the marker and the signature behind them stay out of
    // the digest.
    const auto parte = static_cast<std::size_t>(std::min<std::uint64_t>(tamanho, c.assinado - c.conferido));
    std::string erro;
    // When the message carries its own content, the document's bytes are not fed to the check;
    // they reach it only as the digest passed to Finalizar.
    if (c.destacada && !c.verificacao.Atualizar(false, pedaco, parte, erro)) {
      falha = Erro("E#C5423", erro);
      return false;
    }
    EVP_DigestUpdate(c.hash.get(), pedaco, parte);
    c.conferido += parte;
  }
  if (c.conferido < c.assinado) return true;
  // Set before the outcome is known, because the digest context is used up by EVP_DigestFinal_ex
  // and must not be fed or finalised again.
  c.concluida = true;
  unsigned char digesto[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(c.hash.get(), digesto, &n);
  std::string hexa;
  for (unsigned int i = 0; i < n; ++i) hexa += FormatarTexto("%02x", digesto[i]);
  GravarLog(3, "   HASH do arquivo calculado: %s\n", hexa.c_str());
  std::string msg;
  // The digest goes in as lower-case hex text. Any result but 0 refuses the document, and
  // Empacotar then returns before the output is put in place.
  if (c.verificacao.Finalizar(hexa.c_str(), msg) != 0) {
    falha = Erro("E#C5426", msg + (!msg.empty() && msg.back() == '\n' ? "" : "\n"));
    return false;
  }
  return true;
}

// The plain header block: the caller's text, in mode 1 the generic header as
// the server reads it, CR LF. Leaves the input at its start.
bool MontarBlocoCabecalho(int modo, const char* cabecalho, int tamanho, int fd, const std::string& entrada,
                          std::vector<unsigned char>& bloco, Falha& falha) {
  bloco.clear();
  // The text is taken by its length, so zero bytes within it are kept; a null pointer or a length
  // of 0 or less adds nothing.
  if (cabecalho != nullptr && tamanho > 0) bloco.assign(cabecalho, cabecalho + tamanho);
  if (modo == kModoTEFGenerico) {
    // Reads from the current position, which is the start of the input because nothing has been
    // read from it in mode 1 so far.
    CabecalhoTEF generico{};
    long lidos = LerTudo(fd, generico.data(), generico.size());
    if (lidos < 0) {
      falha = Erro("E#C5415", FormatarTexto("Erro de leitura no arquivo %s.\n%s", entrada.c_str(),
                                            TextoErroSistema(errno).c_str()));
      return false;
    }
    if (static_cast<std::size_t>(lidos) < generico.size()) {
      falha = Erro("E#C5416", FormatarTexto("Cabeçalho incompleto no arquivo %s", entrada.c_str()));
      return false;
    }
    DesembaralharCabecalhoTEF(generico.data());
    // Blanks replace the line end of the header's first line, so the header keeps its 895 bytes
    // and the block's own line end is the CR LF added below.
    generico[kPosFimLinhaTEF] = ' ';
    generico[kPosFimLinhaTEF + 1] = ' ';
    bloco.insert(bloco.end(), generico.begin(), generico.end());
    // The header was read for this block only. The data loop packs the document from its first
    // byte, so these 895 bytes travel twice.
    if (lseek(fd, 0, SEEK_SET) < 0) {
      falha = Erro("E#C5415", FormatarTexto("Erro de leitura no arquivo %s.\n%s", entrada.c_str(),
                                            TextoErroSistema(errno).c_str()));
      return false;
    }
  }
  // Added in each mode, so the block and the text the key is made from are not empty even without
  // a caller's header.
  bloco.push_back('\r');
  bloco.push_back('\n');
  return true;
}

// Returns at the first failure. Until Colocar the output has only its temporary name, so leaving
// early at any step keeps an existing file named saida as it was.
bool Empacotar(int modo, const char* cabecalho, int tamanho, const std::string& entrada,
               const std::string& saida, Falha& falha) {
  // 1. The input.
  if (entrada.empty()) {
    falha = Erro("E#C5400", "Faltou informar o nome do arquivo");
    return false;
  }
  DescritorArquivo arquivo;
  if (int erro = AbrirArquivoRegular(entrada, arquivo)) {
    falha = Erro("E#C5401", FormatarTexto("Erro na abertura do arquivo %s\n%s", entrada.c_str(),
                                          TextoErroSistema(erro).c_str()));
    return false;
  }
  const int fd = arquivo.Fd();
  if (saida.empty()) {
    falha = Erro("E#C5402", "Faltou informar o nome do arquivo encriptado");
    return false;
  }

  // 2. A signed document, before the output exists.
  ConferenciaAssinatura conferencia;
  // In the other modes the check counts as done, which turns ConferirPedacoAssinado into a no-op
  // in the data loop.
  conferencia.concluida = modo != kModoAssinado;
  if (!conferencia.concluida && !LerAssinatura(fd, entrada, conferencia, falha)) return false;

  // 3. The output, under a temporary name until it is complete.
  ArquivoTemporario destino;
  if (int erro = destino.Criar(saida, kModoTransferencia)) {
    falha = Erro("E#C5410", FormatarTexto("Erro ao tentar criar o arquivo %s.\n%s", saida.c_str(),
                                          TextoErroSistema(erro).c_str()));
    return false;
  }

  // 4. zlib.
  if (!ZlibUtilizavel(falha)) return false;

  // 5. The text header.
  const std::string texto = MontarCabecalhoDocumento(SortearCodigoDocumento(Agora().segundos));
  // The text header goes out plain, so EhArquivoDocumento can judge a file from its first bytes
  // without any decoding.
  if (int erro =
          GravarTudo(destino.Fd(), reinterpret_cast<const unsigned char*>(texto.data()), texto.size())) {
    falha = erro > 0 ? Erro("E#C5413", FormatarTexto("Erro de escrita no arquivo %s.\r\n%s", saida.c_str(),
                                                     TextoErroSistema(erro).c_str()))
                     : Erro("E#C5414", FormatarTexto("Escrita incompleta no arquivo %s.\r\n", saida.c_str()));
    return false;
  }

  // 6. The header block, and the key made from it.
  std::vector<unsigned char> bloco;
  if (!MontarBlocoCabecalho(modo, cabecalho, tamanho, fd, entrada, bloco, falha)) return false;
  const std::string_view texto_chave(reinterpret_cast<const char*>(bloco.data()), bloco.size());
  // The key is made from the plain block, before compression and scrambling; a reader first
  // recovers the block with LerBlocoCabecalhoDocumento and derives the same key from it. This one
  // object serves the whole loop, because the cipher's state runs on from block to block.
  CifraDesCfb64 cifra(ChaveDesDeTexto(texto_chave), zuv::constantes::VETOR_INICIAL_DOCUMENTO);
  // Sized to the largest length the 2-byte field can carry. A header block that does not compress
  // into it fails in compress with Z_BUF_ERROR, reported as E#C5417.
  std::vector<unsigned char> comprimido(kTamMaximoBlocoCabecalho);
  uLongf tam_comprimido = static_cast<uLongf>(comprimido.size());
  int z = compress(comprimido.data(), &tam_comprimido, bloco.data(), static_cast<uLong>(bloco.size()));
  if (z != Z_OK) {
    falha = Erro("E#C5417", FormatarTexto("Erro '%s' na compressão de dados", zError(z)));
    return false;
  }
  char* embaralhar = reinterpret_cast<char*>(comprimido.data());
  // Scrambles in place and keeps the length, so tam_comprimido still holds for the write.
  Encripto(embaralhar, embaralhar, static_cast<int>(tam_comprimido));
  if (!GravarBloco(destino.Fd(), comprimido.data(), tam_comprimido, saida, "E#C5418", "E#C5419", falha)) {
    return false;
  }

  // 8. The data blocks, one cipher stream over the whole input.
  std::vector<unsigned char> pedaco(kTamPedacoEntrada);
  // compressBound gives the room a full piece needs at worst, slightly above 50000 bytes. So
  // compress does not run out of space, and the result still fits the 2-byte length.
  comprimido.assign(compressBound(kTamPedacoEntrada), 0);
  for (;;) {
    long lidos = LerTudo(fd, pedaco.data(), pedaco.size());
    if (lidos < 0) {
      falha = Erro("E#C5430", FormatarTexto("Erro na leitura do arquivo %s\n%s", entrada.c_str(),
                                            TextoErroSistema(errno).c_str()));
      return false;
    }
    // The digest needs the plain input, so the piece is checked before it is compressed. Blocks
    // written before a refusal are in the temporary file only.
    if (!ConferirPedacoAssinado(conferencia, pedaco.data(), static_cast<std::size_t>(lidos), falha)) {
      return false;
    }
    if (lidos == 0) break;
    // compress reads this as the room available and overwrites it with the length used, so it must
    // be reset for each piece; otherwise the previous block's size would limit the next.
    tam_comprimido = static_cast<uLongf>(comprimido.size());
    z = compress(comprimido.data(), &tam_comprimido, pedaco.data(), static_cast<uLong>(lidos));
    if (z != Z_OK) {
      falha = Erro("E#C5427", FormatarTexto("Erro '%s' na compressão de dados", zError(z)));
      return false;
    }
    // Works in place after compression, as enciphered bytes would hardly compress. The blocks must
    // pass through in file order, each once, or the reader's cipher stream falls out of step.
    cifra.Cifrar(comprimido.data(), comprimido.data(), tam_comprimido);
    if (!GravarBloco(destino.Fd(), comprimido.data(), tam_comprimido, saida, "E#C5428", "E#C5429", falha)) {
      return false;
    }
    // A short piece marks the end of the input: 120000 bytes give pieces of 50000, 50000 and 20000
    // and stop here. Exactly 50000 bytes give one piece and then an empty read, which leaves the
    // loop above without writing an empty block.
    if (static_cast<std::size_t>(lidos) < pedaco.size()) break;
  }

  // In place only when it is whole and on disk.
  if (int erro = destino.Colocar(true)) {
    falha = Erro("E#C5428", FormatarTexto("Erro de escrita no arquivo %s.\r\n%s", saida.c_str(),
                                          TextoErroSistema(erro).c_str()));
    return false;
  }
  return true;
}

}  // namespace

// The required zlib is "1.2.3": a library of another major release cannot be
// used (E#C5411). The minor figures are compared where they can be: between
// the library loaded and the headers the program was built with, which must
// match for zlib's structures; a difference is reported and packing goes on
// (E#C5412 is a notice, as its wording says).
int ConferirVersaoZlib(const char* carregada, std::string& msg) {
  msg.clear();
  // Only the first character decides, so "1.3.1" passes and "2.0.0" does not. The message shows
  // the two characters as numbers, '2' against '1' as "50 x 49", and 0 for a null version.
  if (carregada == nullptr || carregada[0] != kVersaoZlibExigida[0]) {
    msg = Erro("E#C5411", FormatarTexto("Versão zlib incompatível. (%d x %d)",
                                        carregada != nullptr ? carregada[0] : 0, kVersaoZlibExigida[0]))
              .texto;
    return -1;
  }
  if (std::strcmp(carregada, ZLIB_VERSION) != 0) {
    msg = Erro("E#C5412", FormatarTexto("Atenção: Versão zlib diferente. (%d x %s)", ZLIB_VERNUM, carregada))
              .texto;
    GravarLog(3, "%s\n", msg.c_str());
  }
  return 0;
}

// Takes the first number of a freshly seeded generator, so the result depends on the second alone.
// The first number for seed 3 is 3 * 48271 = 144813, which gives the code 44813.
int SortearCodigoDocumento(std::int64_t segundos) {
  std::minstd_rand gerador(static_cast<std::uint32_t>(segundos));
  return static_cast<int>(gerador() % 100000);
}

// Multiplies each weight by the character code, not the digit's value: '0' counts as 48, so
// "00000" yields 48 times the sum of the weights. A text shorter than five characters is summed as
// far as it goes.
int CalcularValorConferencia(std::string_view cinco) {
  int soma = 0;
  for (std::size_t i = 0; i < kTamCodigo && i < cinco.size(); ++i) {
    soma += zuv::constantes::PESOS_DOCUMENTO[i] * static_cast<unsigned char>(cinco[i]);
  }
  return soma;
}

// Code 7 becomes "00007", and the check value is taken over those padded characters, just as
// EhArquivoDocumento sees them. The parts add up to 9 + 1 + 8 + 5 + 1 = 24 characters.
std::string MontarCabecalhoDocumento(int codigo) {
  const std::string digitos = FormatarTexto("%05d", codigo % 100000);
  return FormatarTexto("%s;%08d%s;", kPrefixoDocumento, CalcularValorConferencia(digitos), digitos.c_str());
}

// Null names become empty ones, which Empacotar refuses with E#C5400 or E#C5402. The message is
// emptied first, so a caller finds no old text in it after a success.
int Encriptar(int modo, const char* cabecalho, int tamanho, const char* entrada, const char* saida, char* msg,
              int tam) {
  const std::string nome_entrada = entrada != nullptr ? entrada : "";
  const std::string nome_saida = saida != nullptr ? saida : "";
  GravarLog(3, "  Encriptar(%d, %x, %d, %s, %s, %x, %d)\n", modo, EnderecoTrace(cabecalho), tamanho,
            nome_entrada.c_str(), nome_saida.c_str(), EnderecoTrace(msg), tam);
  CopiarTextoCortado(msg, tam, std::string());
  Falha falha;
  if (!Empacotar(modo, cabecalho, tamanho, nome_entrada, nome_saida, falha)) {
    CopiarTextoCortado(msg, tam, falha.texto);
    // Some failure texts already end in a line feed and others do not; the log entry gets exactly
    // one added where it is lacking.
    const bool fim_linha = !falha.texto.empty() && falha.texto.back() == '\n';
    GravarLog(3, "%s%s", falha.texto.c_str(), fim_linha ? "" : "\n");
    return -1;
  }
  return 0;
}

int EhArquivoDocumento(const void* bytes, std::size_t tamanho) {
  GravarLog(3, "  EhArquivoDocumento(%x, %d)\n", EnderecoTrace(bytes), static_cast<int>(tamanho));
  int resultado = 0;
  if (bytes != nullptr) {
    // As text: at most 199 bytes, up to a zero byte.
    std::string_view texto(static_cast<const char*>(bytes), std::min(tamanho, kMaximoAnalisadoDocumento));
    // When no zero byte is found, substr clips the length and keeps the whole text; the searches
    // for ';' below rely on the same.
    texto = texto.substr(0, texto.find('\0'));
    const std::size_t fim_primeiro = texto.find(';');
    const std::string_view primeiro = texto.substr(0, fim_primeiro);
    if (primeiro == kPrefixoDocumento) {
      // The first field alone is accepted: "DOCUMENTO" and "DOCUMENTO;" both give 9 + 1 = 10.
      if (fim_primeiro == std::string_view::npos || fim_primeiro + 1 == texto.size()) {
        resultado = static_cast<int>(primeiro.size()) + 1;  // nothing behind the first field
      } else {
        std::string_view segundo = texto.substr(fim_primeiro + 1);
        segundo = segundo.substr(0, segundo.find(';'));
        // Eight digits of the check value over the code's five characters.
        const bool digitos = segundo.size() >= kTamValorConferencia + kTamCodigo &&
                             std::all_of(segundo.begin(), segundo.begin() + kTamValorConferencia,
                                         [](char c) { return c >= '0' && c <= '9'; });
        if (digitos) {
          int valor = 0;
          // Eight digits reach at most 99999999, which fits an int.
          for (std::size_t i = 0; i < kTamValorConferencia; ++i) valor = valor * 10 + (segundo[i] - '0');
          // The five characters need not be digits as long as they give the sum. What follows them
          // in the field is not checked but counts in the length: a field of 13 characters gives 9
          // + 1 + 13 + 1 = 24, one of 14 gives 25.
          if (valor == CalcularValorConferencia(segundo.substr(kTamValorConferencia, kTamCodigo))) {
            resultado = static_cast<int>(primeiro.size() + 1 + segundo.size() + 1);
          }
        }
      }
    }
  }
  GravarLog(3, "  retorno EhArquivoDocumento: %d\n", resultado);
  return resultado;
}

// Searches by length, so zero bytes in the data do not end the search. The offset returned counts
// from the start of bytes.
std::optional<std::size_t> AcharTexto(const void* bytes, std::size_t tamanho, std::string_view texto) {
  if (bytes == nullptr || texto.empty() || texto.size() > tamanho) return std::nullopt;
  const std::string_view dados(static_cast<const char*>(bytes), tamanho);
  const std::size_t pos = dados.find(texto);
  if (pos == std::string_view::npos) return std::nullopt;
  return pos;
}

// Undoes the packer's steps in reverse order: the length, Decripto, then uncompress. After a
// failure plano is empty.
int LerBlocoCabecalhoDocumento(const void* bytes, std::size_t tamanho, std::size_t comprimento,
                               std::size_t limite, std::vector<unsigned char>& plano) {
  plano.clear();
  const auto* p = static_cast<const unsigned char*>(bytes);
  // The comparison comes before the subtraction, so a comprimento beyond tamanho cannot wrap
  // round. With comprimento 24 at least 26 bytes are needed, since the length sits at offsets 24
  // and 25.
  if (p == nullptr || comprimento > tamanho || tamanho - comprimento < 2) return Z_BUF_ERROR;
  const std::size_t n = static_cast<std::size_t>(p[comprimento]) << 8 | p[comprimento + 1];
  if (tamanho - comprimento - 2 < n) return Z_BUF_ERROR;
  std::vector<char> bloco(p + comprimento + 2, p + comprimento + 2 + n);
  Decripto(bloco.data(), bloco.data(), static_cast<int>(n));
  plano.assign(limite, 0);
  // Holds the room on entry and the inflated length on return, to which plano is then cut. A block
  // larger than limite ends in Z_BUF_ERROR.
  uLongf tam_plano = static_cast<uLongf>(limite);
  int z = uncompress(plano.data(), &tam_plano, reinterpret_cast<const Bytef*>(bloco.data()),
                     static_cast<uLong>(n));
  if (z != Z_OK) {
    plano.clear();
    return z;
  }
  plano.resize(tam_plano);
  return Z_OK;
}
