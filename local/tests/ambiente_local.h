// The local web server's test fixture: a program folder, the web folder beside
// it, a history folder, the configuration snapshot, a fake resolver giving an
// ephemeral port, and a plain HTTP client over loopback.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "local/servidor_local.h"
#include "support/log.h"
#include "testing/pasta_temporaria.h"
#include "testing/resolvedor_falso.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"

namespace teste_local {

// The request with the Host field a browser sends to this port, unless it
// names a host of its own.
inline std::string ComHost(std::string_view pedido, int porta) {
  std::string texto(pedido);
  std::size_t fim = texto.find('\n');
  if (fim == std::string::npos || texto.find("\nHost:") != std::string::npos) return texto;
  texto.insert(fim + 1, "Host: 127.0.0.1:" + std::to_string(porta) + "\r\n");
  return texto;
}

// A connected client socket, closed when it goes. A whole head sent without a
// Host field gets the one a browser sends (ComHost).
class ClienteHttp {
 public:
  explicit ClienteHttp(int porta) : porta_(porta) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in e{};
    e.sin_family = AF_INET;
    e.sin_port = htons(static_cast<std::uint16_t>(porta));
    e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&e), sizeof e) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~ClienteHttp() {
    if (fd_ >= 0) close(fd_);
  }
  ClienteHttp(const ClienteHttp&) = delete;
  ClienteHttp& operator=(const ClienteHttp&) = delete;

  bool Conectado() const { return fd_ >= 0; }
  int Descritor() const { return fd_; }
  int PortaLocal() const {
    sockaddr_in e{};
    socklen_t t = sizeof e;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&e), &t);
    return ntohs(e.sin_port);
  }
  bool Enviar(std::string_view pedido) {
    std::string com_host = pedido.find("\r\n\r\n") != std::string_view::npos
                               ? ComHost(pedido, porta_)
                               : std::string(pedido);
    std::string_view texto = com_host;
    while (!texto.empty()) {
      ssize_t n = send(fd_, texto.data(), texto.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      texto.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything until the server closes (bounded, so a fault cannot hang the test).
  std::string LerAteFechar(std::chrono::seconds limite = std::chrono::seconds(60)) {
    std::string tudo;
    auto fim = std::chrono::steady_clock::now() + limite;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < fim) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        fechou_ = true;
        break;
      }
      tudo.append(buffer, static_cast<std::size_t>(n));
    }
    return tudo;
  }
  bool Fechou() const { return fechou_; }

 private:
  int porta_ = 0;
  int fd_ = -1;
  bool fechou_ = false;
};

// Waits (bounded) until the condition holds.
inline bool Aguardar(const std::function<bool()>& condicao,
                     std::chrono::seconds limite = std::chrono::seconds(30)) {
  auto fim = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fim) {
    if (condicao()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condicao();
}

// Head and body of an answer.
struct Resposta {
  std::string cabecalho;
  std::string corpo;
};
inline Resposta SepararResposta(const std::string& tudo) {
  std::size_t fim = tudo.find("\r\n\r\n");
  if (fim == std::string::npos) return {tudo, ""};
  return {tudo.substr(0, fim + 2), tudo.substr(fim + 4)};
}

class AmbienteLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz_ = std::make_unique<PastaTemporaria>("zuvlocal");
    const std::string& r = raiz_->Caminho();
    pasta_programa_ = r + "/bin/";
    pasta_web_ = r + "/html_lc";
    pasta_historico_ = r + "/hist";
    mkdir(pasta_programa_.c_str(), 0755);
    mkdir(pasta_web_.c_str(), 0755);
    mkdir(pasta_historico_.c_str(), 0755);
    ReiniciarConfiguracaoTEF();
    ReiniciarLog();
    DefinirNomeArquivoLog(r + "/log");
    NivelLog = 1;
    DefinirProgramaHistorico("/opt/zuv/zuvlocal");
    Configurar([](ConfiguracaoTEF&) {});
    resolvedor_.DefinirPorta(kServicoPortaLocal, 0);
    resolvedor_.DefinirReverso("127.0.0.1", "localhost");
  }
  void TearDown() override {
    if (servidor_) servidor_->EncerrarSocket();
    servidor_.reset();
    DefinirProgramaHistorico("");
    ReiniciarConfiguracaoTEF();
    ReiniciarLog();
    raiz_.reset();
  }

  // The snapshot: only-validate (no certificate base), the history file.
  void Configurar(const std::function<void(ConfiguracaoTEF&)>& ajuste) {
    auto c = std::make_shared<ConfiguracaoTEF>();
    c->somente_validar = true;
    c->arquivo_historico = pasta_historico_ + "/hist.txt";
    c->diretorio_temporario = raiz_->Caminho() + "/tmp";
    c->nome_computador = "ESTACAO";
    ajuste(*c);
    PublicarConfiguracaoTEF(c);
  }

  ContextoServidorLocal Contexto() {
    ContextoServidorLocal c;
    c.pasta_programa = pasta_programa_;
    c.tamanho_tabela = 200;
    return c;
  }
  // Starts a server with the context; its port.
  int Iniciar(ContextoServidorLocal contexto) {
    servidor_ = std::make_unique<ServidorLocal>(std::move(contexto));
    EXPECT_EQ(servidor_->IniciarSocket(), 0);
    EXPECT_GT(servidor_->PortaEscuta(), 0);
    return servidor_->PortaEscuta();
  }
  int Iniciar() { return Iniciar(Contexto()); }

  // One request, the whole answer.
  std::string Pedir(std::string_view pedido) {
    ClienteHttp cliente(servidor_->PortaEscuta());
    EXPECT_TRUE(cliente.Conectado());
    EXPECT_TRUE(cliente.Enviar(ComHost(pedido, servidor_->PortaEscuta())));  // also a head without its end
    std::string tudo = cliente.LerAteFechar();
    EXPECT_TRUE(cliente.Fechou());
    return tudo;
  }

  void Web(const std::string& nome, std::string_view conteudo) {
    ASSERT_TRUE(EscreverArquivoTeste(pasta_web_ + "/" + nome, conteudo));
  }

  // Every history file's lines, in name order.
  std::string Historico() const {
    std::string tudo;
    DIR* d = opendir(pasta_historico_.c_str());
    if (d == nullptr) return tudo;
    while (dirent* e = readdir(d)) {
      std::string nome = e->d_name;
      if (nome.rfind("hist", 0) == 0) tudo += LerArquivoTeste(pasta_historico_ + "/" + nome);
    }
    closedir(d);
    return tudo;
  }
  std::string Log() const { return LerArquivoTeste(raiz_->Caminho() + "/log.LOG"); }

  std::unique_ptr<PastaTemporaria> raiz_;
  std::string pasta_programa_, pasta_web_, pasta_historico_;
  ResolvedorFalso resolvedor_;
  std::unique_ptr<ServidorLocal> servidor_;
};

}  // namespace teste_local
