// The authority list: built from the parameter file, sorted by UF code, and
// filled with the per-authority keys of "zuvsend.ini".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "config/arquivo_zuvconfig.h"
#include "config/tests/ambiente_zuvconfig.h"
#include "testing/arquivo_parametros_builder.h"
#include "configuracao/chaves_configuracao.h"

namespace ch = chaves_configuracao;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Adds a parameter file to the common fixture. Only its path is ready from the start; the file
// exists once a test calls EscreverParametros.
class OrgaosZuvconfigTest : public AmbienteZuvconfig {
 protected:
  // States XP, JW and AB (in that order in the file); XP also takes RCAD.
  void EscreverParametros() {
    ConstrutorArquivoParametros c;
    c.Versao("2.3.4").UF("XP", "Estado X").UF("JW", "Estado J").UF("AB", "Estado A");
    c.Documento({});
    DocumentoParametros rcad;
    rcad.classe = "R";
    rcad.tipo = "RCAD";
    rcad.reconhecimento = "RCAD";
    c.Documento(rcad);
    // Each state gets its own entries, linked by the UF code, with the default document type.
    for (const char* uf : {"XP", "JW", "AB"}) {
      VornParametros v;
      v.uf = uf;
      c.Vorn(v);
      DocVornParametros dv;
      dv.uf = uf;
      c.DocVorn(dv);
    }
    // This extra link between XP and the RCAD document is what raises recebe_rcad for XP alone.
    DocVornParametros xp_rcad;
    xp_rcad.uf = "XP";
    xp_rcad.tipo = "RCAD";
    c.DocVorn(xp_rcad);
    std::string msg;
    ASSERT_EQ(c.Gravar(parametros_, msg), 0) << msg;
  }

  // Initialised from pasta_, which belongs to the base class and is therefore already built.
  const std::string parametros_ = pasta_.Caminho() + "/parametros.dat";
};

// The file lists XP, JW, AB and the list must come out as AB, JW, XP, so the order comes from
// sorting. The path of the parameter file is itself a key of "zuvsend.ini", which is why
// LerConfiguracao has to run first.
TEST_F(OrgaosZuvconfigTest, ListaOrdenadaPorUFComAMarcaDeRCAD) {
  EscreverParametros();
  Escrever(Linha(ch::kArquivoParametros, parametros_));
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  ASSERT_EQ(config.LerArquivoParametros(), 1);
  EXPECT_EQ(config.VersaoParametros(), "2.3.4");
  ASSERT_EQ(config.Orgaos().size(), 3u);
  EXPECT_EQ(config.Orgaos()[0].uf, "AB");
  EXPECT_EQ(config.Orgaos()[1].uf, "JW");
  EXPECT_EQ(config.Orgaos()[2].uf, "XP");
  EXPECT_FALSE(config.Orgaos()[0].recebe_rcad);
  EXPECT_FALSE(config.Orgaos()[1].recebe_rcad);
  EXPECT_TRUE(config.Orgaos()[2].recebe_rcad);
  // Building the list fills only what the parameter file knows; times, users and passwords wait
  // for LerConfiguracaoOrgaos.
  for (const RegistroOrgao& r : config.Orgaos()) {
    EXPECT_THAT(r.segundos, IsEmpty());
    EXPECT_THAT(r.usuario, IsEmpty());
    EXPECT_TRUE(r.senha.Vazio());
  }
}

TEST_F(OrgaosZuvconfigTest, ArquivoDeParametrosIlegivelDeixaAListaVazia) {
  Escrever(Linha(ch::kArquivoParametros, pasta_.Caminho() + "/nao-existe.dat"));
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  // A record left from before, to show that a failed read empties the list instead of keeping old
  // authorities.
  config.Orgaos().push_back(RegistroOrgao{});
  EXPECT_EQ(config.LerArquivoParametros(), 0);
  EXPECT_THAT(config.Orgaos(), IsEmpty());
  EXPECT_THAT(config.VersaoParametros(), IsEmpty());
  EXPECT_THAT(config.MensagemParametros(), Not(IsEmpty()));
}

// Covers the limits of the authority keys, one authority each: AB has no keys, JW has them all,
// and XP has a user that is too long and a protected empty password.
TEST_F(OrgaosZuvconfigTest, ChavesDeCadaOrgao) {
  EscreverParametros();
  const std::string t = ch::kTempoEsperaGeral;
  const std::string longo(120, 'u');
  const std::string protegida_30 = Protegida("senha-de-trinta-caracteres-123");  // 108 characters
  Escrever(Linha(ch::kArquivoParametros, parametros_) + Linha(t, "10") + Linha(t + "JW", "120") +
           Linha(t + "JW_anterior", "60") + Linha("Usuário_JW", "usuario-jw") +
           Linha("Senha_JW", protegida_30) + Linha(t + "XP", "300") + Linha("Usuário_XP", longo) +
           Linha("Senha_XP", Protegida("")));
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  ASSERT_EQ(config.LerArquivoParametros(), 1);
  ASSERT_EQ(config.LerConfiguracaoOrgaos(), 1);
  const RegistroOrgao& ab = config.Orgaos()[0];
  const RegistroOrgao& jw = config.Orgaos()[1];
  const RegistroOrgao& xp = config.Orgaos()[2];
  // The general time of 10 is not handed down to an authority without a key of its own.
  EXPECT_THAT(ab.segundos, IsEmpty());
  EXPECT_EQ(jw.segundos, "120");
  EXPECT_EQ(jw.segundos_anterior, "60");
  EXPECT_EQ(jw.usuario, "usuario-jw");
  EXPECT_EQ(jw.senha.Revelar(), "senha-de-trinta-caracteres-123");  // the stored text taken whole
  EXPECT_EQ(xp.segundos, "300");
  // Of the 120 characters written, 99 are kept, one fewer than for a plain certificate base
  // password.
  EXPECT_EQ(xp.usuario, longo.substr(0, 99));
  EXPECT_TRUE(xp.senha.Vazio());
  // The protected empty password counts as protected, so it does not ask for a rewrite.
  EXPECT_FALSE(config.Regravar());
}

TEST_F(OrgaosZuvconfigTest, SenhaDeOrgaoEmTextoPlanoPedeARegravacao) {
  EscreverParametros();
  Escrever(Linha(ch::kArquivoParametros, parametros_) + Linha("Senha_AB", "plana-ab"));
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  ASSERT_EQ(config.LerArquivoParametros(), 1);
  // The flag is still down here because the authority passwords have not been read;
  // LerConfiguracaoOrgaos is the step that raises it. A caller must therefore ask after both
  // reads.
  EXPECT_FALSE(config.Regravar());
  ASSERT_EQ(config.LerConfiguracaoOrgaos(), 1);
  EXPECT_EQ(config.Orgaos()[0].senha.Revelar(), "plana-ab");
  EXPECT_TRUE(config.Regravar());
}

}  // namespace
