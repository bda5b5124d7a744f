// SIGTERM and SIGINT reach the control handler on its own thread, and only
// while the control is on.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/servicos_sistema.h"

namespace {

TEST(ControleSinais, SigtermAndSigintReachTheHandlerOnItsOwnThread) {
  struct sigaction ignorar {}, antes {};
  ignorar.sa_handler = SIG_IGN;
  sigemptyset(&ignorar.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &ignorar, &antes), 0);

  std::mutex m;
  std::condition_variable cv;
  std::vector<int> controles;
  std::thread::id thread_tratador;
  {
    ControleSinais controle;
    ASSERT_EQ(controle.Iniciar([&](int c) {
      std::lock_guard<std::mutex> t(m);
      controles.push_back(c);
      thread_tratador = std::this_thread::get_id();
      cv.notify_all();
    }), 0);
    ControleSinais segundo;
    EXPECT_EQ(segundo.Iniciar([](int) {}), EBUSY);  // one control per process
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_EQ(raise(SIGINT), 0);
    std::unique_lock<std::mutex> t(m);
    cv.wait(t, [&] { return controles.size() == 2; });
    EXPECT_EQ(controles, (std::vector<int>{kControleParar, kControleParar}));
    EXPECT_NE(thread_tratador, std::this_thread::get_id());
  }
  // After Parar the earlier disposition holds again.
  struct sigaction atual {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &atual), 0);
  EXPECT_EQ(atual.sa_handler, SIG_IGN);
  EXPECT_EQ(raise(SIGTERM), 0);  // ignored: the test goes on
  ControleSinais outro;
  EXPECT_EQ(outro.Iniciar([](int) {}), 0);
  outro.Parar();
  sigaction(SIGTERM, &antes, nullptr);
}

}  // namespace
