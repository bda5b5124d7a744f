// The switch scanner and the batch log name: pure functions, so one table each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transmitter/partida.h"

namespace {

using A = AcaoLinhaComando;
using R = RecusaLinhaComando;

struct Caso {
  std::vector<std::string> argumentos;
  A acao;
  std::string uf, documento, arquivo;
  int nivel;
  R recusa;
  std::string recusado;
};

// A short, plain name for the case: ctest shows it as the test's name.
void PrintTo(const Caso& c, std::ostream* os) {
  std::string junto;
  for (const auto& a : c.argumentos) junto += (junto.empty() ? "" : " ") + a;
  std::string nome;
  for (char ch : junto.substr(0, 40)) {
    bool simples = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
    nome += simples ? ch : '_';
  }
  *os << (nome.empty() ? "nada" : nome) << "~" << junto.size();
}

const std::string k99(99, 'U');
const std::string k100(100, 'U');
const std::string k499 = "/" + std::string(498, 'f');
const std::string k500 = "/" + std::string(499, 'f');

class Scanner : public ::testing::TestWithParam<Caso> {};

TEST_P(Scanner, ReadsTheLineAsTheOriginalDidWithOnlyDashSwitches) {
  const Caso& c = GetParam();
  PedidoLinhaComando p = AnalisarLinhaComando(c.argumentos);
  EXPECT_EQ(p.acao, c.acao);
  EXPECT_EQ(p.recusa, c.recusa);
  EXPECT_EQ(p.texto_recusado, c.recusado);
  if (c.acao != A::Recusar) {
    EXPECT_EQ(p.uf, c.uf);
    EXPECT_EQ(p.documento, c.documento);
    EXPECT_EQ(p.arquivo_validar, c.arquivo);
    EXPECT_EQ(p.nivel_log, c.nivel);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Scanner,
    ::testing::Values(
        // Nothing, or a plain argument: the service dispatch decides.
        Caso{{}, A::Executar, "", "", "", -1, R::Nenhuma, ""},
        Caso{{"/home/ana/SP_T_2024-01.txt"}, A::Executar, "", "", "", -1, R::Nenhuma, ""},
        Caso{{"/tmp/a-b.txt", "-l"}, A::Executar, "", "", "", 7, R::Nenhuma, ""},
        // Keyword switches: the whole rest of the line, any case.
        Caso{{"-Remover"}, A::Remover, "", "", "", -1, R::Nenhuma, ""},
        Caso{{"-REGSERVER"}, A::RegServer, "", "", "", -1, R::Nenhuma, ""},
        Caso{{"-instalar"}, A::Instalar, "", "", "", -1, R::Nenhuma, ""},
        Caso{{"-Ativar"}, A::Ativar, "", "", "", -1, R::Nenhuma, ""},
        Caso{{"-l", "-pArAr"}, A::Parar, "", "", "", 7, R::Nenhuma, ""},
        Caso{{"-Ativar", "-l"}, A::Recusar, "", "", "", -1, R::ArgumentoInvalido, "Ativar -l"},
        Caso{{"-Remover", "x"}, A::Recusar, "", "", "", -1, R::ArgumentoInvalido, "Remover x"},
        Caso{{"-?"}, A::Uso, "", "", "", -1, R::Nenhuma, ""},
        Caso{{"-?", "-l"}, A::Recusar, "", "", "", -1, R::ArgumentoInvalido, "? -l"},
        // Batch: two switch words, then more switches may follow.
        Caso{{"-Lote", "-SP", "-TEF", "-l"}, A::Executar, "SP", "TEF", "", 7, R::Nenhuma, ""},
        Caso{{"-Lote", "-SP", "-TEF-DIMP", "-L"}, A::Executar, "SP", "TEF-DIMP", "", 8, R::Nenhuma, ""},
        Caso{{"-Lote", "-" + k99, "-TEF"}, A::Executar, k99, "TEF", "", -1, R::Nenhuma, ""},
        Caso{{"-lote"}, A::Executar, "", "", "", 7, R::Nenhuma, ""},
        Caso{{"-lote", "-SP", "-TEF"}, A::Recusar, "", "", "", -1, R::ArgumentoInvalido, "SP -TEF"},
        Caso{{"-Lote"}, A::Recusar, "", "", "", -1, R::FaltouUF, ""},
        Caso{{"-Lote", "-", "-TEF"}, A::Recusar, "", "", "", -1, R::FaltouUF, ""},
        Caso{{"-Lote", "-SP"}, A::Recusar, "", "", "", -1, R::FaltouDocumento, ""},
        // Words that would carry the log name elsewhere, or overflow it.
        Caso{{"-Lote", "-../../x", "-TEF"}, A::Recusar, "", "", "", -1, R::ArgumentoInvalido, "../../x"},
        Caso{{"-Lote", "-SP", "-.."}, A::Recusar, "", "", "", -1, R::ArgumentoInvalido, ".."},
        Caso{{"-Lote", "-a\\b", "-TEF"}, A::Recusar, "", "", "", -1, R::ArgumentoInvalido, "a\\b"},
        Caso{{"-Lote", "-" + k100, "-TEF"}, A::Recusar, "", "", "", -1, R::ArgumentoInvalido, k100},
        // Validate-only: what the shell leaves of -ARQ"x y" and -ARQ "x y",
        // and the quoted form when the quotes reach the program.
        Caso{{"-ARQ/dados/SP x-1.txt"}, A::Executar, "", "", "/dados/SP x-1.txt", -1, R::Nenhuma, ""},
        Caso{{"-ARQ", "/dados/SP x-1.txt", "-l"}, A::Executar, "", "", "/dados/SP x-1.txt", 7, R::Nenhuma, ""},
        Caso{{"-ARQ\"/a b/c.txt\"", "-L"}, A::Executar, "", "", "/a b/c.txt", 8, R::Nenhuma, ""},
        Caso{{"-ARQ\"/a", "-b/c.txt\"", "-l"}, A::Executar, "", "", "/a -b/c.txt", 7, R::Nenhuma, ""},
        Caso{{"-ARQ\"/a b"}, A::Executar, "", "", "", -1, R::Nenhuma, ""},
        Caso{{"-ARQ"}, A::Executar, "", "", "", -1, R::Nenhuma, ""},
        Caso{{"-Lote", "-SP", "-TEF", "-ARQ", "/f.txt"}, A::Executar, "SP", "TEF", "/f.txt", -1, R::Nenhuma, ""},
        Caso{{"-ARQ" + k499}, A::Executar, "", "", k499, -1, R::Nenhuma, ""},
        Caso{{"-ARQ" + k500}, A::Recusar, "", "", "", -1, R::ArgumentoInvalido, k500},
        // Anything else: the rest of the line.
        Caso{{"-x", "a", "b"}, A::Recusar, "", "", "", -1, R::ArgumentoInvalido, "x a b"},
        Caso{{"-"}, A::Recusar, "", "", "", -1, R::ArgumentoInvalido, ""}));

struct CasoNome {
  std::string base, uf, documento, esperado;
};

TEST(NomeLogLote, CutsTheFileNameAtItsLastUnderscoreOnly) {
  const CasoNome casos[] = {
      {"/log/zuvsend_1234", "SP", "TEF", "/log/zuvsend_SP-TEF-77"},
      {"/log/zuvsend", "SP", "TEF", "/log/zuvsend_SP-TEF-77"},
      {"/log/a_b_c", "SP", "TEF", "/log/a_b_SP-TEF-77"},
      {"/pasta_x/zuvsend", "SP", "TEF", "/pasta_x/zuvsend_SP-TEF-77"},
      // "\" is a byte of the name: its last underscore is the one cut.
      {"c:\\pasta_x\\zuvsend", "SP", "TEF", "c:\\pasta_SP-TEF-77"},
      {"/log/zuvsend_1234", "", "", "/log/zuvsend_UF-TEF-77"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(NomeLogLote(c.base, c.uf, c.documento, 77), c.esperado) << c.base;
  }
}

}  // namespace
