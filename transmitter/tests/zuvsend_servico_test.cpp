// The built zuvsend as systemd runs it, on an installation of its own
// (testing/instalacao/): installed with -Instalar (a unit
// folder, key store and systemctl of the test's own), started with a notify
// socket, it reports READY=1 once its loop runs; SIGTERM reaches the control
// handler, which reports STOPPING=1, and the run ends in order with 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/latin1.h"
#include "platform/tests/notificacao_falsa.h"
#include "platform/tests/systemctl_falso.h"
#include "testing/executar_processo.h"
#include "testing/instalacao/instalacao_zuvsend.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;

namespace {

class ZuvsendServico : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = ModeloTemporario("zuv_zuvsend_servico_XXXXXX");
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    base_ = modelo;
    for (const char* p : {"travas", "unidades"}) fs::create_directories(base_ / p);
    systemctl_ = std::make_unique<SystemctlFalso>(base_ / "systemctl");
    // A whole installation: the components check and the certificate base
    // test of the loop pass on it.
    OpcoesInstalacao opcoes;
    opcoes.pasta_build = ZUV_PASTA_PROGRAMA;
    opcoes.tabela_municipios = std::string(ZUV_PASTA_FONTES) + "/testing/municipios-de-teste.csv";
    opcoes.nivel_log = "5";
    ASSERT_EQ(MontarInstalacaoZuvsend((base_ / "inst").string(), opcoes, inst_), "");
    programa_ = inst_.programa;
    // The notify socket that stands for the service manager's.
    ASSERT_NO_FATAL_FAILURE(notify_.Abrir((base_ / "notify").string()));
  }
  void TearDown() override {
    fs::remove_all(base_);
  }

  PedidoProcesso Pedido(std::vector<std::string> argumentos, bool pelo_gerenciador) const {
    PedidoProcesso p;
    p.programa = (programa_ / "zuvsend").string();
    p.argumentos = std::move(argumentos);
    p.dirlog = inst_.log;
    p.tmpdir = inst_.temporaria;
    p.pasta_travas = (base_ / "travas").string();
    p.outras_variaveis = {{"ZUV_RAIZ_REGISTRO", (base_ / "registro").string()},
                          {"ZUV_PASTA_UNIDADES", (base_ / "unidades").string()},
                          {"ZUV_SYSTEMCTL", systemctl_->Programa()},
                          {"NOTIFY_SOCKET", pelo_gerenciador ? (base_ / "notify").string() : ""},
                          {"INVOCATION_ID", ""}};
    return p;
  }
  std::string Receber() { return notify_.Receber(); }
  std::string Historico() const {
    std::string tudo;
    for (const auto& e : fs::directory_iterator(fs::path(inst_.historico).parent_path())) {
      tudo += LerArquivoTeste(e.path());
    }
    return tudo;
  }

  fs::path base_;
  fs::path programa_;
  InstalacaoZuvsend inst_;
  std::unique_ptr<SystemctlFalso> systemctl_;
  NotificacaoFalsa notify_;
};

TEST_F(ZuvsendServico, UnderTheServiceManagerItReportsReadyAndStopsOnSigterm) {
  ResultadoProcesso instalar = ExecutarProcesso(Pedido({"-Instalar"}, false));
  ASSERT_EQ(instalar.status, 0) << instalar.erros;
  ASSERT_TRUE(fs::exists(base_ / "unidades" / "kelta-tef-transmissor.service"));

  ResultadoProcesso r;
  std::thread execucao([&] { r = ExecutarProcesso(Pedido({}, true)); });
  std::string pronto = Receber();
  // The history names the pid once the loop is on (READY=1 comes just before).
  int pid = -1;
  std::string h;
  for (int i = 0; i < 3000 && pid < 0 && !pronto.empty(); ++i) {  // bounded; the history decides
    h = Historico();
    auto p = h.find("ZUVSEND ativado - ");
    if (p != std::string::npos && h.find("USANDO PARAMETROS", p) != std::string::npos) {
      pid = std::stoi(h.substr(h.find(" PID: ", p) + 6));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (pid > 0) kill(pid, SIGTERM);
  std::string parando = pid > 0 ? Receber() : std::string();
  execucao.join();

  EXPECT_EQ(pronto, "READY=1");
  ASSERT_GT(pid, 0) << h << r.erros;
  EXPECT_EQ(parando, "STOPPING=1");
  EXPECT_EQ(r.pid, pid);
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_NE(Historico().find("ZUVSEND desativado PID: " + std::to_string(pid) + "\r\n"), std::string::npos)
      << Historico();
  // In service mode the events go to the event destination, not to standard output.
  EXPECT_EQ(r.saida.find(Latin12Utf8("Serviço iniciado")), std::string::npos) << r.saida;
  std::string log = LerArquivoTeste(fs::path(inst_.log) / ("zuvsend_" + std::to_string(pid) + ".LOG"));
  EXPECT_NE(log.find("]:Start() m_bService: 1 m_bDesktop: 1\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("]:ServiceMain()\r\n"), std::string::npos);
  EXPECT_NE(log.find("]:Handler(1)\r\n"), std::string::npos);
}

TEST_F(ZuvsendServico, AnInstalledServiceStartedByHandRunsInTheForeground) {
  ASSERT_EQ(ExecutarProcesso(Pedido({"-Instalar"}, false)).status, 0);
  const fs::path parada = programa_ / ".parar_zuvsend";
  ResultadoProcesso r;
  std::thread execucao([&] { r = ExecutarProcesso(Pedido({}, false)); });
  bool parou = false;
  for (int i = 0; i < 3000 && !parou; ++i) {  // bounded; the history decides
    if (Historico().find("USANDO PARAMETROS") != std::string::npos) {
      std::ofstream(parada) << "fulano\n";
      parou = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  execucao.join();
  EXPECT_TRUE(parou);
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_NE(r.saida.find(Latin12Utf8("Serviço iniciado")), std::string::npos) << r.saida;
  std::string log = LerArquivoTeste(fs::path(inst_.log) / ("zuvsend_" + std::to_string(r.pid) + ".LOG"));
  EXPECT_NE(log.find("]:  1. vai executar Run() m_bService: 0 m_bDesktop: 1\r\n"), std::string::npos) << log;
}

}  // namespace
