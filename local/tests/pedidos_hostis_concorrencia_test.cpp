// Requests a hostile page or client sends: heads naming another host or
// origin, cross-site script runs, names that reach beside the served files,
// control bytes, clients that trickle or idle, and large script answers.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "local/executar_perl.h"
#include "support/fila.h"
#include "local/tests/ambiente_local.h"
#include "testing/relogio_falso.h"

namespace teste_local {
namespace {

// Says that it ran, and writes as many bytes as its query asks for.
constexpr char kScript[] = R"PL(
$| = 1;
my ($n) = $ENV{STREAM} =~ /bytes=(\d+)/;
print "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nrodou\n";
if ($n) { my $bloco = 'z' x 100000; for (1 .. int($n / 100000)) { print $bloco; } }
)PL";

class PedidosHostisTest : public AmbienteLocal {
 protected:
  void SetUp() override {
    AmbienteLocal::SetUp();
    ASSERT_EQ(symlink("/usr/bin/perl", (pasta_programa_ + "perl").c_str()), 0);
    Web("httpd.pl", kScript);
    Web("index.html", "<p>inicio</p>");
    Web("ZUVSEND-orgaos.xml", "<orgaos/>");
    ASSERT_TRUE(EscreverArquivoTeste(pasta_historico_ + "/ZUVSEND-orgaos.xml.bak.txt", "segredo"));
  }

  // The whole answer to a head sent as it is (no Host added).
  std::string Bruto(const std::string& pedido) {
    ClienteHttp c(servidor_->PortaEscuta());
    EXPECT_TRUE(c.Conectado());
    std::string_view resto = pedido;
    while (!resto.empty()) {
      ssize_t n = send(c.Descritor(), resto.data(), resto.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      resto.remove_prefix(static_cast<std::size_t>(n));
    }
    return c.LerAteFechar();
  }

  // The bytes of an answer, counted and dropped, so the client holds none.
  static std::size_t Contar(ClienteHttp& c) {
    std::size_t total = 0;
    char bloco[65536];
    for (;;) {
      pollfd p{c.Descritor(), POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) break;
      ssize_t n = recv(c.Descritor(), bloco, sizeof bloco, 0);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    return total;
  }

  static long RssKb() {
    std::ifstream f("/proc/self/status");
    std::string linha;
    while (std::getline(f, linha)) {
      if (linha.rfind("VmRSS:", 0) == 0) return std::stol(linha.substr(6));
    }
    return -1;
  }
};

TEST_F(PedidosHostisTest, CabecalhosDeOutroSiteSaoRecusadosComHistorico) {
  Iniciar();
  const std::string porta = std::to_string(servidor_->PortaEscuta());
  const std::string outra = std::to_string(servidor_->PortaEscuta() == 65535 ? 1 : servidor_->PortaEscuta() + 1);
  const std::string host = "Host: 127.0.0.1:" + porta + "\r\n";
  struct Caso {
    std::string nome, pedido, status, historico;
    bool rodou;
  };
  const std::vector<Caso> casos = {
      {"host de fora (DNS rebinding)", "GET /ZUVSEND-orgaos.xml HTTP/1.1\r\nHost: evil.example:" + porta + "\r\n\r\n",
       "HTTP/1.1 403 Forbidden", "HTTP/1.1 403 Forbidden - Host não aceito: evil.example:" + porta, false},
      {"sem host", "GET /index.html HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden",
       "HTTP/1.1 403 Forbidden - Host não aceito: \r\n", false},
      {"dois hosts", "GET /index.html HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n",
       "HTTP/1.1 403 Forbidden", "Host não aceito: 127.0.0.1:" + porta, false},
      {"host de outra porta", "GET /index.html HTTP/1.1\r\nHost: localhost:" + outra + "\r\n\r\n",
       "HTTP/1.1 403 Forbidden", "Host não aceito: localhost:" + outra, false},
      {"origem de fora", "GET /pesquisas.cgi?killall HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n\r\n",
       "HTTP/1.1 403 Forbidden", "HTTP/1.1 403 Forbidden - Origem não aceita: http://evil.example", false},
      {"origem de outra porta", "POST /pesquisas.cgi HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:" + outra + "\r\n\r\n",
       "HTTP/1.1 403 Forbidden", "Origem não aceita: http://127.0.0.1:" + outra, false},
      {"origem nula", "GET /ZUVSEND-orgaos.xml HTTP/1.1\r\n" + host + "Origin: null\r\n\r\n",
       "HTTP/1.1 403 Forbidden", "Origem não aceita: null", false},
      {"script pedido por outro site", "GET /pesquisas.cgi?mes=1 HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n\r\n",
       "HTTP/1.1 403 Forbidden", "Pedido de outro site não aceito: /pesquisas.cgi?mes=1", false},
      {"bytes de controle", "GET /a\x1b[2Jb.html HTTP/1.1\r\nHost: \x1b[31mvermelho\r\n\r\n",
       "HTTP/1.1 403 Forbidden", "Host não aceito: \\x1B[31mvermelho", false},
      {"cabeçalho de mais de 8 KB", "GET /index.html HTTP/1.1\r\n" + host + "X: " + std::string(9000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "Cabeçalho muito grande.", false},
      // Whole names only, and never a script's source.
      {"prefixo de arquivo de estado", "GET /ZUVSEND-orgaos.xml.bak.txt HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 404 Not Found", "Não conseguiu abrir /ZUVSEND-orgaos.xml.bak.txt", false},
      {"fonte do script", "GET /httpd.pl HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found",
       "Extensão de arquivo não suportado. /httpd.pl", false},
      {"fonte do script, outra caixa", "GET /HTTPD.pl HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found",
       "Extensão de arquivo não suportado. /HTTPD.pl", false},
      {"controle no caminho", "GET /x\x1b]0;t\x07.gif HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found",
       "Não conseguiu abrir /x\\x1B]0;t\\x07.gif", false},
      // What the service's own pages send is served.
      {"página própria", "GET /pesquisas.cgi?mes=2 HTTP/1.1\r\nHost: localhost:" + porta +
           "\r\nOrigin: http://localhost:" + porta + "\r\nSec-Fetch-Site: same-origin\r\n\r\n",
       "HTTP/1.1 200 OK", "Executando: ", true},
      {"arquivo pedido por outro site", "GET /index.html HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n\r\n",
       "HTTP/1.1 200 OK", "", false},
  };
  for (const Caso& caso : casos) {
    std::string antes = Historico();
    std::string tudo = Bruto(caso.pedido);
    std::string novo = Historico().substr(antes.size());
    EXPECT_EQ(tudo.substr(0, caso.status.size()), caso.status) << caso.nome << "\n" << tudo;
    const std::string codigo = caso.status.substr(9, 3);  // an error page names its own status
    EXPECT_EQ(tudo.find("\r\nRequest Code: " + codigo + "\r\n") != std::string::npos, codigo != "200")
        << caso.nome << "\n" << tudo;
    EXPECT_NE(novo.find(caso.historico), std::string::npos) << caso.nome << "\n" << novo;
    EXPECT_EQ(tudo.find("rodou") != std::string::npos, caso.rodou) << caso.nome;
    EXPECT_EQ(novo.find("Executando:") != std::string::npos, caso.rodou) << caso.nome;
    EXPECT_EQ(novo.find('\x1b'), std::string::npos) << caso.nome;
    EXPECT_EQ(tudo.find("segredo"), std::string::npos) << caso.nome;
  }
}

TEST_F(PedidosHostisTest, PrazosDoCabecalhoNaoSaoRenovadosPorBytes) {
  RelogioFalso relogio;
  Iniciar();
  // Trickling: a byte every 5 s keeps nothing alive past 20 s.
  ClienteHttp gotejando(servidor_->PortaEscuta());
  ASSERT_TRUE(gotejando.Enviar("GET /index.html HTTP/1.1\r\n"));
  // A request line with no end: 10 s.
  ClienteHttp sem_fim(servidor_->PortaEscuta());
  ASSERT_TRUE(sem_fim.Enviar("GET /index.html HTTP/1.1"));
  ASSERT_TRUE(Aguardar([&] { return servidor_->Figuras().admitidas == 2; }));
  for (int i = 0; i < 3; ++i) {
    relogio.Avancar(5000);
    ASSERT_TRUE(gotejando.Enviar("X"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  EXPECT_TRUE(Aguardar([&] { return servidor_->Figuras().atuais == 1; }));  // 15 s: the line's gone
  EXPECT_EQ(sem_fim.LerAteFechar(std::chrono::seconds(5)), "");
  EXPECT_TRUE(sem_fim.Fechou());
  relogio.Avancar(4000);
  ASSERT_TRUE(gotejando.Enviar("X"));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(servidor_->Figuras().atuais, 1);  // 19 s: still within the head's 20
  relogio.Avancar(2000);
  EXPECT_EQ(gotejando.LerAteFechar(std::chrono::seconds(5)), "");
  EXPECT_TRUE(gotejando.Fechou());
  EXPECT_NE(Log().find("E#C7101: Fim de tempo máximo esperando recepção"), std::string::npos);
}

TEST_F(PedidosHostisTest, ConexoesOciosasNaoBarramUmPedidoReal) {
  Iniciar();
  std::vector<std::unique_ptr<ClienteHttp>> ociosas;
  for (int i = 1; i <= 200; ++i) {
    ociosas.push_back(std::make_unique<ClienteHttp>(servidor_->PortaEscuta()));
    ASSERT_TRUE(ociosas.back()->Conectado());
  }
  ASSERT_TRUE(Aguardar([&] { return servidor_->Figuras().admitidas == 200; }));
  EXPECT_LE(servidor_->Figuras().atuais, 2 * kToleranciaConexoes);
  EXPECT_EQ(SepararResposta(Pedir("GET /index.html HTTP/1.1\r\n\r\n")).corpo,
            "<script>var SoValidar = 1;</script>\r\n<p>inicio</p>");
  EXPECT_NE(Historico().find("TENTOU ULTRAPASSAR 101/100 conexões simultâneas TOLERAVEL"), std::string::npos);
  // The oldest idle ones made room: the first is closed, the last still open.
  EXPECT_EQ(ociosas.front()->LerAteFechar(std::chrono::seconds(5)), "");
  EXPECT_TRUE(ociosas.front()->Fechou());
}

TEST_F(PedidosHostisTest, RespostasDe20MBNaoFicamNaMemoria) {
  Iniciar();
  const std::string pedido = "GET /grande.cgi?bytes=19000000 HTTP/1.1\r\n\r\n";
  {
    ClienteHttp c(servidor_->PortaEscuta());  // once, so the first run's own growth is not counted
    ASSERT_TRUE(c.Enviar(pedido));
    ASSERT_GT(Contar(c), 19000000u);
  }
  long antes = RssKb();
  std::vector<std::thread> clientes;
  std::vector<std::size_t> tamanhos(8);
  for (std::size_t i = 0; i < tamanhos.size(); ++i) {
    clientes.emplace_back([&, i] {
      ClienteHttp c(servidor_->PortaEscuta());
      c.Enviar(pedido);
      tamanhos[i] = Contar(c);
    });
  }
  for (auto& t : clientes) t.join();
  for (std::size_t n : tamanhos) EXPECT_GT(n, 19000000u);
  ASSERT_TRUE(Aguardar([&] { return servidor_->Figuras().atuais == 0; }));
  long depois = RssKb();
  // The queues keep no more than their mark of free buffers.
  EXPECT_LE(BuffersAlocadosFila(), kMaxBuffersLivresFila);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Answers kept whole, or a pool that keeps what they took, would be 8 x 19 MB.
  // (A sanitizer's allocator and shadow memory do not give memory back.)
  EXPECT_LT(depois - antes, 30 * 1024) << antes << " kB -> " << depois << " kB";
#endif
  std::printf("RSS %ld kB -> %ld kB\n", antes, depois);
}

}  // namespace
}  // namespace teste_local
