// TLS exchanges on several send threads at once, each on its own session
// row, against one real OpenSSL server: they share the saved sessions of the
// server cache and the certificate base, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/falhas_processo.h"
#include "testing/pasta_temporaria.h"
#include "transfer/tests/tls_ajuda.h"
#include "transfer/tests/troca_ajuda.h"
#include "transfer/tls.h"

namespace {

constexpr int kThreads = 4;
constexpr int kTrocasPorThread = 3;
// Thread t works on row 200 + t, so the four threads use rows 200 to 203 and no two share a slot
// or a key file.
constexpr int kPrimeiraLinha = 200;

class TLSConcorrente : public troca::TrocaTest {
 protected:
  TLSConcorrente() : troca::TrocaTest(1) {}
  void SetUp() override {
    troca::TrocaTest::SetUp();
    FalhaTLS.store(0);
    ReiniciarConfiguracaoTEF();
    ambiente_.Preparar();
  }
  void TearDown() override {
    LiberarSessoesSSL();
    ReiniciarBaseCertificados();
    ReiniciarConfiguracaoTEF();
    troca::TrocaTest::TearDown();
  }

  PastaTemporaria pasta_{"zuvtlsc"};
  tls_teste::AmbienteTLS ambiente_{pasta_.Caminho()};
};

TEST_F(TLSConcorrente, CadaLinhaComSuaSessaoTLS) {
  std::string crt;
  std::string key;
  ambiente_.EmitirServidor("bom", tls_teste::OpcoesServidor{}, crt, key);
  const std::string pasta = ambiente_.Pasta() + "/servidor/bom";
  ASSERT_EQ(::mkdir(pasta.c_str(), 0755), 0);
  tls_teste::ServidorOpenSSL servidor(pasta, crt, key, ArquivoCertificadosAC());
  ASSERT_NE(servidor.Porta(), 0) << servidor.Saida();
  resolvedor_.DefinirPorta(kServicoZuvServer, servidor.Porta());

  auto tabelas = troca::Tabelas(0x20, 1);
  tabelas->NumVORNs = 1;
  tabelas->VORN[0].CNPJ = tls_teste::kCNPJServidor;
  tabelas->InfoDocVorn[0].IndiceVorn = 0;
  // Tables and configuration are built once before the threads start and are then shared by all of
  // them; each exchange gets its own ContextoCliente.
  const auto configuracao = ObterConfiguracaoTEF();

  std::atomic<int> sucessos{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it; the rest is captured by reference, which holds
    // because the threads are joined before those locals go away. The threads only count
    // successes, 4 x 3 = 12 when all goes well, and the checks are left to the main thread.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTrocasPorThread; ++i) {
        ContextoCliente c = Contexto("127.0.0.1");
        c.configuracao = configuracao;
        c.tabelas = tabelas;
        if (ExecutarTroca(c, kPrimeiraLinha + t, 0, "JW") == 0) ++sucessos;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(sucessos.load(), kThreads * kTrocasPorThread);
  EXPECT_EQ(FalhaTLS.load(), 0);
  // Once the threads are joined, each row must be back at rest: no TLS objects, no event and no
  // key file.
  for (int t = 0; t < kThreads; ++t) {
    const SlotConexao* slot = SlotDaLinha(kPrimeiraLinha + t);
    EXPECT_EQ(slot->contexto_tls, nullptr);
    EXPECT_EQ(slot->conexao_tls, nullptr);
    EXPECT_EQ(TemEvento(kPrimeiraLinha + t), 0);
    struct stat st {};
    EXPECT_NE(::lstat(ArquivoChaveHandshake(ambiente_.Temporaria(), kPrimeiraLinha + t).c_str(), &st), 0);
  }
  const auto cache = CopiarCacheServidores();
  // Twelve exchanges with one address and port leave a single cache entry, not one for each
  // thread, and it holds a saved session.
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache[0].tem_sessao_tls);
}

}  // namespace
