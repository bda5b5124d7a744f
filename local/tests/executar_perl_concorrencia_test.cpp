// The CGI runner with the real Perl interpreter and scripts of the tests' own:
// the environment contract, output relaying and its cap, cancels across
// connections, and the stop of running scripts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "local/executar_perl.h"
#include "local/tests/ambiente_local.h"
#include "testing/executar_processo.h"

namespace teste_local {
namespace {

// Prints the headers, then every variable of its environment as name=[value], sorted,
// the folder it runs in and what its standard input holds.
constexpr char kScriptAmbiente[] = R"PL(
use Cwd;
$| = 1;
print "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
foreach my $k (sort keys %ENV) { print "$k=[$ENV{$k}]\n"; }
print "cwd=[" . getcwd() . "]\n";
my $entrada = join('', <STDIN>);
print "stdin=[$entrada]\n";
print STDERR "erro-padrao\n";
)PL";

// A search that runs until it is cancelled; a cancel request lists PROCESSOS.
constexpr char kScriptDemorado[] = R"PL(
$| = 1;
if ($ENV{STREAM} =~ /kill/) { print "PROCESSOS=[$ENV{PROCESSOS}]\n"; exit 0; }
print "inicio\n";
open(my $f, '>', "$ENV{PWD}/../iniciado-$$"); close($f);
sleep 60;
print "fim\n";
)PL";

// SetUp leaves the server stopped, because each test must first put its script in place, and
// sometimes change the context, before it calls Iniciar(). The tests then talk to it over real
// loopback connections.
class ExecutarPerlTest : public AmbienteLocal {
 protected:
  void SetUp() override {
    AmbienteLocal::SetUp();
    // The interpreter beside the program, as the installation has it.
    ASSERT_EQ(symlink("/usr/bin/perl", (pasta_programa_ + "perl").c_str()), 0);
  }
  // All the .cgi requests of these tests end up in httpd.pl, whatever name they ask for, so
  // replacing this one file sets what every run does.
  void Script(const char* texto) { Web("httpd.pl", texto); }
  // Waits until the demorado script has written its first line.
  bool Iniciado(pid_t pid) {
    // The script runs in <root>/bin and creates ../iniciado-<pid>, which lands in the root folder.
    // It does so after its unbuffered first print, so once the file exists "inicio" is already in
    // the pipe. The pid in the name keeps parallel scripts apart.
    return Aguardar([&] { return ExisteCaminho(raiz_->Caminho() + "/iniciado-" + std::to_string(pid)); });
  }

  // The pid of a running script in the first 64 slots other than those known.
  pid_t FilhoNovo(const std::vector<pid_t>& conhecidos) {
    // Stays 0 when the wait ends without a match, so callers must check for a pid above 0 before
    // using it with kill().
    pid_t achado = 0;
    Aguardar([&] {
      for (std::size_t i = 0; i < kMaxFilhosListados && i < servidor_->TamanhoTabela(); ++i) {
        ConexaoCliente& c = servidor_->Conexao(i);
        // The server's threads change the slot's child while this loop reads it, so the pid is
        // read only under the slot's own lock.
        std::lock_guard<std::mutex> t(c.trava_filho);
        // Slots without a running script are skipped by pid > 0. With two searches running,
        // passing {pa} makes the result the second one's pid.
        if (c.filho.pid > 0 && std::find(conhecidos.begin(), conhecidos.end(), c.filho.pid) == conhecidos.end()) {
          achado = c.filho.pid;
          return true;
        }
      }
      return false;
    });
    return achado;
  }
};

TEST_F(ExecutarPerlTest, ScriptRecebeSoOAmbienteDoContratoERespondeSemMudanca) {
  Script(kScriptAmbiente);
  ContextoServidorLocal contexto = Contexto();
  // ACESSOS is derived through these indices: access 0 points to VORN 0, which points to UF 0,
  // "SP", giving "SP,zuv.sp.exemplo:4000;".
  contexto.ObterTabelas = [] {
    auto t = std::make_shared<TabelasParametros>();
    t->NumUFs = 1;
    t->DadoUF[0].Sigla = "SP";
    t->NumVORNs = 1;
    t->VORN[0].IndiceUF = 0;
    t->NumAcessosTotal = 1;
    t->Acesso[0].EndTransmissao = "zuv.sp.exemplo:4000";
    t->Acesso[0].IndiceVorn = 0;
    return std::shared_ptr<const TabelasParametros>(t);
  };
  Iniciar(std::move(contexto));
  std::string marca = raiz_->Caminho() + "/marca";
  // Both shell substitutions would create the marker file if any shell expanded the line; ${IFS}
  // stands in for a space, which would end the URL. The quotes, %PATH% and $HOME must also come
  // back untouched in STREAM.
  std::string pedido = "GET /pesquisas.cgi?q=$(touch${IFS}" + marca + ");`touch " + marca +
                       "`|rm&'a'\"b\" HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(servidor_->PortaEscuta()) +
                       "\r\nAccept-Encoding: gzip\r\nX: %PATH% $HOME\r\n\r\n";
  ClienteHttp cliente(servidor_->PortaEscuta());
  ASSERT_TRUE(cliente.Enviar(pedido));
  std::string tudo = cliente.LerAteFechar();
  // The whole text is compared, so one extra inherited variable, such as HOME, fails the test.
  // Perl sorts by byte value, which puts STREAM before SystemRoot. The answer is plain although
  // the request accepts gzip, and standard error arrives in the same stream as the output.
  std::string esperado =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"
      "ACESSOS=[SP,zuv.sp.exemplo:4000;]\n"
      "CONNECTION=[127.0.0.1 " + std::to_string(cliente.PortaLocal()) + " 127.0.0.1 " +
      std::to_string(servidor_->PortaEscuta()) + "]\n"
      "PATH=[" + std::string(getenv("PATH") ? getenv("PATH") : "") + "]\n"
      "PROCESSOS=[]\n"
      "PWD=[" + raiz_->Caminho() + "/bin]\n"
      "SBC=[]\n"
      "SERVICO=[Kelta TEF Local]\n"
      "STREAM=[" + pedido + "]\n"
      "SystemRoot=[]\n"
      "TEMP=[" + raiz_->Caminho() + "/tmp]\n"
      "cwd=[" + raiz_->Caminho() + "/bin]\n"
      "stdin=[]\n"
      "erro-padrao\n";
  EXPECT_EQ(tudo, esperado);
  EXPECT_FALSE(ExisteCaminho(marca));  // the request is data: no shell ever saw it
  std::string h = Historico();
  EXPECT_NE(h.find("Executando: " + pasta_programa_ + "perl " + pasta_programa_ +
                   "../html_lc/httpd.pl GET /pesquisas.cgi?q=$(touch${IFS}"),
            std::string::npos)
      << h;
  // This history line carries the path alone, with the query cut off, while the "Executando" line
  // above keeps it.
  EXPECT_NE(h.find("Recebendo: /pesquisas.cgi\r\n"), std::string::npos);
}

TEST_F(ExecutarPerlTest, CurlRecebeOQueOScriptEscreveu) {
  Script("print \"HTTP/1.1 200 OK\\r\\nContent-Type: text/html\\r\\n\\r\\n<p>$ENV{SERVICO}</p>\";\n");
  Iniciar();
  PedidoProcesso p;
  p.programa = "/usr/bin/curl";
  // --compressed makes curl offer gzip, -i puts the headers into the captured output, and
  // --noproxy keeps a proxy set in the environment from taking the loopback request.
  p.argumentos = {"-sS", "--compressed", "--noproxy", "*", "-i",
                  "http://127.0.0.1:" + std::to_string(servidor_->PortaEscuta()) + "/a/b.cgi?x=1"};
  ResultadoProcesso r = ExecutarProcesso(p);
  ASSERT_EQ(r.erro_partida, 0);
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_EQ(r.saida, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>Kelta TEF Local</p>");
}

TEST_F(ExecutarPerlTest, SaidaAlemDo20MBETruncadaEOScriptEncerrado) {
  // Writes 25,000,000 bytes, then would write forever.
  Script("$| = 1; print 'x' x 25000000; while (1) { print 'y' x 100000; }\n");
  Iniciar();
  std::string tudo = Pedir("GET /grande.cgi HTTP/1.1\r\n\r\n");
  std::string aviso = kAvisoSaidaTruncada;
  ASSERT_GT(tudo.size(), aviso.size());
  EXPECT_EQ(tudo.substr(tudo.size() - aviso.size()), aviso);
  std::size_t xis = tudo.size() - aviso.size();
  // The first byte that is not an 'x' must be where the notice starts, so nothing is lost, mixed
  // in or relayed after the cap.
  EXPECT_EQ(tudo.find_first_not_of('x'), xis);
  EXPECT_GT(xis, kMaxSaidaCgi);
  // The cap is passed by at most one read: the piece that crosses kMaxSaidaCgi is still relayed
  // whole, then the notice follows.
  EXPECT_LE(xis, kMaxSaidaCgi + kTamPedacoCgi);
}

TEST_F(ExecutarPerlTest, CancelamentoDeUmProcessoPorOutraConexao) {
  Script(kScriptDemorado);
  Iniciar();
  ClienteHttp pesquisa(servidor_->PortaEscuta());
  ASSERT_TRUE(pesquisa.Enviar("GET /pesquisas.cgi?mes=1 HTTP/1.1\r\n\r\n"));
  pid_t pid = FilhoNovo({});
  ASSERT_GT(pid, 0);
  // Without this wait the cancel could arrive before the script prints, and the check for a
  // leading "inicio" below would depend on timing.
  ASSERT_TRUE(Iniciado(pid));
  ClienteHttp cancela(servidor_->PortaEscuta());
  ASSERT_TRUE(cancela.Enviar("GET /pesquisas.cgi?kill=" + std::to_string(pid) + " HTTP/1.1\r\n\r\n"));
  std::string lista = cancela.LerAteFechar();
  // The cancel request's script still sees the search it cancels in the list. The entry starts
  // with the pid and ends with the search client's port, and it closes the list, so the cancelling
  // run does not follow it.
  EXPECT_EQ(lista.rfind("PROCESSOS=[" + std::to_string(pid) + ",", 0), 0u) << lista;
  EXPECT_NE(lista.find(",127.0.0.1," + std::to_string(pesquisa.PortaLocal()) + ";]\n"), std::string::npos);
  std::string cancelada = pesquisa.LerAteFechar();
  // What the script had already written goes out first, and the 404 head is appended after it,
  // since relayed bytes cannot be taken back.
  EXPECT_EQ(cancelada.rfind("inicio\nHTTP/1.1 404 Not Found\r\n", 0), 0u) << cancelada;
  EXPECT_NE(cancelada.find("A pesquisa foi cancelada por 127.0.0.1:" + std::to_string(cancela.PortaLocal()) +
                           " !\n"),
            std::string::npos);
  EXPECT_EQ(cancelada.find("fim\n"), std::string::npos);
  // Signal 0 only probes. A child that had ended but was not yet waited for would still make
  // kill() return 0.
  EXPECT_EQ(kill(pid, 0), -1);  // ended and reaped
}

TEST_F(ExecutarPerlTest, KillallCancelaTodosERodaOProprioScript) {
  Script(kScriptDemorado);
  Iniciar();
  ClienteHttp a(servidor_->PortaEscuta());
  ASSERT_TRUE(a.Enviar("GET /pesquisas.cgi?a HTTP/1.1\r\n\r\n"));
  // The first pid is taken before the second client connects; otherwise the two searches could not
  // be told apart.
  pid_t pa = FilhoNovo({});
  ClienteHttp b(servidor_->PortaEscuta());
  ASSERT_TRUE(b.Enviar("GET /pesquisas.cgi?b HTTP/1.1\r\n\r\n"));
  pid_t pb = FilhoNovo({pa});
  ASSERT_GT(pa, 0);
  ASSERT_GT(pb, 0);
  std::string lista = Pedir("GET /pesquisas.cgi?killall HTTP/1.1\r\n\r\n");
  EXPECT_NE(lista.find(std::to_string(pa) + ","), std::string::npos) << lista;
  EXPECT_NE(lista.find(std::to_string(pb) + ","), std::string::npos) << lista;
  // Neither script was waited for with Iniciado(), so the notice is looked for anywhere in the
  // answer and not after a leading "inicio".
  for (ClienteHttp* c : {&a, &b}) {
    std::string r = c->LerAteFechar();
    EXPECT_NE(r.find("A pesquisa foi cancelada por 127.0.0.1:"), std::string::npos) << r;
  }
}

TEST_F(ExecutarPerlTest, BytesQueChegamDepoisDaLinhaNaoSaoOutroPedido) {
  // Runs until its marker file appears, so the rest of the request surely
  // arrives while it runs.
  std::string marca = raiz_->Caminho() + "/pode-terminar";
  // The loop gives up after 3000 waits of 10 ms, about 30 s, so a missing marker cannot leave the
  // script running forever.
  Script(("$| = 1; print \"resposta\\n\"; for (1..3000) { last if -e '" + marca +
          "'; select(undef, undef, undef, 0.01); }\n").c_str());
  Iniciar();
  ClienteHttp c(servidor_->PortaEscuta());
  ASSERT_TRUE(c.Enviar("POST /form.cgi HTTP/1.1\r\nContent-Length: 6\r\n\r\n"));
  // The rest is sent only once the script is running, so it cannot be read together with the
  // request head.
  ASSERT_GT(FilhoNovo({}), 0);
  ASSERT_TRUE(c.Enviar("nome=a\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(EscreverArquivoTeste(marca, ""));
  // Exact equality shows that "nome=a", although it ends in a newline like a request line, brought
  // neither a second answer nor an error page.
  EXPECT_EQ(c.LerAteFechar(), "resposta\n");
}

TEST_F(ExecutarPerlTest, SemInterpretadorRespondeNaoConseguiuExecutar) {
  Script(kScriptAmbiente);
  ContextoServidorLocal contexto = Contexto();
  // The script itself exists, so the failure can come only from starting the interpreter. It must
  // reach both the client, as a 404 page, and the log.
  contexto.interpretador_perl = raiz_->Caminho() + "/nao-existe/perl";
  Iniciar(std::move(contexto));
  std::string tudo = Pedir("GET /x.cgi HTTP/1.1\r\n\r\n");
  EXPECT_EQ(tudo.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  EXPECT_NE(tudo.find("Não conseguiu executar " + raiz_->Caminho() + "/nao-existe/perl "), std::string::npos)
      << tudo;
  EXPECT_NE(Log().find("E#C7003: Erro em CreateProcess(): "), std::string::npos);
}

TEST_F(ExecutarPerlTest, EncerrarTerminaScriptsEmExecucao) {
  Script(kScriptDemorado);
  Iniciar();
  ClienteHttp a(servidor_->PortaEscuta());
  ASSERT_TRUE(a.Enviar("GET /pesquisas.cgi?a HTTP/1.1\r\n\r\n"));
  pid_t pid = FilhoNovo({});
  ASSERT_GT(pid, 0);
  servidor_->EncerrarSocket();
  // There is no waiting here: EncerrarSocket() must not return before the child has ended and been
  // reaped. ESRCH tells a pid that is gone from one that exists but may not be signalled.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  a.LerAteFechar();
  EXPECT_TRUE(a.Fechou());
}

}  // namespace
}  // namespace teste_local
