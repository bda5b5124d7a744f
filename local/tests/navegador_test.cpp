// The local web service as its users meet it: a real browser (headless
// Chromium) loads a page of the web folder, takes its picture and runs the
// page's CGI form; a page of another origin tries to read a status file and
// to post to the CGI, and both are refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "local/tests/ambiente_local.h"
#include "testing/executar_processo.h"

namespace teste_local {
namespace {

// Answers with the form's value, as the service's scripts answer a search.
constexpr char kScript[] = R"PL(
$| = 1;
my ($mes) = $ENV{STREAM} =~ /[?&]mes=(\d+)/;
print "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nresultado do mes $mes";
)PL";

// The service's own page: submits its form through the CGI and writes the
// answer into the page.
constexpr char kPagina[] = R"HTML(<html><head><title>ZUV local</title></head>
<body style="background: lightblue"><h1>Pesquisa</h1>
<form id="f" action="/pesquisas.cgi"><input name="mes" value="7"></form>
<div id="resposta">esperando</div>
<script>
const f = document.getElementById('f');
fetch(f.action + '?' + new URLSearchParams(new FormData(f)))
  .then(r => r.text())
  .then(t => { document.getElementById('resposta').textContent = 'CGI: ' + t; })
  .catch(e => { document.getElementById('resposta').textContent = 'falhou: ' + e; });
</script></body></html>)HTML";

// A page of another origin that reaches for the service.
std::string PaginaEstranha(int porta) {
  std::string alvo = "http://127.0.0.1:" + std::to_string(porta);
  return "<html><body><div id=\"r\">esperando</div><script>\n"
         "const tentar = (nome, p) => p.then(r => r.text().then(t => nome + ':lido ' + t))"
         ".catch(e => nome + ':recusado');\n"
         "Promise.all([\n"
         "  tentar('estado', fetch('" + alvo + "/ZUVSEND-contadores.xml')),\n"
         "  tentar('cgi', fetch('" + alvo + "/pesquisas.cgi?killall', {method: 'POST', body: 'mes=1'})),\n"
         "]).then(v => { document.getElementById('r').textContent = v.join(' '); });\n"
         "</script></body></html>";
}

// A tiny web server of its own on another loopback port: every request gets the page.
class OutraOrigem {
 public:
  explicit OutraOrigem(std::string pagina) : pagina_(std::move(pagina)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in e{};
    e.sin_family = AF_INET;
    e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&e), sizeof e);
    listen(fd_, 16);
    socklen_t t = sizeof e;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&e), &t);
    porta_ = ntohs(e.sin_port);
    thread_ = std::thread([this] { Servir(); });
  }
  ~OutraOrigem() {
    parar_ = true;
    thread_.join();
    close(fd_);
  }
  int Porta() const { return porta_; }

 private:
  void Servir() {
    while (!parar_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char pedido[4096];
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 5000) > 0) (void)recv(c, pedido, sizeof pedido, 0);
      std::string resposta = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + pagina_;
      (void)send(c, resposta.data(), resposta.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  std::string pagina_;
  int fd_ = -1;
  int porta_ = 0;
  std::atomic<bool> parar_{false};
  std::thread thread_;
};

class NavegadorTest : public AmbienteLocal {
 protected:
  void SetUp() override {
    AmbienteLocal::SetUp();
    ASSERT_EQ(symlink("/usr/bin/perl", (pasta_programa_ + "perl").c_str()), 0);
    Web("httpd.pl", kScript);
    Web("index.html", kPagina);
    ASSERT_TRUE(EscreverArquivoTeste(pasta_historico_ + "/ZUVSEND-contadores.xml", "<contadores>segredo</contadores>"));
    Iniciar();
  }

  // One headless run: the page's DOM after its scripts ran; with foto, its picture too.
  ResultadoProcesso Navegar(const std::string& url, const std::string& foto = "") {
    PedidoProcesso p;
    p.programa = "/usr/bin/chromium";
    p.argumentos = {"--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--no-proxy-server", "--no-first-run",
                    "--user-data-dir=" + raiz_->Caminho() + "/perfil", "--virtual-time-budget=10000",
                    "--window-size=800,600"};
    if (!foto.empty()) p.argumentos.push_back("--screenshot=" + foto);
    p.argumentos.push_back("--dump-dom");
    p.argumentos.push_back(url);
    p.outras_variaveis = {{"HOME", raiz_->Caminho()}};
    return ExecutarProcesso(p);
  }
};

TEST_F(NavegadorTest, PaginaPropriaMostraAFotoERodaOFormularioCGI) {
  std::string foto = raiz_->Caminho() + "/pagina.png";
  ResultadoProcesso r = Navegar("http://127.0.0.1:" + std::to_string(servidor_->PortaEscuta()) + "/", foto);
  ASSERT_EQ(r.erro_partida, 0);
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_NE(r.saida.find("<div id=\"resposta\">CGI: resultado do mes 7</div>"), std::string::npos) << r.saida;
  std::string png = LerArquivoTeste(foto);
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  std::string h = Historico();
  EXPECT_NE(h.find("Executando: "), std::string::npos) << h;
  EXPECT_NE(h.find("GET /pesquisas.cgi?mes=7"), std::string::npos) << h;
}

TEST_F(NavegadorTest, PaginaDeOutraOrigemNaoLeEstadoNemRodaOCGI) {
  OutraOrigem estranha(PaginaEstranha(servidor_->PortaEscuta()));
  ResultadoProcesso r = Navegar("http://127.0.0.1:" + std::to_string(estranha.Porta()) + "/");
  ASSERT_EQ(r.erro_partida, 0);
  EXPECT_EQ(r.status, 0) << r.erros;
  // The page itself learns nothing.
  EXPECT_NE(r.saida.find("<div id=\"r\">estado:recusado cgi:recusado</div>"), std::string::npos) << r.saida;
  EXPECT_EQ(r.saida.find("segredo"), std::string::npos);
  // The service refused both, and ran nothing.
  std::string h = Historico();
  std::string origem = "Origem não aceita: http://127.0.0.1:" + std::to_string(estranha.Porta());
  std::size_t primeira = h.find(origem);
  ASSERT_NE(primeira, std::string::npos) << h;
  EXPECT_NE(h.find(origem, primeira + 1), std::string::npos) << h;
  EXPECT_EQ(h.find("Executando:"), std::string::npos) << h;
}

}  // namespace
}  // namespace teste_local
