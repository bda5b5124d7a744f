// zuvclock: seconds since 1970 to broken-down local time and back, and GMT
// broken-down time to seconds.
#include <csignal>
#include <cstdio>

#include "platform/latin1.h"
#include "support/texto.h"
#include "tools/zuvclock/zuvclock.h"

int main(int argc, char* argv[]) {
  ConverterSaidasDeTerminal();  // Latin-1 texts, UTF-8 on such a terminal
  TracarConversoes = true;  // this tool's build traces EliminarBrancos and Hexa2Binario
  std::signal(SIGPIPE, SIG_IGN);
  return ExecutarZuvClock(argc, argv, stdout, stderr);
}
