// Several zuvconfig programs at once: the lock makes the second one
// read-only, and writers racing for the file never lose an update nor let a
// reader see a partial file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/arquivo_zuvconfig.h"
#include "config/tests/ambiente_zuvconfig.h"
#include "support/arquivo_ini.h"
#include "configuracao/chaves_configuracao.h"

namespace ch = chaves_configuracao;
using ::testing::HasSubstr;

namespace {

using TravaZuvconfigTest = AmbienteZuvconfig;

TEST_F(TravaZuvconfigTest, SegundoProgramaAbreSoParaLeituraENaoGrava) {
  Escrever(Linha(ch::kEmailRemetente, "lido@exemplo.test") + Linha(ch::kSenhaSocks, "plana"));
  ConfiguracaoZuvconfig primeiro(arquivo_);
  ConfiguracaoZuvconfig segundo(arquivo_);
  ASSERT_EQ(primeiro.LerConfiguracao(), 1);
  EXPECT_EQ(segundo.LerConfiguracao(), 0);
  EXPECT_FALSE(segundo.TravaTomada());
  EXPECT_EQ(segundo.Valores().email_remetente, "lido@exemplo.test");  // read all the same
  ASSERT_TRUE(segundo.Regravar());

  // Cancel in the read-only program with the rewrite flag: refused while the
  // first holds the file.
  const std::string antes = Conteudo();
  EXPECT_FALSE(segundo.GravarConfiguracao());
  EXPECT_EQ(Conteudo(), antes);
  EXPECT_THAT(Log(), HasSubstr("o arquivo está travado por outro programa"));

  // The first saves; the second, which read the older file, is still refused.
  primeiro.Valores().email_remetente = "primeiro@exemplo.test";
  ASSERT_TRUE(primeiro.GravarConfiguracao());
  primeiro.FecharTravaConfiguracao();
  const std::string do_primeiro = Conteudo();
  EXPECT_FALSE(segundo.GravarConfiguracao());
  EXPECT_EQ(Conteudo(), do_primeiro);

  // Once the lock is free again a new program edits normally.
  ConfiguracaoZuvconfig terceiro(arquivo_);
  EXPECT_EQ(terceiro.LerConfiguracao(), 1);
  EXPECT_EQ(terceiro.Valores().email_remetente, "primeiro@exemplo.test");
}

TEST_F(TravaZuvconfigTest, EscritoresConcorrentesNaoPerdemAtualizacoes) {
  constexpr int kEscritores = 4;
  constexpr int kRodadas = 30;
  constexpr int kInicial = 10;
  constexpr int kPassoSoLeitura = 1000;
  Escrever(Linha(ch::kTempoEsperaGeral, std::to_string(kInicial)) + Linha(ch::kEmailRemetente, "inicio"));

  std::atomic<int> gravadas{0};
  std::atomic<int> gravadas_so_leitura{0};
  std::atomic<bool> fim{false};
  std::atomic<int> leituras_incompletas{0};
  std::atomic<int> falhas_com_trava{0};

  // A service-like reader: every file it sees holds the whole section.
  std::thread leitor([&] {
    while (!fim.load()) {
      int erro = 0;
      const ConteudoIni ini = ConteudoIni::Ler(arquivo_, nullptr, &erro);
      if (erro != 0 || ini.LerInteiroPerfil(ch::kSecao, ch::kTempoEsperaGeral, -1) < kInicial ||
          ini.LerTextoPerfil(ch::kSecao, ch::kEmailRemetente, "").empty()) {
        ++leituras_incompletas;
      }
    }
  });

  std::vector<std::thread> escritores;
  for (int e = 0; e < kEscritores; ++e) {
    escritores.emplace_back([&, e] {
      for (int r = 0; r < kRodadas; ++r) {
        ConfiguracaoZuvconfig config(arquivo_);
        const bool editavel = config.LerConfiguracao() == 1;
        config.Valores().tempo_espera_geral += editavel ? 1 : kPassoSoLeitura;
        config.Valores().email_remetente = "escritor" + std::to_string(e) + "-" + std::to_string(r);
        // Every other round in the program's own order: the lock closed, then
        // the save, which may then be refused. Saved under the lock, it never is.
        const bool com_trava = editavel && r % 2 == 0;
        if (!com_trava) config.FecharTravaConfiguracao();
        const bool gravou = config.GravarConfiguracao() && config.MascaraFalhas() == 0;
        if (com_trava && !gravou) ++falhas_com_trava;
        if (gravou) ++(editavel ? gravadas : gravadas_so_leitura);
      }
    });
  }
  for (std::thread& t : escritores) t.join();
  fim = true;
  leitor.join();

  ConfiguracaoZuvconfig final(arquivo_);
  ASSERT_EQ(final.LerConfiguracao(), 1);
  EXPECT_EQ(final.Valores().tempo_espera_geral,
            kInicial + gravadas.load() + kPassoSoLeitura * gravadas_so_leitura.load());
  EXPECT_EQ(falhas_com_trava.load(), 0);
  EXPECT_EQ(leituras_incompletas.load(), 0);
}

}  // namespace
