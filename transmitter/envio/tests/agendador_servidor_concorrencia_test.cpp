// The scheduler with its real threads against the server double: the
// synchronisation at once, the connection test after 60 s, then the package
// goes out; on the way out every access is logged as cancelled.
#include <gtest/gtest.h>

#include "transfer/sessao.h"
#include "transmitter/envio/agendador.h"
#include "transmitter/envio/bloqueados.h"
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

// Processing types 1 and 2 carry no receipt text: the accepted package still
// leaves the queue with its receipt and history line, and the passes after
// it never send it again.
TEST_F(EnvioTest, TiposUmEDoisSaoEnviadosUmaVez) {
  for (const int tipo : {1, 2}) {
    SCOPED_TRACE(tipo);
    Reiniciar();
    auto t = sessao::TabelasSessaoTeste({.processamento = tipo});
    t->Acesso[0].IndiceVorn = 0;
    tabelas_ = t;
    TabelasTransferencia().Publicar(t);
    contexto_->bloco = std::make_shared<BlocoTrabalho>();
    contexto_->bloco->tabelas_atuais.Publicar(t);
    ReiniciarArquivosBloqueados();
    // Any connection past the three scripted ones is answered with a receipt too.
    Iniciar(
        "recibo protocolo=1234567\n"
        "conexao\n"
        "resposta nome=IDENTIF.RET texto=\"VERSAO;4.5.6;0;4.5.6;1.2.3\"\n"
        "conexao\n"
        "resposta nome=TESTECNX.TXT eco\n"
        "conexao\n",
        20);
    const std::string pacote = CriarPacote(Partes());
    RotinasEnvio rotinas = RotinasEnvioPadrao();
    rotinas.AtrasoPrimeiroTeste = [] { return 0; };
    AgendadorEnvio agendador(contexto_, rotinas);
    for (int s = 0; s <= 70; ++s) {
      agendador.VerPacotesParaTransmitir();
      agendador.AguardarFimThreads();
      relogio_.Avancar(1000);
    }
    agendador.AguardarThreads();
    servidor_.Parar();
    const std::string transcricao = servidor_.Transcricao();
    std::size_t envios = 0;
    for (std::size_t p = transcricao.find("C: TX_ARQ"); p != std::string::npos;
         p = transcricao.find("C: TX_ARQ", p + 1)) {
      if (transcricao.compare(transcricao.find(' ', p + 3) + 1, 11, "JW_TEF_0001") == 0) ++envios;
    }
    EXPECT_EQ(envios, 1u) << transcricao;
    EXPECT_EQ(transcricao.find("VIOLACAO"), std::string::npos) << transcricao;
    EXPECT_FALSE(cliente::Existe(pacote));
    const std::string rcb = comprovantes_ + "/JW_T1234567.RCB";
    ASSERT_TRUE(cliente::Existe(rcb));
    const auto linhas = sessao::LinhasCripto(rcb);
    ASSERT_FALSE(linhas.empty());
    EXPECT_NE(linhas[0].find("COMPROVANTE DE TRANSMISSÃO DE ARQUIVO"), std::string::npos);
    EXPECT_FALSE(cliente::Existe(comprovantes_ + "/JW_TEF_comprovante.dat"));
    EXPECT_EQ(contexto_->estatisticas[0].transmissoes.load(), 1);
    const std::string historico = Historico();
    EXPECT_NE(historico.find("TRANSMITI JW_TEF_0001.zip Classe T Protocolo 1234567"), std::string::npos)
        << historico;
    EXPECT_EQ(VerSeArquivoEstahBloqueado(pacote), 0);
  }
}

}  // namespace
