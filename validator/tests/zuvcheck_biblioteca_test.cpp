// The built libzuvcheck.so as a program meets it: loaded with dlopen, its one
// export called, its own log beside the program's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "platform/processo.h"
#include "support/log.h"
#include "support/versoes.h"
#include "validator/tests/ajuda_validador.h"

namespace {

using FuncaoZuvcheck = int (*)(const char*, const char*, const char*, const char*);

// Runs comando through the shell and returns what it wrote to stdout. A popen that fails gives an
// empty string, and the exit status is dropped, so callers can judge only by the text.
std::string Executar(const std::string& comando) {
  std::string saida;
  FILE* p = popen(comando.c_str(), "r");
  if (p == nullptr) return saida;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) saida += buffer;
  pclose(p);
  return saida;
}

TEST(Biblioteca, ExportaSoZuvcheck) {
  // The quotes keep a path with spaces as one argument; --defined-only drops the symbols the
  // library merely imports.
  const std::string saida = Executar("nm -D --defined-only '" + CaminhoBiblioteca() + "'");
  std::set<std::string> nomes;
  std::size_t inicio = 0;
  while (inicio < saida.size()) {
    const std::size_t fim = saida.find('\n', inicio);
    const std::string linha = saida.substr(inicio, fim - inicio);
    // The name follows the last space: in "0000000000001139 T zuvcheck" that space is at 18, so
    // substr(19) gives "zuvcheck". With no space, npos + 1 wraps to 0 and the whole line is kept.
    const std::size_t espaco = linha.rfind(' ');
    if (!linha.empty()) nomes.insert(linha.substr(espaco + 1));
    // A last line with no newline ends the loop here; otherwise npos + 1 would be 0 and the scan
    // would start over without end.
    if (fim == std::string::npos) break;
    inicio = fim + 1;
  }
  EXPECT_EQ(nomes, std::set<std::string>{"zuvcheck"}) << saida;
}

TEST(Biblioteca, NotaDeVersao) {
  char versao[64];
  char msg[600];
  ASSERT_EQ(ObterVersaoArquivo(CaminhoBiblioteca().c_str(), versao, sizeof versao, msg, sizeof msg), 0) << msg;
  EXPECT_STREQ(versao, "10.0.6.6");
}

// The working directory belongs to the whole process, so SetUp saves it before moving to the
// test's folder and TearDown restores it. TearDown also runs after a failed ASSERT in SetUp, hence
// its null check on the handle.
class Vinculo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(pasta_original_, sizeof pasta_original_), nullptr);
    // RTLD_NOW makes an unresolved symbol fail here rather than at the first call; RTLD_LOCAL
    // keeps the library's symbols from serving later loads.
    biblioteca_ = dlopen(CaminhoBiblioteca().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(biblioteca_, nullptr) << dlerror();
    zuvcheck_ = reinterpret_cast<FuncaoZuvcheck>(dlsym(biblioteca_, "zuvcheck"));
    ASSERT_NE(zuvcheck_, nullptr);
    // The library reads the municipality table from the current folder.
    GravarTabelaMunicipios(pasta_.Caminho());
    ASSERT_EQ(chdir(pasta_.Caminho().c_str()), 0);
    mkdir((pasta_ / "logs").c_str(), 0700);
  }
  void TearDown() override {
    // ADD_FAILURE does not return, so the library is still closed and the log reset.
    if (chdir(pasta_original_) != 0) ADD_FAILURE() << "chdir";
    if (biblioteca_ != nullptr) dlclose(biblioteca_);
    ReiniciarLog();
  }
  // A return of 1 does not mean a valid file: a file with rejected records also gives 1, and the
  // verdict is in the report.
  int Chamar(const std::string& arquivo, const char* nivel = "3") {
    const std::string log = pasta_ / "logs/zuvcheck.log";
    return zuvcheck_(arquivo.c_str(), nivel, log.c_str(), "0");
  }

  PastaValidador pasta_;
  char pasta_original_[4096] = {};
  void* biblioteca_ = nullptr;
  FuncaoZuvcheck zuvcheck_ = nullptr;
};

TEST_F(Vinculo, ValidaComLogProprioSemTocarNoDoPrograma) {
  // The program's own log.
  const std::string log_programa = pasta_ / "programa";
  DefinirNomeArquivoLog(log_programa);
  // Level 5 differs from the "3" that Chamar passes, so a level shared with the library would show
  // in the check after the call.
  NivelLog.store(5);
  GravarLog(1, "linha do programa\n");

  const std::string arquivo = pasta_ / "zerado.txt";
  ConstrutorDIMP::Zerado(std::time(nullptr)).Gravar(arquivo);
  ASSERT_EQ(Chamar(arquivo), 1);

  const auto lido = LerRelatorio(pasta_ / "zerado.validacao.xml");
  ASSERT_TRUE(lido.lido) << lido.erro;
  EXPECT_EQ(lido.SituacaoArquivo(), "Arquivo validado");
  EXPECT_FALSE(lido.tem_criticas);
  EXPECT_EQ(lido.Valor("DadosDLL/VersaoDLL"), "10.0.6");

  // The library keeps the folder of the log path it was given, but the file name carries the
  // process id.
  const std::string log_dimp = LerArquivo(pasta_ / ("logs/log_DIMP_" + std::to_string(IdProcesso()) + ".LOG"));
  EXPECT_NE(log_dimp.find("zuvcheck(" + arquivo), std::string::npos);
  EXPECT_EQ(NomeArquivoLog(), log_programa);
  EXPECT_EQ(NivelLog.load(), 5);
  const std::string proprio = LerArquivo(log_programa + ".LOG");
  EXPECT_NE(proprio.find("linha do programa"), std::string::npos);
  EXPECT_EQ(proprio.find("zuvcheck("), std::string::npos);
}

TEST_F(Vinculo, BasesComMovimentoPassamPelaBiblioteca) {
  // The finalidade-1 base and the rich base, through the library as zuvcheckrun calls it:
  // the verdict and the RCAD summary beside the input.
  const std::int64_t agora = std::time(nullptr);
  const std::pair<const char*, ConstrutorDIMP> bases[] = {
      {"base1", ConstrutorDIMP::BaseFinalidade(agora, 1)},
      {"rica", BaseRica(agora)},
  };
  for (const auto& [nome, base] : bases) {
    SCOPED_TRACE(nome);
    const std::string arquivo = pasta_ / (std::string(nome) + ".txt");
    base.Gravar(arquivo);
    ASSERT_EQ(Chamar(arquivo, "0"), 1);
    const auto lido = LerRelatorio(pasta_ / (std::string(nome) + ".validacao.xml"));
    ASSERT_TRUE(lido.lido) << lido.erro;
    EXPECT_EQ(lido.SituacaoArquivo(), "Arquivo validado");
    EXPECT_FALSE(lido.tem_criticas);
    EXPECT_TRUE(std::filesystem::exists(pasta_ / (std::string(nome) + ".rcad.txt")));
  }
}

TEST_F(Vinculo, CadaChamadaComecaDoZero) {
  ConstrutorDIMP ruim = ConstrutorDIMP::Zerado(std::time(nullptr));
  ruim.InserirLinha(1, "|XYZ|");
  const std::string arquivo_ruim = pasta_ / "ruim.txt";
  ruim.Gravar(arquivo_ruim);
  const std::string arquivo = pasta_ / "zerado.txt";
  ConstrutorDIMP::Zerado(std::time(nullptr)).Gravar(arquivo);

  ASSERT_EQ(Chamar(arquivo_ruim, "0"), 1);
  EXPECT_EQ(LerRelatorio(pasta_ / "ruim.validacao.xml").SituacaoArquivo(), "Arquivo possui registros rejeitados");
  // The library stays loaded across the three calls. The first pass would show counts left by the
  // bad file, the second those left by the good one, with a TR0000 total of 2 instead of 1.
  for (int vez = 0; vez < 2; ++vez) {
    ASSERT_EQ(Chamar(arquivo, "0"), 1);
    const auto lido = LerRelatorio(pasta_ / "zerado.validacao.xml");
    EXPECT_EQ(lido.SituacaoArquivo(), "Arquivo validado");
    EXPECT_EQ(lido.Valor("Resumo/Registros/TR0000/Total"), "1");
    EXPECT_EQ(lido.Valor("Resumo/Registros/TotalTRs/QtdInvalidos"), "0");
  }
}

TEST_F(Vinculo, ArgumentosNulos) {
  EXPECT_EQ(zuvcheck_(nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
