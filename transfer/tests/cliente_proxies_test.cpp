// The default flow through real SOCKS proxies on loopback: microsocks with
// user and password (SOCKS 5), dante without (SOCKS 4 and 5).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cliente_ajuda.h"
#include "proxy_real.h"

#ifndef ZUV_DANTED
// A build can define the program's path; without one the bare name is used.
#define ZUV_DANTED "danted"
#endif
#ifndef ZUV_MICROSOCKS
#define ZUV_MICROSOCKS "microsocks"
#endif

namespace {

using namespace cliente;
using proxy_real::ProcessoProxy;

constexpr char kUsuario[] = "operador";
constexpr char kSenhaProxy[] = "SenhaDoProxy42";

// Owns the proxy of one test. The order is: start proxy_, publish the settings with UsarProxy,
// which reads the proxy's port, then exchange with TrocarPeloProxy.
class ClienteProxy : public ClienteTest {
 protected:
  // The proxy goes first, so it does not outlive what the base fixture takes down.
  void TearDown() override {
    proxy_.reset();
    ClienteTest::TearDown();
  }

  // Publishes a new configuration that points at the running proxy. proxy_ must be set already,
  // and the user and password keep their defaults when autenticacao is false.
  void UsarProxy(int versao, bool autenticacao) {
    auto c = std::make_shared<ConfiguracaoTEF>();
    c->usar_socks = true;
    c->versao_socks = versao;
    c->servidor_socks = "127.0.0.1";
    c->porta_socks = proxy_->Porta();
    c->socks_com_autenticacao = autenticacao;
    if (autenticacao) {
      c->usuario_socks = kUsuario;
      c->senha_socks = TextoSecreto(kSenhaProxy);
    }
    PublicarConfiguracaoTEF(c);
  }

  // The default flow through the proxy: the clear receipt, the double happy.
  void TrocarPeloProxy() {
    // Each run of the double in a folder of its own.
    pasta_servidor_ = base_ + "/servidor" + std::to_string(++execucoes_);
    std::filesystem::create_directories(pasta_servidor_);
    Iniciar();
    const std::string caminho = CriarArquivo("DOC00001.zip", Conteudo(25000));
    EXPECT_EQ(Trocar("DOC00001.zip"), 0) << sessao_.mensagem;
    EXPECT_EQ(LerArquivo(Em(kReciboPadrao)), kReciboClaro);
    EXPECT_FALSE(Existe(caminho + ".ass"));
    const ResultadoProcesso& fim = servidor_.Aguardar();
    EXPECT_EQ(fim.status, 0) << fim.erros;
    // The double's copy equals the source, so the proxy hop neither lost nor changed a byte.
    EXPECT_EQ(servidor_.Recebido(1), Conteudo(25000));
  }

  std::unique_ptr<ProcessoProxy> proxy_;
  // Incremented before use: a test's first run gets servidor1, and the second SOCKS version in the
  // dante test gets servidor2.
  int execucoes_ = 0;
};

TEST_F(ClienteProxy, MicrosocksComUsuarioESenha) {
  proxy_ = std::make_unique<ProcessoProxy>(base_, [](std::uint16_t porta) {
    return std::vector<std::string>{ZUV_MICROSOCKS, "-i", "127.0.0.1", "-p", std::to_string(porta),
                                    "-u", kUsuario, "-P", kSenhaProxy};
  });
  // Port 0 means the proxy did not come up; the test stops here and prints the proxy's own output.
  ASSERT_NE(proxy_->Porta(), 0) << proxy_->Saida();
  UsarProxy(5, true);
  TrocarPeloProxy();
  EXPECT_TRUE(log_->Contem("JW:TEF Servidor SOCKS V5 escolheu autenticacao usuario/senha"));
  EXPECT_FALSE(log_->Contem(kSenhaProxy));
}

TEST_F(ClienteProxy, DanteSocks4ESocks5) {
  // A local copy lets the lambda capture the path by value instead of capturing the fixture.
  const std::string pasta = base_;
  proxy_ = std::make_unique<ProcessoProxy>(base_, [pasta](std::uint16_t porta) {
    // The stream is local to the lambda, so the file is flushed and closed by the time the command
    // line reaches the caller.
    std::ofstream conf(pasta + "/danted.conf");
    conf << "logoutput: stderr\n"
         << "internal: 127.0.0.1 port = " << porta << "\n"
         << "external: 127.0.0.1\n"
         << "clientmethod: none\n"
         << "socksmethod: none\n"
         << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
         << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
    return std::vector<std::string>{ZUV_DANTED, "-f", pasta + "/danted.conf", "-p",
                                    pasta + "/danted.pid"};
  });
  ASSERT_NE(proxy_->Porta(), 0) << proxy_->Saida();
  // One dante process serves both versions; what changes between the rounds is the published
  // configuration.
  for (int versao : {4, 5}) {
    SCOPED_TRACE(versao);
    UsarProxy(versao, false);
    TrocarPeloProxy();
    // Without this the SOCKS 5 round would find the receipt of the SOCKS 4 round and could pass on
    // the old file.
    std::filesystem::remove(Em(kReciboPadrao));
  }
  EXPECT_TRUE(log_->Contem("  SOCKS TipoOperacao: ESPERA_CONEXAO_SOCKS4"));
  EXPECT_TRUE(log_->Contem("  SOCKS TipoOperacao: ESPERA_CONEXAO_SOCKS5"));
}

}  // namespace
