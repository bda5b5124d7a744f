// The scheduler with its real threads against the server double: the
// synchronisation at once, the connection test after 60 s, then the package
// goes out; on the way out every access is logged as cancelled.
#include <gtest/gtest.h>

#include "transfer/sessao.h"
#include "transmitter/envio/agendador.h"
#include "transmitter/envio/tests/envio_ajuda.h"

namespace {

using envio::EnvioTest;

TEST_F(EnvioTest, AgendadorSincronizaTestaEEnvia) {
  Iniciar(
      "conexao\n"
      "resposta nome=IDENTIF.RET texto=\"VERSAO;4.5.6;0;4.5.6;1.2.3\"\n"
      "conexao\n"
      "resposta nome=TESTECNX.TXT eco\n"
      "conexao\n"
      "recibo protocolo=1234567\n",
      3);
  const std::string pacote = CriarPacote(Partes());
  RotinasEnvio rotinas = RotinasEnvioPadrao();
  rotinas.AtrasoPrimeiroTeste = [] { return 0; };
  AgendadorEnvio agendador(contexto_, rotinas);
  int enviou = 1;
  for (int s = 0; s <= 62; ++s) {
    if (agendador.VerPacotesParaTransmitir() == 0) enviou = 0;
    agendador.AguardarFimThreads();
    relogio_.Avancar(1000);
  }
  EXPECT_EQ(enviou, 0);
  EXPECT_EQ(servidor_.Aguardar().status, 0);
  EXPECT_FALSE(cliente::Existe(pacote));
  EXPECT_TRUE(cliente::Existe(comprovantes_ + "/JW_E_A1234567.RCB"));
  EXPECT_EQ(contexto_->estatisticas[0].transmissoes.load(), 1);
  EXPECT_EQ(ObterVersoesServidor().campo1, "4.5.6");  // the synchronisation's answer
  EXPECT_EQ(contexto_->estatisticas[0].versao_servidor.load(), kVersaoServidorTeste);
  agendador.PararTransmissaoPacotes();
  EXPECT_TRUE(log_->Contem("  cancelando a transmissão para o órgão[ 0] JW url 127.0.0.1"));
  agendador.AguardarThreads();
}

}  // namespace
