// The holder lookup over fake /proc trees and over the real /proc.
#include "transmitter/pastas/portadores.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/pasta_temporaria.h"
#include "transmitter/pastas/tests/ambiente_pastas.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Checks the search for processes that hold a file open, first in made-up process trees and then
// in the real /proc with this test as the holder. Processo builds what the search reads: a folder
// for the pid, its command name and links for its descriptors. DefinirRaizProcHandle points the
// search at that tree for the whole process, so it is called after the tree is built and undone in
// TearDown. Results are read from the return value and the log.
class PortadoresTest : public ::testing::Test {
 protected:
  void TearDown() override { DefinirRaizProcHandle(""); }

  // <root>/<pid>/comm and one fd link per target.
  void Processo(const std::string& pid, const std::string& comando, const std::vector<std::string>& alvos) {
    const std::string pasta = raiz_ + "/" + pid;
    AmbientePastas::CriarPastas(pasta + "/fd");
    // The newline is there as in the real comm file; the expected log lines show that it is cut
    // off.
    EscreverArquivoTeste(pasta + "/comm", comando + "\n");
    // Numbering starts after the three standard streams, so the first target is the fd 3 of the
    // expected lines.
    int fd = 3;
    for (const std::string& alvo : alvos) {
      // The targets need not exist: the search has to go by the text of the link, not by opening
      // it.
      ASSERT_EQ(::symlink(alvo.c_str(), (pasta + "/fd/" + std::to_string(fd++)).c_str()), 0);
    }
  }

  AmbientePastas ambiente_;
  const std::string raiz_ = ambiente_.base + "/proc";
};

// Slashes and backslashes count alike, also mixed in one run, and leading runs shrink too: //srv
// becomes /srv. Relative and empty paths come back unchanged.
TEST(NormalizarCaminhoHandle, CadaSequenciaDeBarrasViraUmaBarra) {
  struct Caso {
    const char* entrada;
    const char* saida;
  } casos[] = {
      {"C://zuv\\enc\\\\SP_TEF_1.zip", "C:/zuv/enc/SP_TEF_1.zip"},
      {"//srv//zuv\\/enc/a.zip", "/srv/zuv/enc/a.zip"},
      {"rel/a.txt", "rel/a.txt"},
      {"", ""},
  };
  for (const Caso& caso : casos) EXPECT_EQ(NormalizarCaminhoHandle(caso.entrada), caso.saida) << caso.entrada;
}

TEST_F(PortadoresTest, NomeiaOProcessoQueTemOArquivoAberto) {
  Processo("100", "zuvpack", {"/srv/zuv/enc/SP_TEF_1.zip", "/dev/null"});
  Processo("200", "outro", {"/srv/zuv/enc/MG_TEF_2.zip"});
  AmbientePastas::CriarPastas(raiz_ + "/self/fd");  // not a process id
  DefinirRaizProcHandle(raiz_);

  // The path is asked for with doubled and mixed bars, yet matches the link text: it is normalised
  // before the comparison. The first log line still shows it as given.
  EXPECT_EQ(ExecutarHandle("SP", "TEF", "/srv//zuv\\enc\\\\SP_TEF_1.zip", 1), 1);
  const std::string log = ambiente_.Log();
  const std::string linha = "zuvpack pid: 100 fd 3: /srv/zuv/enc/SP_TEF_1.zip";
  EXPECT_THAT(log, HasSubstr("SP TEF ExecutarHandle(/srv//zuv\\enc\\\\SP_TEF_1.zip, 1)\n"));
  EXPECT_THAT(log, HasSubstr("SP TEF HANDLE: " + linha + "\n"));
  EXPECT_THAT(log, HasSubstr("E#C5712: Encontrou /srv/zuv/enc/SP_TEF_1.zip em " + linha + "\n"));
  EXPECT_THAT(log, Not(HasSubstr("/dev/null")));
  EXPECT_THAT(log, Not(HasSubstr("MG_TEF_2")));
}

// Asking for a folder finds files below it. Without the flag the holder is still logged, only the
// E#C5712 line is left out.
TEST_F(PortadoresTest, SemFlagNaoRegistraEncontrou) {
  Processo("100", "zuvpack", {"/srv/zuv/enc/SP_TEF_1.zip"});
  DefinirRaizProcHandle(raiz_);
  EXPECT_EQ(ExecutarHandle("SP", "TEF", "/srv/zuv/enc", 0), 1);
  EXPECT_THAT(ambiente_.Log(), HasSubstr("SP TEF HANDLE: zuvpack pid: 100 fd 3: /srv/zuv/enc/SP_TEF_1.zip\n"));
  EXPECT_THAT(ambiente_.Log(), Not(HasSubstr("E#C5712")));
}

// A root that cannot be read is logged and gives 0, so the caller goes on as if nobody held the
// file.
TEST_F(PortadoresTest, SemRaizProcNaoExecutaERetorna0) {
  DefinirRaizProcHandle(raiz_ + "/nao-existe");
  EXPECT_EQ(ExecutarHandle("SP", "TEF", "/srv/a.zip", 1), 0);
  EXPECT_THAT(ambiente_.Log(), HasSubstr("E#C5703: Erro em CreateProcess(): "));
}

// No root is set here, so the search reads the system's own /proc.
TEST_F(PortadoresTest, NoProcRealEncontraEsteProcessoPeloArquivoEPelaPasta) {
  const std::string pasta = ambiente_.encriptados;
  const std::string arquivo = pasta + "/SP_TEF_9.zip";
  ASSERT_TRUE(EscreverArquivoTeste(arquivo, "pk"));
  // Must stay open through both searches, since the descriptor is what they find.
  int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string meu_pid = " pid: " + std::to_string(::getpid()) + " fd " + std::to_string(fd) + ": ";

  EXPECT_EQ(ExecutarHandle("SP", "TEF", arquivo, 1), 1);
  EXPECT_EQ(ExecutarHandle("SP", "TEF", pasta + "/", 0), 1);  // the main loop asks for the folder
  ::close(fd);
  const std::string log = ambiente_.Log();
  EXPECT_THAT(log, HasSubstr(meu_pid + arquivo + "\n"));
  EXPECT_THAT(log, HasSubstr("E#C5712: Encontrou " + arquivo + " em "));
}

}  // namespace
