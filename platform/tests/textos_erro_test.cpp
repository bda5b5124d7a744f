/*
 * Checks the text given for an error number. Numbers in the table show three padded digits and
 * their text, which may be empty; the rest, including a gap inside the table's range, get an
 * "unknown" text with the plain number. Chosen values pin the exact wording, a sweep across both
 * ends checks the form, and the lowest int checks the longest number.
 */
#include "platform/textos_erro.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct CasoTexto {
  int codigo;
  const char* texto;
};

class TextoErroTabela : public ::testing::TestWithParam<CasoTexto> {};

TEST_P(TextoErroTabela, DaOTextoDaTabelaOuODesconhecido) {
  EXPECT_STREQ(ObterTextoErro(GetParam().codigo), GetParam().texto);
}

// The values sit on the edges: 93 and 101 are the neighbours of the gap that holds 94 to 100, and
// 255 and 256 lie on either side of the table's end. 67, 113 and 255 are in the table with no
// wording, so their text stops after the colon and blank.
INSTANTIATE_TEST_SUITE_P(
    Codigos, TextoErroTabela,
    ::testing::Values(CasoTexto{0, "Erro 000: "},
                      CasoTexto{2, "Erro 002: Não achou arquivo ou diretório"},
                      CasoTexto{34, "Erro 034: Resultado matemático nao representável"},
                      CasoTexto{35, "Erro 035: Operação deseja bloquear"},
                      CasoTexto{61, "Erro 061: Conexão recusada"},
                      CasoTexto{68, "Erro 068: Compatibilidade com SUN, não vai ocorrer"},
                      CasoTexto{71, "Erro 071: Muitos níveis de remoto no caminho"},
                      CasoTexto{93, "Erro 093: NOTINITIALISED"},
                      CasoTexto{101, "Erro 101: EDISCON"},
                      CasoTexto{112, "Erro 112: EREFUSED"},
                      CasoTexto{67, "Erro 067: "},
                      CasoTexto{113, "Erro 113: "},
                      CasoTexto{255, "Erro 255: "},
                      CasoTexto{94, "Erro 94 - desconhecido!"},
                      CasoTexto{95, "Erro 95 - desconhecido!"},
                      CasoTexto{100, "Erro 100 - desconhecido!"},
                      CasoTexto{256, "Erro 256 - desconhecido!"},
                      CasoTexto{300, "Erro 300 - desconhecido!"},
                      CasoTexto{-1, "Erro -1 - desconhecido!"},
                      CasoTexto{1001, "Erro 1001 - desconhecido!"}));

// Every entry carries its own number, so no code can show another's text.
TEST(TextoErro, CadaEntradaLevaSeuProprioNumero) {
  for (int codigo = -5; codigo <= 1100; ++codigo) {
    const std::string texto = ObterTextoErro(codigo);
    char prefixo[32];
    if (codigo >= 0 && codigo <= kUltimoCodigoTabela &&
        (codigo < kPrimeiroCodigoSemTexto || codigo > kUltimoCodigoSemTexto)) {
      std::snprintf(prefixo, sizeof prefixo, "Erro %03d: ", codigo);
      // rfind with position 0 can match only at the start, so this is a prefix test that ignores
      // the wording.
      EXPECT_EQ(texto.rfind(prefixo, 0), 0u) << codigo;
    } else {
      std::snprintf(prefixo, sizeof prefixo, "Erro %d - desconhecido!", codigo);
      EXPECT_EQ(texto, prefixo);
    }
  }
}

TEST(TextoErro, CodigoExtremoCabeNoBuffer) {
  // Written as a subtraction because 2147483648 does not fit in an int, so negating it would give
  // a wider type.
  EXPECT_STREQ(ObterTextoErro(-2147483647 - 1), "Erro -2147483648 - desconhecido!");
}

}  // namespace
