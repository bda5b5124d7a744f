// The in-use probe against real writers: a child process that copies a
// document the way cp does (no lock, no share mode), half of it, then waits,
// then the rest. Neither the intake (a document dropped into the root of the
// to-transmit folder) nor the batch list (a document in its kind and UF
// folder) may take it before the writer has closed it, for every kind and
// every way the probe has of finding writers.
#include "transmitter/pastas/sondagem.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/pasta_documentos_builder.h"
#include "transmitter/pastas/entrada_documentos.h"
#include "transmitter/pastas/listas_arquivos.h"
#include "transmitter/pastas/tests/ambiente_pastas.h"

extern char** environ;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

constexpr int kIndice = 9;

// A writer in a process of its own: the shell opens the target for writing
// (O_WRONLY|O_CREAT|O_TRUNC, as cp does), writes the first half, waits for
// its standard input to close, writes the rest and exits.
class EscritorLento {
 public:
  EscritorLento(const std::string& caminho, const std::string& conteudo) {
    const std::string primeira = conteudo.substr(0, conteudo.size() / 2);
    const std::string resto = conteudo.substr(conteudo.size() / 2);
    int canal[2];
    if (pipe2(canal, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, canal[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&acoes, STDOUT_FILENO, caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* argv[] = {"/bin/sh", "-c", "printf %s \"$1\"; read x; printf %s \"$2\"", "escritor",
                          primeira.c_str(), resto.c_str(), nullptr};
    const int erro = posix_spawn(&pid_, "/bin/sh", &acoes, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&acoes);
    close(canal[0]);
    fim_ = canal[1];
    if (erro != 0) {
      pid_ = -1;
      return;
    }
    // Until the first half is there.
    struct stat st {};
    for (int i = 0; i < 1000; ++i) {
      if (::stat(caminho.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == primeira.size()) {
        meio_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~EscritorLento() { Terminar(); }
  EscritorLento(const EscritorLento&) = delete;
  EscritorLento& operator=(const EscritorLento&) = delete;

  bool NoMeio() const { return pid_ > 0 && meio_; }
  // Lets it write the rest; true when it ended with 0.
  bool Terminar() {
    if (fim_ >= 0) close(fim_);
    fim_ = -1;
    if (pid_ <= 0) return false;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int fim_ = -1;
  bool meio_ = false;
};

struct Caso {
  const char* tipo;
  const char* nome;
  std::string conteudo;
  const char* extensao_lista;
};

std::vector<Caso> Casos() {
  return {{"TEF", "documento.txt", ArquivoTEF("65", "SP"), "txt"},
          {"TEF-DIMP", "dimp.txt", ArquivoDimp("SP"), "txt"},
          {"TEF-PDF", "sp_nota.pdf", ArquivoPDF() + std::string(200, '%'), "pdf"}};
}

struct Meios {
  const char* nome;
  MeiosSondagem meios;
};
void PrintTo(const Meios& m, std::ostream* saida) { *saida << m.nome; }

class SondagemTest : public ::testing::TestWithParam<Meios> {
 protected:
  void SetUp() override {
    ReiniciarRecusadosNaEntrada();
    DefinirMeiosSondagem(GetParam().meios);
  }
  void TearDown() override {
    DefinirMeiosSondagem({});
    ReiniciarRecusadosNaEntrada();
    ApagarListaArquivos("SP", "TEF", ambiente_.transmitir, kIndice);
  }
  void Entrada(const std::string& tipo) {
    MoverArquivosParaSubdiretorios("SP", tipo, ambiente_.transmitir, *tabelas_);
  }
  std::vector<std::string> Lista(const std::string& tipo, const std::string& pasta) {
    std::int64_t bytes = 0;
    std::vector<std::string> entradas;
    ObterListaArquivosTransmitir("SP", tipo, kIndice, 3, 10, pasta, bytes, entradas);
    for (std::string& e : entradas) e = e.substr(0, e.find('!'));
    return entradas;
  }

  AmbientePastas ambiente_;
  std::shared_ptr<TabelasParametros> tabelas_ =
      TabelasComAutoridades({{"SP", "TEF"}, {"SP", "TEF-DIMP"}, {"SP", "TEF-PDF"}});
};

TEST_P(SondagemTest, DocumentoDeixadoNaRaizSoEntraDepoisQueOEscritorFecha) {
  for (const Caso& c : Casos()) {
    SCOPED_TRACE(c.tipo);
    const std::string caminho = ambiente_.transmitir + "/" + c.nome;
    EscritorLento escritor(caminho, c.conteudo);
    ASSERT_TRUE(escritor.NoMeio());
    Entrada(c.tipo);
    EXPECT_THAT(AmbientePastas::Nomes(ambiente_.transmitir), ::testing::Contains(c.nome));
    EXPECT_THAT(RecusadosNaEntrada(), IsEmpty());  // in use, not refused
    EXPECT_THAT(ambiente_.Log(), HasSubstr("SP " + std::string(c.tipo) + "  Não conseguiu abrir " + caminho +
                                           ": deve estar sendo usado!\n"));

    ASSERT_TRUE(escritor.Terminar());
    Entrada(c.tipo);
    const std::string destino = ambiente_.transmitir + "/" + c.tipo + "/SP/" + c.nome;
    EXPECT_EQ(LerArquivoTeste(destino), c.conteudo);
    EXPECT_THAT(RecusadosNaEntrada(), IsEmpty());
  }
}

TEST_P(SondagemTest, DocumentoNaPastaDoLoteSoEntraNoLoteDepoisQueOEscritorFecha) {
  for (const Caso& c : Casos()) {
    SCOPED_TRACE(c.tipo);
    const std::string pasta = ambiente_.transmitir + "/" + c.tipo + "/SP";
    AmbientePastas::CriarPastas(pasta);
    const std::string caminho = pasta + "/lote-" + c.nome;
    EscritorLento escritor(caminho, c.conteudo);
    ASSERT_TRUE(escritor.NoMeio());
    EXPECT_THAT(Lista(c.tipo, pasta), IsEmpty());
    EXPECT_THAT(AmbientePastas::Nomes(ambiente_.rejeitados), IsEmpty());

    ASSERT_TRUE(escritor.Terminar());
    EXPECT_THAT(Lista(c.tipo, pasta), ElementsAre(caminho));
    EXPECT_EQ(LerArquivoTeste(caminho), c.conteudo);
    ASSERT_EQ(::unlink(caminho.c_str()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Meios, SondagemTest,
                         ::testing::Values(Meios{"Arrendamento", {true, false}},
                                           Meios{"TabelaDeArquivos", {false, true}},
                                           Meios{"Ambos", {true, true}}),
                         [](const auto& info) { return std::string(info.param.nome); });

// Where no writer can be looked for, a file is taken only once it has stood
// unchanged for a full pass.
class SondagemSemMeiosTest : public ::testing::Test {
 protected:
  void SetUp() override { DefinirMeiosSondagem({false, false}); }
  void TearDown() override { DefinirMeiosSondagem({}); }
  AmbientePastas ambiente_;
};

TEST_F(SondagemSemMeiosTest, SoTomaOArquivoParadoPorUmaPassagemInteira) {
  const std::string caminho = ambiente_.transmitir + "/parado.txt";
  ASSERT_TRUE(EscreverArquivoTeste(caminho, ArquivoTEF("65", "SP")));
  struct stat st {};
  ASSERT_EQ(::stat(caminho.c_str(), &st), 0);
  const std::int64_t mudanca = st.st_ctim.tv_sec;
  DefinirRelogio([=] { return Instante{mudanca + kSegundosPassagemQuieta - 1, 999}; });
  EXPECT_FALSE(SondarArquivo("SP", "TEF", caminho));
  EXPECT_THAT(ambiente_.Log(), HasSubstr("SP TEF  Não conseguiu abrir " + caminho + ": deve estar sendo usado!\n"));
  DefinirRelogio([=] { return Instante{mudanca + kSegundosPassagemQuieta, 0}; });
  EXPECT_TRUE(SondarArquivo("SP", "TEF", caminho));
  // A time set back does not make a fresh write look old.
  const timespec antigos[2] = {{mudanca - 3600, 0}, {mudanca - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, caminho.c_str(), antigos, 0), 0);
  ASSERT_EQ(::stat(caminho.c_str(), &st), 0);
  const std::int64_t nova = st.st_ctim.tv_sec;
  DefinirRelogio([=] { return Instante{nova + 1, 0}; });
  EXPECT_FALSE(SondarArquivo("SP", "TEF", caminho));
}

}  // namespace
