// Exchanges on several rows at once share only the server cache, the IP
// lists and the statistics.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "troca_ajuda.h"

namespace {

using namespace troca;

constexpr int kThreads = 6;
constexpr int kTrocasPorThread = 4;

class ConexaoConcorrente : public TrocaTest {
 protected:
  ConexaoConcorrente() : TrocaTest(1) {}
};

TEST_F(ConexaoConcorrente, LinhasDiferentesDeixamUmaEntradaPorEnderecoEListasInteiras) {
  AlvoGravador alvo(kRespostaLogin, kTamLogin);
  resolvedor_.DefinirPorta(kServicoZuvServer, alvo.Porta());
  resolvedor_.DefinirNome("zuv.teste", {"127.0.0.1"});
  resolvedor_.DefinirReverso("127.0.0.1", "alvo.local");
  std::atomic<int> sucessos{0};
  std::atomic<bool> fim{false};
  // A reader of the shared tables, as the counters file is.
  std::thread leitor([&] {
    while (!fim.load()) {
      ListaIPsAcesso l = CopiarListaIPsAcesso(0);
      for (int i = 0; i < l.quantidade; ++i) EXPECT_EQ(l.ips[static_cast<std::size_t>(i)], "127.0.0.1");
      for (const auto& e : CopiarCacheServidores()) EXPECT_EQ(e.ip, "127.0.0.1");
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The row number t is captured by value because the loop changes it; the rest is captured by
    // reference, which holds because the threads are joined before those locals go.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTrocasPorThread; ++i) {
        ContextoCliente c = Contexto(i % 2 == 0 ? "127.0.0.1" : "zuv.teste");
        if (ExecutarTroca(c, 100 + t, 0, "JW") == 0) ++sucessos;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Set only after the writers are joined, so the reader overlaps all their work.
  fim = true;
  leitor.join();
  EXPECT_EQ(sucessos.load(), kThreads * kTrocasPorThread);
  auto cache = CopiarCacheServidores();
  // The 6 × 4 = 24 exchanges reach one address, so duplicates must collapse into a single entry
  // here and in the IP list.
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache[0].host, "alvo.local");
  ListaIPsAcesso lista = CopiarListaIPsAcesso(0);
  EXPECT_EQ(lista.quantidade, 1);
  EXPECT_EQ(lista.ultimo, 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(TemEvento(100 + t), 0);
    EXPECT_EQ(TemAlarme(100 + t), 0);
  }
  EXPECT_EQ(Figura(FiguraConexao::Recusada), 0);
}

}  // namespace
