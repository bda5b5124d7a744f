// zuvcheckrun: validates one DIMP file through libzuvcheck.so in a process of
// its own, so that a fault of the validator cannot take its caller down.
#include <csignal>
#include <cstdio>

#include "platform/latin1.h"
#include "support/relatorio_falha.h"
#include "tools/zuvcheckrun/zuvcheckrun.h"

int main(int argc, char* argv[]) {
  ConverterSaidasDeTerminal();  // Latin-1 texts, UTF-8 on such a terminal
  InstalarGuardaFalhas();  // before any thread
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe never stops the run
  return ExecutarZuvCheckRun(argc, argv, &zuvcheck, stdout, stderr);
}
