// The built zuvlocal in its plain run, in a program folder of its own with the
// web folder beside it: serves a page on loopback, refuses a second instance,
// and stops by the stop file; the command line's -Parar and refusals.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "local/programa_local.h"
#include "local/tests/ambiente_local.h"
#include "platform/latin1.h"
#include "platform/processo.h"
#include "platform/resolvedor.h"
#include "testing/arquivo_parametros_builder.h"
#include "testing/executar_processo.h"
#include "transmitter/chaves_configuracao.h"
#include "transmitter/tests/configuracao_teste.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;

namespace {

constexpr auto kPrazo = std::chrono::seconds(60);  // bounds the waits; never decides a result

std::string LerArquivo(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

class Zuvlocal : public ::testing::Test {
 protected:
  void SetUp() override {
    char modelo[] = "/tmp/zuv_zuvlocal_XXXXXX";
    ASSERT_NE(mkdtemp(modelo), nullptr);
    base_ = modelo;
    programa_ = base_ / "bin";
    for (const char* p : {"bin", "log", "tmp", "travas", "hist", "html_lc"}) fs::create_directories(base_ / p);
    fs::copy_file(fs::path(ZUV_PASTA_PROGRAMA) / "zuvlocal", programa_ / "zuvlocal");
    std::ofstream(base_ / "html_lc" / "index.html", std::ios::binary) << "<p>local</p>";
    std::string msg;
    ASSERT_EQ(ConstrutorArquivoParametros::Exemplo().Gravar((base_ / "parametros.dat").string(), msg), 0) << msg;
    chaves_ = {
        {ch::kDiretorioTemporario, (base_ / "tmp").string()},
        {ch::kNivelLog, "3"},
        {ch::kArquivoParametros, (base_ / "parametros.dat").string()},
        {ch::kSomenteValidar, "sim"},
        {ch::kArquivoHistorico, (base_ / "hist" / "historico.log").string()},
    };
  }
  void TearDown() override { fs::remove_all(base_); }

  PedidoProcesso Pedido(std::vector<std::string> argumentos = {}) const {
    PedidoProcesso p;
    p.programa = (programa_ / "zuvlocal").string();
    p.argumentos = std::move(argumentos);
    p.dirlog = (base_ / "log").string();
    p.tmpdir = (base_ / "tmp").string();
    p.pasta_travas = (base_ / "travas").string();
    return p;
  }
  std::string Pasta(const char* nome) const {
    std::string tudo;
    for (const auto& e : fs::directory_iterator(base_ / nome)) tudo += LerArquivo(e.path());
    return tudo;
  }

  fs::path base_;
  fs::path programa_;
  ChavesConfiguracao chaves_;
};

TEST_F(Zuvlocal, ServeNaLoopbackRecusaSegundaInstanciaEParaPeloArquivo) {
  EscreverConfiguracaoTeste(programa_, chaves_);
  const fs::path parada = programa_ / kArquivoParadaLocal;
  std::ofstream(parada) << "antigo\n";  // left from an earlier run: removed, not obeyed
  ResultadoProcesso r;
  std::thread execucao([&] { r = ExecutarProcesso(Pedido()); });
  bool ativo = teste_local::Aguardar(
      [&] {
        std::string h = Pasta("hist");
        return h.find("ZUVSEND_LOCAL ativado - versão ") != std::string::npos &&
               h.find("USANDO PARAMETROS 1.0.0") != std::string::npos;
      },
      kPrazo);
  if (ativo) {
    int porta = ResolvedorSistema().PortaDoServico(kServicoPortaLocal, "tcp", kPortaLocalPadrao);
    teste_local::ClienteHttp cliente(porta);
    EXPECT_TRUE(cliente.Conectado());
    cliente.Enviar("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(teste_local::SepararResposta(cliente.LerAteFechar()).corpo,
              "<script>var SoValidar = 1;</script>\r\n<p>local</p>");
    ResultadoProcesso segunda = ExecutarProcesso(Pedido());
    EXPECT_EQ(segunda.status, 0);
    // A new parameter file is read at the next pass.
    std::string msg;
    EXPECT_EQ(ConstrutorArquivoParametros::Exemplo().Versao("1.0.7").Gravar((base_ / "parametros.dat").string(), msg), 0);
    EXPECT_TRUE(teste_local::Aguardar(
        [&] { return Pasta("hist").find("USANDO PARAMETROS 1.0.7\r\n") != std::string::npos; }, kPrazo));
    std::ofstream(parada) << "fulano\n";
  }
  execucao.join();
  ASSERT_TRUE(ativo) << r.saida << r.erros << Pasta("log");
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_FALSE(r.esgotado);
  EXPECT_FALSE(fs::exists(parada));
  std::string h = Pasta("hist");
  EXPECT_NE(h.find(" PID: " + std::to_string(r.pid) + " Usuário: " + NomeUsuario() + " usando e-CNPJ A1\r\n"),
            std::string::npos) << h;
  EXPECT_NE(h.find("ZUVSEND_LOCAL desativado PID: " + std::to_string(r.pid) + " pelo usuário: fulano\r\n"),
            std::string::npos) << h;
  EXPECT_NE(Pasta("log").find("E#C6925: Já tem uma instancia do programa em execução!"), std::string::npos);
  EXPECT_NE(r.saida.find(Latin12Utf8("Serviço iniciado - versão ")), std::string::npos) << r.saida;

  // Again, stopped by SIGTERM (one test binds the service's port, so they never overlap).
  fs::remove_all(base_ / "hist");
  fs::create_directories(base_ / "hist");
  std::thread outra([&] { r = ExecutarProcesso(Pedido()); });
  int pid = -1;
  teste_local::Aguardar(
      [&] {
        std::string h = Pasta("hist");
        auto p = h.find("ZUVSEND_LOCAL ativado - ");
        if (p == std::string::npos) return false;
        pid = std::stoi(h.substr(h.find(" PID: ", p) + 6));
        return true;
      },
      kPrazo);
  if (pid > 0) kill(pid, SIGTERM);
  outra.join();
  ASSERT_GT(pid, 0) << r.erros;
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Pasta("hist").find("ZUVSEND_LOCAL desativado PID: " + std::to_string(pid) + "\r\n"), std::string::npos);
}

TEST_F(Zuvlocal, PararEmModoA3SoGravaOArquivoDeParada) {
  chaves_.push_back({ch::kFuncionarA3, "sim"});
  EscreverConfiguracaoTeste(programa_, chaves_);
  ResultadoProcesso r = ExecutarProcesso(Pedido({"-Parar"}));
  EXPECT_EQ(r.status, 1) << r.erros;
  EXPECT_EQ(LerArquivo(programa_ / kArquivoParadaLocal), NomeUsuario() + "\n");
}

TEST_F(Zuvlocal, ArgumentoInvalidoERecusado) {
  EscreverConfiguracaoTeste(programa_, chaves_);
  ResultadoProcesso r = ExecutarProcesso(Pedido({"-x"}));
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.erros.find(Latin12Utf8("Argumento x é inválido.")), std::string::npos) << r.erros;
  EXPECT_NE(Pasta("log").find("E#C6924: Argumento x é inválido."), std::string::npos);
}

TEST(LinhaComandoLocal, SwitchesPeloComeco) {
  struct Caso {
    std::vector<std::string> args;
    bool a3;
    AcaoLocal acao;
    int nivel;
  };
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
  EXPECT_EQ(AnalisarLinhaComandoLocal({"zuvlocal", "-parar", "agora"}, false).texto_recusado, "parar agora");
}

}  // namespace
