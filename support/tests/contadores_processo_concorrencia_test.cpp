// Several threads read the counters of one reader at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/contadores_processo.h"

namespace {

constexpr int kThreads = 4;
constexpr int kLeituras = 50;

TEST(ContadoresConcorrencia, LeiturasSimultaneasDoProcesso) {
  LeitorContadores leitor;
  // The first reading only primes the reader and gives 0, so it is done before the threads start;
  // after it, all 50 mode 2 readings of each thread must be positive.
  ASSERT_EQ(leitor.Ler("primeira", 2, nullptr), 0);
  std::vector<std::thread> threads;
  std::vector<ContadoresProcesso> registros(kThreads);
  std::vector<int> positivas(kThreads, 0);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < kLeituras; ++n) {
        // Only the reader is shared: each thread writes to its own slot of the two vectors, which
        // are sized beforehand.
        if (leitor.Ler("thread", 2, &registros[static_cast<std::size_t>(i)]) > 0) {
          ++positivas[static_cast<std::size_t>(i)];
        }
        leitor.Ler("thread", 1, nullptr);  // within the interval: nothing read
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(positivas[static_cast<std::size_t>(i)], kLeituras);
    EXPECT_GT(registros[static_cast<std::size_t>(i)].PicoBytesPrivados, 0);
  }
}

}  // namespace
