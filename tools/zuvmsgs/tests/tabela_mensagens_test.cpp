// The message table and the expansion of its texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/eventos.h"
#include "tools/zuvmsgs/tabela_mensagens.h"

namespace {

// The id is 1 << 30 for the severity plus 1001, which is 0x3E9. The lookup compares all 32 bits,
// so the same code with severity 0 or 3 finds nothing.
TEST(TabelaMensagens, UmaMensagemInformativaDeCodigo1001) {
  const MensagemEvento* m = ProcurarMensagemEvento(kIdMensagemEvento);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->id, 0x400003E9u);
  EXPECT_EQ(m->id >> 30, static_cast<std::uint32_t>(SeveridadeMensagem::Informativa));
  EXPECT_EQ((m->id >> 16) & 0xFFFu, 0u);
  EXPECT_EQ(m->id & 0xFFFFu, 1001u);
  EXPECT_EQ(m->idioma, 1033);
  EXPECT_STREQ(m->texto, "%1 \r\n");
  EXPECT_EQ(ProcurarMensagemEvento(0x000003E9), nullptr);  // the code alone is another id
  EXPECT_EQ(ProcurarMensagemEvento(0xC00003E9), nullptr);
}

// The insertions are bare pointers that the case doesn't own; string literals outlive it.
struct CasoExpansao {
  const char* nome;
  const char* texto;
  std::vector<const char*> insercoes;
  std::string esperado;
};

class Expansao : public ::testing::TestWithParam<CasoExpansao> {};

TEST_P(Expansao, TrocaAsMarcas) {
  const CasoExpansao& c = GetParam();
  // An empty list may hand over a null pointer, which is valid with a count of 0.
  EXPECT_EQ(ExpandirMensagem(c.texto, c.insercoes.data(), static_cast<int>(c.insercoes.size())), c.esperado);
}

// In "%2%1" the second string is null but still counts as given, so it adds nothing and the result
// is "a"; in "%1 e %2" only one was given, so the mark stays. "%12" must pick the twelfth string,
// not the first followed by a 2. An escape ends after its letter: "%td" is a tab and a d.
INSTANTIATE_TEST_SUITE_P(
    Casos, Expansao,
    ::testing::Values(CasoExpansao{"Insercao", "%1 \r\n", {"E#C7271: Falhou a validação"},
                                   "E#C7271: Falhou a validação \r\n"},
                      CasoExpansao{"InsercaoVazia", "%1 \r\n", {""}, " \r\n"},
                      // the inserted text as it is
                      CasoExpansao{"InsercaoComoVeio", "%1 \r\n", {"100% de %2 %n"}, "100% de %2 %n \r\n"},
                      CasoExpansao{"MarcaSemInsercaoFica", "%1 e %2", {"a"}, "a e %2"},  // the mark stays
                      CasoExpansao{"SemInsercoes", "%1 \r\n", {}, "%1 \r\n"},
                      CasoExpansao{"InsercaoNula", "%2%1", {"a", nullptr}, "a"},
                      CasoExpansao{"DoisDigitos", "%12|%1",
                                   {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "doze"}, "doze|1"},
                      CasoExpansao{"Escapes", "a%nb%rc%td%be%%f%.g%!", {}, "a\r\nb\rc\td e%f.g!"},
                      CasoExpansao{"ZeroTermina", "antes%0depois %1", {"x"}, "antes"},
                      CasoExpansao{"PercentSolto", "%x %", {}, "%x %"}),
    [](const auto& info) { return info.param.nome; });

}  // namespace
