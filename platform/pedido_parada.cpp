#include "platform/pedido_parada.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

static_assert(std::atomic<int>::is_always_lock_free);

PedidoParada::PedidoParada() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PedidoParada::~PedidoParada() {
  if (fd_ >= 0) close(fd_);
}

void PedidoParada::Pedir() {
  int erro_salvo = errno;  // a handler must leave errno as it found it
  flag_.store(1);
  if (fd_ >= 0) {
    std::uint64_t um = 1;
    ssize_t n = write(fd_, &um, sizeof um);
    (void)n;  // EAGAIN: the counter is already far from zero
  }
  errno = erro_salvo;
}

void PedidoParada::Limpar() {
  flag_.store(0);
  if (fd_ >= 0) {
    std::uint64_t valor = 0;
    while (read(fd_, &valor, sizeof valor) > 0) {
    }
  }
}

bool PedidoParada::Esperar(int milissegundos) {
  if (Pedido()) return true;
  if (milissegundos <= 0) return Pedido();
  if (fd_ < 0) {
    timespec t{milissegundos / 1000, static_cast<long>(milissegundos % 1000) * 1000000L};
    nanosleep(&t, nullptr);  // a signal ends it early
    return Pedido();
  }
  pollfd p{fd_, POLLIN, 0};
  poll(&p, 1, milissegundos);  // EINTR: a signal came, look at the flag
  return Pedido();
}

PedidoParada& PedidoParadaProcesso() {
  static PedidoParada pedido;
  return pedido;
}

namespace {
void AoSinalParada(int) { PedidoParadaProcesso().Pedir(); }
}  // namespace

int InstalarSinaisParada() {
  PedidoParadaProcesso();  // built before any signal can reach the handler
  struct sigaction acao {};
  acao.sa_handler = AoSinalParada;
  sigemptyset(&acao.sa_mask);
  acao.sa_flags = SA_RESTART;
  for (int sinal : {SIGTERM, SIGINT}) {
    if (sigaction(sinal, &acao, nullptr) != 0) return errno;
  }
  return 0;
}
