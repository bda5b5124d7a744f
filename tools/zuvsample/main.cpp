// zuvsample: writes a sample TEF document or DIMP file for a UF and CNPJ.
#include <csignal>
#include <cstdio>

#include "platform/latin1.h"
#include "tools/zuvsample/zuvsample.h"

int main(int argc, char* argv[]) {
  ConverterSaidasDeTerminal();  // Latin-1 texts, UTF-8 on such a terminal
  std::signal(SIGPIPE, SIG_IGN);
  return ExecutarZuvSample(argc, argv, stdout, stderr);
}
