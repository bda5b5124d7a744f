// Parameter synchronisation against the server double: "IDENTIF.TXT" goes
// out, the answer names the server's parameter version, and a newer
// parameter package is installed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/arquivo_parametros_builder.h"
#include "testing/pacote_parametros_builder.h"
#include "transmitter/envio/tests/sessao_ajuda.h"

namespace {

using sessao::SessaoTest;

// Exercises the opening exchange of a session, in which the client states its parameter version
// and the server answers with its own. A test first scripts the double's answer and starts it,
// then calls IniciarSessao, which writes and sends the identification, and after it
// ConcluirInicioSecao, which acts on what came back. What counts as a result is seen from outside:
// the parameter file on disk, the tables handed to the publishing service, the log and the
// session's message.
class IdentificacaoTest : public SessaoTest {
 protected:
  // The double answers the identification with the bytes of the file.
  void IniciarComResposta(const std::string& resposta) {
    // The script line only names a file, so an answer may hold line ends, semicolons or compressed
    // bytes without upsetting the script.
    const std::string arquivo = base_ + "/resposta.bin";
    ASSERT_TRUE(EscreverArquivoTeste(arquivo, resposta));
    Iniciar("resposta nome=PARAMETROS.NOVOS arquivo=" + arquivo + "\n");
  }
  SessaoTransmissao Sessao() {
    SessaoTransmissao s = NovaSessao("");
    s.tipo = 1;
    return s;
  }
};

TEST_F(IdentificacaoTest, InstalaParametrosMaisNovos) {
  const std::string destino = base_ + "/parametros.dat";
  std::string msg;
  // One step above the 1.2.3 that the client announces below, so the package counts as newer.
  ASSERT_EQ(ConstrutorArquivoParametros::Exemplo().Versao("1.2.4").Gravar(base_ + "/novo.dat", msg), 0) << msg;
  OpcoesPacoteParametros o;
  o.versao = "1.2.4";
  IniciarComResposta(MontarPacoteParametros(cliente::LerArquivo(base_ + "/novo.dat"), o));
  std::shared_ptr<const TabelasParametros> publicadas;
  ServicosSessao servicos = *ObterServicosSessao();
  // Only this service is replaced in the copy, the others stay in force. The lambda writes to a
  // local variable, so it must not be called after the test has returned.
  servicos.publicar_parametros_novos = [&](std::shared_ptr<const TabelasParametros> t) { publicadas = t; };
  DefinirServicosSessao(servicos);

  SessaoTransmissao s = Sessao();
  ASSERT_EQ(IniciarSessao(s, cliente::kLinha), 1) << s.mensagem;
  const std::string identificacao = cliente::LerArquivo(temporaria_ + "/IDENTIF.TXT");
  EXPECT_EQ(identificacao,
            "VERSAO;" + std::to_string(ValorVerificacaoIdentificacao("1.2.3")) + ";1.2.3\r\n");
  EXPECT_EQ(servidor_.Recebido(1), identificacao);
  ASSERT_EQ(ConcluirInicioSecao(s), 1) << s.mensagem;
  EXPECT_EQ(cliente::LerArquivo(destino), cliente::LerArquivo(base_ + "/novo.dat"));
  ASSERT_NE(publicadas, nullptr);
  // The third part of the version tells the two tables apart: 4 from the new 1.2.4, 3 from the
  // 1.2.3 still in use.
  EXPECT_EQ(publicadas->Complemento, 4);
  EXPECT_EQ(TabelasTransferencia().Ler()->Complemento, 3);  // the service switches later
  EXPECT_EQ(servidor_.Aguardar().status, 0);
}

TEST_F(IdentificacaoTest, RespostasQueNaoInstalamNada) {
  struct Caso {
    std::string resposta;
    int resultado;
    std::string log;
  };
  // The version is the fifth field of the answer. The first row ends before it, the second repeats
  // 1.2.3, and the third promises 1.2.4 but carries no readable package.
  const std::vector<Caso> casos = {
      {"VERSAO;1;2;3\r\n", 0, "E#C6313[JW:]: Não recebeu a versão do arquivo de parâmetros do sistema SERVIDOR."},
      {"VERSAO;a;b;c;1.2.3;10;", 1, ""},  // the same version: nothing to install
      {"VERSAO;a;b;c;1.2.4;10;nao-e-zlib", 0, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.resposta);
    Reiniciar();
    // A known text stands in for the installed file, so any write to it shows in the comparison
    // below.
    ASSERT_TRUE(EscreverArquivoTeste(base_ + "/parametros.dat", "anterior"));
    IniciarComResposta(c.resposta);
    SessaoTransmissao s = Sessao();
    // The exchange itself succeeds for these answers; a bad one is only refused by
    // ConcluirInicioSecao.
    ASSERT_EQ(IniciarSessao(s, cliente::kLinha), 1) << s.mensagem;
    EXPECT_EQ(ConcluirInicioSecao(s), c.resultado);
    if (!c.log.empty()) {
      EXPECT_TRUE(log_->Contem(c.log)) << log_->Texto();
    }
    EXPECT_EQ(cliente::LerArquivo(base_ + "/parametros.dat"), "anterior");
    EXPECT_FALSE(cliente::Existe(s.arquivo_recebido));
    servidor_.Aguardar();
  }
  // The fields after VERSAO are kept although nothing was installed; the last two answers both
  // carry "a" there.
  EXPECT_EQ(ObterVersoesServidor().campo1, "a");
}

TEST_F(IdentificacaoTest, RecusaDoServidor) {
  Iniciar("em login responde \"NOK_SENHA 3\\n\"\n");
  SessaoTransmissao s = Sessao();
  EXPECT_EQ(IniciarSessao(s, cliente::kLinha), 0);
  EXPECT_EQ(s.mensagem, "Autenticação não aceita na VORNA-JW. Entre em contato com a VORNA-JW.");
  // The server's number 3 goes to the log, while the session's message holds only the text for the
  // user.
  EXPECT_TRUE(log_->Contem("E#C6310[JW:]: Erro 3: Autenticação"));
}

}  // namespace
