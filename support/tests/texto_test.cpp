/*
 * Runs the text helpers over tables and single cases: copying and trimming, splitting paths and
 * fields, hex and integer conversion, check digits, versions, lines and caseless comparison. The
 * trimming and hex tables fill the output with a marker byte beforehand, so that a missing zero
 * byte or a write too far shows. A CapturaLog is created before the calls whose warnings are read.
 * Sizes given to the path and field helpers include the zero byte.
 */
#include "support/texto.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/tests/captura_log_ajuda.h"

namespace {

using namespace std::string_literals;

// An empty text and a null one both free the old copy and leave the pointer null, so nothing is
// held after the last call.
TEST(AlocarCopiar, TrocaACopiaELiberaAAnterior) {
  char* texto = nullptr;
  // The old copy is freed each time: the sanitizer run sees a leak or double free.
  EXPECT_STREQ(AlocarCopiar(&texto, "abc"), "abc");
  AlocarCopiar(&texto, "de");
  EXPECT_STREQ(texto, "de");
  EXPECT_EQ(AlocarCopiar(&texto, ""), nullptr);
  EXPECT_EQ(texto, nullptr);
  AlocarCopiar(&texto, "x");
  EXPECT_EQ(AlocarCopiar(&texto, nullptr), nullptr);
  EXPECT_EQ(texto, nullptr);
}

struct CasoBrancos {
  std::string origem;
  std::string esperado;
};
class EliminarBrancosTabela : public ::testing::TestWithParam<CasoBrancos> {};
TEST_P(EliminarBrancosTabela, Apara) {
  const auto& caso = GetParam();
  // Room for the worst case, nothing trimmed plus the zero byte. The filling has no zero in it, so
  // the text's end must come from the function.
  std::vector<char> destino(caso.origem.size() + 1, 'Z');
  EXPECT_EQ(EliminarBrancos(caso.origem.data(), static_cast<int>(caso.origem.size()), destino.data()),
            destino.data());
  EXPECT_EQ(std::string(destino.data()), caso.esperado);
}
// Zero bytes at the start are skipped like blanks, while one after text ends it: "\0\0 x" gives
// "x" and "ab\0cd  " gives "ab".
INSTANTIATE_TEST_SUITE_P(
    Casos, EliminarBrancosTabela,
    ::testing::Values(CasoBrancos{"  ab c  ", "ab c"}, CasoBrancos{"        ", ""}, CasoBrancos{"", ""},
                      CasoBrancos{"\0\0 x"s, "x"}, CasoBrancos{"ab\0cd  "s, "ab"},
                      CasoBrancos{"a", "a"}));

TEST(EliminarBrancos, LeSoOComprimentoDado) {
  char destino[8];
  EliminarBrancos(" abcdef", 3, destino);
  EXPECT_STREQ(destino, "ab");
}

struct CasoCaminho {
  const char* caminho;
  const char* nome;
  const char* pasta;
};
class CaminhoTabela : public ::testing::TestWithParam<CasoCaminho> {};
TEST_P(CaminhoTabela, Separa) {
  EXPECT_EQ(ObterNomeArquivo(GetParam().caminho, 260), GetParam().nome);
  EXPECT_EQ(ObterDiretorioArquivo(GetParam().caminho, 260), GetParam().pasta);
}
// The split is at the last slash and drops it, except for the root: "/x" gives "x" and "/".
// Without a slash the whole text is the name and the folder is empty.
INSTANTIATE_TEST_SUITE_P(
    Casos, CaminhoTabela,
    // "\\" is an ordinary byte of a name.
    ::testing::Values(CasoCaminho{"C:\\x\\y.txt", "C:\\x\\y.txt", ""}, CasoCaminho{"y.txt", "y.txt", ""},
                      CasoCaminho{"/a/b/c.zip", "c.zip", "/a/b"}, CasoCaminho{"/x", "x", "/"},
                      CasoCaminho{"a/b\\c", "b\\c", "a"}, CasoCaminho{"pasta/", "", "pasta"},
                      CasoCaminho{"", "", ""}));

struct CasoCorte {
  bool nome;  // ObterNomeArquivo, else ObterDiretorioArquivo
  const char* caminho;
  int tamanho;
  const char* esperado;
  const char* mensagem;
};
class CaminhoCortado : public ::testing::TestWithParam<CasoCorte> {};
TEST_P(CaminhoCortado, CortaEAvisa) {
  const auto& caso = GetParam();
  CapturaLog log;
  const std::string r = caso.nome ? ObterNomeArquivo(caso.caminho, caso.tamanho)
                                  : ObterDiretorioArquivo(caso.caminho, caso.tamanho);
  EXPECT_EQ(r, caso.esperado);
  EXPECT_TRUE(log.ContemTexto(caso.mensagem)) << log.Texto();
}
// The message gives the full length and the size offered: "abcdef" with 4 keeps "abc" and logs "6
// x 4". A six character name with 6 is cut too, as it needs seven bytes.
INSTANTIATE_TEST_SUITE_P(
    Casos, CaminhoCortado,
    ::testing::Values(CasoCorte{true, "/a/b.txt", 0, "", "E#C3000: Erro interno! 0\n"},
                      CasoCorte{true, "abcdef", 4, "abc", "E#C3001: Erro interno! 6 x 4\n"},
                      CasoCorte{true, "/p/abcdef", 6, "abcde", "E#C3002: Erro interno! 6 x 6\n"},
                      CasoCorte{false, "/a/b.txt", 0, "", "E#C3003: Erro interno! 0\n"},
                      CasoCorte{false, "/pasta/b.txt", 4, "/pa", "E#C3004: Erro interno! 6 x 4\n"}));

TEST(Caminho, CabendoExatoNaoAvisa) {
  CapturaLog log;
  EXPECT_EQ(ObterNomeArquivo("/p/abc", 4), "abc");
  EXPECT_EQ(ObterDiretorioArquivo("/pa/b", 4), "/pa");
  EXPECT_EQ(log.Texto().find("E#C300"), std::string::npos);
}

struct CasoHexa {
  std::string hexa;
  int tamanho;
  int tam_saida;
  int contados;
  std::vector<unsigned char> bytes;  // the output, 0xEE where untouched
};
class Hexa2BinarioTabela : public ::testing::TestWithParam<CasoHexa> {};
TEST_P(Hexa2BinarioTabela, Converte) {
  const auto& caso = GetParam();
  // As long as the expected list, whose last byte is 0xEE in every case, so a write one byte past
  // the result is seen.
  std::vector<unsigned char> saida(caso.bytes.size(), 0xEE);
  EXPECT_EQ(Hexa2Binario(caso.hexa.c_str(), caso.tamanho, saida.data(), caso.tam_saida), caso.contados);
  EXPECT_EQ(saida, caso.bytes);
}
INSTANTIATE_TEST_SUITE_P(
    Casos, Hexa2BinarioTabela,
    ::testing::Values(
        CasoHexa{"0aFfzz", 6, 8, 2, {0x0A, 0xFF, 0xEE}},
        // Output exactly full: nothing is written past it.
        CasoHexa{"0102030405", 10, 2, 2, {0x01, 0x02, 0xEE}},
        CasoHexa{"0102", 4, 2, 2, {0x01, 0x02, 0xEE}},
        // A trailing odd digit leaves its high half, uncounted.
        CasoHexa{"01a", 3, 4, 1, {0x01, 0xA0, 0xEE}},
        // The length stops it, as a zero byte would.
        CasoHexa{"abcdef", 4, 4, 2, {0xAB, 0xCD, 0xEE}},
        CasoHexa{"ab", 0, 4, 0, {0xEE}}));

TEST(Hexa2Binario, ParaNoZeroDoTexto) {
  const char hexa[] = {'a', 'b', '\0', 'c', 'd'};
  unsigned char saida[4] = {};
  EXPECT_EQ(Hexa2Binario(hexa, 5, saida, 4), 1);
}

TEST(Hexa2Binario, TracaSoQuandoLigado) {
  CapturaLog log(9);
  unsigned char saida[2];
  Hexa2Binario("0a", 2, saida, 2);
  EXPECT_EQ(log.Texto().find("Hexa2Binario("), std::string::npos);
  // Level 9 alone does not bring the trace; this global switch does. It is turned off again before
  // the checks, so later tests start without it.
  TracarConversoes = true;
  Hexa2Binario("0a", 2, saida, 2);
  char destino[4];
  EliminarBrancos(" a ", 3, destino);
  TracarConversoes = false;
  EXPECT_TRUE(log.ContemTexto(", 2, ")) << log.Texto();
  EXPECT_TRUE(log.ContemTexto("Hexa2Binario(")) << log.Texto();
  EXPECT_TRUE(log.ContemTexto("EliminarBrancos(")) << log.Texto();
}

// The first call gives the text, the later ones nullopt, which goes on from where cursor stands;
// the loop ends when no field is left.
std::vector<std::string> Campos(std::string_view texto, std::string_view separadores) {
  std::vector<std::string> campos;
  CursorCampo cursor;
  for (auto campo = SepararCampo(texto, separadores, cursor); campo;
       campo = SepararCampo(std::nullopt, separadores, cursor)) {
    campos.emplace_back(*campo);
  }
  return campos;
}

// There is one field more than there are separators, so an empty text still has one. In ";|" each
// character separates by itself.
TEST(SepararCampo, GuardaCamposVazios) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Campos("a;;b", ";"), (V{"a", "", "b"}));
  EXPECT_EQ(Campos("a;", ";"), (V{"a", ""}));
  EXPECT_EQ(Campos("", ";"), (V{""}));
  EXPECT_EQ(Campos("x|y;z", ";|"), (V{"x", "y", "z"}));
  CursorCampo cursor;
  EXPECT_FALSE(SepararCampo(std::nullopt, ";", cursor));
}

TEST(SepararCampo, NaoMudaOTexto) {
  const std::string texto = "1;2";
  Campos(texto, ";");
  EXPECT_EQ(texto, "1;2");
}

struct CasoDigitos {
  bool cnpj;
  const char* numero;
  int resultado;
  const char* mensagem;
};
class DigitosTabela : public ::testing::TestWithParam<CasoDigitos> {};
TEST_P(DigitosTabela, Verifica) {
  const auto& caso = GetParam();
  // The accepted rows expect an empty message, so this text shows that success clears it.
  std::string mensagem = "antes";
  const int r = caso.cnpj ? VerificarDigitosCNPJ(caso.numero, mensagem) : VerificarDigitosCPF(caso.numero, mensagem);
  EXPECT_EQ(r, caso.resultado);
  EXPECT_EQ(mensagem, caso.mensagem);
}
// For 529982247 the CPF weights 10 down to 2 give 295, whose remainder by 11 is 9, so the first
// digit is 11 - 9 = 2. With 6 in front the sum is 305, the remainder 8 and the digit 3, as the
// third refusal says. A wrong length is reported instead of a digit.
INSTANTIATE_TEST_SUITE_P(
    Casos, DigitosTabela,
    ::testing::Values(
        CasoDigitos{true, "11222333000181", 0, ""}, CasoDigitos{true, "12ABC34501DE35", 0, ""},
        CasoDigitos{false, "52998224725", 0, ""},
        CasoDigitos{true, "11222333000182", -1, "O dígito verificador 2 não confere! Tem valor 2 mas deveria ter 1."},
        CasoDigitos{false, "52998224726", -1, "O dígito verificador 2 não confere! Tem valor 6 mas deveria ter 5."},
        CasoDigitos{false, "62998224725", -1, "O dígito verificador 1 não confere! Tem valor 2 mas deveria ter 3."},
        CasoDigitos{true, "1122233300018", -1, "Texto com 13 caracteres, deveria ter 14!"},
        CasoDigitos{false, "", -1, "Texto com 0 caracteres, deveria ter 11!"}));

TEST(Digitos, NaoLeAlemDoFimDeUmTextoCurto) {
  // Exactly the characters given, no terminator: ASan sees any read past them.
  std::unique_ptr<char[]> curto(new char[5]);
  std::memcpy(curto.get(), "52998", 5);
  std::string mensagem;
  EXPECT_EQ(VerificarDigitosCPF(std::string_view(curto.get(), 5), mensagem), -1);
  EXPECT_EQ(mensagem, "Texto com 5 caracteres, deveria ter 11!");
}

// The quick check digits' test answers as the general function: bases of
// digits, letters and odd bytes (a NUL, '/', '@', 'a', 0xFF) in every
// position, each with its 100 endings of digits and some odd ones. The CPF's
// quick test is seen through VerificarDigitosCPF, which takes a "no" from it
// to the general function: a wrong "yes" shows.
TEST(Digitos, TesteRapidoComoOGeral) {
  static constexpr char kAlfabeto[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\0/@a\xFF";
  // A fixed seed gives the same numbers on each run. The higher bits are used below because the
  // low ones of such a generator repeat quickly.
  std::uint32_t x = 2024;
  const auto sorteio = [&x] {
    x = x * 1103515245u + 12345u;
    return kAlfabeto[(x >> 16) % (sizeof kAlfabeto - 1)];
  };
  for (const std::size_t n : {std::size_t{14}, std::size_t{11}}) {
    const bool cnpj = n == 14;
    int aceitos = 0;
    for (int k = 0; k < 400; ++k) {
      std::string base(n - 2, '0');
      // A quarter of the bases of digits alone, which have endings accepted.
      for (char& c : base) c = k % 4 == 0 ? static_cast<char>('0' + (sorteio() & 7)) : sorteio();
      std::vector<std::string> fins;
      for (int fim = 0; fim < 100; ++fim) fins.push_back({static_cast<char>('0' + fim / 10), static_cast<char>('0' + fim % 10)});
      // The first literal is split because "\00" would be one octal escape. The count of 2 keeps
      // the zero bytes that a plain C string would lose. '/' and ':' are the neighbours of '0' and
      // '9'.
      for (const char* odd : {"\0" "0", "0\0", "A0", "0Z", "/9", ":0"}) fins.push_back(std::string(odd, 2));
      for (const std::string& fim : fins) {
        const std::string numero = base + fim;
        std::string mensagem;
        const bool geral = cnpj ? VerificarDigitosModulo11(numero, 14, 5, 2, 9, mensagem) == 0
                                : VerificarDigitosModulo11(numero, 11, 10, 2, 11, mensagem) == 0;
        aceitos += geral;
        if (cnpj) {
          EXPECT_EQ(ConferirDigitosCNPJ(numero), geral) << k << " " << numero;
          EXPECT_EQ(VerificarDigitosCNPJ(numero, mensagem) == 0, geral) << k << " " << numero;
        } else {
          EXPECT_EQ(VerificarDigitosCPF(numero, mensagem) == 0, geral) << k << " " << numero;
        }
      }
    }
    // A quarter of the 400 bases is 100, each with exactly one right pair among "00" to "99", so
    // at least 100 must pass.
    EXPECT_GE(aceitos, 100) << n;  // the table reaches the "yes" cases
  }
}

// The first part that differs decides, so 12.10.6 is above 11.99.99. Parts missing from the text
// count as zero: "12" equals 12.0.0, and an empty text is below 0.0.1.
TEST(TestarVersaoParametros, ComparaEmOrdem) {
  EXPECT_EQ(TestarVersaoParametros(12, 10, 6, "12.10.5"), 1);
  EXPECT_EQ(TestarVersaoParametros(12, 10, 6, "12.10.6"), 0);
  EXPECT_EQ(TestarVersaoParametros(12, 10, 6, "12.11"), -1);
  EXPECT_EQ(TestarVersaoParametros(12, 10, 6, "11.99.99"), 1);
  EXPECT_EQ(TestarVersaoParametros(12, 0, 0, "12"), 0);
  EXPECT_EQ(TestarVersaoParametros(0, 0, 1, ""), 1);
}

TEST(TestarVersaoParametros, DeixaOTextoInteiroETraca) {
  CapturaLog log(3);
  std::string texto = "12.10.6";
  EXPECT_EQ(TestarVersaoParametros(12, 10, 6, texto), 0);
  EXPECT_EQ(texto, "12.10.6");
  EXPECT_TRUE(log.ContemTexto("    retorno TestarVersaoParametros: 0\n")) << log.Texto();
}

// Reading stops at the count, the zero byte or the first character that is no digit, after an
// optional minus: "-7x" gives -7. Without a digit the result is 0.
TEST(ConverterInteiroN, LeSoOsPrimeiros) {
  EXPECT_EQ(ConverterInteiroN("123456", 3), 123);
  EXPECT_EQ(ConverterInteiroN("12", 5), 12);
  EXPECT_EQ(ConverterInteiroN("-7x", 3), -7);
  EXPECT_EQ(ConverterInteiroN("abc", 3), 0);
  EXPECT_EQ(ConverterInteiroN("5", 0), 0);
  const std::string longo = std::string(99, '1') + "9";
  EXPECT_EQ(ConverterInteiroN(longo.c_str(), 150), 2147483647);  // 99 digits, saturated
  // No terminator within the count: only the count is read.
  const char campo[3] = {'4', '2', '7'};
  EXPECT_EQ(ConverterInteiroN(campo, 2), 42);
}

// obter_campo moves the local view on, field by field. The limit of 10 rounds is needed because
// the view does not advance at a zero byte and would then not become empty.
std::vector<std::string> CamposObtidos(std::string_view texto, int tamanho = 100) {
  std::vector<std::string> campos;
  for (int i = 0; i < 10 && !texto.empty(); ++i) campos.push_back(obter_campo(texto, tamanho));
  return campos;
}

// A closing quote takes the blank after it along, so no empty field comes between "a b" and "c",
// while two plain blanks enclose one. A line feed separates as a blank does. Of "abcdef" with size
// 4 the part that does not fit is dropped, not returned as another field.
TEST(obter_campo, CamposEAspas) {
  using V = std::vector<std::string>;
  EXPECT_EQ(CamposObtidos("\"a b\" c"), (V{"a b", "c"}));
  EXPECT_EQ(CamposObtidos("x  y"), (V{"x", "", "y"}));
  EXPECT_EQ(CamposObtidos("\"sem fim"), (V{"sem fim"}));
  EXPECT_EQ(CamposObtidos("\n1"), (V{"", "1"}));
  EXPECT_EQ(CamposObtidos("abcdef", 4), (V{"abc"}));
}

// After the closing quote there is no separator to step over, so the cursor must stop at the end
// of the text and stay there on the next call.
TEST(obter_campo, AspaNoFimNaoPassaDoFim) {
  std::string texto = "\"a\"";
  std::string_view cursor(texto.c_str(), texto.size());
  EXPECT_EQ(obter_campo(cursor, 10), "a");
  EXPECT_TRUE(cursor.empty());
  EXPECT_EQ(cursor.data(), texto.c_str() + texto.size());
  EXPECT_EQ(obter_campo(cursor, 10), "");
  EXPECT_EQ(cursor.data(), texto.c_str() + texto.size());
}

TEST(obter_campo, NoZeroOCursorFica) {
  const char texto[] = "a\0b";
  std::string_view cursor(texto, 3);
  EXPECT_EQ(obter_campo(cursor, 10), "a");
  const char* antes = cursor.data();
  EXPECT_EQ(obter_campo(cursor, 10), "");
  EXPECT_EQ(cursor.data(), antes);
}

// Just one CR before the LF belongs to the line end: "meio\rfica\r\r\n" keeps its first two. A
// final LF does not open another, empty line.
TEST(ProximaLinha, LFOuCRLFEUltimaSemFim) {
  const struct {
    std::string texto;
    std::vector<std::string> linhas;
  } casos[] = {
      {"", {}},
      {"a\r\nb\n\nc", {"a", "b", "", "c"}},
      {"x\n", {"x"}},
      {"\r\n", {""}},
      {"meio\rfica\r\r\n", {"meio\rfica\r"}},
  };
  for (const auto& caso : casos) {
    std::vector<std::string> lidas;
    std::size_t posicao = 0;
    for (std::string_view linha; ProximaLinha(caso.texto, posicao, linha);) lidas.emplace_back(linha);
    EXPECT_EQ(lidas, caso.linhas) << caso.texto;
  }
}

// In Latin-1 an accented capital and its small letter are 0x20 apart, Á 0xC1 and á 0xE1. The signs
// 0xD7 and 0xF7 are the same distance apart, so they need an exception. The last case has an
// ending longer than the text.
TEST(IgualSemCaixa, DobraLatin1) {
  EXPECT_TRUE(IgualSemCaixa("USUÁRIO_SP", "Usuário_sp"));
  EXPECT_TRUE(IgualSemCaixa("ÇÃÕÉ", "çãõé"));
  EXPECT_FALSE(IgualSemCaixa("\xD7", "\xF7"));  // × and ÷ are not a case pair
  EXPECT_FALSE(IgualSemCaixa("ß", "SS"));
  EXPECT_FALSE(IgualSemCaixa("abc", "abcd"));
  EXPECT_TRUE(ComecaSemCaixa("SENHA_SP", "Senha"));
  EXPECT_TRUE(TerminaSemCaixa("NOTA.RCAD.TXT", ".rcad.txt"));
  EXPECT_TRUE(TerminaSemCaixa("RELATÓRIO.PDF", "ório.pdf"));
  EXPECT_FALSE(TerminaSemCaixa("a.txt", "xa.txt"));
}

}  // namespace
