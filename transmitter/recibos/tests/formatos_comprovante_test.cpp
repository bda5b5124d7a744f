// The number and text pieces of the receipts.
#include "transmitter/recibos/formatos_comprovante.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Leading blanks are skipped and reading stops at the first character that is no digit, so "12abc"
// counts as 12 and "abc" as 0. Thirteen is a minimum width: 12345678901 takes fourteen characters
// and is not cut.
TEST(FormatarContagem, TrezeCaracteresComPontos) {
  struct Caso {
    const char* texto;
    const char* esperado;
  };
  const Caso casos[] = {
      {"", "            0"},
      {"0", "            0"},
      {"7", "            7"},
      {"999", "          999"},
      {"1000", "        1.000"},
      {"999999", "      999.999"},
      {"1000000", "    1.000.000"},
      {"1234567", "    1.234.567"},
      {"999999999", "  999.999.999"},
      {"1000000000", "1.000.000.000"},
      {"12345678901", "12.345.678.901"},
      {"  42", "           42"},
      {"12abc", "           12"},
      {"abc", "            0"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(FormatarContagem(std::string_view(c.texto)), c.esperado) << c.texto;
  }
  // A count absent from the report prints as zero, like an empty text.
  EXPECT_EQ(FormatarContagem(TextoRelatorio{}), "            0");
  EXPECT_EQ(FormatarContagem(TextoRelatorio{"1000"}).size(), kLarguraContagem);
}

TEST(FormatarNumero, PontosEntreGruposDeTres) {
  EXPECT_EQ(FormatarNumero(0), "0");
  EXPECT_EQ(FormatarNumero(999), "999");
  EXPECT_EQ(FormatarNumero(1000), "1.000");
  EXPECT_EQ(FormatarNumero(1234567), "1.234.567");
  // Six digits fill two whole groups; no dot may appear in front.
  EXPECT_EQ(FormatarNumero(100000), "100.000");
  EXPECT_EQ(FormatarNumero(UINT64_MAX), "18.446.744.073.709.551.615");
}

TEST(TextoDado, CaracteresDeControleViramBrancos) {
  // The literal is split after \x7f and \x85 because a hex escape would swallow the letters d and
  // e that follow. Each control character gives one blank, so CR LF gives two, and accented
  // letters pass unchanged.
  EXPECT_EQ(TextoDado(std::string_view("a\r\nb\tc\x7f" "d\x85" "eÁé")), "a  b c d eÁé");
  // The explicit length keeps the zero byte and the b after it in the input.
  EXPECT_EQ(TextoDado(std::string_view("a\0b", 3)), "a b");
  EXPECT_EQ(TextoCampo(TextoRelatorio{}), "");
}

TEST(PedacosDeTexto, DatasECNPJCurtosNaoPassamDoFim) {
  EXPECT_EQ(DataDMA("20240131"), "31/01/2024");
  // Pieces are cut by position, year first, so a short date loses its day: "202401" leaves 2024
  // and 01.
  EXPECT_EQ(DataDMA("202401"), "/01/2024");
  EXPECT_EQ(DataDMA(""), "//");
  EXPECT_EQ(CNPJFormatado("12345678000195"), "12.345.678/0001-95");
  // Characters after the fourteenth are ignored.
  EXPECT_EQ(CNPJFormatado("123456780001951234"), "12.345.678/0001-95");
  EXPECT_EQ(CNPJFormatado("1234"), "12.34./-");
  EXPECT_EQ(DataHoraLocal(0), "01/01/1970  00:00:00");
  // 3661 seconds are one hour, one minute and one second after noon.
  EXPECT_EQ(DataHoraLocal(1709294400 + 3661), "01/03/2024  13:01:01");
  EXPECT_EQ(PrimeiroCaractere(""), "");
  EXPECT_EQ(PrimeiroCaractere("\n1"), " ");
}

// The same digit depends on the table: 9 has a text for DIMP and none for RCAD. Codes without an
// entry, and the zero character, give an empty text, so the receipt shows the code alone.
TEST(TextosDeTabela, NaturezaEFinalidadePorTabela) {
  EXPECT_STREQ(TextoNatureza('4'), " - Com autorização das empresas");
  EXPECT_STREQ(TextoNatureza('5'), " - Sob intimação do fisco");
  EXPECT_STREQ(TextoNatureza('6'), "");
  EXPECT_STREQ(TextoFinalidade('2', TabelaFinalidade::TEF), " - Retificação total");
  EXPECT_STREQ(TextoFinalidade('4', TabelaFinalidade::TEF), "");
  EXPECT_STREQ(TextoFinalidade('5', TabelaFinalidade::DIMP), " - Remessa de arquivo de encerramento de atividades");
  EXPECT_STREQ(TextoFinalidade('9', TabelaFinalidade::DIMP), " - Apenas transações White-Label");
  EXPECT_STREQ(TextoFinalidade('9', TabelaFinalidade::RCAD), "");
  EXPECT_STREQ(TextoFinalidade('7', TabelaFinalidade::RCAD), " - Operações dispensadas do envio da DIMP");
  EXPECT_STREQ(TextoFinalidade('8', TabelaFinalidade::DIMP), "");
  EXPECT_STREQ(TextoFinalidade('\0', TabelaFinalidade::DIMP), "");
}

}  // namespace
