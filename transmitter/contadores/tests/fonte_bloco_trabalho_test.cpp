/*
 * Checks the source that reads the service's working block, first through its functions and then
 * through a complete write. The first test passes its own block getter and swaps the block between
 * calls. The second publishes a block for the process, as a run does, and looks for its values in
 * the file.
 */
#include "transmitter/contadores/fonte_bloco_trabalho.h"

#include <gtest/gtest.h>

#include "platform/relogio.h"
#include "testing/pasta_temporaria.h"
#include "transmitter/configuracao/configuracao.h"

namespace {

TEST(FonteContadoresBloco, LeOBlocoAtualACadaChamada) {
  // Empty at first and captured by reference below, so the same source sees the block once it is
  // assigned.
  std::shared_ptr<BlocoTrabalho> bloco;
  ExtrasFonteBloco extras;
  extras.CNPJCertificado = [] { return std::string("12345678000195"); };
  extras.FimValidadeCertificado = [](std::int64_t& fim, std::string& texto) {
    fim = 1800000000;
    texto = "15/01/2027";
    return true;
  };
  FonteContadores fonte = FonteContadoresBloco([&] { return bloco; }, extras);

  // Before the run has a block: nothing but the extras.
  InfosGeraisContadores vazio;
  fonte.Gerais(vazio);
  EXPECT_EQ(vazio.versao_programa, 0);
  EXPECT_EQ(vazio.cnpj_certificado, "12345678000195");
  EXPECT_EQ(fonte.Tabelas(), nullptr);

  bloco = std::make_shared<BlocoTrabalho>();
  auto tabelas = std::make_shared<TabelasParametros>();
  bloco->tabelas_atuais.Publicar(tabelas);
  bloco->versao_programa.store(20105);
  bloco->memoria_atual_kb.store(900);
  bloco->DefinirErroGrave("E#C7269: problema", Instante{1700000000, 0});
  bloco->estatisticas[3].EstadoConexao.store(1);

  InfosGeraisContadores g;
  fonte.Gerais(g);
  EXPECT_EQ(g.versao_programa, 20105);
  EXPECT_EQ(g.memoria_atual_kb, 900);
  // Searched for rather than compared whole, so the test does not depend on how the message is
  // stored with its time.
  EXPECT_NE(g.erro_grave.find("E#C7269: problema"), std::string::npos);
  EXPECT_EQ(g.fim_certificado, 1800000000);
  EXPECT_EQ(g.validade_certificado, "15/01/2027");
  EXPECT_EQ(fonte.Tabelas(), tabelas);

  FigurasInstancia f;
  fonte.Instancia(3, f);
  EXPECT_EQ(f.EstadoConexao, 1);
  // The same f is reused: entry 4 was never set, so its initial state must replace the 1 copied
  // from entry 3.
  fonte.Instancia(4, f);
  EXPECT_EQ(f.EstadoConexao, kEstadoConexaoDesconhecido);
  // kMaxEstatisticas is the first index past the array; the source returns before indexing, and f
  // keeps its last value.
  fonte.Instancia(kMaxEstatisticas, f);  // out of range: untouched
  EXPECT_EQ(f.EstadoConexao, kEstadoConexaoDesconhecido);
}

// The bound function writes the file from the block the run published.
TEST(FonteContadoresBloco, FuncaoGravarContadoresUsaOBlocoPublicado) {
  PastaTemporaria pasta("zuvcontadores");
  ReiniciarConfiguracaoTEF();
  auto cfg = std::make_shared<ConfiguracaoTEF>();
  cfg->arquivo_historico = pasta.Caminho() + "/historico.txt";
  PublicarConfiguracaoTEF(cfg);
  auto bloco = std::make_shared<BlocoTrabalho>();
  bloco->versao_programa.store(20105);
  // The writer is bound without a getter, so it finds its block through BlocoTrabalhoAtual at each
  // write.
  PublicarBlocoTrabalho(bloco);
  std::function<void(int)> gravar = FuncaoGravarContadores(OpcoesContadores{"maquina", "ZUVSEND", "op", "", nullptr});
  gravar(0);
  std::string texto = LerArquivoTeste(pasta.Caminho() + "/ZUVSEND-contadores.xml");
  EXPECT_NE(texto.find("<valor>20105</valor>"), std::string::npos);
  EXPECT_NE(texto.find("<estado>1</estado>"), std::string::npos);
  // The published block and configuration outlive the test, so both are withdrawn for whatever
  // runs next.
  PublicarBlocoTrabalho(nullptr);
  ReiniciarConfiguracaoTEF();
}

}  // namespace
