/*
 * Checks that the four components beside the program are the expected ones before work relies on
 * them. VerificarDLLs finds the program's folder and hands it to VerificarComponentes, which takes
 * the components in a fixed order and stops at the first failure. Two libraries have their version
 * text compared before their content; the other two files are checked by CRC alone. Each failure
 * found here is logged at level 0 under a code that depends on the component and on whether the
 * check runs at start-up, and the result is 0 or 1.
 */
#include "transmitter/validacao/componentes_validacao.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/programa.h"
#include "support/crc32.h"
#include "support/log.h"
#include "support/versoes.h"

namespace {

// Read block size; the CRC is carried from block to block, so it does not affect the result.
constexpr std::size_t kTamBlocoCrc = 65536;
constexpr int kTamMensagemVersao = 1000;

enum class Componente { ZuvCheckFile, ZuvCheck, Municipios, ZuvPack };
enum class Falha { NaoEncontrou, ErroLendo, ConteudoInvalido };

// The file failures, start-up code first and run code second.
void LogarFalhaArquivo(Componente c, Falha f, bool partida, const std::string& caminho, std::uint32_t calculado,
                       std::uint32_t esperado) {
  const char* a = caminho.c_str();
  // Only the ZuvCheck message shows the two CRC values; the other components ignore them.
  switch (c) {
    case Componente::ZuvCheckFile:
      if (f == Falha::NaoEncontrou)
        GravarLog(0, partida ? "E#C8118: Não encontrou arquivo %s.\n" : "E#C8102: Não encontrou arquivo %s.\n", a);
      if (f == Falha::ErroLendo)
        GravarLog(0, partida ? "E#C8119: Erro lendo arquivo %s.\n" : "E#C8103: Erro lendo arquivo %s.\n", a);
      if (f == Falha::ConteudoInvalido) {
        GravarLog(0, partida ? "E#C8120: A %s tem conteúdo inválido!\n" : "E#C8104: A %s tem conteúdo inválido!\n", a);
      }
      break;
    case Componente::ZuvCheck:
      if (f == Falha::NaoEncontrou)
        GravarLog(0, partida ? "E#C8139: Não encontrou arquivo %s.\n" : "E#C8144: Não encontrou arquivo %s.\n", a);
      if (f == Falha::ErroLendo)
        GravarLog(0, partida ? "E#C8140: Erro lendo arquivo %s.\n" : "E#C8145: Erro lendo arquivo %s.\n", a);
      if (f == Falha::ConteudoInvalido) {
        // The casts match the "%08lX" in the format, which expects unsigned long and not a 32-bit
        // type.
        GravarLog(0,
                  partida ? "E#C8141: A %s tem conteúdo inválido! CRC calculado: 0x%08lX, CRC esperado: 0x%08lX\n"
                          : "E#C8146: A %s tem conteúdo inválido! CRC calculado: 0x%08lX, CRC esperado: 0x%08lX\n",
                  a, static_cast<unsigned long>(calculado), static_cast<unsigned long>(esperado));
      }
      break;
    case Componente::Municipios:
      if (f == Falha::NaoEncontrou)
        GravarLog(0, partida ? "E#C8150: Não encontrou arquivo %s.\n" : "E#C8147: Não encontrou arquivo %s.\n", a);
      if (f == Falha::ErroLendo)
        GravarLog(0, partida ? "E#C8151: Erro lendo arquivo %s.\n" : "E#C8148: Erro lendo arquivo %s.\n", a);
      if (f == Falha::ConteudoInvalido) {
        GravarLog(0,
                  partida ? "E#C8152: O arquivo %s tem conteúdo inválido!\n"
                          : "E#C8149: O arquivo %s tem conteúdo inválido!\n",
                  a);
      }
      break;
    case Componente::ZuvPack:
      if (f == Falha::NaoEncontrou)
        GravarLog(0, partida ? "E#C8123: Não encontrou arquivo %s.\n" : "E#C8107: Não encontrou arquivo %s.\n", a);
      if (f == Falha::ErroLendo)
        GravarLog(0, partida ? "E#C8124: Erro lendo arquivo %s.\n" : "E#C8108: Erro lendo arquivo %s.\n", a);
      if (f == Falha::ConteudoInvalido) {
        GravarLog(0, partida ? "E#C8125: A %s tem conteúdo inválido!\n" : "E#C8109: A %s tem conteúdo inválido!\n", a);
      }
      break;
  }
}

// The version failures of the two libraries whose version is read.
void LogarVersaoIncorreta(Componente c, bool partida, const std::string& nome, const std::string& exigida,
                          const char* lida) {
  if (c == Componente::ZuvCheck) {
    GravarLog(0,
              partida ? "E#C8137: A versão da %s está incorreta! Deveria ser %s mas é %s.\n"
                      : "E#C8142: A versão da %s está incorreta! Deveria ser %s mas é %s.\n",
              nome.c_str(), exigida.c_str(), lida);
  } else {
    GravarLog(0,
              partida ? "E#C8121: A versão da %s está incorreta! Deveria ser %s mas é %s.\n"
                      : "E#C8105: A versão da %s está incorreta! Deveria ser %s mas é %s.\n",
              nome.c_str(), exigida.c_str(), lida);
  }
}

// The else branch serves ZuvPack, the only other component that VerificarBiblioteca is called for.
void LogarNumeroInvalido(Componente c, bool partida, const std::string& nome, const char* lida) {
  if (c == Componente::ZuvCheck) {
    GravarLog(0,
              partida ? "E#C8138: O número da versão da %s é inválida: %s!\n"
                      : "E#C8143: O número da versão da %s é inválida: %s!\n",
              nome.c_str(), lida);
  } else {
    GravarLog(0,
              partida ? "E#C8122: O número da versão da %s é inválida: %s!\n"
                      : "E#C8106: O número da versão da %s é inválida: %s!\n",
              nome.c_str(), lida);
  }
}

// Joins with exactly one slash: "/a/bin" and "/a/bin/" both give "/a/bin/x". An empty folder
// leaves the bare name, which is relative to the current directory.
std::string Caminho(const std::string& pasta, const std::string& arquivo) {
  if (pasta.empty() || pasta.back() == '/') return pasta + arquivo;
  return pasta + "/" + arquivo;
}

// The first three dot-separated fields, each a decimal number of at most 99;
// false when one is missing, not a number or too large.
bool SepararVersao(const std::string& versao, std::array<std::string, 3>& campos) {
  std::size_t inicio = 0;
  for (std::size_t i = 0; i < campos.size(); ++i) {
    const std::size_t fim = versao.find('.', inicio);
    const std::string campo = versao.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
    if (campo.empty() || campo.size() > 2 || campo.find_first_not_of("0123456789") != std::string::npos) return false;
    if (std::atoi(campo.c_str()) > kMaximoCampoVersao) return false;
    campos[i] = campo;
    if (fim == std::string::npos) {
      if (i + 1 < campos.size()) return false;
      break;
    }
    inicio = fim + 1;
  }
  return true;
}

// The file check shared by all four: 0 or 1 with the message logged.
int VerificarArquivo(const std::string& pasta, const ComponenteEsperado& e, Componente c, bool partida) {
  const std::string caminho = Caminho(pasta, e.arquivo);
  std::uint32_t crc = 0;
  switch (CalcularCrcArquivo(caminho, crc)) {
    case LeituraCrc::NaoEncontrado:
      LogarFalhaArquivo(c, Falha::NaoEncontrou, partida, caminho, 0, 0);
      return 1;
    case LeituraCrc::ErroLeitura:
      LogarFalhaArquivo(c, Falha::ErroLendo, partida, caminho, 0, 0);
      return 1;
    case LeituraCrc::Ok:
      break;
  }
  // A component without an expected CRC fails instead of passing unchecked, and its message then
  // shows 0 as the expected value.
  if (e.crc && *e.crc == crc) return 0;
  LogarFalhaArquivo(c, Falha::ConteudoInvalido, partida, caminho, crc, e.crc.value_or(0));
  return 1;
}

// A library whose version note is read: exact text, valid fields, then the file.
int VerificarBiblioteca(const std::string& pasta, const ComponenteEsperado& e, Componente c, bool partida,
                        std::array<std::string, 3>& campos) {
  const std::string caminho = Caminho(pasta, e.arquivo);
  char versao[kTamVersaoComponente] = {};
  char msg[kTamMensagemVersao] = {};
  // A missing file is the version reader's failure, with its own message.
  if (ObterVersaoArquivo(caminho.c_str(), versao, sizeof versao, msg, sizeof msg) != 0) return 1;
  // The text must match exactly, so the number check below can fail only when the expected version
  // is itself malformed.
  if (e.versao != versao) {
    LogarVersaoIncorreta(c, partida, e.arquivo, e.versao, versao);
    return 1;
  }
  if (!SepararVersao(versao, campos)) {
    LogarNumeroInvalido(c, partida, e.arquivo, versao);
    return 1;
  }
  // campos is already filled here, so a caller may see a version even though the content check
  // returns 1.
  return VerificarArquivo(pasta, e, c, partida);
}

}  // namespace

LeituraCrc CalcularCrcArquivo(const std::string& caminho, std::uint32_t& crc) {
  const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  // ENOTDIR counts as not found too: a part of the path is a file, so nothing can exist below it.
  // Other errors, such as a denied access, are read errors.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? LeituraCrc::NaoEncontrado : LeituraCrc::ErroLeitura;
  struct stat st {};
  // A folder opens for reading without error, so the type is checked on the open descriptor and
  // anything but a regular file counts as not found.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return LeituraCrc::NaoEncontrado;
  }
  std::vector<unsigned char> bloco(kTamBlocoCrc);
  // The CRC starts from all ones and is returned without a final inversion here, so the expected
  // values must be computed the same way. An empty file gives Ok with 0xFFFFFFFF.
  std::uint32_t valor = 0xFFFFFFFFu;
  LeituraCrc resultado = LeituraCrc::Ok;
  for (;;) {
    const ssize_t lidos = read(fd, bloco.data(), bloco.size());
    if (lidos < 0) {
      // A read interrupted by a signal is repeated, not taken as a damaged file.
      if (errno == EINTR) continue;
      resultado = LeituraCrc::ErroLeitura;
      break;
    }
    if (lidos == 0) break;
    valor = AtualizarCrc32(bloco.data(), static_cast<std::size_t>(lidos), valor);
  }
  close(fd);
  // crc is written only on success; after a failure the caller's value is unchanged.
  if (resultado == LeituraCrc::Ok) crc = valor;
  return resultado;
}

int VerificarComponentes(const std::string& pasta_programa, const ComponentesEsperados& esperados,
                         MomentoVerificacao momento, VersoesComponentes& versoes) {
  const bool partida = momento == MomentoVerificacao::Partida;
  // This version comes from a constant, not from the file, so that component is checked by its CRC
  // only.
  SepararVersao(kVersaoZuvCheckFile, versoes.zuvcheckfile);
  if (VerificarArquivo(pasta_programa, esperados.zuvcheckfile, Componente::ZuvCheckFile, partida) != 0) return 1;
  if (VerificarBiblioteca(pasta_programa, esperados.zuvcheck, Componente::ZuvCheck, partida, versoes.zuvcheck) != 0) {
    return 1;
  }
  if (VerificarArquivo(pasta_programa, esperados.municipios, Componente::Municipios, partida) != 0) return 1;
  return VerificarBiblioteca(pasta_programa, esperados.zuvpack, Componente::ZuvPack, partida, versoes.zuvpack);
}

// Uses the start-up codes and the components expected of this installation. After a 1, versoes may
// be filled only in part, as the components after the failing one were not reached.
int VerificarDLLs(VersoesComponentes& versoes) {
  GravarLog(5, "  VerificarDLLs()\n");
  std::string programa;
  CaminhoPrograma(programa);
  const int resultado =
      VerificarComponentes(PastaPrograma(programa), ComponentesInstalados(), MomentoVerificacao::Partida, versoes);
  GravarLog(5, "retorno VerificarDLLs: %d\n", resultado);
  return resultado;
}

// For callers that need just the result; the versions read are dropped.
int VerificarDLLs() {
  VersoesComponentes versoes;
  return VerificarDLLs(versoes);
}
