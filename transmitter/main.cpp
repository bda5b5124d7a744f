// zuvsend: the transmitter. One executable, its role chosen by the command line.
#include <csignal>

#include "support/relatorio_falha.h"
#include "transmitter/partida.h"

int main(int /*argc*/, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe or socket is an error to handle, not a death
  InstalarGuardaFalhas();         // before any thread: faults write the crash report
  return IniciarZuvsend(argv);
}
