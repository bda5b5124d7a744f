// The send thread and the connection test against the server double: a
// package in the encrypted folder goes out, its receipt is stored, the TEF
// document is stamped, the package removed, its validation report filed and
// the history line written; a refused send is retried and then rejected; a
// test passes only when the server repeats the line sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "transmitter/envio/tests/envio_ajuda.h"
#include "transmitter/envio/bloqueados.h"
#include "transmitter/envio/envio_arquivo.h"
#include "transmitter/envio/teste_conexao.h"

namespace {

using envio::EnvioTest;

TEST_F(EnvioTest, PacoteSaiComComprovanteCarimboEHistorico) {
  Iniciar("recibo protocolo=1234567\n");  // a stamp of layout "01"
  const std::string pacote = CriarPacote(Partes());
  const std::string relatorio = comprovantes_ + "/JW_TEF_0001.validacao.xml";
  ASSERT_TRUE(EscreverArquivoTeste(relatorio, "<validacao/>"));
  contexto_->estatisticas[0].versao_servidor.store(20000);
  SessaoTransmissao s = SessaoDoAgendador(kSessaoTransmissaoArquivo, pacote);

  EXPECT_EQ(EnviarArquivoEncriptado(*contexto_, s, cliente::kLinha), 0) << s.mensagem;
  EXPECT_EQ(servidor_.Aguardar().status, 0);
  EXPECT_TRUE(cliente::Existe(comprovantes_ + "/JW_E_A1234567.RCB"));
  EXPECT_EQ(s.mensagem, "ATENÇÃO: O comprovante de transmissão foi gravado no arquivo " + pacote + ".");
  EXPECT_TRUE(log_->Contem("   retorno de GravarCarimboGenerico: 0"));
  EXPECT_FALSE(cliente::Existe(pacote));
  EXPECT_FALSE(cliente::Existe(s.arquivo_transferencia));
  EXPECT_FALSE(cliente::Existe(s.arquivo_transferencia + ".ass"));
  EXPECT_FALSE(cliente::Existe(relatorio));
  EXPECT_EQ(cliente::LerArquivo(comprovantes_ + "/JW_E_A1234567.validacao.xml"), "<validacao/>");
  const EstatisticaEnvio& e = contexto_->estatisticas[0];
  EXPECT_EQ(e.transmissoes.load(), 1);
  EXPECT_EQ(e.protocolo.load(), 1234567);
  EXPECT_EQ(e.versao_servidor.load(), 20000);
  EXPECT_EQ(contexto_->bloco->estatisticas[0].EstadoConexao.load(), 1);
  const std::string historico = Historico();
  EXPECT_NE(historico.find("<=[JW]"), std::string::npos) << historico;
  EXPECT_NE(historico.find("TRANSMITI JW_TEF_0001.zip Classe A Protocolo 1234567 Chave " + s.codigo_aleatorio),
            std::string::npos)
      << historico;
  EXPECT_EQ(VerSeArquivoEstahBloqueado(pacote), 0);
}

// NAO_PODE_TX three times: three counted attempts 10 s apart, then the
// package is rejected with its report.
TEST_F(EnvioTest, EnvioRecusadoTentaTresVezesERejeita) {
  Iniciar("em anuncio responde \"NAO_PODE_TX\\n\"\n", 3);
  const std::string pacote = CriarPacote(Partes());
  SessaoTransmissao s = SessaoDoAgendador(kSessaoTransmissaoArquivo, pacote);
  relogio_.LimparSonos();

  EXPECT_EQ(EnviarArquivoEncriptado(*contexto_, s, cliente::kLinha), 1);
  EXPECT_EQ(servidor_.Aguardar().status, 0);
  std::vector<int> esperas;
  for (int ms : relogio_.Sonos()) {
    if (ms == kEsperaTentativaMs) esperas.push_back(ms);
  }
  EXPECT_EQ(esperas.size(), 3u);
  EXPECT_TRUE(log_->Contem("E#C7471[JW]: Não conseguiu transmitir para VORNA-JW após 3 tentativas"));
  EXPECT_FALSE(cliente::Existe(pacote));
  const std::string rejeitado = rejeitados_ + "/TEF/JW/JW_TEF_0001.zip";
  EXPECT_TRUE(cliente::Existe(rejeitado));
  const std::string erro = cliente::LerArquivo(rejeitados_ + "/TEF/JW/JW_TEF_0001.erro.xml");
  EXPECT_NE(erro.find("Transmissão com problemas: A VORNA-JW não aceitou a transmissão."), std::string::npos) << erro;
  EXPECT_FALSE(cliente::Existe(s.arquivo_transferencia));
  EXPECT_EQ(contexto_->estatisticas[0].transmissoes.load(), 0);
}

// Once the server accepted the package it is never sent again: when its
// receipt cannot be filed (one of that name exists) the package is blocked.
TEST_F(EnvioTest, AceitoSemComprovanteArquivadoFicaBloqueado) {
  Iniciar("recibo protocolo=1234567\n");
  const std::string pacote = CriarPacote(Partes());
  ASSERT_TRUE(EscreverArquivoTeste(comprovantes_ + "/JW_E_A1234567.RCB", "anterior"));
  SessaoTransmissao s = SessaoDoAgendador(kSessaoTransmissaoArquivo, pacote);

  EXPECT_EQ(EnviarArquivoEncriptado(*contexto_, s, cliente::kLinha), 1);
  EXPECT_EQ(servidor_.Aguardar().status, 0);
  EXPECT_TRUE(cliente::Existe(pacote));
  EXPECT_EQ(VerSeArquivoEstahBloqueado(pacote), 1);
  EXPECT_TRUE(log_->Contem("E#C7472[JW]: O pacote " + pacote + " foi aceito pela VORNA-JW"));
  EXPECT_FALSE(cliente::Existe(s.arquivo_transferencia));
  EXPECT_FALSE(cliente::Existe(comprovantes_ + "/JW_TEF_comprovante.dat"));
  EXPECT_EQ(cliente::LerArquivo(comprovantes_ + "/JW_E_A1234567.RCB"), "anterior");
}

// A package the examination refuses is rejected without any exchange.
TEST_F(EnvioTest, PacoteInvalidoERejeitado) {
  const std::string pacote = encriptados_ + "/JW_TEF_0002.zip";
  ASSERT_TRUE(EscreverArquivoTeste(pacote, "01 isto não é um pacote\r\n"));
  SessaoTransmissao s = SessaoDoAgendador(kSessaoTransmissaoArquivo, pacote);
  EXPECT_EQ(EnviarArquivoEncriptado(*contexto_, s, cliente::kLinha), 1);
  EXPECT_TRUE(cliente::Existe(rejeitados_ + "/TEF/JW/JW_TEF_0002.zip"));
  const std::string erro = cliente::LerArquivo(rejeitados_ + "/TEF/JW/JW_TEF_0002.erro.xml");
  EXPECT_NE(erro.find("Pacote ZIP com problemas: "), std::string::npos) << erro;
}

// The test passes when the answer repeats the line (a line end after it is
// cut); the state and the server's versions follow the outcome, for every
// slot of the access.
TEST_F(EnvioTest, TesteDeConexao) {
  struct Caso {
    std::string nome;
    std::string resposta;  // after the line: empty for an echo
    bool eco;
    int esperado;
  };
  const std::vector<Caso> casos = {
      {"eco", "", true, 1},
      {"com_fim_de_linha", "\\r\\n", false, 1},
      {"diferente", "X", false, 0},
      {"sem_servidor", "", false, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Reiniciar();
    const std::string linha = LinhaTesteConexao(Agora(), "127.0.0.1", "JW", 40506, 10203);
    if (c.eco) {
      Iniciar("resposta nome=TESTECNX.TXT eco\n");
    } else if (c.nome == "sem_servidor") {
      Iniciar("em login fecha\n");
    } else {
      Iniciar("resposta nome=TESTECNX.TXT texto=\"" + linha + c.resposta + "\"\n");
    }
    SessaoTransmissao s = SessaoDoAgendador(0);
    EXPECT_EQ(TransmiteTeste(*contexto_, s, kLinhaAcesso), c.esperado) << s.mensagem;
    servidor_.Aguardar();
    const EstatisticaEnvio& e = contexto_->estatisticas[0];
    EXPECT_EQ(contexto_->bloco->estatisticas[0].EstadoConexao.load(), c.esperado);
    EXPECT_EQ(e.versao_servidor.load(), c.esperado == 1 ? kVersaoServidorTeste : 0);
    EXPECT_EQ(e.versao_parametros_servidor.load(), c.esperado == 1 ? 10203 : 0);
    EXPECT_EQ(e.tempo_acesso.load(), c.esperado == 1 ? 0 : kTempoAcessoFalhou);
    const std::string pasta = temporaria_ + "/TEF/JW";
    EXPECT_EQ(cliente::LerArquivo(pasta + "/TESTECNX.TXT"), linha);
    EXPECT_FALSE(cliente::Existe(pasta + "/JW_TESTECNX.TXT"));
    if (c.nome == "diferente") {
      EXPECT_TRUE(log_->Contem("E#C7458: Deu erro no teste de transmissão de JW"));
    }
  }
}

TEST(LinhaTeste, FormatoEVersaoDaResposta) {
  const Instante quando{1700000123, 45};
  const std::string linha = LinhaTesteConexao(quando, "srv.exemplo", "JW", 40506, 10203);
  const std::string hora = "1700000123:045";
  EXPECT_EQ(linha, "TESTE;" + std::to_string(ValorVerificacaoTeste(hora)) + ";" + hora + ";srv.exemplo;JW;40506;10203");
  EXPECT_EQ(VersaoParametrosDaResposta(linha), 10203);
  EXPECT_EQ(VersaoParametrosDaResposta("TESTE;1;2;3;4;5"), kVersaoServidorTeste);
  EXPECT_EQ(VersaoParametrosDaResposta("TESTE;1;2;3;4;5\n30405"), 30405);
  EXPECT_NE(ValorVerificacaoTeste("1:000"), ValorVerificacaoTeste("1:001"));
}

}  // namespace
