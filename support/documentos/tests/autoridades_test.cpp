/*
 * Checks how authorities are looked up by UF and by document kind, on a small set of tables built
 * anew for each test. The lookups return indices into those tables, or -1 when nothing fits, so
 * the expected numbers depend on the order in which DuasAutoridadesEmSP adds its entries.
 */
#include "support/documentos/autoridades.h"

#include <gtest/gtest.h>

#include "testing/pasta_documentos_builder.h"

namespace {

// SP has two authorities; the second lists "TEF-DIMP" in its own list, the
// first lists "TEF". RJ has one that lists nothing.
std::shared_ptr<TabelasParametros> DuasAutoridadesEmSP() {
  auto t = TabelasComAutoridades({{"SP", "TEF"}, {"RJ", "TEF"}});
  TabelasParametros& p = *t;
  p.Doc[static_cast<std::size_t>(p.NumDocumentos++)].TipoDocumento = "TEF-DIMP";  // 1
  // Authorities 0 (SP) and 1 (RJ) exist; 2 is SP's second.
  p.VORN[0].IndiceDocVorn[0] = 0;  // entry 0: SP takes TEF
  p.VORN[0].NumTiposDocumentos = 1;
  p.VORN[2].IndiceUF = 0;
  p.NumVORNs = 3;
  // This becomes entry 2, behind those for SP and RJ with TEF. It points to authority 2, and that
  // authority's own list points back to it; both directions have to agree.
  EntradaInfoDocVorn& e = p.InfoDocVorn[static_cast<std::size_t>(p.NumInfoDocVorns++)];
  e.IndiceDocumento = 1;
  e.IndiceVorn = 2;
  e.IndiceAcesso = 0;
  p.VORN[2].IndiceDocVorn[0] = 2;
  p.VORN[2].NumTiposDocumentos = 1;
  return t;
}

TEST(Autoridades, AutoridadeQueRecebeOTipoOuAPrimeiraDaUF) {
  const auto t = DuasAutoridadesEmSP();
  EXPECT_EQ(IndiceUFDaSigla(*t, "SP"), 0);
  // This lookup tells upper from lower case, whereas AutoridadeRecebe below accepts "sp".
  EXPECT_EQ(IndiceUFDaSigla(*t, "sp"), -1);
  EXPECT_EQ(IndiceDocumentoDoTipo(*t, "TEF-DIMP"), 1);
  EXPECT_EQ(IndiceDocumentoDoTipo(*t, "TEF-PDF"), -1);
  const struct {
    int uf, doc, esperada;
    const char* caso;
  } casos[] = {
      {0, 0, 0, "the first authority lists the kind"},
      {0, 1, 2, "the second lists it: it wins over the first"},
      {1, 1, 1, "none lists it: the UF's first"},
      {2, 0, -1, "a UF without authorities"},
  };
  for (const auto& c : casos) EXPECT_EQ(AutoridadeQueRecebe(*t, c.uf, c.doc), c.esperada) << c.caso;
}

TEST(Autoridades, PrimeiraAutoridadeDaSiglaPulaUFsForaDaTabela) {
  auto t = DuasAutoridadesEmSP();
  EXPECT_EQ(PrimeiraAutoridadeDaSigla(*t, "RJ"), 1);
  EXPECT_EQ(PrimeiraAutoridadeDaSigla(*t, ""), -1);
  // Authority 0 no longer belongs to a known UF, so the search has to go on to authority 2, SP's
  // other one.
  t->VORN[0].IndiceUF = 7;  // beyond NumUFs
  EXPECT_EQ(PrimeiraAutoridadeDaSigla(*t, "SP"), 2);
}

TEST(Autoridades, EntradaDoOrgaoEAutoridadeRecebe) {
  const auto t = DuasAutoridadesEmSP();
  // The result is the index of the entry that joins authority and kind, here the one added last,
  // not the index of the authority.
  EXPECT_EQ(ObterIndiceDocumentoOrgao(*t, "SP", "TEF-DIMP"), 2);
  EXPECT_EQ(ObterIndiceDocumentoOrgao(*t, "RJ", "TEF"), 1);
  EXPECT_EQ(ObterIndiceDocumentoOrgao(*t, "RJ", "TEF-DIMP"), -1);
  EXPECT_TRUE(AutoridadeRecebe(*t, "sp", "TEF-DIMP"));
  EXPECT_FALSE(AutoridadeRecebe(*t, "RJ", "TEF-DIMP"));
  EXPECT_FALSE(AutoridadeRecebe(*t, "MG", "TEF"));
}

}  // namespace
