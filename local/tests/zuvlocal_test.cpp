// The built zuvlocal in a program folder of its own with the web folder beside
// it, a key store, unit folder and systemctl of the test's own: registered
// with -RegServer it serves a page on loopback, refuses a second instance and
// stops by the stop file or SIGTERM; it tests the certificate base at start
// and hands the scripts SBC; installed with -Instalar and started with a
// notify socket it reports READY=1 and STOPPING=1. The registration switches,
// -Ativar, -Parar and refusals.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "local/programa_local.h"
#include "local/tests/ambiente_local.h"
#include "platform/latin1.h"
#include "platform/processo.h"
#include "platform/resolvedor.h"
#include "platform/tests/notificacao_falsa.h"
#include "platform/tests/systemctl_falso.h"
#include "testing/arquivo_parametros_builder.h"
#include "testing/construtor_base_certificados.h"
#include "testing/executar_processo.h"
#include "support/protecao/protecao_senhas.h"
#include "configuracao/chaves_configuracao.h"
#include "configuracao/tests/configuracao_teste.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;

namespace {

// Runs the built program as a child process inside a throwaway folder tree and judges it by exit
// status, output, log, history, key store and the systemctl calls recorded. Pedido points a child
// at that tree through its environment, so what one run registers or installs is found by the next
// run of the same test. A run that stays up goes on a thread: the test waits for its history line,
// talks to it, stops it by file or signal, and joins before any fatal check. The last test calls
// the command line parser directly, with no process.
constexpr auto kPrazo = std::chrono::seconds(60);  // bounds the waits; never decides a result

// SetUp fills chaves_ in memory only. A test changes it if needed and then writes it with
// EscreverConfiguracaoTeste before the first run.
class Zuvlocal : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the template has to be a string of
    // our own that can be changed.
    std::string modelo = ModeloTemporario("zuv_zuvlocal_XXXXXX");
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    base_ = modelo;
    programa_ = base_ / "bin";
    // "unidades" has to exist beforehand: -Instalar fails when the unit folder is missing, as a
    // test below shows.
    for (const char* p : {"bin", "log", "tmp", "travas", "hist", "html_lc", "unidades"}) {
      fs::create_directories(base_ / p);
    }
    systemctl_ = std::make_unique<SystemctlFalso>(base_ / "systemctl");
    // The program runs from a copy, so the configuration, stop file and perl link that belong
    // beside it land in this tree and not in the build folder.
    fs::copy_file(fs::path(ZUV_PASTA_PROGRAMA) / "zuvlocal", programa_ / "zuvlocal");
    std::ofstream(base_ / "html_lc" / "index.html", std::ios::binary) << "<p>local</p>";
    std::string msg;
    ASSERT_EQ(ConstrutorArquivoParametros::Exemplo().Gravar((base_ / "parametros.dat").string(), msg), 0) << msg;
    // Only-validate is on, so the program starts without a certificate base or its password. Tests
    // that need a base replace that key.
    chaves_ = {
        {ch::kDiretorioTemporario, (base_ / "tmp").string()},
        {ch::kNivelLog, "3"},
        {ch::kArquivoParametros, (base_ / "parametros.dat").string()},
        {ch::kSomenteValidar, "sim"},
        {ch::kArquivoHistorico, (base_ / "hist" / "historico.log").string()},
    };
  }
  void TearDown() override {
    fs::remove_all(base_);
  }

  // The key store, unit folder and systemctl are the test's; the service
  // manager is there only when notify names the socket.
  PedidoProcesso Pedido(std::vector<std::string> argumentos = {}, bool pelo_gerenciador = false) const {
    PedidoProcesso p;
    // The last two are set even when empty, so that values inherited from a session under systemd
    // do not make the child take itself for a service.
    p.outras_variaveis = {{"ZUV_RAIZ_REGISTRO", (base_ / "registro").string()},
                          {"ZUV_PASTA_UNIDADES", (base_ / "unidades").string()},
                          {"ZUV_SYSTEMCTL", systemctl_->Programa()},
                          {"NOTIFY_SOCKET", pelo_gerenciador ? (base_ / "notify").string() : ""},
                          {"INVOCATION_ID", ""}};
    p.programa = (programa_ / "zuvlocal").string();
    p.argumentos = std::move(argumentos);
    p.dirlog = (base_ / "log").string();
    p.tmpdir = (base_ / "tmp").string();
    p.pasta_travas = (base_ / "travas").string();
    return p;
  }
  // Joins the content of the files directly in one folder. The order in which a folder is listed
  // is not defined, so callers look for fragments and do not rely on positions across files.
  std::string Pasta(const char* nome) const {
    std::string tudo;
    for (const auto& e : fs::directory_iterator(base_ / nome)) tudo += LerArquivoTeste(e.path());
    return tudo;
  }

  // The values file of a key in the store.
  std::string Valores(const std::vector<std::string>& chave) const {
    // A key is a chain of folders, one for each part of its path, with its values in a file named
    // "valores" in the last one.
    fs::path p = base_ / "registro";
    for (const auto& c : chave) p /= c;
    return LerArquivoTeste(p / "valores");
  }
  bool ExisteChave(const std::vector<std::string>& chave) const {
    fs::path p = base_ / "registro";
    for (const auto& c : chave) p /= c;
    return fs::is_directory(p);
  }
  void AbrirNotify() { notify_.Abrir((base_ / "notify").string()); }
  // The next datagram; without esperar only one already there.
  std::string Receber(bool esperar = true) { return notify_.Receber(esperar); }
  // Waits for the "ativado" history line; its pid, or -1.
  int AguardarAtivado() {
    // Stays -1 if the deadline passes, so callers can tell that the program never came up and skip
    // the signal.
    int pid = -1;
    teste_local::Aguardar(
        [&] {
          std::string h = Pasta("hist");
          auto p = h.find("ZUVSEND_LOCAL ativado - ");
          // The line is taken only when its CRLF is there: the file is read while the program
          // writes it, and half a line could give a shortened pid.
          if (p == std::string::npos || h.find("\r\n", p) == std::string::npos) return false;
          // The 6 skips " PID: ", and stoi stops at the first character that is not a digit, so "
          // PID: 4321 Usuário" gives 4321.
          pid = std::stoi(h.substr(h.find(" PID: ", p) + 6));
          return true;
        },
        kPrazo);
    return pid;
  }
  // Needed before another run in the same test: AguardarAtivado takes the first matching line,
  // which would otherwise carry the pid of the run before.
  void LimparHistorico() {
    fs::remove_all(base_ / "hist");
    fs::create_directories(base_ / "hist");
  }

  fs::path base_;
  fs::path programa_;
  ChavesConfiguracao chaves_;
  std::unique_ptr<SystemctlFalso> systemctl_;
  NotificacaoFalsa notify_;
};

// Every run that binds the service's port is in this one test, so they never overlap.
TEST_F(Zuvlocal, ServeNaLoopbackRecusaSegundaInstanciaEParaPeloArquivo) {
  // The program refuses to run without its registration, so the configuration and -RegServer come
  // before the first start.
  EscreverConfiguracaoTeste(programa_, chaves_);
  ASSERT_EQ(ExecutarProcesso(Pedido({"-RegServer"})).status, 0);
  const fs::path parada = programa_ / kArquivoParadaLocal;
  std::ofstream(parada) << "antigo\n";  // left from an earlier run: removed, not obeyed
  // Written by the thread and read here only after the join.
  ResultadoProcesso r;
  std::thread execucao([&] { r = ExecutarProcesso(Pedido()); });
  // The result is kept and asserted after the join: a fatal failure returns from the test at once,
  // and destroying a thread that is still joinable ends the whole test program. Waiting for the
  // parameters line as well shows that they were read at start.
  bool ativo = teste_local::Aguardar(
      [&] {
        std::string h = Pasta("hist");
        return h.find("ZUVSEND_LOCAL ativado - versão ") != std::string::npos &&
               h.find("USANDO PARAMETROS 1.0.0") != std::string::npos;
      },
      kPrazo);
  if (ativo) {
    // The child looks its port up in the system's services, so the test asks the same resolver and
    // does not assume the default.
    int porta = ResolvedorSistema().PortaDoServico(kServicoPortaLocal, "tcp", kPortaLocalPadrao);
    teste_local::ClienteHttp cliente(porta);
    EXPECT_TRUE(cliente.Conectado());
    cliente.Enviar("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(teste_local::SepararResposta(cliente.LerAteFechar()).corpo,
              "<script>var SoValidar = 1;</script>\r\n<p>local</p>");
    // The refused instance also exits with 0, so the status does not tell it apart; the log line
    // checked further down does.
    ResultadoProcesso segunda = ExecutarProcesso(Pedido());
    EXPECT_EQ(segunda.status, 0);
    // A new parameter file is read at the next pass.
    std::string msg;
    EXPECT_EQ(ConstrutorArquivoParametros::Exemplo().Versao("1.0.7").Gravar((base_ / "parametros.dat").string(), msg), 0);
    EXPECT_TRUE(teste_local::Aguardar(
        [&] { return Pasta("hist").find("USANDO PARAMETROS 1.0.7\r\n") != std::string::npos; }, kPrazo));
    // The text in the stop file becomes the user named in the "desativado" line.
    std::ofstream(parada) << "fulano\n";
  }
  execucao.join();
  ASSERT_TRUE(ativo) << r.saida << r.erros << Pasta("log");
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_FALSE(r.esgotado);
  // The program removes the stop file when it obeys it, so the next start does not meet it.
  EXPECT_FALSE(fs::exists(parada));
  std::string h = Pasta("hist");
  EXPECT_NE(h.find(" PID: " + std::to_string(r.pid) + " Usuário: " + NomeUsuario() + " usando e-CNPJ A1\r\n"),
            std::string::npos) << h;
  EXPECT_NE(h.find("ZUVSEND_LOCAL desativado PID: " + std::to_string(r.pid) + " pelo usuário: fulano\r\n"),
            std::string::npos) << h;
  EXPECT_NE(Pasta("log").find("E#C6925: Já tem uma instancia do programa em execução!"), std::string::npos);
  // Literals here are Latin-1, like the log and the history; standard output, error output and the
  // unit file are UTF-8, hence the conversion for those.
  EXPECT_NE(r.saida.find(Latin12Utf8("Serviço iniciado - versão ")), std::string::npos) << r.saida;

  // Again with a certificate base, stopped by SIGTERM: the base is tested at
  // start and the scripts get the first pass phrase derived from the
  // protected password as SBC.
  LimparHistorico();
  PedidoBaseCertificados base;
  base.arquivo = (base_ / "certificados.db").string();
  base.senha = "segredo";
  ASSERT_EQ(ConstruirBaseCertificados(base), "");
  std::string protegida, intermediario, plana;
  ASSERT_EQ(CifrarTextoAES("segredo", protegida), 0);
  // Going through the protected form gives the test the same phrase the program derives from its
  // configuration, to compare with SBC.
  ASSERT_EQ(DecifrarTextoAES(protegida, intermediario, plana), 0);
  ASSERT_FALSE(intermediario.empty());
  ChavesConfiguracao com_base = chaves_;
  // The key is already in the list as "sim", so the old entry goes before the new one is added;
  // otherwise the file would hold it twice.
  com_base.erase(std::remove_if(com_base.begin(), com_base.end(),
                                [](const auto& c) { return c.first == ch::kSomenteValidar; }),
                 com_base.end());
  com_base.push_back({ch::kSomenteValidar, "nao"});
  com_base.push_back({ch::kSenhaBaseCertificados, protegida});
  com_base.push_back({ch::kNomeBaseCertificados, base.arquivo});
  EscreverConfiguracaoTeste(programa_, com_base);
  ASSERT_EQ(symlink("/usr/bin/perl", (programa_ / "perl").c_str()), 0);
  // The request for /pesquisas.cgi is answered by this script. The brackets make an empty SBC
  // visible as "[]" and show exactly where the value begins and ends.
  std::ofstream(base_ / "html_lc" / "httpd.pl", std::ios::binary)
      << "print \"HTTP/1.1 200 OK\\r\\nContent-Type: text/plain\\r\\n\\r\\n[$ENV{SBC}]\";\n";
  std::thread outra([&] { r = ExecutarProcesso(Pedido()); });
  int pid = AguardarAtivado();
  std::string sbc;
  // Without a pid there is nobody to ask or to signal; the join then waits for the run to end by
  // itself.
  if (pid > 0) {
    int porta = ResolvedorSistema().PortaDoServico(kServicoPortaLocal, "tcp", kPortaLocalPadrao);
    teste_local::ClienteHttp cliente(porta);
    cliente.Enviar("GET /pesquisas.cgi HTTP/1.1\r\n\r\n");
    sbc = teste_local::SepararResposta(cliente.LerAteFechar()).corpo;
    kill(pid, SIGTERM);
  }
  outra.join();
  ASSERT_GT(pid, 0) << r.erros << Pasta("log");
  EXPECT_EQ(r.status, 0);
  // Scripts get the first 69 characters of the phrase, not the whole of it.
  EXPECT_EQ(sbc, "[" + intermediario.substr(0, 69) + "]");
  // A stop by signal has no user to name, so the line ends right after the pid.
  EXPECT_NE(Pasta("hist").find("ZUVSEND_LOCAL desativado PID: " + std::to_string(pid) + "\r\n"), std::string::npos);
  std::string log = Pasta("log");
  EXPECT_NE(log.find("TestarBaseCertificados(0)"), std::string::npos) << log;
  // This has to come before the run with the damaged base: the log folder is not emptied between
  // runs, and that run writes E#C6509, which has the same beginning.
  EXPECT_EQ(log.find("E#C65"), std::string::npos) << log;  // the base opened and is intact
  // Neither the protected password nor the phrase derived from it may appear in the log.
  EXPECT_EQ(log.find(protegida), std::string::npos);
  EXPECT_EQ(log.find(intermediario), std::string::npos);

  // A base that is not intact sets the failure flag: the loop ends at once, as a failure.
  LimparHistorico();
  base.nao_integra = true;
  ASSERT_EQ(ConstruirBaseCertificados(base), "");
  // Run without a thread, since the program ends by itself. It still writes its "desativado" line,
  // so it leaves through the normal end with status 1.
  r = ExecutarProcesso(Pedido());
  EXPECT_EQ(r.status, 1) << r.erros;
  EXPECT_FALSE(r.esgotado);
  EXPECT_NE(Pasta("log").find("E#C6509: Base de certificados não está íntegra!"), std::string::npos);
  EXPECT_NE(Pasta("hist").find("ZUVSEND_LOCAL desativado PID: " + std::to_string(r.pid) + "\r\n"),
            std::string::npos);

  // Installed as a service and started by the service manager: READY=1 once
  // running; SIGTERM reaches the control handler (STOPPING=1), an orderly end.
  EscreverConfiguracaoTeste(programa_, chaves_);
  LimparHistorico();
  ASSERT_EQ(ExecutarProcesso(Pedido({"-Instalar"})).status, 0);
  // The socket must be open before the program starts, or there would be nobody to receive
  // READY=1.
  AbrirNotify();
  std::thread servico([&] { r = ExecutarProcesso(Pedido({}, true)); });
  std::string pronto = Receber();
  // If READY=1 never came, the wait for the history line is skipped, and with it the signal and
  // the wait for STOPPING=1.
  pid = pronto.empty() ? -1 : AguardarAtivado();
  if (pid > 0) kill(pid, SIGTERM);
  std::string parando = pid > 0 ? Receber() : std::string();
  servico.join();
  EXPECT_EQ(pronto, "READY=1");
  ASSERT_GT(pid, 0) << r.erros << Pasta("log");
  EXPECT_EQ(parando, "STOPPING=1");
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_NE(Pasta("hist").find("ZUVSEND_LOCAL desativado PID: " + std::to_string(pid) + "\r\n"), std::string::npos);
  // In service mode the events go to the event destination, not to standard output.
  EXPECT_EQ(r.saida.find(Latin12Utf8("Serviço iniciado")), std::string::npos) << r.saida;
  log = Pasta("log");
  EXPECT_NE(log.find("Run() m_bService: 1 m_bDesktop: 1\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ServiceMain() PATH:"), std::string::npos);
  EXPECT_NE(log.find("Handler(SERVICE_CONTROL_STOP)\r\n"), std::string::npos);
}

TEST_F(Zuvlocal, PararEmModoA3SoGravaOArquivoDeParada) {
  chaves_.push_back({ch::kFuncionarA3, "sim"});
  EscreverConfiguracaoTeste(programa_, chaves_);
  ResultadoProcesso r = ExecutarProcesso(Pedido({"-Parar"}));
  // For -Parar, 1 means the stop was carried out and 0 that it could not be confirmed, the reverse
  // of the usual exit status. No instance is running here: writing the file is enough in this
  // mode.
  EXPECT_EQ(r.status, 1) << r.erros;
  EXPECT_EQ(LerArquivoTeste(programa_ / kArquivoParadaLocal), NomeUsuario() + "\n");
}

TEST_F(Zuvlocal, ArgumentoInvalidoERecusado) {
  EscreverConfiguracaoTeste(programa_, chaves_);
  ResultadoProcesso r = ExecutarProcesso(Pedido({"-x"}));
  // A parent sees only the low 8 bits of an exit status, so -1 would show as 255. The message
  // names the argument without its dash.
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.erros.find(Latin12Utf8("Argumento x é inválido.")), std::string::npos) << r.erros;
  EXPECT_NE(Pasta("log").find("E#C6924: Argumento x é inválido."), std::string::npos);
}

TEST_F(Zuvlocal, SemRegistroNaoExecuta) {
  EscreverConfiguracaoTeste(programa_, chaves_);
  ResultadoProcesso r = ExecutarProcesso(Pedido());
  // The status is the error of the failed open itself, the same 2 as in the log line.
  EXPECT_EQ(r.status, ENOENT) << r.erros;
  EXPECT_NE(Pasta("log").find("E#C6926: Erro em keyAppID.Open(): 2\r\n"), std::string::npos) << Pasta("log");
  EXPECT_NE(r.erros.find("Falhou keyAppID.Open"), std::string::npos) << r.erros;
  // Registered and removed again: the AppID folder is left, the program's key is not.
  ASSERT_EQ(ExecutarProcesso(Pedido({"-RegServer"})).status, 0);
  ASSERT_EQ(ExecutarProcesso(Pedido({"-Remover"})).status, 0);
  // This time the AppID folder opens and the next open, of the program's own key, fails. That
  // gives the second message, which tells the user how to register.
  r = ExecutarProcesso(Pedido());
  EXPECT_EQ(r.status, ENOENT);
  EXPECT_NE(Pasta("log").find("E#C6927: Erro em key.Open(): 2\r\n"), std::string::npos);
  EXPECT_NE(r.erros.find(Latin12Utf8("Programa deve ser registrado como serviço!\nExecute: zuvlocal -RegServer")),
            std::string::npos)
      << r.erros;
}

TEST_F(Zuvlocal, InstalarRegServerERemover) {
  EscreverConfiguracaoTeste(programa_, chaves_);
  // Keys are listed part by part because the helpers turn each part into a folder of the store.
  const std::vector<std::string> app_id = {"HKEY_CLASSES_ROOT", "AppID", "{16A9DD8B-D420-4195-88E5-B5F58551B5FD}"};
  const std::vector<std::string> exe = {"HKEY_CLASSES_ROOT", "AppID", "zuvlocal.EXE"};
  const std::vector<std::string> tipos = {"HKEY_CLASSES_ROOT", "TypeLib", "{7B6206F2-A399-4072-8CC3-3B67772466B1}"};
  const std::vector<std::string> eventos = {"HKEY_LOCAL_MACHINE", "SYSTEM", "CurrentControlSet", "Services",
                                            "EventLog", "Application", "zuvlocal"};
  const fs::path unidade = base_ / "unidades" / "kelta-tef-local.service";

  ResultadoProcesso r = ExecutarProcesso(Pedido({"-Instalar"}));
  ASSERT_EQ(r.status, 0) << r.erros << Pasta("log");
  // A line holds type, name and value separated by tabs; the empty name in the first is the key's
  // default value. "LocalService" is there only while the program is installed as a service.
  EXPECT_EQ(Valores(app_id), "sz\t\tzuvlocal\nsz\tLocalService\tzuvlocal\nsz\tServiceParameters\t-Service\n");
  EXPECT_EQ(Valores(exe), "sz\tAppID\t{16A9DD8B-D420-4195-88E5-B5F58551B5FD}\n");
  EXPECT_NE(Valores(tipos).find("sz\tCaminho\t" + (programa_ / "zuvlocal").string() + "\n"), std::string::npos);
  EXPECT_EQ(Valores(eventos), "sz\tEventMessageFile\t" + programa_.string() + "/libzuvmsgs.so\ndword\tTypesSupported\t7\n");
  std::string texto_unidade = LerArquivoTeste(unidade);
  EXPECT_NE(texto_unidade.find(Latin12Utf8(
                "Description=Serviço de comunicação HTTP local pela porta 8039 com o sistema ZUVSEND\n")),
            std::string::npos)
      << texto_unidade;
  EXPECT_NE(texto_unidade.find("ExecStart=\"" + (programa_ / "zuvlocal").string() + "\"\n"), std::string::npos);
  // Its own user (the test's here), and only the configured folders writable.
  EXPECT_NE(texto_unidade.find("User=" + std::string(getenv("ZUV_USUARIO_SERVICO")) + "\n"), std::string::npos);
  for (const char* linha : {"ProtectSystem=strict\n", "NoNewPrivileges=yes\n", "ProtectHome=yes\n"}) {
    EXPECT_NE(texto_unidade.find(linha), std::string::npos) << linha << texto_unidade;
  }
  // With ProtectSystem=strict the file system is read-only for the service except for these paths,
  // so a folder left out would stop the program from writing there. The dash lets the unit start
  // when a folder is missing, and the quotes allow spaces in the path.
  for (const fs::path& pasta : {programa_, base_ / "hist", base_ / "tmp", base_ / "log", base_ / "registro"}) {
    EXPECT_NE(texto_unidade.find("ReadWritePaths=-\"" + pasta.string() + "\"\n"), std::string::npos)
        << pasta << texto_unidade;
  }
  {
    // A plain request and not Pedido, because this runs the system's own tool on the generated
    // unit and needs nothing of the test's environment.
    PedidoProcesso verificar;
    verificar.programa = "/usr/bin/systemd-analyze";
    verificar.argumentos = {"verify", unidade.string()};
    ResultadoProcesso v = ExecutarProcesso(verificar);
    EXPECT_EQ(v.status, 0) << v.erros;
    EXPECT_EQ(v.saida + v.erros, "");  // it exits 0 for a setting it ignores
  }
  EXPECT_FALSE(fs::exists(base_ / "systemctl" / "contas"));  // the user is there: none made
  // The manager has to reload before it can enable a unit it has not yet read. Installing does not
  // start the service.
  EXPECT_EQ(systemctl_->Chamadas(),
            (std::vector<std::string>{"[daemon-reload]", "[enable][kelta-tef-local.service]"}));

  // -RegServer: the unit goes first, and with it "LocalService".
  systemctl_->Esquecer();
  // The list below is in order: the service is stopped and disabled while its unit still exists,
  // and the reload comes last.
  ASSERT_EQ(ExecutarProcesso(Pedido({"-RegServer"})).status, 0);
  EXPECT_FALSE(fs::exists(unidade));
  EXPECT_EQ(Valores(app_id), "sz\t\tzuvlocal\nsz\tServiceParameters\t-Service\n");
  EXPECT_EQ(systemctl_->Chamadas(), (std::vector<std::string>{"[stop][kelta-tef-local.service]",
                                                               "[disable][kelta-tef-local.service]", "[daemon-reload]"}));

  // -RegServer took the unit away, so it is installed again to give -Remover a complete
  // installation to undo.
  ASSERT_EQ(ExecutarProcesso(Pedido({"-Instalar"})).status, 0);
  ASSERT_EQ(ExecutarProcesso(Pedido({"-Remover"})).status, 0);
  EXPECT_FALSE(fs::exists(unidade));
  for (const auto& chave : {app_id, exe, tipos, eventos}) EXPECT_FALSE(ExisteChave(chave)) << chave.back();
  // The shared parent folder stays; only the program's own keys go. This is the state in which an
  // unregistered start gets past its first open.
  EXPECT_TRUE(ExisteChave({"HKEY_CLASSES_ROOT", "AppID"}));
}

TEST_F(Zuvlocal, InstalarSemPastaDeUnidadesFalha) {
  EscreverConfiguracaoTeste(programa_, chaves_);
  // Without the folder there is nowhere to put the unit; the 2 in the log is ENOENT.
  fs::remove_all(base_ / "unidades");
  ResultadoProcesso r = ExecutarProcesso(Pedido({"-Instalar"}));
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(Pasta("log").find("E#C6908: Erro em OpenSCManager(): 2\r\n"), std::string::npos) << Pasta("log");
  EXPECT_NE(r.erros.find("Couldn't open service manager"), std::string::npos) << r.erros;
  // A systemctl that refuses the enable is no success either.
  fs::create_directories(base_ / "unidades");
  // The folder is back, so this run gets as far as systemctl, whose exit status 1 is the number in
  // the log line.
  systemctl_->Saida(1);
  r = ExecutarProcesso(Pedido({"-Instalar"}));
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(Pasta("log").find("E#C6910: Erro em ChangeServiceConfig2(): 1\r\n"), std::string::npos);
}

TEST_F(Zuvlocal, AtivarEPararPeloGerenciador) {
  EscreverConfiguracaoTeste(programa_, chaves_);
  ResultadoProcesso r = ExecutarProcesso(Pedido({"-Ativar"}));
  // As with -Parar, 1 is the success status: systemctl was called and returned 0.
  EXPECT_EQ(r.status, 1) << r.erros;
  EXPECT_EQ(systemctl_->Chamadas(), (std::vector<std::string>{"[start][kelta-tef-local.service]"}));
  EXPECT_NE(Pasta("log").find("executou: " + systemctl_->Programa() + " start kelta-tef-local.service e retornou 0"),
            std::string::npos)
      << Pasta("log");

  // Not installed: the stop file is written, systemctl asked, and the stop cannot be confirmed.
  systemctl_->Esquecer();
  // The user's name is written to the stop file first, so a program started by hand would also be
  // told to stop.
  r = ExecutarProcesso(Pedido({"-Parar"}));
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_EQ(LerArquivoTeste(programa_ / kArquivoParadaLocal), NomeUsuario() + "\n");
  EXPECT_EQ(systemctl_->Chamadas(), (std::vector<std::string>{"[stop][kelta-tef-local.service]"}));
  EXPECT_NE(Pasta("log").find("E#C6905: Erro em OpenService(): 2\r\n"), std::string::npos);

  // Installed: stopping, then stopped.
  ASSERT_EQ(ExecutarProcesso(Pedido({"-Instalar"})).status, 0);
  // Drops the calls made by the installation, so that the first one recorded is the stop.
  systemctl_->Esquecer();
  // The first state asked for is not final, so the program has to ask again before it can report
  // the stop.
  systemctl_->Estados({"deactivating", "inactive"});
  r = ExecutarProcesso(Pedido({"-Parar"}));
  EXPECT_EQ(r.status, 1) << r.erros;
  std::vector<std::string> chamadas = systemctl_->Chamadas();
  // front() and back() on an empty vector are undefined, so this check has to be fatal. Just the
  // two ends are compared, since the number of state queries between them is not fixed.
  ASSERT_FALSE(chamadas.empty());
  EXPECT_EQ(chamadas.front(), "[stop][kelta-tef-local.service]");
  EXPECT_EQ(chamadas.back(), "[is-active][kelta-tef-local.service]");
  EXPECT_NE(Pasta("log").find("Service stopped successfully."), std::string::npos) << Pasta("log");
}

TEST_F(Zuvlocal, ModoA3NaoExecutaComoServico) {
  chaves_.push_back({ch::kFuncionarA3, "sim"});
  EscreverConfiguracaoTeste(programa_, chaves_);
  // Installing is accepted in A3 mode; it is the start under the service manager that is refused.
  ASSERT_EQ(ExecutarProcesso(Pedido({"-Instalar"})).status, 0);
  AbrirNotify();
  // Runs without a thread, as the refusal ends the program by itself.
  ResultadoProcesso r = ExecutarProcesso(Pedido({}, true));
  EXPECT_EQ(r.status, 1) << r.erros;
  EXPECT_NE(Pasta("log").find("E#C6931: O ZUVSEND foi configurado para funcionar com certificado e-CNPJ tipo A3 e por "
                              "isso não pode ser ativado como serviço \"Kelta TEF Local\" no Windows!"),
            std::string::npos)
      << Pasta("log");
  EXPECT_EQ(Pasta("hist").find("ZUVSEND_LOCAL ativado"), std::string::npos);
  // No waiting is needed: the process has ended, so any message it sent would already be in the
  // socket.
  EXPECT_EQ(Receber(false), "");  // never reported running
}

TEST(LinhaComandoLocal, SwitchesPeloComeco) {
  // args begins with the program name, as in argv. A nivel of -1 means that no level was given on
  // the command line.
  struct Caso {
    std::vector<std::string> args;
    bool a3;
    AcaoLocal acao;
    int nivel;
  };
  // -l sets level 7 and can stand before another switch. Case counts, so "-parar" is refused while
  // "-Parar" stops. In the last row the program's own path holds "-Parar" and the argument has no
  // dash: neither is taken for a switch, and the program simply runs.
  const Caso casos[] = {
      {{"zuvlocal"}, false, AcaoLocal::Executar, -1},
      {{"zuvlocal", "-l"}, false, AcaoLocal::Executar, 7},
      {{"zuvlocal", "-Parar"}, false, AcaoLocal::Parar, -1},
      {{"zuvlocal", "-l", "-Instalar"}, false, AcaoLocal::Instalar, 7},
      {{"zuvlocal", "-Ativar"}, true, AcaoLocal::Executar, -1},  // ignored in A3 mode
      {{"zuvlocal", "-Ativar"}, false, AcaoLocal::Ativar, -1},
      {{"zuvlocal", "-?"}, false, AcaoLocal::Uso, -1},
      {{"zuvlocal", "-parar"}, false, AcaoLocal::Recusar, -1},
      {{"/opt/-Parar/zuvlocal", "/tmp/x"}, false, AcaoLocal::Executar, -1},
  };
  for (const Caso& c : casos) {
    PedidoLocal p = AnalisarLinhaComandoLocal(c.args, c.a3);
    EXPECT_EQ(p.acao, c.acao) << c.args.back();
    EXPECT_EQ(p.nivel_log, c.nivel) << c.args.back();
  }
  // The refused text is the rest of the command line joined by spaces, without the leading dash:
  // "-parar" and "agora" give "parar agora".
  EXPECT_EQ(AnalisarLinhaComandoLocal({"zuvlocal", "-parar", "agora"}, false).texto_recusado, "parar agora");
}

}  // namespace
