// The pieces of the local web server that need no server: the type table,
// gzip framing (checked with the gzip tool), HTML escaping, the opening of
// request-named files beneath a folder, and the CGI environment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "local/abrir_servido.h"
#include "local/executar_perl.h"
#include "local/resposta_http.h"
#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"

namespace {

// The ending is compared without its dot, so "/xgif" counts as a gif, and with its case, so ".GIF"
// finds no row. "if" is shorter than the endings it resembles and must simply not match.
TEST(TiposMIME, UltimosCaracteresDoCaminhoEscolhemALinha) {
  struct Caso {
    const char* caminho;
    const char* tipo;  // nullptr: no row
  };
  const Caso casos[] = {
      {"/a.jpeg", "image/jpeg"},  {"/logo.gif", "image/gif"},     {"/xgif", "image/gif"},
      {"/logo.GIF", nullptr},     {"/notas.txt", "text/html"},    {"/index.html", "text/html"},
      {"/x.htm", "text/html"},    {"/pesquisas.cgi", kTipoCGI},   {"/a.js", "application/javascript"},
      {"/lib.pm", "application/x-perl"}, {"if", nullptr},         {"/", nullptr},
      {"/dados.bin", nullptr},
  };
  for (const Caso& c : casos) {
    const TipoMIME* t = AcharTipoMIME(c.caminho);
    if (c.tipo == nullptr) {
      EXPECT_EQ(t, nullptr) << c.caminho;
    } else {
      ASSERT_NE(t, nullptr) << c.caminho;
      EXPECT_STREQ(t->tipo, c.tipo) << c.caminho;
    }
  }
}

// An independent tool checks the framing: gzip -dc verifies the checksum and length in the
// trailer, so a wrong one shows up in the status. The bodies cover empty input, a single byte, and
// a long run ending in bytes that are not text.
TEST(Gzip, OutraFerramentaDescompactaOCorpo) {
  PastaTemporaria pasta("gzip");
  const std::string corpos[] = {"", "x", std::string(200000, 'a') + "fim\r\n\x01\xff"};
  for (const std::string& corpo : corpos) {
    std::string gzip;
    ASSERT_EQ(CompactarGzip(corpo, gzip), 0);
    // A gzip member has a 10-byte header and an 8-byte trailer, so even an empty body gives at
    // least 18 bytes.
    ASSERT_GE(gzip.size(), 18u);
    // The explicit length is needed because the header holds NULs, at which a plain literal would
    // be cut.
    EXPECT_EQ(gzip.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\0", 10));
    std::string arquivo = pasta.Caminho() + "/corpo.gz";
    ASSERT_TRUE(EscreverArquivoTeste(arquivo, gzip));
    PedidoProcesso pedido;
    pedido.programa = "/bin/gzip";
    pedido.argumentos = {"-dc", arquivo};
    ResultadoProcesso r = ExecutarProcesso(pedido);
    ASSERT_EQ(r.erro_partida, 0);
    EXPECT_EQ(r.status, 0) << r.erros;
    EXPECT_EQ(r.saida, corpo);
  }
}

TEST(Gzip, InteiroGravadoDoByteMenosSignificativo) {
  unsigned char b[4];
  // The bytes must come out as 78 56 34 12 whatever the machine's own order, as the gzip trailer
  // requires.
  GravarInteiro32(b, 0x12345678u);
  EXPECT_EQ(b[0], 0x78);
  EXPECT_EQ(b[3], 0x12);
}

TEST(PaginaErro, TextoDeForaNaoViraMarcacao) {
  // The '&' of an entity just written must not be escaped again: '<' gives "&lt;" and not
  // "&amp;lt;".
  EXPECT_EQ(EscaparHtml("/<script>a&b\"'.gif"), "/&lt;script&gt;a&amp;b&quot;&#39;.gif");
}

// Builds a web folder with ways out of it: a secret beside it, a link to that file, a link to the
// parent folder, and a FIFO. A plain blocking open of the FIFO for reading would hang with no
// writer.
class AbrirServidoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& r = raiz_.Caminho();
    mkdir((r + "/web").c_str(), 0755);
    mkdir((r + "/web/sub").c_str(), 0755);
    EscreverArquivoTeste(r + "/segredo.txt", "segredo");
    EscreverArquivoTeste(r + "/web/a.html", "A");
    EscreverArquivoTeste(r + "/web/sub/B.html", "B");
    symlink((r + "/segredo.txt").c_str(), (r + "/web/link.txt").c_str());
    symlink(r.c_str(), (r + "/web/fora").c_str());
    mkfifo((r + "/web/fila.txt").c_str(), 0644);
    pasta_ = AbrirPastaServida(r + "/web");
  }
  void TearDown() override { close(pasta_); }

  // A refusal gives a marker that no test file contains, so it cannot be confused with an empty
  // file or a failed read, which give "".
  std::string Abrir(const std::string& caminho) {
    int fd = AbrirAbaixoDe(pasta_, caminho, true);
    if (fd < 0) return "<recusado>";
    char b[64];
    ssize_t n = read(fd, b, sizeof b);
    close(fd);
    return std::string(b, static_cast<std::size_t>(n > 0 ? n : 0));
  }

  PastaTemporaria raiz_{"abrir"};
  int pasta_ = -1;
};

TEST_F(AbrirServidoTest, NomeDePedidoNaoSaiDaPasta) {
  struct Caso {
    const char* caminho;
    const char* conteudo;
  };
  // Backslashes separate like slashes, and doubled slashes and "." are skipped. Climbing out,
  // following either link, and opening a folder or the FIFO are all refused.
  const Caso casos[] = {
      {"/a.html", "A"},
      {"a.html", "A"},
      {"//sub/./B.html", "B"},
      {"/sub\\B.html", "B"},
      {"/SUB/b.HTML", "B"},  // names compared ignoring case, as on the original
      {"/../segredo.txt", "<recusado>"},
      {"/sub/../../segredo.txt", "<recusado>"},
      {"/link.txt", "<recusado>"},
      {"/fora/segredo.txt", "<recusado>"},
      {"/fila.txt", "<recusado>"},
      {"/sub", "<recusado>"},
      {"/", "<recusado>"},
      {"/nada.html", "<recusado>"},
  };
  for (const Caso& c : casos) EXPECT_EQ(Abrir(c.caminho), c.conteudo) << c.caminho;
}

TEST(Cancelamento, PedidoNomeiaUmOuTodos) {
  PedidoCancelamento um = AnalisarCancelamento("GET /pesquisas.cgi?kill=1234 HTTP/1.1\r\n");
  EXPECT_TRUE(um.um);
  EXPECT_FALSE(um.todos);
  EXPECT_EQ(um.pid, 1234);
  PedidoCancelamento todos = AnalisarCancelamento("GET /pesquisas.cgi?killall HTTP/1.1\r\n");
  EXPECT_TRUE(todos.todos);
  EXPECT_FALSE(todos.um);
  // Here "kill=3" is part of the value of q. A cancel must stand right after the '?', so an
  // ordinary search for that text stops nothing.
  PedidoCancelamento nenhum = AnalisarCancelamento("GET /pesquisas.cgi?q=kill=3 HTTP/1.1\r\n");
  EXPECT_FALSE(nenhum.um);
  EXPECT_FALSE(nenhum.todos);
  EXPECT_FALSE(AnalisarCancelamento("POST /pesquisas.cgi?kill=12").um);
}

TEST(AmbienteCgi, VariaveisNaOrdemEValoresComoDados) {
  ValoresAmbienteCgi v;
  v.connection = "127.0.0.1 5000 127.0.0.1 8039";
  // The length 24 is 14 bytes of request, one NUL and 9 bytes of "PATH=/mal"; without it the
  // literal would end at the NUL and test nothing.
  v.stream = std::string("GET /x.cgi?a=1\0PATH=/mal", 24);
  v.processos = "";
  auto e = MontarAmbienteCgi(v);
  ASSERT_EQ(e.size(), 10u);
  const char* nomes[] = {"CONNECTION=", "PATH=", "SystemRoot=", "SERVICO=", "PWD=",
                         "TEMP=",       "SBC=",  "STREAM=",     "ACESSOS=", "PROCESSOS="};
  // The order is part of the contract, and rfind with position 0 matches only at the start of each
  // entry.
  for (std::size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i].rfind(nomes[i], 0), 0u) << e[i];
  EXPECT_EQ(e[0], "CONNECTION=127.0.0.1 5000 127.0.0.1 8039");
  EXPECT_EQ(e[7], "STREAM=GET /x.cgi?a=1");  // a NUL ends the value; it adds no variable
  EXPECT_EQ(e[9], "PROCESSOS=");
  // Each entry counts its ending NUL, and one more closes the block: 4 for "A=1", 3 for "B=", then
  // 1.
  EXPECT_EQ(TamanhoBlocoAmbiente({"A=1", "B="}), 4u + 3u + 1u);
}

TEST(AmbienteCgi, AcessosComUFDaAutoridadeQueNomeou) {
  auto t = std::make_unique<TabelasParametros>();
  t->NumUFs = 2;
  t->DadoUF[0].Sigla = "SP";
  t->DadoUF[1].Sigla = "RJ";
  t->NumVORNs = 2;
  // The indices are crossed on purpose: access 0 goes through VORN 0 to UF 1, "RJ", so using the
  // access or VORN number directly as the UF would give "SP".
  t->VORN[0].IndiceUF = 1;
  t->VORN[1].IndiceUF = 0;
  t->NumAcessosTotal = 3;
  t->Acesso[0] = {"rj.exemplo:4000", "", 0, 0, 0, 0};
  t->Acesso[1] = {"sp.exemplo:4001", "", 0, 0, 0, 1};
  // An access with index -1 names no authority. It stays in the list with an empty UF, as
  // ",orfao:1;", and the -1 must not be used to index the table.
  t->Acesso[2] = {"orfao:1", "", 0, 0, 0, -1};
  EXPECT_EQ(TextoAcessos(*t), "RJ,rj.exemplo:4000;SP,sp.exemplo:4001;,orfao:1;");
}

}  // namespace
