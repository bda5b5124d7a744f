// The glue over the service's working block: one scheduler per block of a
// run, and the session services bound to that block.
#include <gtest/gtest.h>

#include "transmitter/ligacoes_bloco.h"
#include "transfer/sessao.h"
#include "transmitter/envio/tests/agendador_ajuda.h"

namespace {

TEST(EnvioBloco, AgendadorDoBlocoEServicosDaSessao) {
  RelogioFalso relogio;
  auto cfg = std::make_shared<ConfiguracaoTEF>();
  PublicarConfiguracaoTEF(cfg);
  auto ver = FuncaoVerPacotesParaTransmitir();
  auto parar = FuncaoPararTransmissaoPacotes();
  PublicarBlocoTrabalho(nullptr);
  EXPECT_EQ(ver(), 1);  // no run yet
  EXPECT_EQ(AgendadorEnvioAtual(), nullptr);

  auto bloco = std::make_shared<BlocoTrabalho>();
  PublicarBlocoTrabalho(bloco);
  EXPECT_EQ(ver(), 1);  // no tables yet
  auto agendador = AgendadorEnvioAtual();
  ASSERT_NE(agendador, nullptr);
  EXPECT_EQ(agendador->Contexto().bloco, bloco);
  EXPECT_EQ(ver(), 1);
  EXPECT_EQ(AgendadorEnvioAtual(), agendador);  // the same run, the same scheduler

  auto servicos = ObterServicosSessao();
  EXPECT_TRUE(servicos->ler_cabecalho_tef);
  EXPECT_TRUE(servicos->verificar_dimp_enviado);
  ASSERT_TRUE(servicos->publicar_parametros_novos);
  // New tables wait for the switch; the version shown is still the one in force.
  bloco->versao_parametros.store(10000);
  auto novas = agendador::TabelasDuasAutoridades();
  servicos->publicar_parametros_novos(novas);
  EXPECT_EQ(bloco->tabelas_novas.Ler(), novas);
  EXPECT_EQ(bloco->versao_parametros.load(), 10000);
  parar();

  auto outro = std::make_shared<BlocoTrabalho>();
  PublicarBlocoTrabalho(outro);
  ver();
  EXPECT_EQ(AgendadorEnvioAtual()->Contexto().bloco, outro);  // a new run
  PublicarBlocoTrabalho(nullptr);
  DefinirAgendadorEnvio(nullptr);
  DefinirServicosSessao({});
  PublicarConfiguracaoTEF(std::make_shared<ConfiguracaoTEF>());
}

}  // namespace
