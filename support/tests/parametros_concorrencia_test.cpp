// Readers of the parameter tables while new sets are read and published.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/instantaneo.h"
#include "support/parametros.h"
#include "support/tests/parametros_ajuda.h"

namespace {

constexpr int kVersoes = 4;
constexpr int kPublicacoes = 40;
constexpr int kLeitores = 4;

// Version k has k states and k authorities, each with one document entry.
ConstrutorArquivoParametros VersaoComUFs(int k) {
  ConstrutorArquivoParametros c;
  c.Versao(std::to_string(k) + ".0.0");
  c.Documento({});
  for (int i = 0; i < k; ++i) {
    c.UF(SiglaUFTeste(i), "Estado");
    VornParametros v;
    v.uf = SiglaUFTeste(i);
    c.Vorn(v);
    DocVornParametros dv;
    dv.uf = SiglaUFTeste(i);
    c.DocVorn(dv);
  }
  return c;
}

// A set that a reader sees must be whole: version k with all its k entries.
bool Inteiro(const TabelasParametros& t) {
  if (t.NumUFs != t.Versao || t.NumVORNs != t.Versao || t.NumInfoDocVorns != t.Versao) return false;
  for (int i = 0; i < t.NumInfoDocVorns; ++i) {
    const EntradaInfoDocVorn& e = t.InfoDocVorn[static_cast<std::size_t>(i)];
    if (e.IndiceVorn != i || e.IndiceDocumento != 0 || e.IndiceAcesso != 0) return false;
    if (t.DadoUF[static_cast<std::size_t>(i)].Sigla != SiglaUFTeste(i)) return false;
  }
  return true;
}

class ParametrosConcorrenciaTest : public ParametrosTeste {};

TEST_F(ParametrosConcorrenciaTest, LeitoresVeemSempreUmConjuntoInteiro) {
  NivelLog = 0;
  for (int k = 1; k <= kVersoes; ++k) Gravar(VersaoComUFs(k), pasta_ + "/v" + std::to_string(k));

  Instantaneo<TabelasParametros> atual;
  std::string msg;
  std::shared_ptr<const TabelasParametros> lidas;
  Gravar(VersaoComUFs(1));
  ASSERT_EQ(LerParametros(arquivo_, lidas, msg), 1) << msg;
  atual.Publicar(lidas);

  std::atomic<bool> fim{false};
  std::atomic<long> leituras{0};
  std::atomic<long> ruins{0};
  std::vector<std::thread> leitores;
  for (int i = 0; i < kLeitores; ++i) {
    leitores.emplace_back([&] {
      while (!fim.load(std::memory_order_acquire)) {
        std::shared_ptr<const TabelasParametros> t = atual.Ler();  // one set per task
        if (t == nullptr || !Inteiro(*t)) ruins.fetch_add(1);
        leituras.fetch_add(1);
      }
    });
  }

  // The writer: a new file is put in place, read aside and published.
  int publicadas = 0;
  for (int n = 0; n < kPublicacoes; ++n) {
    std::string fonte = pasta_ + "/v" + std::to_string(1 + n % kVersoes);
    std::string temporario = pasta_ + "/troca";
    ASSERT_EQ(link(fonte.c_str(), temporario.c_str()), 0);
    ASSERT_EQ(rename(temporario.c_str(), arquivo_.c_str()), 0);
    std::shared_ptr<const TabelasParametros> base = atual.Ler();
    std::shared_ptr<const TabelasParametros> nova = base;
    ASSERT_EQ(LerParametros(arquivo_, nova, msg), 1) << msg;
    if (nova != base) {
      atual.Publicar(nova);
      ++publicadas;
    }
  }
  while (leituras.load() < kLeitores) std::this_thread::yield();
  fim.store(true, std::memory_order_release);
  for (std::thread& t : leitores) t.join();

  EXPECT_EQ(ruins.load(), 0);
  EXPECT_GT(publicadas, kVersoes);
  EXPECT_TRUE(Inteiro(*atual.Ler()));
}

// A publication made on an outdated version does not overwrite a newer one.
TEST(InstantaneoTest, TrocarSeSoPublicaSobreAVersaoEsperada) {
  Instantaneo<int> valor(std::make_shared<const int>(1));
  std::shared_ptr<const int> esperado = valor.Ler();
  std::shared_ptr<const int> outro = std::make_shared<const int>(2);
  valor.Publicar(outro);
  EXPECT_FALSE(valor.TrocarSe(esperado, std::make_shared<const int>(3)));
  EXPECT_EQ(esperado, outro);
  EXPECT_TRUE(valor.TrocarSe(esperado, std::make_shared<const int>(4)));
  EXPECT_EQ(*valor.Ler(), 4);
  EXPECT_EQ(*valor.Trocar(nullptr), 4);
  EXPECT_EQ(valor.Ler(), nullptr);
}

}  // namespace
