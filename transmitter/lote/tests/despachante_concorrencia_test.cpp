// The packing dispatcher with a fake child program of the tests' own (a
// shell script started through posix_spawn): the child's argument vector, its
// progress lines read from the pipe, its exit code counted or reported with
// the level-0 "E#C" lines of its log, and a child that never ends killed with
// its process group by PararEmpacotamentoArquivos.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "support/falhas_processo.h"
#include "support/log.h"
#include "testing/pasta_temporaria.h"
#include "configuracao/configuracao.h"
#include "transmitter/lote/despachante.h"
#include "transmitter/lote/filho_lote.h"
#include "transmitter/lote/progresso_filho.h"
#include "transmitter/lote/relato_filho.h"
#include "transmitter/lote/tests/ambiente_despachante.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Bounded waits, so a broken dispatcher fails instead of hanging.
constexpr auto kLimiteEspera = std::chrono::seconds(60);

class Despachante : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = pasta_.Caminho();
    ReiniciarLog();
    DefinirNomeArquivoLog(base_ + "/zuvsend_1");
    FalhaValidacao.store(0);
    ASSERT_TRUE(PublicarPastasDespachante(base_));
  }
  void TearDown() override {
    PararEmpacotamentoArquivos();
    FalhaValidacao.store(0);
    ReiniciarConfiguracaoTEF();
    ReiniciarLog();
  }

  // The fake child: records its arguments, writes a progress line and its
  // own log, then runs corpo.
  std::string Filho(const std::string& corpo) {
    const std::string caminho = base_ + "/filho.sh";
    const std::string texto =
        // Whole or not at all: the dispatcher may start the next child, and
        // stop it, while the test reads the first one's arguments.
        "echo \"$@\" > '" + base_ + "/argumentos.'$$ && mv '" + base_ + "/argumentos.'$$ '" + base_ +
        "/argumentos'\n"
        "printf 'validação processo: \"0\" arquivo: \"/x/doc.txt\" tamanho: \"123\" progresso: \"50%%\"\\n'\n"
        "printf '02/01 03:04:05.000[%d.%d.3]:E#C0001: nivel tres\\n02/01 03:04:05.000[%d.%d.0]:E#C7912: sem "
        "biblioteca\\n' $$ $$ $$ $$ > '" + base_ + "/zuvsend_JW-TEF-'$$'.LOG'\n" + corpo + "\n";
    EXPECT_TRUE(EscreverFilhoFalso(caminho, texto));
    return caminho;
  }

  FonteDespachante Fonte(const std::string& programa) {
    FonteDespachante f;
    auto tabelas = TabelasDespachante("TEF");
    f.Tabelas = [tabelas] { return tabelas; };
    f.programa = programa;
    f.intervalo_ms = 20;
    f.PrepararCertificados = [](std::string&) { return 0; };
    f.FilhoEncerrado = [this](int slot, int codigo) {
      std::lock_guard<std::mutex> t(trava_);
      encerrados_.emplace_back(slot, codigo);
      sinal_.notify_all();
    };
    return f;
  }

  bool EsperarEncerrado() {
    std::unique_lock<std::mutex> t(trava_);
    return sinal_.wait_for(t, kLimiteEspera, [this] { return !encerrados_.empty(); });
  }

  std::string Log() { return LerArquivoTeste(NomeArquivoLog() + ".LOG"); }

  PastaTemporaria pasta_{"zuvdespachante"};
  std::string base_;
  std::mutex trava_;
  std::condition_variable sinal_;
  std::vector<std::pair<int, int>> encerrados_;
};

TEST_F(Despachante, FilhoQueSaiComDoisRelataSuasLinhasEParaOServico) {
  NivelLog.store(0);
  std::string msg;
  ASSERT_EQ(IniciarEmpacotamentoArquivos(msg, Fonte(Filho("exit 2"))), 0) << msg;
  ASSERT_TRUE(EsperarEncerrado());
  PararEmpacotamentoArquivos();
  EXPECT_EQ(encerrados_.front(), std::make_pair(0, 2));
  EXPECT_EQ(FalhaValidacao.load(), 1);
  // Level 0: no log switch.
  EXPECT_EQ(LerArquivoTeste(base_ + "/argumentos"), "-Lote -JW -TEF\n");
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("JW TEF - 02/01 03:04:05.000["));
  EXPECT_THAT(log, HasSubstr(".0]:E#C7912: sem biblioteca\r\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("nivel tres")));
  EXPECT_THAT(log, ::testing::ContainsRegex("E#C7431: JW TEF: Processo [0-9]+: Problemas com a DLL ZuvPack\\.Vide "
                                            "linha 2 de .*/zuvsend_JW-TEF-[0-9]+\\.LOG\\."));
}

TEST_F(Despachante, FilhoQueSaiComZeroEhContadoELeSeuProgresso) {
  NivelLog.store(8);
  std::string msg;
  // The child waits for its line to be read: the reader sees it before the end.
  ASSERT_EQ(IniciarEmpacotamentoArquivos(msg, Fonte(Filho("sleep 1; exit 0"))), 0) << msg;
  ProgressoEmpacotamento p;
  const auto limite = std::chrono::steady_clock::now() + kLimiteEspera;
  while (std::chrono::steady_clock::now() < limite) {
    p = ObterProgressoEmpacotamento(0);
    if (!p.arquivo.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(p.arquivo, "/x/doc.txt");
  EXPECT_EQ(p.tamanho, 123u);
  EXPECT_EQ(p.progresso, "50%");
  EXPECT_EQ(p.uf, "JW");
  EXPECT_EQ(p.tipo, "TEF");
  ASSERT_TRUE(EsperarEncerrado());
  EXPECT_GE(ObterProgressoEmpacotamento(0).encerrados_ok, 1);
  PararEmpacotamentoArquivos();
  NivelLog.store(0);
  EXPECT_EQ(encerrados_.front(), std::make_pair(0, 0));
  EXPECT_EQ(FalhaValidacao.load(), 0);
  EXPECT_EQ(LerArquivoTeste(base_ + "/argumentos"), "-Lote -JW -TEF -L\n");
}

TEST_F(Despachante, PararEncerraOGrupoDoFilhoQueNaoTermina) {
  NivelLog.store(3);
  std::string msg;
  // The child and a grandchild of its group both hold the pipe.
  ASSERT_EQ(IniciarEmpacotamentoArquivos(msg, Fonte(Filho("sleep 600 & echo $! > '" + base_ + "/neto'; wait"))), 0);
  int pid = 0;
  const auto limite = std::chrono::steady_clock::now() + kLimiteEspera;
  while (std::chrono::steady_clock::now() < limite && (pid == 0 || !ExisteCaminho(base_ + "/neto"))) {
    pid = ObterProgressoEmpacotamento(0).pid_filho;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(pid, 0);
  std::string texto_neto;
  while (std::chrono::steady_clock::now() < limite && texto_neto.find('\n') == std::string::npos) {
    texto_neto = LerArquivoTeste(base_ + "/neto");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int neto = std::stoi(texto_neto);
  PararEmpacotamentoArquivos();
  EXPECT_NE(kill(pid, 0), 0);  // reaped: gone
  // The grandchild was killed with the group (a zombie until init reaps it).
  bool vivo = true;
  while (std::chrono::steady_clock::now() < limite && vivo) {
    const std::string estado = LerArquivoTeste("/proc/" + std::to_string(neto) + "/stat");
    vivo = !estado.empty() && estado.find(") Z") == std::string::npos;
    if (vivo) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(vivo);
  EXPECT_TRUE(encerrados_.empty());
  EXPECT_THAT(Log(), HasSubstr("JW TEF  Processo de empacotamento: " + std::to_string(pid)));
  NivelLog.store(0);
}

TEST(RelatarFalhaFilho, SemLogECodigosDaTabela) {
  ReiniciarLog();
  const std::pair<int, std::string> casos[] = {
      {1, "E#C7430: SP TEF: Processo 42: Problemas em certificados digitais.\n"},
      {5, "E#C7432: SP TEF: Processo 42: Problemas na leitura de parametros.dat.\n"},
      {6, "E#C7433: SP TEF: Processo 42: Problemas com o conteúdo do parametros.dat.\n"},
      {10, "E#C7434: SP TEF: Processo 42: Problemas na renomeação ou remoção de arquivos na pasta /t.\n"},
      {255, "E#C7435: SP TEF: Processo 42: Problemas de execução - retorno: 255.\n"},
  };
  PastaTemporaria pasta{"zuvrelato"};
  for (const auto& [codigo, texto] : casos) {
    EXPECT_EQ(RelatarFalhaFilho("SP", "TEF", 42, codigo, pasta.Caminho() + "/zuvsend_9", "/t"), texto);
  }
  // A log base without either root reads no child log.
  EXPECT_EQ(RelatarFalhaFilho("SP", "TEF", 42, 2, pasta.Caminho() + "/outro", "/t"),
            "E#C7431: SP TEF: Processo 42: Problemas com a DLL ZuvPack.\n");
  ReiniciarLog();
}

TEST(AplicarLinhaProgresso, FasesEMarcadores) {
  ProgressoEmpacotamento p;
  AplicarLinhaProgresso("processo_zuvcheckrun: \"9\"\nvalidação processo: \"77\" arquivo: \"/d/a.txt\" tamanho: "
                        "\"5000\" progresso: \"10%\"\n",
                        p);
  EXPECT_EQ(p.validando, 1);
  EXPECT_EQ(p.pid_validador, 77);
  EXPECT_EQ(p.arquivo, "/d/a.txt");
  EXPECT_EQ(p.tamanho, 5000u);
  EXPECT_EQ(p.progresso, "10%");
  AplicarLinhaProgresso("compactação RCAD arquivo: \"/d/r.txt\" tamanho: \"7\" progresso: \"\"\n", p);
  EXPECT_EQ(p.validando, 0);
  EXPECT_EQ(p.compactando, 1);
  EXPECT_EQ(p.pid_validador, 0);
  EXPECT_EQ(p.arquivo, "/d/r.txt");
  AplicarLinhaProgresso("processo_ZuvMarkView: \"31\"\n", p);
  EXPECT_EQ(p.pid_extracao, 31);
  EXPECT_EQ(p.arquivo, "/d/r.txt");  // nothing else of that line is read
  AplicarLinhaProgresso("assinatura arquivo: \"/d/s.txt\" tamanho: \"1\" progresso: \"\"", p);
  EXPECT_EQ(p.assinando, 1);
  EXPECT_EQ(p.compactando, 0);
}

TEST(ArgumentosFilhoLote, ChaveDeLogPeloNivel) {
  EXPECT_EQ(ArgumentosFilhoLote("/p/zuvsend", "SP", "TEF-DIMP", 0),
            (std::vector<std::string>{"/p/zuvsend", "-Lote", "-SP", "-TEF-DIMP"}));
  EXPECT_EQ(ArgumentosFilhoLote("/p/zuvsend", "SP", "TEF", 7).back(), "-l");
  EXPECT_EQ(ArgumentosFilhoLote("/p/zuvsend", "SP", "TEF", 9).back(), "-L");
}

}  // namespace
