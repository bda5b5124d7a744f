// zuvstart: starts the program its arguments name and returns at once.
// Exit code 1 when the program started, 0 when it did not.
#include <csignal>
#include <cstdio>

#include "platform/latin1.h"
#include "tools/zuvstart/zuvstart.h"

int main(int argc, char* argv[]) {
  ConverterSaidasDeTerminal();  // Latin-1 texts, UTF-8 on such a terminal
  std::signal(SIGPIPE, SIG_IGN);  // a closed output must not end the starter (the program gets SIG_DFL)
  return ExecutarZuvStart(argc, argv, stdout);
}
