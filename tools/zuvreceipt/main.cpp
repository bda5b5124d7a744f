// zuvreceipt: prints a transmission receipt (".RCB") on standard output.
#include <csignal>
#include <cstdio>

#include "tools/zuvreceipt/zuvreceipt.h"

int main(int argc, char* argv[]) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe ends the output, not the process
  return ExecutarZuvReceipt(argc, argv, stdout, stderr);
}
