// The built zuvsend in its plain run, in a program folder of its own with a
// full configuration and a parameter file: stopped by the stop file and by
// SIGTERM, and refused by a start check.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/latin1.h"
#include "platform/processo.h"
#include "platform/registro.h"
#include "testing/arquivo_parametros_builder.h"
#include "testing/executar_processo.h"
#include "transmitter/chaves_configuracao.h"
#include "transmitter/tests/configuracao_teste.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;

namespace {

// Bound of the waits for the running program; it never decides a result.
constexpr auto kPrazo = std::chrono::seconds(60);

std::string LerArquivo(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

class ZuvsendLaco : public ::testing::Test {
 protected:
  void SetUp() override {
    char modelo[] = "/tmp/zuv_zuvsend_laco_XXXXXX";
    ASSERT_NE(mkdtemp(modelo), nullptr);
    base_ = modelo;
    programa_ = base_ / "bin";
    for (const char* p : {"bin", "log", "tmp", "travas", "hist"}) fs::create_directories(base_ / p);
    // Registered for the plain run, in a key store of the test's own.
    setenv("ZUV_RAIZ_REGISTRO", (base_ / "registro").c_str(), 1);
    ChaveRegistro app_id;
    ASSERT_EQ(app_id.Criar("HKEY_CLASSES_ROOT\\AppID\\{4C44DB47-7A13-4073-A5F5-59EDC59B1717}"), 0);
    unsetenv("ZUV_RAIZ_REGISTRO");
    fs::copy_file(fs::path(ZUV_PASTA_PROGRAMA) / "zuvsend", programa_ / "zuvsend");
    std::string msg;
    ASSERT_EQ(ConstrutorArquivoParametros::Exemplo().Gravar((base_ / "parametros.dat").string(), msg), 0)
        << msg;
    chaves_ = {
        {ch::kDiretorioTemporario, (base_ / "tmp").string()},
        {ch::kNivelLog, "3"},
        {ch::kDiretorioTransmitir, (base_ / "transmitir").string()},
        {ch::kDiretorioRejeitados, (base_ / "rejeitados").string()},
        {ch::kDiretorioEncriptados, (base_ / "encriptados").string()},
        {ch::kTempoEsperaGeral, "60"},
        {ch::kArquivoParametros, (base_ / "parametros.dat").string()},
        {ch::kEmailRemetente, "envio@exemplo.test"},
        {ch::kArquivoHistorico, (base_ / "hist" / "historico.log").string()},
        {ch::kSenhaBaseCertificados, "segredo"},
        {ch::kNomeBaseCertificados, (base_ / "certificados.db").string()},
    };
  }
  void TearDown() override { fs::remove_all(base_); }

  PedidoProcesso Pedido() const {
    PedidoProcesso p;
    p.programa = (programa_ / "zuvsend").string();
    p.dirlog = (base_ / "log").string();
    p.tmpdir = (base_ / "tmp").string();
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
    for (const auto& e : fs::directory_iterator(base_ / "hist")) tudo += LerArquivo(e.path());
    return tudo;
  }

  // Runs zuvsend in a thread; once its history shows the tables in use,
  // parar() is called with the pid the history names.
  template <class Parar>
  ResultadoProcesso ExecutarEParar(Parar parar) {
    EscreverConfiguracaoTeste(programa_, chaves_);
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
  ChavesConfiguracao chaves_;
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
  EXPECT_NE(r.saida.find(Latin12Utf8("AVISO: VerPacotesParaTransmitir ainda não faz parte deste ZUVSEND")),
            std::string::npos)
      << r.saida;
  std::string log = LerArquivo(base_ / "log" / ("zuvsend_" + pid + ".LOG"));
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
  std::erase_if(chaves_, [](const auto& kv) { return kv.first == ch::kEmailRemetente; });
  EscreverConfiguracaoTeste(programa_, chaves_);
  PedidoProcesso p = Pedido();
  p.limite = kPrazo;
  ResultadoProcesso r = ExecutarProcesso(p);
  EXPECT_FALSE(r.esgotado);
  EXPECT_EQ(r.status, 1) << r.erros;
  const std::string texto = "E#C7249: Faltou configurar o Email do Remetente.";
  std::string log = LerArquivo(base_ / "log" / ("zuvsend_" + std::to_string(r.pid) + ".LOG"));
  EXPECT_NE(log.find("]:" + texto + "\r\n"), std::string::npos) << log;
  EXPECT_NE(Historico().find(texto + "\r\n"), std::string::npos) << Historico();
  EXPECT_EQ(Historico().find("ZUVSEND ativado"), std::string::npos);
}

}  // namespace
