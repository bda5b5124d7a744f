// Text helpers of the messages and the report, and the report's name.
#include "validator/formatos.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/cortar_extensao.h"
#include "validator/analisar_registro.h"
#include "validator/leiautes.h"
#include "validator/regras_comuns.h"

namespace {

// Markup characters become entities, and control bytes become visible \xHH text, while tab, CR, LF
// and UTF-8 letters pass through as they are.
TEST(Formatos, EscaparXML) {
  EXPECT_EQ(EscaparXML("a&b<c>d"), "a&amp;b&lt;c&gt;d");
  // An ampersand is escaped even where it already starts an entity, so escaping a text twice
  // changes it twice.
  EXPECT_EQ(EscaparXML("&lt;"), "&amp;lt;");
  // The explicit length of 9 keeps the zero byte and what follows it; built from the bare literal,
  // the string would end after "x".
  EXPECT_EQ(EscaparXML(std::string("x\0y\x01\x1F\t\r\nz", 9)), "x\\x00y\\x01\\x1F\t\r\nz");
  EXPECT_EQ(EscaparXML("São"), "São");
}

TEST(Formatos, SubstituirTodosNaoReexamina) {
  // Replacement text is not searched again: each of the three "a" gives two, six in all.
  // Rescanning would find a new "a" without end.
  EXPECT_EQ(SubstituirTodos("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(SubstituirTodos("abcabc", "bc", ""), "aa");
  // An empty search text matches nothing and leaves the input unchanged.
  EXPECT_EQ(SubstituirTodos("abc", "", "x"), "abc");
}

TEST(Formatos, Milhares) {
  EXPECT_EQ(FormatarMilhar(0), "0");
  EXPECT_EQ(FormatarMilhar(999), "999");
  EXPECT_EQ(FormatarMilhar(1000), "1.000");
  EXPECT_EQ(FormatarMilhar(1234567), "1.234.567");
  EXPECT_EQ(FormatarMilhar(-1234), "-1.234");
  EXPECT_EQ(FormatarMilhar(INT64_MAX), "9.223.372.036.854.775.807");
  // INT64_MIN has no positive counterpart in 64 bits, so a formatter that simply negates its
  // argument would overflow here.
  EXPECT_EQ(FormatarMilhar(INT64_MIN), "-9.223.372.036.854.775.808");
}

TEST(Formatos, Valores) {
  // Amounts are whole cents: 5 is padded to "0,05", and 337500 gets both the thousands dot and the
  // decimal comma.
  EXPECT_EQ(FormatarValor(5), "0,05");
  EXPECT_EQ(FormatarValor(337500), "3.375,00");
  EXPECT_EQ(FormatarValor(INT64_MAX), "92.233.720.368.547.758,07");
  EXPECT_EQ(FormatarValor(-123456), "-1.234,56");
  char buffer[32];
  // The buffer version writes no thousands dots and returns the characters written, without the
  // terminator.
  EXPECT_EQ(FormatarCentavos(123456, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "1234,56");
  // With room for 4 bytes, three characters and the terminator fit. The result is 3, the cut
  // length, not the 7 that snprintf would report.
  EXPECT_EQ(FormatarCentavos(123456, buffer, 4), 3);
  EXPECT_STREQ(buffer, "123");
  // Only the comma goes; the thousands dot stays.
  EXPECT_EQ(RetirarVirgula("1.234,56"), "1.23456");
}

TEST(Formatos, NomeDoRelatorio) {
  // Only the last dot after the last "/" counts: a dot in a folder's name cuts nothing, and a name
  // that starts with its only dot becomes empty.
  EXPECT_EQ(CortarExtensao("/a/b/dimp.txt"), "/a/b/dimp");
  EXPECT_EQ(CortarExtensao("/a/b.d/dimp"), "/a/b.d/dimp");
  // "\\" is an ordinary byte of a name: the dot before it is the name's.
  EXPECT_EQ(CortarExtensao("/a/x.y\\dimp"), "/a/x");
  EXPECT_EQ(CortarExtensao("dimp.tar.gz"), "dimp.tar");
  EXPECT_EQ(CortarExtensao(".oculto"), "");
  EXPECT_EQ(CortarExtensao(""), "");
}

TEST(Leiautes, TabelaNaOrdemDoResumo) {
  // This list and campos below run in parallel and are indexed up to kQtdRegistros, so a new
  // record needs an entry in both, at the same position.
  const char* codigos[] = {"0000", "0001", "0002", "0005", "0006", "0100", "0105", "0109", "0200", "0201",
                           "0209", "0300", "0600", "0700", "0990", "1001", "1100", "1110", "1115", "1120",
                           "1200", "1220", "1500", "1600", "1990", "9001", "9900", "9990", "9999"};
  const int campos[] = {10, 2, 4, 9, 4, 14, 5, 4, 8, 2, 10, 11, 14, 2, 2, 2, 9, 6, 12, 14, 15, 7, 12, 10, 2, 2, 3, 2, 2};
  const TabelaLeiautes t = PreencherTabelaRegistros();
  int obrigatorios = 0;
  for (int i = 0; i < kQtdRegistros; ++i) {
    EXPECT_EQ(t[i].Codigo, codigos[i]);
    EXPECT_EQ(t[i].QtdCampos, campos[i]);
    EXPECT_EQ(static_cast<int>(t[i].Campos.size()), campos[i]);
    EXPECT_EQ(std::string(t[i].Campos[0].Nome), std::string("Tipo ") + codigos[i]);
    // A field's Indice must equal its position in Campos.
    for (int c = 0; c < t[i].QtdCampos; ++c) EXPECT_EQ(t[i].Campos[c].Indice, c);
    if (t[i].Obrigatorio == 'S') ++obrigatorios;
  }
  EXPECT_EQ(obrigatorios, 10);
  EXPECT_EQ(IndiceRegistro("1115"), 18);
  EXPECT_EQ(IndiceRegistro("115"), -1);
}

// A code's row from its exact text: four bytes, each around the digits'
// edges and the sign bit, in every place, against the list of codes.
TEST(Leiautes, IndiceRegistroSoDeQuatroDigitos) {
  // "/" and ":" are the neighbours of "0" and "9", and 0xAF, 0xB0, 0xB9 and 0xBA are those four
  // with the top bit set. The length is given because of the zero byte; 15 bytes in four places
  // make 50,625 codes.
  const std::string bytes("/059:A\x00\x7F\x80\xAF\xB0\xB9\xBA\xC6\xFF", 15);
  std::string codigo(4, ' ');
  for (const char a : bytes) {
    for (const char b : bytes) {
      for (const char c : bytes) {
        for (const char d : bytes) {
          codigo = {a, b, c, d};
          int esperado = -1;
          for (int i = 0; i < kQtdRegistros; ++i) {
            if (kCodigosRegistros[static_cast<std::size_t>(i)] == codigo) esperado = i;
          }
          // ASSERT stops at the first mismatch instead of reporting thousands, and PrintToString
          // makes unprintable bytes readable.
          ASSERT_EQ(IndiceRegistro(codigo), esperado) << testing::PrintToString(codigo);
        }
      }
    }
  }
  // The bytes above hold only the digits 0, 5 and 9, so the codes with other digits are looked up
  // here, along with one digit too many and one too few.
  for (int i = 0; i < kQtdRegistros; ++i) {
    const std::string_view c = kCodigosRegistros[static_cast<std::size_t>(i)];
    EXPECT_EQ(IndiceRegistro(c), i);
    EXPECT_EQ(IndiceRegistro(std::string(c) + "0"), -1);
    EXPECT_EQ(IndiceRegistro(c.substr(1)), -1);
  }
  EXPECT_EQ(IndiceRegistro("0"), -1);
  EXPECT_EQ(IndiceRegistro(""), -1);
}

// Names are compared byte for byte, with their spelling, double spaces and trailing space, so an
// edit to the table's texts must be repeated here.
TEST(Leiautes, NomesComoEscritos) {
  const TabelaLeiautes t = PreencherTabelaRegistros();
  EXPECT_STREQ(t[IndiceRegistro("0002")].Campos[3].Nome,
               "INFO_SELLER - O CNPJ informado é o real beneficiário do pagamento ");
  EXPECT_STREQ(t[IndiceRegistro("1120")].Campos[11].Nome,
               "CPF_ORIGEM -  CPF que promoveu a saída física da mercadoria ao destinatário");
  EXPECT_STREQ(t[IndiceRegistro("0600")].Campos[3].Nome, "TP_TRANSAC - Existirão transações comverciais");
  EXPECT_STREQ(t[IndiceRegistro("0005")].Campos[4].Nome, "COD_MUN - Códido IBGE do Município");
  EXPECT_EQ(t[IndiceRegistro("0100")].Campos[2].Obrigatoriedade, 'E');
  EXPECT_EQ(t[IndiceRegistro("9900")].Campos[2].TamanhoMaximo, 0);
  EXPECT_EQ(t[IndiceRegistro("1200")].Campos[10].Decimais, 2);
}

TEST(Leiautes, UnidadesETextos) {
  EXPECT_EQ(TabelaUF.size(), 27u);
  // Strictly ascending order also rules out duplicates. The std::string on the left makes this
  // compare text rather than pointers.
  for (std::size_t i = 1; i < TabelaUF.size(); ++i) EXPECT_LT(std::string(TabelaUF[i - 1].Sigla), TabelaUF[i].Sigla);
  const UnidadeFederacao* go = ProcurarUF("GO");
  ASSERT_NE(go, nullptr);
  EXPECT_STREQ(go->Nome, "Goiás");
  EXPECT_EQ(go->CEPInicial2, 73700);
  // Postal codes are integers, so 01000 is held as 1000.
  EXPECT_EQ(ProcurarUF("SP")->CEPInicial1, 1000);
  EXPECT_EQ(ProcurarUF("XX"), nullptr);
  EXPECT_STREQ(TextoFinalidade(4), "4 - Remessa de arquivo zerado");
  // An unknown code gives an empty text, not a null pointer.
  EXPECT_STREQ(TextoFinalidade(0), "");
  EXPECT_STREQ(TextoTipoAmbiente(1), "1 - produção");
}

// The direct look-ups against a scan of the table, over every pair of bytes
// and the lengths around two.
TEST(Leiautes, UFPorSiglaEPorMunicipio) {
  // Returns the address of the matching row, so the comparisons below demand the very same row of
  // TabelaUF, or null from both.
  const auto varrer = [](auto igual) -> const UnidadeFederacao* {
    for (const UnidadeFederacao& uf : TabelaUF) {
      if (igual(uf)) return &uf;
    }
    return nullptr;
  };
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string par{static_cast<char>(a), static_cast<char>(b)};
      EXPECT_EQ(ProcurarUF(par), varrer([&](const UnidadeFederacao& uf) { return par == uf.Sigla; })) << a << " " << b;
      // Only the first two bytes choose the state; the rest fills the code up to seven characters.
      const std::string codigo = par + "04400";
      EXPECT_EQ(AcharUFDoMunicipio(codigo),
                varrer([&](const UnidadeFederacao& uf) { return codigo.compare(0, 2, uf.CodigoIBGE) == 0; }));
    }
  }
  EXPECT_EQ(ProcurarUF("S"), nullptr);
  EXPECT_EQ(ProcurarUF("SPX"), nullptr);
  EXPECT_EQ(AcharUFDoMunicipio("3"), nullptr);
  EXPECT_STREQ(AcharUFDoMunicipio("35")->Sigla, "SP");
}

// The fields read on the spot give what the checked conversions give, at and
// past the lengths where the spot reading hands over.
TEST(Leiautes, LeituraDeNumerosComoAConversao) {
  // The long texts sit around the 64-bit limit: "92233720368547758,07" is exactly INT64_MAX in
  // cents, and ",08" is one past it.
  const std::vector<std::string> textos = {
      "", "0", "7", "012", "10,00", "10,5", "10,", ",50", "1,234", "1,2,3", "-1", "+1", " 1", "1 ", "1a", "a",
      "99999999999999,99", "999999999999999,9", "9999999999999999", "92233720368547758,07", "92233720368547758,08",
      "999999999999999999", "9999999999999999999", "9223372036854775807", "9223372036854775808",
      std::string("1\0", 2), "\xB9"};
  for (const std::string& t : textos) {
    LeiauteCampo campo;
    campo.Valor = t;
    campo.Preenchido = 1;
    std::int64_t v = 0;
    // -7 is the fallback for a text that does not convert. No text in the list is worth -7, so a
    // fallback cannot pass for a value read.
    EXPECT_EQ(LerInteiro(campo, -7), ConverterQuantidade(t, v) ? v : -7) << t;
    v = 0;
    EXPECT_EQ(LerCentavos(campo, -7), ConverterCentavos(t, v) ? v : -7) << t;
    // With Preenchido at 0 the fallback is returned even though Valor still holds a text.
    campo.Preenchido = 0;
    EXPECT_EQ(LerInteiro(campo, -7), -7);
    EXPECT_EQ(LerCentavos(campo, -7), -7);
  }
}

}  // namespace
