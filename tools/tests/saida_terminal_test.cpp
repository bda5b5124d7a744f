// The console tools' texts are Latin-1: on a terminal whose charset is not
// Latin-1 they are shown in UTF-8, and a pipe or a Latin-1 terminal gets the
// bytes as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/latin1.h"
#include "testing/executar_processo.h"
#include "testing/terminal_teste.h"

namespace {

struct Caso {
  const char* programa;
  std::vector<std::string> argumentos;
  std::string esperado;  // Latin-1, part of what the tool writes ("" for any)
};

const Caso kCasos[] = {
    {"zuvclock", {"hoje"}, "Argumento inválido! hoje\n"},
    {"zuvclock", {"mktime", "0", "0", "0", "1", "0"}, "Faltou informar o ano!\n"},
    {"zuvcheckrun", {"/nao/existe.txt"}, "Faltou informar o nível de LOG!\n"},
    {"zuvstart", {"/nao/existe/programa"}, "Falhou CreateProcess() com erro: "},
    {"zuvreceipt", {}, "Sintaxe: "},
    {"zuvsample", {"TEF", "sp", "12345678000195", "x.txt"}, "A UF sp deve ter duas letras maiúsculas.\n"},
};

std::string Programa(const char* nome) { return std::string(ZUV_PASTA_PROGRAMA) + "/" + nome; }

// Through pipes, as the batch packer and scripts read the tools.
std::string PelaTubulacao(const Caso& c) {
  PedidoProcesso p;
  p.programa = Programa(c.programa);
  p.argumentos = c.argumentos;
  p.outras_variaveis = {{"LANG", "C.UTF-8"}, {"LC_ALL", ""}, {"LC_CTYPE", ""}};
  const ResultadoProcesso r = ExecutarProcesso(p);
  return r.saida + r.erros;
}

TEST(SaidaTerminal, UmTerminalUtf8RecebeOTextoConvertidoEUmaTubulacaoOsBytesLatin1) {
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.programa);
    const std::string latin1 = PelaTubulacao(c);
    EXPECT_NE(latin1.find(c.esperado), std::string::npos) << latin1;
    const ResultadoTerminal t =
        ExecutarEmTerminal(Programa(c.programa), c.argumentos, {{"LANG", "pt_BR.UTF-8"}, {"LC_ALL", ""}, {"LC_CTYPE", ""}});
    ASSERT_EQ(t.erro_partida, 0);
    EXPECT_EQ(t.texto, Latin12Utf8(latin1));
  }
}

TEST(SaidaTerminal, UmTerminalLatin1RecebeOsBytesComoSao) {
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.programa);
    const ResultadoTerminal t =
        ExecutarEmTerminal(Programa(c.programa), c.argumentos, {{"LC_ALL", "pt_BR.ISO-8859-1"}});
    ASSERT_EQ(t.erro_partida, 0);
    EXPECT_EQ(t.texto, PelaTubulacao(c));
  }
}

TEST(CharsetLatin1, ReconheceOsNomesDoLatin1) {
  struct Par {
    const char* localidade;
    bool latin1;
  };
  const Par pares[] = {{"pt_BR.ISO-8859-1", true}, {"pt_BR.iso88591", true},   {"de_DE.ISO8859-1@euro", true},
                       {"en_US.latin1", true},     {"pt_BR.UTF-8", false},     {"C", false},
                       {"", false},                {"pt_BR.ISO-8859-15", false}};
  for (const Par& p : pares) EXPECT_EQ(CharsetLatin1(p.localidade), p.latin1) << p.localidade;
}

}  // namespace
