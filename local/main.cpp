// zuvlocal: the local web service for the browser on the same machine.
#include <csignal>

#include "local/programa_local.h"
#include "support/relatorio_falha.h"

int main(int /*argc*/, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed socket or pipe is an error to handle, not a death
  InstalarGuardaFalhas();         // before any thread: faults write the crash report
  return IniciarZuvlocal(argv);
}
