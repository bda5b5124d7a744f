#include "transfer/progresso.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testing/relogio_falso.h"

namespace {

TEST(Progresso, TextosDeUmaExecucaoRoteirizada) {
  RelogioFalso relogio;
  ProgressoTransferencia p;
  const std::int64_t total = 1000000;

  show_progress(&p, 0, total);
  EXPECT_EQ(p.texto, "           0   0%    0.00kbps    0:00:00");
  EXPECT_EQ(p.mostrando, 1);

  relogio.Avancar(1000);
  show_progress(&p, 102400, total);
  EXPECT_EQ(p.texto, "     100.00K  10%  800.00kbps    0:00:08");

  relogio.Avancar(500);  // within the second: nothing changes
  show_progress(&p, 200000, total);
  EXPECT_EQ(p.texto, "     100.00K  10%  800.00kbps    0:00:08");

  relogio.Avancar(500);
  show_progress(&p, 307200, total);
  EXPECT_EQ(p.texto, "     300.00K  30% 1200.00kbps    0:00:04");

  relogio.Avancar(3000);
  end_progress(&p, total);
  // Final: 100% and the elapsed time since the start.
  EXPECT_EQ(p.texto, "     976.56K 100% 1562.50kbps    0:00:05");
  EXPECT_EQ(p.mostrando, 0);
  EXPECT_EQ(p.inicio.ms, 0);
}

TEST(Progresso, ExecucoesPequenasNaoMostramNada) {
  RelogioFalso relogio;
  ProgressoTransferencia p;
  show_progress(&p, 20000, 40000);
  relogio.Avancar(2000);
  show_progress(&p, 39000, 40000);
  end_progress(&p, 40000);
  EXPECT_EQ(p.texto, "");
  EXPECT_EQ(p.mostrando, 0);
}

TEST(Progresso, FormatadorDeQuantidades) {
  const std::pair<std::int64_t, const char*> casos[] = {
      {0, "0"},           {1023, "1023"},        {-1023, "-1023"},      {1024, "1.00K"},
      {1536, "1.50K"},    {-2048, "-2.00K"},     {1048576, "1.00M"},    {1572864, "1.50M"},
      {1073741824, "1.00G"}, {3221225472LL, "3.00G"}};
  for (const auto& [quantidade, texto] : casos) {
    EXPECT_EQ(FormatarQuantidade(quantidade), texto) << quantidade;
  }
}

// A record whose start and samples are at 1000 ms, composed at 2000 ms: the
// rate is feito bytes per second.
std::string Compor(std::int64_t feito, std::int64_t total, int final,
                   std::int64_t agora = 2000) {
  ProgressoTransferencia p;
  p.inicio = {1000, 0};
  p.amostras.fill(p.inicio);
  rprint_progress(&p, feito, total, agora, final);
  return p.texto;
}

TEST(Progresso, UnidadesDeTaxaETempos) {
  // 1024 KB/s stays kbps; above it mbps; above 1048576 KB/s gbps.
  EXPECT_EQ(Compor(1024LL * 1024, 1024LL * 1024, 1).substr(18, 11), "8192.00kbps");
  EXPECT_EQ(Compor(1024LL * 1025, 1024LL * 1025, 1).substr(18, 11), "   8.01mbps");
  EXPECT_EQ(Compor(1024LL * 1048577, 1024LL * 1048577, 1).substr(18, 11), "   8.00gbps");
  // More done than the total: the remaining time is negative.
  EXPECT_TRUE(Compor(200000, 1000, 0).ends_with("bps   ??:??:??"));
  // Nothing moved: rate 0 and no remaining time.
  EXPECT_EQ(Compor(0, 100000, 0), "           0   0%    0.00kbps    0:00:00");
  // A remaining time beyond any clock saturates instead of overflowing.
  const std::string enorme = Compor(1, INT64_MAX / 2, 0, 1000 + 1000000000000000LL);
  EXPECT_NE(enorme.find(" 2147483647:"), std::string::npos) << enorme;
  EXPECT_LT(enorme.size(), kTamTextoProgresso);
}

TEST(Progresso, TextoCabeNoTamanhoDado) {
  ProgressoTransferencia p;
  p.tamanho_texto = 10;
  p.inicio = {1000, 0};
  p.amostras.fill(p.inicio);
  rprint_progress(&p, 5000, 100000, 2000, 0);
  EXPECT_EQ(p.texto.size(), 9u);
}

}  // namespace
