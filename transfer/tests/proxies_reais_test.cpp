// Set-up through real SOCKS proxies on loopback: danted (SOCKS 4 and 5, with
// pam_wrapper and pam_matrix for user/password) and microsocks (SOCKS 5).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "proxy_real.h"
#include "troca_ajuda.h"
#include "testing/pasta_temporaria.h"

#ifndef ZUV_DANTED
#define ZUV_DANTED "danted"
#endif
#ifndef ZUV_MICROSOCKS
#define ZUV_MICROSOCKS "microsocks"
#endif
#ifndef ZUV_PAM_WRAPPER_LIBRARY
#define ZUV_PAM_WRAPPER_LIBRARY ""
#endif
#ifndef ZUV_PAM_WRAPPER_MODULE_DIR
#define ZUV_PAM_WRAPPER_MODULE_DIR ""
#endif

namespace {

using namespace troca;
using proxy_real::ProcessoProxy;

// The same user and password go into danted's passdb, onto microsocks' command line and into the
// client's Socks, so the three must agree. The passdb fields are split by colons, so neither value
// may contain one.
constexpr char kUsuario[] = "operador";
constexpr char kSenha[] = "SenhaDoProxy42";

// Each test has its own folder, recording target and proxy process. A login counts as proven once
// the target has recorded its exact bytes, not merely because Executar returned 0.
class ProxiesReais : public TrocaTest {
 protected:
  void SetUp() override {
    TrocaTest::SetUp();
    std::string modelo = ModeloTemporario("zuvsocks_XXXXXX");
    // mkdtemp writes the final name over the X's in modelo itself. pasta_ is set only after that
    // succeeds, so a failed set-up leaves it empty, which RemoverCopiaPam checks for.
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    pasta_ = modelo;
    alvo_ = std::make_unique<AlvoGravador>(kRespostaLogin, kTamLogin);
    resolvedor_.DefinirPorta(kServicoZuvServer, alvo_->Porta());
    resolvedor_.DefinirNome("localhost", {"127.0.0.1"});
  }
  void TearDown() override {
    // The proxy goes first: its destructor waits until the process is reaped, so danted is no
    // longer using its PAM files or writing proxy.saida when the folders are deleted.
    proxy_.reset();
    alvo_.reset();
    RemoverCopiaPam();
    std::error_code e;
    std::filesystem::remove_all(pasta_, e);
    TrocaTest::TearDown();
  }

  // pam_wrapper copies the services into a folder "/tmp/pam.?" of its own,
  // whatever its runtime variable says, and only a proxy that ends cleanly
  // removes it: the copy of this test's service names this test's folder.
  void RemoverCopiaPam() {
    std::error_code e;
    for (const auto& d : std::filesystem::directory_iterator("/tmp", e)) {
      const std::string nome = d.path().filename().string();
      if (nome.rfind("pam.", 0) != 0 || nome.size() != 5) continue;
      std::ifstream servico(d.path() / "sockd");
      const std::string texto((std::istreambuf_iterator<char>(servico)), std::istreambuf_iterator<char>());
      // Other tests may have copies in /tmp at the same moment, so a folder is claimed by its
      // passdb path. With an empty pasta_ the search text would shrink to "passdb=/", which
      // matches every absolute path.
      if (!pasta_.empty() && texto.find("passdb=" + pasta_ + "/") != std::string::npos) {
        std::filesystem::remove_all(d.path(), e);
      }
    }
  }

  void Escrever(const std::string& nome, const std::string& texto) {
    std::ofstream(pasta_ + "/" + nome) << texto;
  }

  // danted with a generated configuration; pam: the user/password method
  // through pam_matrix; bloquear: a port the rules refuse.
  void IniciarDante(bool pam, int bloquear = 0) {
    std::vector<std::string> ambiente;
    if (pam) {
      ASSERT_STRNE(ZUV_PAM_WRAPPER_LIBRARY, "") << "pam_wrapper not found";
      const std::string servicos = pasta_ + "/pam.d";
      std::filesystem::create_directories(servicos);
      const std::string passdb = pasta_ + "/passdb";
      // One line in pam_matrix's user:password:service form, here operador:SenhaDoProxy42:sockd.
      // The service must equal the name of the file written below, which RemoverCopiaPam also
      // opens.
      Escrever("passdb", std::string(kUsuario) + ":" + kSenha + ":sockd\n");
      const std::string modulo = std::string(ZUV_PAM_WRAPPER_MODULE_DIR) + "/pam_matrix.so";
      std::ofstream(servicos + "/sockd") << "auth required " << modulo << " passdb=" << passdb
                                         << "\naccount required " << modulo << " passdb=" << passdb
                                         << "\n";
      ambiente = {std::string("LD_PRELOAD=") + ZUV_PAM_WRAPPER_LIBRARY, "PAM_WRAPPER=1",
                  "PAM_WRAPPER_SERVICE_DIR=" + servicos, "PAM_WRAPPER_RUNTIME_DIR=" + pasta_};
    }
    const std::string pasta = pasta_;
    // ProcessoProxy calls the lambda again for each port it tries, up to five times. Every call
    // rewrites danted.conf from the start, so the configuration names the port being tried.
    proxy_ = std::make_unique<ProcessoProxy>(
        pasta_,
        [pasta, pam, bloquear](std::uint16_t porta) {
          std::ofstream conf(pasta + "/danted.conf");
          conf << "logoutput: stderr\n"
               << "internal: 127.0.0.1 port = " << porta << "\n"
               << "external: 127.0.0.1\n"
               << "clientmethod: none\n"
               << "socksmethod: " << (pam ? "pam.username" : "none") << "\n"
               << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
          // danted applies the first rule that matches, so the block must stand before the general
          // pass; placed after it, the block would have no effect.
          if (bloquear != 0) {
            conf << "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 port = " << bloquear << " }\n";
          }
          conf << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
          return std::vector<std::string>{ZUV_DANTED, "-f", pasta + "/danted.conf", "-p",
                                          pasta + "/danted.pid"};
        },
        ambiente);
    ASSERT_NE(proxy_->Porta(), 0) << proxy_->Saida();
  }

  void IniciarMicrosocks(bool autenticacao) {
    // On a second call within one test the new process starts before the assignment destroys the
    // old one. Both run briefly on different ports and append to the same proxy.saida.
    proxy_ = std::make_unique<ProcessoProxy>(pasta_, [autenticacao](std::uint16_t porta) {
      std::vector<std::string> a{ZUV_MICROSOCKS, "-i", "127.0.0.1", "-p", std::to_string(porta)};
      if (autenticacao) a.insert(a.end(), {"-u", kUsuario, "-P", kSenha});
      return a;
    });
    ASSERT_NE(proxy_->Porta(), 0) << proxy_->Saida();
  }

  // One exchange to host through the running proxy.
  int Trocar(const std::string& host, int versao, const std::string& senha = "",
             std::string* mensagem = nullptr) {
    Socks s;
    s.versao = versao;
    s.porta = proxy_->Porta();
    s.autenticacao = !senha.empty();
    s.usuario = senha.empty() ? "" : kUsuario;
    s.senha = senha;
    ContextoCliente c = Contexto(host, &s);
    int r = Executar(c);
    if (mensagem != nullptr) *mensagem = c.mensagem;
    return r;
  }

  void EsperarLogin() {
    // Conexoes() - 1 is the newest connection, so this belongs right after a successful Trocar:
    // after the third login it checks index 2.
    const int i = alvo_->Conexoes() - 1;
    ASSERT_TRUE(alvo_->EsperarBytes(i, kTamLogin, 5000));
    EXPECT_EQ(alvo_->Recebido(i), "TX_SENHA\n" + Credencial());
  }

  std::string pasta_;
  std::unique_ptr<AlvoGravador> alvo_;
  std::unique_ptr<ProcessoProxy> proxy_;
};

TEST_F(ProxiesReais, DanteSocks4ESocks5) {
  IniciarDante(false);
  EXPECT_EQ(Trocar("127.0.0.1", 4), 0);
  EsperarLogin();
  EXPECT_EQ(Trocar("127.0.0.1", 5), 0);
  EsperarLogin();
  EXPECT_EQ(Trocar("localhost", 5), 0);
  EsperarLogin();
  // The handler's data piles up over the three exchanges, so equality also shows that no SOCKS
  // reply byte slipped in between.
  EXPECT_EQ(DadosTratador(), std::string(kRespostaLogin) + kRespostaLogin + kRespostaLogin);
  for (const char* linha : {"JW:TEF IniciarConexao(", "    connect() 127.0.0.1 porta: ",
                            " conectado", "  SOCKS TipoOperacao: ESPERA_CONEXAO_SOCKS5",
                            "  SOCKS TipoOperacao: ESPERA_CONEXAO_SOCKS4", "JW:TEF  enviando a senha"}) {
    EXPECT_TRUE(log_.Contem(linha)) << linha;
  }
  // dante does not speak 4a: a name through SOCKS 4 is refused with 91.
  std::string mensagem;
  EXPECT_EQ(Trocar("localhost", 4, "", &mensagem), 99);
  EXPECT_EQ(mensagem, "Erro 91: Servidor SOCKS V4 conexão falhou ou foi rejeitada. Verifique as configurações de servidor SOCKS.");
}

TEST_F(ProxiesReais, DanteUsuarioESenha) {
  IniciarDante(true);
  EXPECT_EQ(Trocar("127.0.0.1", 5, kSenha), 0);
  EsperarLogin();
  std::string mensagem;
  EXPECT_EQ(Trocar("127.0.0.1", 5, "errada", &mensagem), 99);
  EXPECT_EQ(mensagem, "Falhou autenticação do servidor SOCKS. Verifique as configurações de usuário/senha de servidor SOCKS.");
  EXPECT_TRUE(log_.Contem("E#C2818[JW:TEF]"));
  EXPECT_FALSE(log_.Contem(kSenha));
}

TEST_F(ProxiesReais, DanteRegraDeBloqueioEAlvoFechado) {
  // The rule names the target's port, so danted refuses before connecting. SOCKS 5 has code 2 for
  // this; SOCKS 4 has only the general 91.
  IniciarDante(false, alvo_->Porta());
  std::string mensagem;
  EXPECT_EQ(Trocar("127.0.0.1", 5, "", &mensagem), 99);
  EXPECT_EQ(mensagem, "Falhou conexão SOCKS V5: Erro 2: Conexão não permitida por conjunto de regras.");
  EXPECT_EQ(Trocar("127.0.0.1", 4, "", &mensagem), 99);
  EXPECT_EQ(mensagem, "Erro 91: Servidor SOCKS V4 conexão falhou ou foi rejeitada. Verifique as configurações de servidor SOCKS.");
  // The new port is not the blocked one: danted accepts the request, its own connect is refused,
  // and it reports code 5.
  resolvedor_.DefinirPorta(kServicoZuvServer, PortaFechada());
  EXPECT_EQ(Trocar("127.0.0.1", 5, "", &mensagem), 99);
  EXPECT_EQ(mensagem, "Falhou conexão SOCKS V5: Erro 5: Conexão recusada.");
}

TEST_F(ProxiesReais, MicrosocksComESemUsuario) {
  IniciarMicrosocks(false);
  EXPECT_EQ(Trocar("127.0.0.1", 5), 0);
  EsperarLogin();
  for (const char* linha : {"JW:TEF IniciarConexao(", "    connect() 127.0.0.1 porta: ",
                            " conectado", "  SOCKS TipoOperacao: ESPERA_RESPOSTA_METODO_V5",
                            "  SOCKS TipoOperacao: ESPERA_CONEXAO_SOCKS5", "JW:TEF  enviando a senha"}) {
    EXPECT_TRUE(log_.Contem(linha)) << linha;
  }
  std::string mensagem;
  // microsocks answers a SOCKS 4 request with the bytes 5 and 0xFF. The client reads the second as
  // a SOCKS 4 code, 255, which lies outside 91 to 93 and gets the unknown-reason text.
  EXPECT_EQ(Trocar("127.0.0.1", 4, "", &mensagem), 99);
  EXPECT_EQ(mensagem, "Erro 255: Servidor SOCKS V4 conexão rejeitada por razao desconhecida. Verifique as configurações de servidor SOCKS.");

  IniciarMicrosocks(true);
  EXPECT_EQ(Trocar("127.0.0.1", 5, kSenha), 0);
  EsperarLogin();
  EXPECT_EQ(Trocar("127.0.0.1", 5, "errada", &mensagem), 99);
  EXPECT_TRUE(log_.Contem("E#C2818[JW:TEF]"));
  // The log now holds an accepted and a refused login, so neither path may have written the
  // password.
  EXPECT_FALSE(log_.Contem(kSenha));
}

}  // namespace
