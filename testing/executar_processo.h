// Runs a real program for a test: posix_spawn with an argument vector (no
// shell), its own process group, standard input from /dev/null, both outputs
// read through pipes, and SIGKILL by pid once the time limit has passed.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct PedidoProcesso {
  std::string programa;                 // path of the executable; also argv[0]
  std::vector<std::string> argumentos;  // argv[1..]
  // The test seams. An empty value removes the variable from the child's
  // environment, but for dirlog and tmpdir, where it leaves the test's own
  // (the build folder's under ctest); the rest of the environment is the
  // test's own.
  std::string dirlog;
  std::string tmpdir;
  std::string pasta_travas;  // ZUV_PASTA_TRAVAS
  std::string tz = "UTC";
  // ZUV_RAIZ_REGISTRO, ZUV_PASTA_UNIDADES and ZUV_SYSTEMCTL, when not named
  // here, point beneath tmpdir at nothing, never at the machine's own.
  std::vector<std::pair<std::string, std::string>> outras_variaveis;
  std::chrono::milliseconds limite{std::chrono::seconds(60)};
};

struct ResultadoProcesso {
  int erro_partida = 0;  // errno of posix_spawn or of the pipes; 0 when it started
  int pid = -1;
  int status = -1;       // exit status 0..255, when it exited
  int sinal = 0;         // the signal that ended it, when one did
  bool esgotado = false; // killed past the time limit
  std::string saida;     // standard output, as written
  std::string erros;     // standard error, as written
};

ResultadoProcesso ExecutarProcesso(const PedidoProcesso& pedido);

// Whether a process still runs (a zombie does not).
bool ProcessoVivo(int pid);

// A killed process ends when the kernel gets to it, which on a busy machine
// is not at once: this gives it a few seconds before calling it a survivor.
bool SobreviveAoFim(int pid);
