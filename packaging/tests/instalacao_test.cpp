// The installed tree on its own: `cmake --install` of this build into a
// scratch root (DESTDIR), then every check runs with the build and source
// folders hidden under empty mounts (a mount namespace of its own), so that
// nothing the installed programs load or read can come from the build.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/dimp_construtor.h"
#include "testing/executar_processo.h"
#include "testing/instalacao/execucao_zuvsend.h"
#include "testing/instalacao/instalacao_zuvsend.h"
#include "testing/pasta_temporaria.h"
#include "testing/relatorio_leitor.h"

namespace fs = std::filesystem;

namespace {

// What the program folder holds after the install, and nothing else.
const std::set<std::string> kProgramaInstalado = {
    // deliverables
    "zuvsend", "zuvlocal", "zuvconfig", "zuvcheckrun", "zuvstart", "zuvreceipt", "zuvclock",
    "libzuvcheck.so", "libzuvmsgs.so",
    // stand-ins of the outside modules
    "libzuvpack.so", "libzuvcheckfile.so", "zuvcheckfilerun", "zuvftype", "zuvmarkview", "XCrashReport",
    // the table the validator reads, whose CRC-32 zuvsend checks
    "RELATORIO_DTB_BRASIL_MUNICIPIO.csv"};

// The words that run a command with the build and source folders hidden, in
// a network namespace of its own (zuvsend's connection tests reach nothing),
// from the folder pasta.
std::vector<std::string> SemBuild(const std::string& pasta) {
  return {"/usr/bin/unshare", "--mount", "--net", "--propagation", "private", "--", "/bin/sh", "-c",
          "mount -t tmpfs sem-build \"$0\" && mount -t tmpfs sem-fontes \"$1\" && cd \"$2\" && shift 2 && "
          "exec \"$@\"",
          ZUV_PASTA_BUILD, ZUV_PASTA_FONTES, pasta};
}

ResultadoProcesso ExecutarSemBuild(const std::string& pasta, const std::vector<std::string>& comando) {
  std::vector<std::string> palavras = SemBuild(pasta);
  palavras.insert(palavras.end(), comando.begin(), comando.end());
  PedidoProcesso p;
  p.programa = palavras.front();
  p.argumentos.assign(palavras.begin() + 1, palavras.end());
  return ExecutarProcesso(p);
}

class Instalacao : public ::testing::Test {
 protected:
  // One install for the suite: it only copies files.
  static void SetUpTestSuite() {
    pasta_ = new PastaTemporaria("instalacao");
    raiz_ = pasta_->Caminho() + "/raiz";
    PedidoProcesso p;
    p.programa = ZUV_CMAKE;
    p.argumentos = {"--install", ZUV_PASTA_BUILD};
    p.outras_variaveis = {{"DESTDIR", raiz_}};
    const ResultadoProcesso r = ExecutarProcesso(p);
    instalou_ = r.status == 0;
    saida_install_ = r.saida + r.erros;
  }
  static void TearDownTestSuite() {
    delete pasta_;
    pasta_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(instalou_) << saida_install_; }

  static std::string Prefixo() { return raiz_ + ZUV_PREFIXO; }
  static std::string Programa() { return Prefixo() + "/bin/"; }

  static PastaTemporaria* pasta_;
  static std::string raiz_;
  static bool instalou_;
  static std::string saida_install_;
};

PastaTemporaria* Instalacao::pasta_ = nullptr;
std::string Instalacao::raiz_;
bool Instalacao::instalou_ = false;
std::string Instalacao::saida_install_;

TEST_F(Instalacao, PastaDoProgramaTemOsModulosEAsPastasAoLadoESoElas) {
  std::set<std::string> nomes;
  for (const auto& e : fs::directory_iterator(Programa())) nomes.insert(e.path().filename().string());
  EXPECT_EQ(nomes, kProgramaInstalado);
  for (const char* pasta : {"ssl", "html_lc", "Temp"}) {
    EXPECT_TRUE(fs::is_directory(Prefixo() + "/" + pasta)) << pasta;
  }
  for (const char* doc : {"copyright", "changelog.gz"}) {
    EXPECT_TRUE(fs::is_regular_file(raiz_ + "/usr/share/doc/zuv/" + doc)) << doc;
  }
  // The modules the component check covers keep the bytes its CRC-32s were
  // computed from.
  for (const char* modulo : {"libzuvcheck.so", "libzuvcheckfile.so", "libzuvpack.so"}) {
    const std::string instalado = LerArquivoTeste(Programa() + modulo);
    const std::string construido = LerArquivoTeste(std::string(ZUV_PASTA_PROGRAMA) + "/" + modulo);
    EXPECT_TRUE(instalado == construido) << modulo << ": " << instalado.size() << " bytes installed, "
                                         << construido.size() << " built";
  }
}

TEST_F(Instalacao, CadaModuloAchaSuasBibliotecasComOBuildEscondido) {
  // The hiding itself, or the rest proves nothing.
  ResultadoProcesso r = ExecutarSemBuild(Programa(), {"/bin/sh", "-c", "test ! -e \"$0\"",
                                                      std::string(ZUV_PASTA_PROGRAMA) + "/zuvsend"});
  ASSERT_EQ(r.status, 0) << r.erros;
  // ldd of each, in one run: any module it cannot read, or any library not
  // found, fails it.
  std::vector<std::string> comando = {"/bin/sh", "-c", "for m; do echo \"== $m\"; ldd \"$m\" || exit 1; done", "sh"};
  for (const std::string& nome : kProgramaInstalado) {
    if (!nome.ends_with(".csv")) comando.push_back(Programa() + nome);
  }
  r = ExecutarSemBuild(Programa(), comando);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.find("not found"), std::string::npos) << r.saida;
}

TEST_F(Instalacao, ZuvsendInstaladoPassaNasVerificacoesDePartida) {
  OpcoesInstalacao opcoes;
  opcoes.copiar_programas = false;
  InstalacaoZuvsend inst;
  ASSERT_EQ(MontarInstalacaoZuvsend(Prefixo(), opcoes, inst), "");
  ExecucaoZuvsend execucao(inst);
  execucao.envoltorio = SemBuild(inst.programa);
  ASSERT_EQ(execucao.Registrar(), "");
  execucao.Iniciar();
  EXPECT_TRUE(EsperarPor(std::chrono::seconds(60), [&] {
    return execucao.Terminou() || execucao.Historico().find("ZUVSEND ativado") != std::string::npos;
  }));
  const ResultadoProcesso& r = execucao.Parar();
  EXPECT_EQ(r.status, 0) << r.saida << r.erros << execucao.TodosOsLogs();
  const std::string historico = execucao.Historico();
  EXPECT_NE(historico.find("ZUVSEND funcionando com zuvcheck.dll - versão 10.0.6"), std::string::npos)
      << historico;
  EXPECT_NE(historico.find("ZUVSEND ativado"), std::string::npos) << historico;
}

TEST_F(Instalacao, ZuvcheckrunInstaladoValidaUmArquivoDIMP) {
  PastaTemporaria pasta("dimp");
  const std::string arquivo = pasta.Caminho() + "/dimp.txt";
  ConstrutorDIMP::ComMovimento(static_cast<std::int64_t>(std::time(nullptr)), MovimentoDIMP{}).Gravar(arquivo);
  // The validator reads the municipality table from its current folder.
  const ResultadoProcesso r =
      ExecutarSemBuild(Programa(), {Programa() + "zuvcheckrun", arquivo, "0", pasta.Caminho() + "/zuvcheck.log", "0"});
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  const RelatorioLido relatorio = LerRelatorio(pasta.Caminho() + "/dimp.validacao.xml");
  ASSERT_TRUE(relatorio.lido) << relatorio.erro << "\n" << r.saida << r.erros;
  for (const auto& c : relatorio.criticas) ADD_FAILURE() << c.Linha << ": " << c.Erro;
  EXPECT_EQ(relatorio.SituacaoArquivo(), "Arquivo validado");
  EXPECT_TRUE(fs::exists(pasta.Caminho() + "/dimp.rcad.txt"));
}

}  // namespace
