// zuvsend: the transmitter. One executable, its role chosen by the command line.
#include <csignal>

#include "transmitter/partida.h"

int main(int /*argc*/, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe or socket is an error to handle, not a death
  return IniciarZuvsend(argv);
}
