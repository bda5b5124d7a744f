/*
 * Checks the kind table from both directions. A lookup by content and a lookup by name must reach
 * the same row, and a walk over the whole table must give exactly the four expected names, each
 * with a receipt class of its own.
 */
#include "support/documentos/tipos_documento.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(TiposDocumento, CadaConteudoDeArquivoDepositadoTemUmTipoComExtensao) {
  const struct {
    ConteudoDocumento conteudo;
    const char* tipo;
    const char* extensao;
  } casos[] = {
      {ConteudoDocumento::RegistrosTEF, "TEF", "txt"},
      {ConteudoDocumento::LinhasDIMP, "TEF-DIMP", "txt"},
      {ConteudoDocumento::PDF, "TEF-PDF", "pdf"},
  };
  for (const auto& c : casos) {
    const FichaTipoDocumento* f = TipoDoConteudo(c.conteudo);
    ASSERT_NE(f, nullptr) << c.tipo;
    EXPECT_EQ(f->tipo, c.tipo);
    EXPECT_EQ(f->extensao, c.extensao);
    // Compares addresses, not fields: both lookups must return the same table row, so a copy with
    // equal contents would fail.
    EXPECT_EQ(BuscarTipoDocumento(c.tipo), f);
  }
  // The packer's own kind is never dropped.
  EXPECT_EQ(TipoDoConteudo(ConteudoDocumento::Nenhum), nullptr);
  ASSERT_NE(BuscarTipoDocumento("RCAD"), nullptr);
  EXPECT_TRUE(BuscarTipoDocumento("RCAD")->extensao.empty());
}

TEST(TiposDocumento, NomesExatosEClassesDeComprovanteDistintas) {
  // Matching has no trimming, case folding or prefix rule, so each of these near misses must stay
  // unknown.
  for (const char* estranho : {"tef", "TEF ", "", "TEF-ZIP", "RCAD\n"}) {
    EXPECT_FALSE(EhTipoConhecido(estranho)) << estranho;
  }
  std::set<std::string> tipos, classes;
  for (const FichaTipoDocumento& f : TiposDocumento()) {
    EXPECT_TRUE(tipos.emplace(f.tipo).second) << f.tipo;
    // A receipt's class tells its kind from the ".RCB" name alone.
    EXPECT_TRUE(classes.emplace(f.classe_comprovante).second) << f.tipo;
    EXPECT_EQ(f.classe_comprovante.substr(0, 1), "_") << f.tipo;
    EXPECT_TRUE(EhTipoConhecido(f.tipo));
  }
  EXPECT_EQ(tipos, (std::set<std::string>{"TEF", "TEF-DIMP", "TEF-PDF", "RCAD"}));
}

}  // namespace
