// zuvreceipt: prints a transmission receipt (".RCB") on standard output.
#include <csignal>
#include <cstdio>

#include "platform/latin1.h"
#include "tools/zuvreceipt/zuvreceipt.h"

int main(int argc, char* argv[]) {
  ConverterSaidasDeTerminal();  // Latin-1 texts, UTF-8 on such a terminal
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe ends the output, not the process
  return ExecutarZuvReceipt(argc, argv, stdout, stderr);
}
