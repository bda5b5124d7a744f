#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/textos_erro.h"

namespace {

// The unknown-number text lives in a per-thread buffer: two threads asking at
// once each keep their own text until their next call.
TEST(TextoErroConcorrencia, ThreadsGuardamSeusTextos) {
  std::atomic<int> falhas{0};
  std::atomic<bool> largada{false};
  auto trabalhar = [&](int base) {
    while (!largada.load()) std::this_thread::yield();
    for (int i = 0; i < 20000; ++i) {
      const int codigo = base + i % 7;
      const char* texto = ObterTextoErro(codigo);
      const std::string esperado = "Erro " + std::to_string(codigo) + " - desconhecido!";
      std::this_thread::yield();
      if (esperado != texto) falhas.fetch_add(1);
      if (std::string(ObterTextoErro(61)) != "Erro 061: Conexão recusada") falhas.fetch_add(1);
    }
  };
  std::thread a(trabalhar, 1000);
  std::thread b(trabalhar, 5000);
  largada.store(true);
  a.join();
  b.join();
  EXPECT_EQ(falhas.load(), 0);
}

}  // namespace
