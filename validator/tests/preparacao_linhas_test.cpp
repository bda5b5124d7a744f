// The cut of a line into its row's slots against a plain split of the same
// line by its bars, for lines of every length around the sizes the bar search
// reads at a time, with bars at and around the edges of those reads, both
// into the row's own copy and into a borrowed one.
#include "validator/preparacao_linhas.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

class SemAchados final : public DestinoErros {
 public:
  void Salvar(std::int64_t, std::int64_t, LeiauteRegistro*, int, const LeiauteCampo*, TipoErro, std::string_view,
              int) override {
    ++achados;
  }
  int achados = 0;
};

// The line's fields after the code, as a plain split finds them: each ended
// by a bar; what follows the last bar is not a field.
std::vector<std::pair<std::size_t, std::size_t>> Campos(const std::string& linha, std::size_t depois_do_codigo) {
  std::vector<std::pair<std::size_t, std::size_t>> campos;
  std::size_t inicio = depois_do_codigo;
  for (std::size_t barra; (barra = linha.find('|', inicio)) != std::string::npos; inicio = barra + 1) {
    campos.emplace_back(inicio, barra - inicio);
  }
  return campos;
}

void Conferir(const std::string& linha, bool emprestada) {
  SCOPED_TRACE(linha);
  TabelaLeiautes tabela = PreencherTabelaRegistros();
  SemAchados destino;
  std::vector<char> copia(linha.size());
  const int indice = SepararLinha(tabela, linha, 0, 1, destino, emprestada ? copia.data() : nullptr);
  ASSERT_EQ(indice, IndiceRegistro("1120"));
  const LeiauteRegistro& r = tabela[static_cast<std::size_t>(indice)];
  const char* base = emprestada ? copia.data() : r.Linha.data();
  const auto campos = Campos(linha, 6);  // after "|1120|"
  const int qtd = r.QtdCampos;
  const int esperados = std::min(static_cast<int>(campos.size()) + 1, qtd);
  ASSERT_EQ(r.CamposLidos, esperados);
  EXPECT_EQ(r.Campos[0].Valor, "1120");
  for (int i = 1; i < esperados; ++i) {
    const auto [inicio, tamanho] = campos[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(r.Campos[i].Valor, linha.substr(inicio, tamanho)) << "field " << i;
    EXPECT_EQ(r.Campos[i].Valor.data(), base + inicio) << "field " << i;
    EXPECT_EQ(r.Campos[i].Valor.c_str()[tamanho], '\0') << "field " << i;
    EXPECT_EQ(r.Campos[i].Tamanho, static_cast<std::int32_t>(tamanho)) << "field " << i;
    EXPECT_EQ(r.Campos[i].Posicao, static_cast<std::int32_t>(inicio + 1)) << "field " << i;
  }
  if (static_cast<int>(campos.size()) + 1 < qtd) {
    // The slots the line did not reach: empty, at the column of its last bar.
    const auto coluna = static_cast<std::int32_t>(linha.rfind('|') + 1);
    for (int i = esperados; i < qtd; ++i) {
      EXPECT_TRUE(r.Campos[i].Valor.empty()) << "field " << i;
      EXPECT_EQ(r.Campos[i].Posicao, coluna) << "field " << i;
    }
  } else if (static_cast<int>(campos.size()) + 1 > qtd) {
    EXPECT_GE(destino.achados, 1);  // too many fields
  }
}

TEST(SepararLinha, CortaComoADivisaoPelasBarras) {
  std::mt19937 sorteio(20261217);
  for (std::size_t tamanho = 7; tamanho <= 200; ++tamanho) {
    for (int vez = 0; vez < 12; ++vez) {
      std::string linha = "|1120|";
      // Few bars, many bars, and every other byte a bar.
      const unsigned chance = vez < 4 ? 12 : (vez < 8 ? 3 : 2);
      while (linha.size() < tamanho - 1) linha += (sorteio() % chance == 0 ? '|' : 'a' + static_cast<char>(sorteio() % 26));
      linha += vez % 3 == 0 ? 'z' : '|';  // with and without a last bar
      for (const bool emprestada : {false, true}) Conferir(linha, emprestada);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(SepararLinha, BarrasNasBordasDasLeituras) {
  // A bar at each offset around 16 and 64 bytes past the code, the line
  // ending right after it or a little later.
  for (std::size_t barra = 6; barra < 140; ++barra) {
    for (std::size_t depois : {0, 1, 15, 16, 17}) {
      std::string linha = "|1120|" + std::string(barra - 6, 'x') + "|" + std::string(depois, 'y') + "|";
      Conferir(linha, true);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
