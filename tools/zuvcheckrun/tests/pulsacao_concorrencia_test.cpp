// The heartbeat thread with a scripted waiter: a validator that takes 2.5
// seconds of the script's time sees the lines 0, 1 and 2, and the stop wakes
// the waiting thread.
#include "tools/zuvcheckrun/pulsacao.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

std::string Conteudo(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string texto;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) texto.append(buffer, n);
  return texto;
}

TEST(Pulsacao, DoisSegundosEMeioDaoTresLinhas) {
  std::FILE* saida = std::tmpfile();
  ASSERT_NE(saida, nullptr);
  constexpr int kDuracaoMs = 2500;  // the validator's run, in the script's time
  int esperas = 0;                  // touched by the heartbeat thread only
  std::atomic<bool> bloqueada{false};
  EsperaPulsacao roteiro = [&](std::unique_lock<std::mutex>& trava, std::condition_variable& cv,
                               const std::atomic<bool>& parar) {
    // The k-th wait would end at k seconds: it ends by its interval while
    // that is before the validator returns, else by the stop.
    if (++esperas * kIntervaloPulsacaoMs < kDuracaoMs) return parar.load();
    bloqueada.store(true);
    bloqueada.notify_all();
    cv.wait(trava, [&] { return parar.load(); });
    return true;
  };
  Pulsacao pulsacao(saida, roteiro);
  ASSERT_TRUE(pulsacao.Iniciar());
  bloqueada.wait(false);
  EXPECT_TRUE(pulsacao.Parar());
  EXPECT_EQ(Conteudo(saida), "i = 0\ni = 1\ni = 2\n");
  std::fclose(saida);
}

TEST(Pulsacao, PararAcordaAEsperaReal) {
  std::FILE* saida = std::tmpfile();
  ASSERT_NE(saida, nullptr);
  {
    Pulsacao pulsacao(saida);
    ASSERT_TRUE(pulsacao.Iniciar());
    EXPECT_TRUE(pulsacao.Parar());
    EXPECT_TRUE(pulsacao.Parar());  // a second stop has nothing to join
  }
  const std::string texto = Conteudo(saida);
  EXPECT_EQ(texto.rfind("i = 0\n", 0), 0u) << texto;
  std::fclose(saida);
}

TEST(Pulsacao, DestrutorParaSemPararExplicito) {
  std::FILE* saida = std::tmpfile();
  ASSERT_NE(saida, nullptr);
  {
    Pulsacao pulsacao(saida);
    ASSERT_TRUE(pulsacao.Iniciar());
  }
  EXPECT_EQ(Conteudo(saida).rfind("i = 0\n", 0), 0u);
  std::fclose(saida);
}

}  // namespace
