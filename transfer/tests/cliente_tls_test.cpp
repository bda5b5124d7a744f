// A whole exchange over TLS: the protocol client against the server double
// in its TLS mode, which requires the e-CNPJ as the client certificate.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cliente_ajuda.h"
#include "support/falhas_processo.h"
#include "transfer/tests/tls_ajuda.h"
#include "transfer/tls.h"

namespace {

using namespace cliente;

// Each test first calls IniciarTLS, then runs exchanges with Trocar, and reads the double's
// transcript only after Aguardar.
class ClienteTLS : public ClienteTest {
 protected:
  void SetUp() override {
    ClienteTest::SetUp();
    // Cleared before and after each test, so a failure left by one test cannot reach the check
    // that FalhaTLS is still 0.
    FalhaTLS.store(0);
    ASSERT_EQ(::mkdir((base_ + "/tls").c_str(), 0755), 0);
    ambiente_ = std::make_unique<tls_teste::AmbienteTLS>(base_ + "/tls");
    ambiente_->Preparar();
    auto t = TabelasTeste();
    // Entry 0 is made to demand authentication and points through IndiceVorn at VORN[0]. That
    // row's CNPJ must be the one in the server certificate, since the client checks it during the
    // exchange and logs it.
    t->InfoDocVorn[0].DeveAutenticar = 1;
    t->InfoDocVorn[0].TipoAutenticacao = 0x20;
    t->InfoDocVorn[0].IndiceVorn = 0;
    t->NumVORNs = 1;
    t->VORN[0].CNPJ = tls_teste::kCNPJServidor;
    TabelasTransferencia().Publicar(t);
  }
  void TearDown() override {
    // Sessions must not outlive the test: FluxoPadraoSobreTLS expects a negotiated session, and
    // one kept from another test could be reused instead.
    LiberarSessoesSSL();
    ReiniciarBaseCertificados();
    FalhaTLS.store(0);
    ClienteTest::TearDown();
  }

  // The double in TLS mode with a server certificate of the test CA.
  void IniciarTLS(int conexoes = 1) {
    std::string crt;
    std::string key;
    ambiente_->EmitirServidor("duplo", tls_teste::OpcoesServidor{}, crt, key);
    OpcoesServidorZuv o;
    o.pasta = pasta_servidor_;
    o.uf = kUF;
    o.senha = kSenha;
    o.conexoes = conexoes;
    o.extras = {"--tls-cert", crt, "--tls-chave", key, "--tls-ac", ArquivoCertificadosAC()};
    std::string erro;
    // A fatal assertion in a helper returns from the helper only, so the test body still runs on
    // after a failed start.
    ASSERT_TRUE(servidor_.Iniciar(o, erro)) << erro;
    // The port is known only once the double is running, so the resolver entry has to come after
    // Iniciar.
    resolvedor_.DefinirPorta(kServicoZuvServer, servidor_.Porta());
  }

  std::unique_ptr<tls_teste::AmbienteTLS> ambiente_;
};

TEST_F(ClienteTLS, FluxoPadraoSobreTLS) {
  IniciarTLS();
  const std::string conteudo = Conteudo(25000);
  CriarArquivo("DOC00001.zip", conteudo);
  EXPECT_EQ(Trocar("DOC00001.zip"), 0);
  EXPECT_EQ(recebido_, kReciboPadrao);
  EXPECT_EQ(LerArquivo(Em(kReciboPadrao)), kReciboClaro);
  const ResultadoProcesso& fim = servidor_.Aguardar();
  EXPECT_EQ(fim.status, 0) << fim.erros;
  const std::string t = servidor_.Transcricao();
  EXPECT_NE(t.find("1 credencial conferida"), std::string::npos) << t;
  EXPECT_EQ(servidor_.Recebido(1), conteudo);
  EXPECT_TRUE(log_->ContemTexto("JW:TEF  A sessão foi negociada\n"));
  EXPECT_TRUE(log_->ContemTexto("JW:TEF  Verificando o CNPJ do servidor: 11222333000181\n"));
  EXPECT_TRUE(log_->Contem("JW:TEF  Retorno da m_qmb_clnt(): 0"));
  struct stat st {};
  // The key file written for the handshake must be gone once the exchange ends; lstat would find
  // even a dangling link.
  EXPECT_NE(::lstat(ArquivoChaveHandshake(ambiente_->Temporaria(), kLinha).c_str(), &st), 0);
  EXPECT_EQ(FalhaTLS.load(), 0);
}

TEST_F(ClienteTLS, SegundaTrocaReutilizaASessao) {
  // Both exchanges need the same running double, hence two connections; a second start would lose
  // the session that the second exchange resumes.
  IniciarTLS(2);
  CriarArquivo("DOC00001.zip", Conteudo(3000));
  EXPECT_EQ(Trocar("DOC00001.zip"), 0);
  CriarArquivo("DOC00002.zip", Conteudo(4000));
  EXPECT_EQ(Trocar("DOC00002.zip"), 0);
  EXPECT_TRUE(log_->ContemTexto("JW:TEF  A sessão foi reutilizada\n"));
  EXPECT_EQ(servidor_.Aguardar().status, 0) << servidor_.Aguardar().erros;
}

}  // namespace
