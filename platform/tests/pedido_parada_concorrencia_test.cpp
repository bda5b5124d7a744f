// The stop request: its flag, its wake descriptor and the signal handler,
// with a waiting thread woken from another thread and by a real signal.
#include "platform/pedido_parada.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace {

// Long enough that a lost wake-up shows as a hung test, not as a pass.
constexpr int kEsperaLonga = 600000;

TEST(PedidoParada, ARequestHoldsUntilClearedAndDrainsTheDescriptor) {
  PedidoParada p;
  ASSERT_GE(p.Descritor(), 0);
  EXPECT_GE(fcntl(p.Descritor(), F_GETFD) & FD_CLOEXEC, 1);
  EXPECT_FALSE(p.Pedido());
  EXPECT_FALSE(p.Esperar(0));
  p.Pedir();
  p.Pedir();
  EXPECT_TRUE(p.Pedido());
  EXPECT_TRUE(p.Esperar(kEsperaLonga));  // returns at once
  EXPECT_EQ(p.Flag().load(), 1);
  p.Limpar();
  EXPECT_FALSE(p.Pedido());
  EXPECT_FALSE(p.Esperar(1));  // the descriptor was drained: nothing wakes it
}

TEST(PedidoParada, ARequestFromAnotherThreadWakesTheWait) {
  PedidoParada p;
  std::thread outra([&] { p.Pedir(); });
  EXPECT_TRUE(p.Esperar(kEsperaLonga));
  outra.join();
}

TEST(PedidoParada, SigtermAndSigintReachTheProcessRequest) {
  ASSERT_EQ(InstalarSinaisParada(), 0);
  for (int sinal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sinal);
    PedidoParada& p = PedidoParadaProcesso();
    p.Limpar();
    std::thread outra([sinal] { kill(getpid(), sinal); });
    EXPECT_TRUE(p.Esperar(kEsperaLonga));
    outra.join();
    p.Limpar();
  }
}

}  // namespace
