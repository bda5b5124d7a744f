// The local web server on loopback: request lines, files and status files,
// gzip answers, refusals, tolerance, the connection limit and deadlines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "local/resposta_http.h"
#include "local/tests/ambiente_local.h"
#include "testing/executar_processo.h"
#include "testing/relogio_falso.h"

namespace teste_local {
namespace {

// Drives a running local server through loopback sockets and compares the raw bytes it answers,
// its history and log text, and its connection counters. One fixture starts the server in SetUp
// with an index page; the other leaves the start to the test, so that a context, a clock or a
// configuration can be put in place first. Tests either send a whole request with Pedir or hold a
// ClienteHttp open, then split the answer into header and body. The server admits connections on
// its own time, so a test that depends on their order or number waits on Figuras() before going
// on.
constexpr char kIndice[] = "<html>inicio</html>\r\n";
constexpr char kPrefixoA3[] = "<script>var eCNPJtipoA3 = 1;</script>\r\n";
constexpr char kPrefixoValidar[] = "<script>var SoValidar = 1;</script>\r\n";

// Configurar may be called while this server runs: the next request already sees the new
// configuration.
class ServidorLocalTest : public AmbienteLocal {
 protected:
  // The page is written before the start, so a test begins with a server whose web folder already
  // has its index.
  void SetUp() override {
    AmbienteLocal::SetUp();
    Web("index.html", kIndice);
    Iniciar();
  }
};

// Rebuilds the fragment of the 404 page that holds the reason, one space and the path as asked.
// The path goes in as it is, so this fits only paths with nothing to escape; the markup case below
// is compared by hand.
std::string PaginaErro(const std::string& texto, const std::string& detalhe) {
  return "<h0>ZUVLOCAL Web Server: <font color=\"red\">" + texto + " " + detalhe + "</font></h0>";
}

TEST_F(ServidorLocalTest, RaizServeIndiceComPrefixoDoModo) {
  // Only-validate wins over A3.
  Resposta r = SepararResposta(Pedir("GET / HTTP/1.1\r\n\r\n"));
  // An uncompressed answer has no Content-Length: the body ends where the server closes. The split
  // leaves the CRLF of the last header in cabecalho and drops the blank line.
  EXPECT_EQ(r.cabecalho, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n");
  EXPECT_EQ(r.corpo, std::string(kPrefixoValidar) + kIndice);
  Configurar([](ConfiguracaoTEF& c) {
    c.somente_validar = false;
    c.modo_certificado = ModoCertificado::A3;
  });
  // The query is cut before the file is looked up, so ?x=1 still finds index.html.
  EXPECT_EQ(SepararResposta(Pedir("GET /index.html?x=1 HTTP/1.1\r\n\r\n")).corpo,
            std::string(kPrefixoA3) + kIndice);
  // Only somente_validar is set here, yet the A3 prefix must be gone too. A Configurar call starts
  // from the fixture's own configuration, not from the previous call, so a test has to repeat
  // whatever settings it still needs.
  Configurar([](ConfiguracaoTEF& c) { c.somente_validar = false; });
  EXPECT_EQ(SepararResposta(Pedir("GET /index.html HTTP/1.1\r\n\r\n")).corpo, kIndice);
}

TEST_F(ServidorLocalTest, MetodosAceitosSemDistinguirCaixa) {
  // Two bytes above 0x7f and four letters make the 6 bytes; they must come back unchanged.
  Web("a.jpeg", std::string("\xff\xd8jpeg", 6));
  for (const char* metodo : {"get", "Post", "POST", "GET"}) {
    Resposta r = SepararResposta(Pedir(std::string(metodo) + " /a.jpeg HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(r.cabecalho, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: image/jpeg\r\n")
        << metodo;
    EXPECT_EQ(r.corpo, std::string("\xff\xd8jpeg", 6));
  }
  // An unknown method gets a bare text line, with no HTTP status line or headers before it.
  EXPECT_EQ(Pedir("PUT /x HTTP/1.1\r\n\r\n"), "ERRO_99 Conexão inválida!\n");
}

TEST_F(ServidorLocalTest, LinhaEmPedacosEConexaoSemFimDeLinha) {
  {
    ClienteHttp c(servidor_->PortaEscuta());
    ASSERT_TRUE(c.Enviar("GET /ind"));
    // The pause lets the first piece arrive alone, so the server has to keep "GET /ind" and join
    // the rest to it. Should both pieces arrive together, the expected answer is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(c.Enviar("ex.html HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(SepararResposta(c.LerAteFechar()).corpo, std::string(kPrefixoValidar) + kIndice);
  }
  {
    ClienteHttp c(servidor_->PortaEscuta());
    // 1000 bytes without a line end are still kept waiting for the rest. One more byte, as in the
    // last case, closes the connection with no answer and leaves just the log line.
    ASSERT_TRUE(c.Enviar(std::string(1000, 'A')));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(c.Enviar("\n"));
    EXPECT_EQ(c.LerAteFechar(), "ERRO_99 Conexão inválida!\n");  // a 1000-byte method
  }
  EXPECT_EQ(Pedir(std::string(1001, 'A')), "");
  EXPECT_NE(Log().find("E#C7110: Recebeu comando muito grande! 1001 bytes"), std::string::npos);
}

TEST_F(ServidorLocalTest, RecusasComPagina404EHistorico) {
  // The link leads out of the web folder. It gets the same answer as a file that does not exist,
  // not the content of its target.
  ASSERT_EQ(symlink("/etc/passwd", (pasta_web_ + "/senhas.txt").c_str()), 0);
  // The file exists and has an accepted extension, so its size is the one reason left to refuse
  // it.
  Web("grande.txt", std::string(990001, 'g'));
  struct Caso {
    const char* caminho;
    const char* texto;
  };
  // No logo.GIF is ever created: its answer names the extension and not a failed open, so the
  // extension is checked before the file is touched. The parent folder is refused with and without
  // the leading slash.
  const Caso casos[] = {
      {"/../x.html", "Não aceita diretório pai."},
      {"../x.html", "Não aceita diretório pai."},
      {"/logo.GIF", "Extensão de arquivo não suportado."},
      {"/nada.html", "Não conseguiu abrir"},
      {"/senhas.txt", "Não conseguiu abrir"},
      {"/grande.txt", "Tamanho muito grande."},
  };
  for (const Caso& c : casos) {
    std::string tudo = Pedir("GET " + std::string(c.caminho) + " HTTP/1.1\r\n\r\n");
    // rfind with position 0 tests the start of the text: the status line must be the very first
    // thing sent.
    EXPECT_EQ(tudo.rfind("HTTP/1.1 404 Not Found\r\nRequest Version: HTTP/1.1\r\n", 0), 0u) << c.caminho;
    EXPECT_NE(tudo.find("<h0><font color=\"blue\">[127.1.0.0]</font></h0>"), std::string::npos);
    EXPECT_NE(tudo.find(PaginaErro(c.texto, c.caminho)), std::string::npos) << tudo;
    EXPECT_NE(Historico().find("HTTP/1.1 404 Not Found - " + std::string(c.texto) + " " + c.caminho),
              std::string::npos);
  }
  // A path from outside is shown as text, not as markup.
  std::string tudo = Pedir("GET /<script>x</script>.gif HTTP/1.1\r\n\r\n");
  // The .gif ending brings the refusal page, which repeats the path, so a tag copied without
  // escaping would show up here.
  EXPECT_EQ(tudo.find("<script>"), std::string::npos);
  EXPECT_NE(tudo.find("/&lt;script&gt;x&lt;/script&gt;.gif"), std::string::npos);
}

TEST_F(ServidorLocalTest, ArquivoDeEstadoDaPastaDoHistoricoSenaoDaWeb) {
  Web("ZUVSEND-contadores.xml", "<web/>");
  // The file on disk has capitals and the request has none: the status file is found whatever the
  // case of the name asked for.
  EXPECT_EQ(SepararResposta(Pedir("GET /zuvsend-contadores.xml HTTP/1.1\r\n\r\n")).corpo, "<web/>");
  ASSERT_TRUE(EscreverArquivoTeste(pasta_historico_ + "/ZUVSEND-contadores.xml", "<hist/>"));
  for (const char* nome : {"/zuvsend-contadores.xml", "/ZUVSEND-CONTADORES.xml", "/ZUVSEND-contadores.xml"}) {
    EXPECT_EQ(SepararResposta(Pedir("GET " + std::string(nome) + " HTTP/1.1\r\n\r\n")).corpo, "<hist/>")
        << nome;
  }
  // With no history file configured there is no history folder to look in, so the web copy answers
  // again although the other one is still on disk.
  Configurar([](ConfiguracaoTEF& c) { c.arquivo_historico.clear(); });
  EXPECT_EQ(SepararResposta(Pedir("GET /ZUVSEND-contadores.xml HTTP/1.1\r\n\r\n")).corpo, "<web/>");
}

TEST_F(ServidorLocalTest, RespostaGzipDescompactaComOutraFerramenta) {
  std::string pagina;
  for (int i = 0; i < 3000; ++i) pagina += "linha " + std::to_string(i) + "\r\n";
  Web("lista.html", pagina);
  Web("index.html", kIndice);
  for (const char* nome : {"lista.html", "index.html"}) {
    std::string tudo = Pedir("GET /" + std::string(nome) +
                             " HTTP/1.1\r\nAccept-Encoding: deflate, gzip\r\n\r\n");
    Resposta r = SepararResposta(tudo);
    // The mode's script goes in front of index.html alone, and it must be inside the compressed
    // stream; lista.html comes back as written.
    std::string esperado = std::string(nome) == "index.html" ? kPrefixoValidar + std::string(kIndice) : pagina;
    // Content-Length counts the compressed bytes, so it is compared with the size of the body
    // received.
    EXPECT_EQ(r.cabecalho, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Encoding: gzip\r\n"
                           "Content-Length: " + std::to_string(r.corpo.size()) +
                               "\r\nContent-Type: text/html\r\n");
    std::string arquivo = raiz_->Caminho() + "/resposta.gz";
    ASSERT_TRUE(EscreverArquivoTeste(arquivo, r.corpo));
    PedidoProcesso p;
    p.programa = "/bin/gzip";
    p.argumentos = {"-dc", arquivo};
    ResultadoProcesso d = ExecutarProcesso(p);
    EXPECT_EQ(d.status, 0) << d.erros;
    EXPECT_EQ(d.saida, esperado);
  }
  // Images are never compressed.
  Web("a.png", "PNG");
  EXPECT_EQ(SepararResposta(Pedir("GET /a.png HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n")).corpo, "PNG");
}

TEST_F(ServidorLocalTest, HistoricoRegistraPedidosMenosOsDasPaginas) {
  Web("estilos.css", "b{}");
  Web("relatorio.html", "r");
  Pedir("GET /estilos.css HTTP/1.1\r\n\r\n");
  Pedir("GET /index.html HTTP/1.1\r\n\r\n");
  Pedir("GET /relatorio.html?mes=1 HTTP/1.1\r\n\r\n");
  std::string h = Historico();
  // The CRLF right after the path shows that ?mes=1 is left out of the history line.
  EXPECT_NE(h.find("Recebendo: /relatorio.html\r\n"), std::string::npos) << h;
  EXPECT_EQ(h.find("Recebendo: /estilos.css"), std::string::npos);
  EXPECT_EQ(h.find("Recebendo: /index.html"), std::string::npos);
}

TEST_F(ServidorLocalTest, CurlRecebeArquivoCompactado) {
  std::string pagina(50000, 'z');
  Web("z.html", pagina);
  PedidoProcesso p;
  p.programa = "/usr/bin/curl";
  // --compressed makes curl ask for a packed answer and unpack it; --noproxy keeps a proxy set in
  // the environment out of the way.
  p.argumentos = {"-sS", "--compressed", "--noproxy", "*",
                  "http://127.0.0.1:" + std::to_string(servidor_->PortaEscuta()) + "/z.html"};
  ResultadoProcesso r = ExecutarProcesso(p);
  ASSERT_EQ(r.erro_partida, 0);
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_EQ(r.saida, pagina);
}

TEST_F(ServidorLocalTest, ConexaoFechadaPeloClienteLiberaOSlot) {
  {
    ClienteHttp c(servidor_->PortaEscuta());
    // admitidas is a running total and atuais the number open now. Waiting for the admission first
    // keeps the later zero from being the zero of a connection not yet accepted.
    ASSERT_TRUE(Aguardar([&] { return servidor_->Figuras().admitidas == 1; }));
    EXPECT_EQ(servidor_->Figuras().atuais, 1);
  }
  EXPECT_TRUE(Aguardar([&] { return servidor_->Figuras().atuais == 0; }));
}

TEST_F(ServidorLocalTest, ToleranciaEscreveHistoricoEAlemDoDobroFechaAOciosaMaisVelha) {
  std::vector<std::unique_ptr<ClienteHttp>> clientes;
  for (int i = 1; i <= 101; ++i) {
    clientes.push_back(std::make_unique<ClienteHttp>(servidor_->PortaEscuta()));
    ASSERT_TRUE(clientes.back()->Conectado());
    // Waiting for each admission makes the order of the vector the order of arrival. Without it,
    // clientes.front() might not be the oldest.
    ASSERT_TRUE(Aguardar([&] { return servidor_->Figuras().admitidas == i; })) << i;
  }
  // Past 100 the oldest idle one makes room: idle connections never lock a new one out.
  EXPECT_EQ(clientes.front()->LerAteFechar(), "");
  EXPECT_TRUE(clientes.front()->Fechou());
  EXPECT_EQ(servidor_->Figuras().atuais, 100);
  std::string h = Historico();
  // The 50th connection is still within the limit and writes nothing; the 51st is the first to be
  // recorded.
  EXPECT_EQ(h.find("TENTOU ULTRAPASSAR 50/50"), std::string::npos);
  EXPECT_NE(h.find("TENTOU ULTRAPASSAR 51/50 conexões simultâneas\r\n"), std::string::npos);
  EXPECT_NE(h.find("TENTOU ULTRAPASSAR 100/50 conexões simultâneas\r\n"), std::string::npos);
  EXPECT_NE(h.find("TENTOU ULTRAPASSAR 101/100 conexões simultâneas TOLERAVEL\r\n"), std::string::npos);
  // The 101st was counted before the oldest was closed, so the maximum is 101 while 100 stay open.
  EXPECT_EQ(servidor_->Figuras().maximo, 101);
  // The 51st, the 100th and the 101st are served.
  for (int i : {50, 99, 100}) {
    ASSERT_TRUE(clientes[static_cast<std::size_t>(i)]->Enviar("GET /index.html HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(SepararResposta(clientes[static_cast<std::size_t>(i)]->LerAteFechar()).corpo,
              std::string(kPrefixoValidar) + kIndice);
  }
}

// Adds no SetUp, so no server runs until the test starts one.
class ServidorPequenoTest : public AmbienteLocal {};

TEST_F(ServidorPequenoTest, TabelaCheiaFechaANovaConexao) {
  ContextoServidorLocal c = Contexto();
  c.tamanho_tabela = 3;
  Web("index.html", kIndice);
  Iniciar(std::move(c));
  std::vector<std::unique_ptr<ClienteHttp>> clientes;
  for (int i = 1; i <= 3; ++i) {
    clientes.push_back(std::make_unique<ClienteHttp>(servidor_->PortaEscuta()));
    ASSERT_TRUE(Aguardar([&] { return servidor_->Figuras().admitidas == i; }));
  }
  // With the table full the newcomer is closed, unlike above, where the oldest idle connection
  // gives way.
  ClienteHttp quarto(servidor_->PortaEscuta());
  EXPECT_EQ(quarto.LerAteFechar(), "");
  EXPECT_TRUE(quarto.Fechou());
  EXPECT_NE(Log().find("E#I7117: Atingiu limite máximo de 3 conexões do sistema!"), std::string::npos);
  // A freed slot takes the next connection.
  ASSERT_TRUE(clientes[0]->Enviar("GET / HTTP/1.1\r\n\r\n"));
  clientes[0]->LerAteFechar();
  // The slot is free once its thread has ended, which can be a little after the client sees the
  // close. A request sent before that could still find the table full.
  ASSERT_TRUE(Aguardar([&] { return !servidor_->Conexao(0).thread_ativa.load(); }));
  EXPECT_EQ(SepararResposta(Pedir("GET / HTTP/1.1\r\n\r\n")).corpo, std::string(kPrefixoValidar) + kIndice);
}

TEST_F(ServidorPequenoTest, SemLinhaDoPedidoPor10SegundosFecha) {
  RelogioFalso relogio;
  Iniciar();
  ClienteHttp c(servidor_->PortaEscuta());
  ASSERT_TRUE(Aguardar([&] { return servidor_->Figuras().admitidas == 1; }));
  // The first connection reaches 9 s, under the 10 s limit. The next 2 s take it to 11 s and it is
  // closed, while the second is then just 2 s old.
  relogio.Avancar(9000);
  ClienteHttp outro(servidor_->PortaEscuta());  // still open after 9 s: a second one is admitted
  ASSERT_TRUE(Aguardar([&] { return servidor_->Figuras().admitidas == 2; }));
  EXPECT_EQ(servidor_->Figuras().atuais, 2);
  relogio.Avancar(2000);
  EXPECT_EQ(c.LerAteFechar(), "");
  EXPECT_TRUE(c.Fechou());
  EXPECT_NE(Log().find("E#C7101: Fim de tempo máximo esperando recepção"), std::string::npos);
  // The fake clock is a local of this test and is destroyed before the fixture, so the server has
  // to stop while the clock still exists.
  servidor_->EncerrarSocket();
}

TEST_F(ServidorPequenoTest, SomenteLoopbackEPortaDoArquivoDeServicos) {
  Iniciar();
  // The listener is bound to 127.0.0.1 alone: the port given by the services
  // lookup (0 here) answers there and not on 127.0.0.2, which a bind to every
  // address would also take.
  int porta = servidor_->PortaEscuta();
  auto conecta = [&](const char* ip) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in e{};
    e.sin_family = AF_INET;
    e.sin_port = htons(static_cast<std::uint16_t>(porta));
    inet_pton(AF_INET, ip, &e.sin_addr);
    int r = connect(s, reinterpret_cast<sockaddr*>(&e), sizeof e);
    close(s);
    return r == 0;
  };
  EXPECT_TRUE(conecta("127.0.0.1"));
  EXPECT_FALSE(conecta("127.0.0.2"));
  // Without a services entry the port is 8039.
  ResolvedorFalso sem_entrada;
  // The lookup finds no entry and hands back the default given by the caller.
  EXPECT_EQ(ResolvedorAtual().PortaDoServico(kServicoPortaLocal, "tcp", kPortaLocalPadrao), 8039);
}

TEST_F(ServidorPequenoTest, SemSenhaDaBaseNaoEscutaEPedeParada) {
  Configurar([](ConfiguracaoTEF& c) { c.somente_validar = false; });
  int parou = 0;
  ContextoServidorLocal c = Contexto();
  // The callback writes to parou by reference, so parou is declared before the server and outlives
  // it.
  c.encerra = [&](int codigo) { parou = codigo; };
  ServidorLocal servidor(std::move(c));
  EXPECT_EQ(servidor.IniciarSocket(), -1);
  EXPECT_EQ(parou, 1);
  EXPECT_EQ(servidor.PortaEscuta(), 0);
  EXPECT_NE(Log().find("E#C7135: Não foi definida a senha da base de certificados digitais!"),
            std::string::npos);
}

TEST_F(ServidorPequenoTest, EncerrarFechaConexoesAbertas) {
  Iniciar();
  ClienteHttp a(servidor_->PortaEscuta());
  ClienteHttp b(servidor_->PortaEscuta());
  ASSERT_TRUE(Aguardar([&] { return servidor_->Figuras().admitidas == 2; }));
  // Read while the server still listens, since the last check needs the port after the shutdown.
  int porta = servidor_->PortaEscuta();
  servidor_->EncerrarSocket();
  EXPECT_EQ(a.LerAteFechar(), "");
  EXPECT_TRUE(a.Fechou());
  EXPECT_TRUE(b.LerAteFechar().empty() && b.Fechou());
  // Read without waiting: when EncerrarSocket returns, the connections are already counted out.
  EXPECT_EQ(servidor_->Figuras().atuais, 0);
  ClienteHttp depois(porta);  // the listener is closed too
  EXPECT_FALSE(depois.Conectado());
}

}  // namespace
}  // namespace teste_local
