// One VerificarEvento pass (EV_NAO_ESPERA) over 1 or 50 registered sockets,
// none ready, with a full table of 30 alarms that are not due.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "support/log.h"
#include "transfer/eventos.h"

namespace {

constexpr int kLinha = 0;

void Nada(int, int) {}
void NadaAlarme(std::int32_t) {}

void VerificarEventoPassada(benchmark::State& estado) {
  NivelLog.store(0);
  const int sockets = static_cast<int>(estado.range(0));
  std::vector<int> fds;
  for (int i = 0; i < sockets; ++i) {
    int par[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par) != 0) {
      estado.SkipWithError("socketpair");
      return;
    }
    fds.insert(fds.end(), {par[0], par[1]});
    ProgramarEvento(kLinha, EV_RECEPCAO, par[0], Nada);
  }
  for (int i = 0; i < kMaxAlarmes; ++i) ProgramarAlarme(kLinha, 3600, NadaAlarme, i);
  for (auto _ : estado) benchmark::DoNotOptimize(VerificarEvento(kLinha, EV_NAO_ESPERA));
  LimparEventos(kLinha);
  for (int fd : fds) close(fd);
}
BENCHMARK(VerificarEventoPassada)->Arg(1)->Arg(50);

}  // namespace
BENCHMARK_MAIN();
