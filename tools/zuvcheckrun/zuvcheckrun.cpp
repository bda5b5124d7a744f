/*
 * Reads the options, gathers four positionals, deletes the two result files of an earlier run and
 * then makes one validator call between the start and stop of a heartbeat. The usage exit and the
 * missing-positional exit both come before the deletion, so a bad command line leaves the earlier
 * files in place. Messages go to erros; saida is shared by the heartbeat and the elapsed-time
 * line.
 */
#include "tools/zuvcheckrun/zuvcheckrun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <string>

#include "platform/guarda_falhas.h"
#include "platform/relogio.h"
#include "support/cortar_extensao.h"
#include "support/opcoes.h"
#include "platform/texto_erro.h"
#include "tools/zuvcheckrun/pulsacao.h"

namespace {

inline constexpr int kQtdPosicionais = 4;
inline constexpr const char* kSufixoRelatorio = ".validacao.xml";
inline constexpr const char* kSufixoRCAD = ".rcad.txt";

// The message for each missing positional, in order.
constexpr const char* kFaltaPosicional[kQtdPosicionais] = {
    "Faltou informar o nome do arquivo de entrada e o diretório destino!\n",
    "Faltou informar o nível de LOG!\n",
    "Faltou informar o nome do arquivo de LOG!\n",
    "Faltou informar o tamanho do arquivo de LOG!\n",
};

void Sintaxe(std::FILE* erros, const char* programa) {
  std::fprintf(erros, "Sintaxe: %s <arquivo>\n", programa != nullptr ? programa : "zuvcheckrun");
  std::fprintf(erros, "    Onde:\n");
  std::fprintf(erros, "          <arquivo>     - Nome do arquivo de entrada\n");
}

// Uses lstat so that a symbolic link is itself removed and its target left alone. A path that
// lstat can't read returns silently.
void Remover(const std::string& caminho, std::FILE* erros) {
  struct stat st {};
  if (lstat(caminho.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  // ENOENT is no failure: the file can vanish between the two calls.
  if (unlink(caminho.c_str()) != 0 && errno != ENOENT) {
    // Saved at once, since the calls below may change errno.
    const int erro = errno;
    std::fprintf(erros, "Não conseguiu remover o arquivo %s: %d - %s\n", caminho.c_str(), erro,
                 TextoErroSistema(erro).c_str());
  }
}

}  // namespace

void RemoverVeredictoAnterior(const char* arquivo, std::FILE* erros) {
  const std::string base = CortarExtensao(arquivo);
  Remover(base + kSufixoRelatorio, erros);
  Remover(base + kSufixoRCAD, erros);
}

int ExecutarZuvCheckRun(int argc, char* argv[], EntradaValidador validar, std::FILE* saida, std::FILE* erros) {
  EstadoOpcao estado;
  for (;;) {
    const int opcao = ObterOpcao(estado, argc, argv, "v?");
    if (opcao == -1) break;
    if (opcao == 'v') {
      for (int i = 0; i < argc; ++i) std::fprintf(erros, "argv[%d]: %s\n", i, argv[i]);
    } else if (opcao == '?') {
      Sintaxe(erros, argv[0]);
      return 1;
    }
    // Any other letter: ObterOpcao has printed its line; the run goes on.
  }
  const char* posicionais[kQtdPosicionais] = {};
  for (int i = 0; i < kQtdPosicionais; ++i) {
    const int indice = estado.IndiceArgumento + i;
    // With IndiceArgumento 1 and argc 4, i = 3 asks for index 4 and prints the fourth message.
    if (indice >= argc || argv[indice] == nullptr) {
      std::fputs(kFaltaPosicional[i], erros);
      return 1;
    }
    posicionais[i] = argv[indice];
  }

  RemoverVeredictoAnterior(posicionais[0], erros);

  Pulsacao pulsacao(saida);
  pulsacao.Iniciar();
  const std::int64_t inicio = Agora().segundos;
  {
    // The inner block ends the guard's life as soon as the validator returns, before the clock is
    // read again.
    GuardaFalhas guarda("zuvcheck");
    validar(posicionais[0], posicionais[1], posicionais[2], posicionais[3]);  // the verdict is in the report
  }
  const std::int64_t fim = Agora().segundos;
  // Stopped before the line below because the heartbeat was given the same stream.
  pulsacao.Parar();
  std::fprintf(saida, "Tempo transcorrido: %" PRId64 " segundos.\n", fim - inicio);
  std::fflush(saida);
  return 0;
}
