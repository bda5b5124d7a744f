// The built zuvsend in its plain run, on an installation of its own
// (testing/instalacao/): stopped by the stop file and by SIGTERM, and refused
// by a start check.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/latin1.h"
#include "platform/processo.h"
#include "testing/executar_processo.h"
#include "testing/instalacao/instalacao_zuvsend.h"
#include "configuracao/chaves_configuracao.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;

namespace {

// Bound of the waits for the running program; it never decides a result.
constexpr auto kPrazo = std::chrono::seconds(60);

class ZuvsendLaco : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = ModeloTemporario("zuv_zuvsend_laco_XXXXXX");
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    base_ = modelo;
    for (const char* p : {"travas", "registro", "unidades"}) fs::create_directories(base_ / p);
    // A whole installation: the components check and the certificate base
    // test of the loop pass on it.
    OpcoesInstalacao opcoes;
    opcoes.pasta_build = ZUV_PASTA_PROGRAMA;
    opcoes.tabela_municipios = std::string(ZUV_PASTA_FONTES) + "/testing/municipios-de-teste.csv";
    const std::string falha = MontarInstalacaoZuvsend((base_ / "inst").string(), opcoes, inst_);
    ASSERT_EQ(falha, "");
    programa_ = inst_.programa;
    // Registered for the plain run, in a key store of the test's own.
    PedidoProcesso registro = Pedido();
    registro.argumentos = {"-RegServer"};
    ResultadoProcesso r = ExecutarProcesso(registro);
    ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  }
  void TearDown() override { fs::remove_all(base_); }

  PedidoProcesso Pedido() const {
    PedidoProcesso p;
    p.programa = (programa_ / "zuvsend").string();
    p.dirlog = inst_.log;
    p.tmpdir = inst_.temporaria;
    p.pasta_travas = (base_ / "travas").string();
    p.outras_variaveis = {{"ZUV_RAIZ_REGISTRO", (base_ / "registro").string()},
                          {"ZUV_PASTA_UNIDADES", (base_ / "unidades").string()},
                          {"ZUV_SYSTEMCTL", (base_ / "sem-systemctl").string()},
                          {"NOTIFY_SOCKET", ""},
                          {"INVOCATION_ID", ""}};
    return p;
  }

  std::string Historico() const {
    std::string tudo;
    for (const auto& e : fs::directory_iterator(fs::path(inst_.historico).parent_path())) {
      tudo += LerArquivoTeste(e.path());
    }
    return tudo;
  }

  // Runs zuvsend in a thread; once its history shows the tables in use,
  // parar() is called with the pid the history names.
  template <class Parar>
  ResultadoProcesso ExecutarEParar(Parar parar) {
    ResultadoProcesso r;
    std::thread execucao([&] { r = ExecutarProcesso(Pedido()); });
    int pid = -1;
    auto limite = std::chrono::steady_clock::now() + kPrazo;
    while (std::chrono::steady_clock::now() < limite) {
      std::string h = Historico();
      auto ativado = h.find("ZUVSEND ativado - ");
      if (ativado != std::string::npos && h.find("USANDO PARAMETROS 1.0.0", ativado) != std::string::npos) {
        auto p = h.find(" PID: ", ativado);
        pid = std::stoi(h.substr(p + 6));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid > 0) parar(pid);
    execucao.join();
    EXPECT_GT(pid, 0) << "zuvsend never reached its loop\n" << r.saida << r.erros;
    EXPECT_EQ(r.pid, pid);
    EXPECT_FALSE(r.esgotado);
    return r;
  }

  fs::path base_;
  fs::path programa_;
  InstalacaoZuvsend inst_;
};

TEST_F(ZuvsendLaco, TheStopFileEndsThePlainRunInOrderWithExitCodeZero) {
  const fs::path parada = programa_ / ".parar_zuvsend";
  std::ofstream(parada) << "antigo\n";  // left from an earlier run: removed, not obeyed
  ResultadoProcesso r = ExecutarEParar([&](int) { std::ofstream(parada) << "fulano\n"; });
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_FALSE(fs::exists(parada));

  std::string h = Historico();
  const std::string pid = std::to_string(r.pid);
  auto ativado = h.find("ZUVSEND ativado - versão ");
  auto usando = h.find("USANDO PARAMETROS 1.0.0\r\n");
  auto desativado = h.find("ZUVSEND desativado PID: " + pid + " pelo usuário: " + NomeUsuario() + "\r\n");
  ASSERT_NE(ativado, std::string::npos) << h;
  EXPECT_NE(h.find(" PID: " + pid + " Usuário: ", ativado), std::string::npos) << h;
  ASSERT_NE(usando, std::string::npos) << h;
  ASSERT_NE(desativado, std::string::npos) << h;
  EXPECT_LT(ativado, usando);
  EXPECT_LT(usando, desativado);

  // The foreground's LogEvent lines on standard output, the notices among them.
  EXPECT_NE(r.saida.find(Latin12Utf8("Serviço iniciado - versão ")), std::string::npos) << r.saida;
  // Every piece of the loop is bound now: no notice of a missing one.
  EXPECT_EQ(r.saida.find("AVISO: "), std::string::npos) << r.saida;
  std::string log = LerArquivoTeste(fs::path(inst_.log) / ("zuvsend_" + pid + ".LOG"));
  EXPECT_NE(log.find("]:O programa ZUVSEND foi parado pelo usuário: fulano\r\n"), std::string::npos) << log;
}

TEST_F(ZuvsendLaco, SigtermEndsThePlainRunInOrderWithExitCodeZero) {
  ResultadoProcesso r = ExecutarEParar([](int pid) { kill(pid, SIGTERM); });
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_EQ(r.sinal, 0);
  EXPECT_NE(Historico().find("ZUVSEND desativado PID: " + std::to_string(r.pid) + "\r\n"), std::string::npos)
      << Historico();
}

TEST_F(ZuvsendLaco, AFailedStartCheckEndsWithExitCodeOne) {
  std::erase_if(inst_.chaves, [](const auto& kv) { return kv.first == ch::kEmailRemetente; });
  GravarConfiguracaoInstalacao(inst_);
  PedidoProcesso p = Pedido();
  p.limite = kPrazo;
  ResultadoProcesso r = ExecutarProcesso(p);
  EXPECT_FALSE(r.esgotado);
  EXPECT_EQ(r.status, 1) << r.erros;
  const std::string texto = "E#C7249: Faltou configurar o Email do Remetente.";
  std::string log = LerArquivoTeste(fs::path(inst_.log) / ("zuvsend_" + std::to_string(r.pid) + ".LOG"));
  EXPECT_NE(log.find("]:" + texto + "\r\n"), std::string::npos) << log;
  EXPECT_NE(Historico().find(texto + "\r\n"), std::string::npos) << Historico();
  EXPECT_EQ(Historico().find("ZUVSEND ativado"), std::string::npos);
}

}  // namespace
