// The move and delete primitives against real files; failures of unlink and
// rename that a root test cannot cause are injected.
#include "transmitter/pastas/mover_arquivo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/arquivos.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "transmitter/pastas/portadores.h"
#include "transmitter/pastas/tests/ambiente_pastas.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Makes real files in the rejected folder, calls the move or delete under test, and compares the
// names and contents left behind with the result, log and history. A result of 0 means the name
// was dealt with, -1 that the source is still in its place or was not there. The hooks for
// sleeping, unlinking, rename errors and the /proc root are process-wide, so a test sets them
// before the call and TearDown puts them back. The two atomics drive and count the failing unlink.
std::atomic<int> erro_injetado{0};
std::atomic<int> chamadas_remover{0};

// Takes the place of unlink: the file is not touched and errno is what the test chose. It is
// installed as a plain function pointer and can hold no state, which is why the error and the
// counter are globals.
int RemoverFalhando(const char*) {
  ++chamadas_remover;
  errno = erro_injetado.load();
  return -1;
}

class MoverArquivoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records the waits instead of sleeping, so a hundred retries cost no time and can be counted.
    DefinirDormir([this](int ms) { sonos_.push_back(ms); });
    chamadas_remover = 0;
  }
  void TearDown() override {
    // The sleep hook holds a pointer to this fixture and must go before the fixture does. The
    // other three would make later tests fail or look in the wrong /proc.
    DefinirDormir({});
    DefinirChamadaRemover(nullptr);
    ForcarErroRenomear(0);
    DefinirRaizProcHandle("");
  }
  std::string Em(const std::string& nome) const { return pasta_ + "/" + nome; }

  AmbientePastas ambiente_;
  // Initialised from ambiente_, so it has to stay declared after it.
  const std::string pasta_ = ambiente_.rejeitados;
  std::vector<int> sonos_;
};

// A move to a free name writes no history line; that is kept for names that had to change.
TEST_F(MoverArquivoTest, MoveQuandoODestinoEstaLivre) {
  ASSERT_TRUE(EscreverArquivoTeste(Em("a.txt"), "novo"));
  EXPECT_EQ(RenomearArquivo("SP", "TEF", Em("a.txt"), Em("b.txt"), "b.txt", pasta_, 0), 0);
  EXPECT_THAT(AmbientePastas::Nomes(pasta_), ElementsAre("b.txt"));
  EXPECT_EQ(LerArquivoTeste(Em("b.txt")), "novo");
  EXPECT_EQ(ambiente_.Historico(), "");
}

// The file already at the destination gives way, not the new one. a.txt.000 is taken, so the old
// a.txt becomes a.txt.001 and the new file gets the name the caller asked for.
TEST_F(MoverArquivoTest, DestinoOcupadoVaiParaOPrimeiroNumeroLivre) {
  ASSERT_TRUE(EscreverArquivoTeste(Em("novo"), "novo"));
  ASSERT_TRUE(EscreverArquivoTeste(Em("a.txt"), "antigo"));
  ASSERT_TRUE(EscreverArquivoTeste(Em("a.txt.000"), "mais antigo"));

  EXPECT_EQ(RenomearArquivo("SP", "TEF", Em("novo"), Em("a.txt"), "a.txt", pasta_, 0), 0);
  EXPECT_EQ(LerArquivoTeste(Em("a.txt")), "novo");
  EXPECT_EQ(LerArquivoTeste(Em("a.txt.000")), "mais antigo");
  EXPECT_EQ(LerArquivoTeste(Em("a.txt.001")), "antigo");
  // The first attempt fails with EEXIST because the move refuses to overwrite. A plain rename
  // would have replaced the old document silently.
  EXPECT_THAT(ambiente_.Log(), HasSubstr("E#C7919: Erro na execucao de MoveFile(" + Em("novo") + ", " + Em("a.txt") +
                                         ") Erro " + std::to_string(EEXIST) + " - " + TextoErroSistema(EEXIST)));
  EXPECT_THAT(ambiente_.Log(), HasSubstr("  Ja' existe " + Em("a.txt.000") + "\n"));
  EXPECT_EQ(ambiente_.Historico(), "16/12/2026 08:41:05.007[ESTACAO1]<=[SP][321.654]: ALTEREI NOME DE ARQUIVO "
                                   "DUPLICADO a.txt EM " + pasta_ + " PARA a.txt.001\r\n");
}

// The last argument, 1, allows an existing destination to be deleted, but only when its content is
// the same. The two contents compared in the second half both have 5 bytes, so equal size is not
// enough.
TEST_F(MoverArquivoTest, SubstituirSoRemoveODestinoDeMesmoConteudo) {
  ASSERT_TRUE(EscreverArquivoTeste(Em("igual"), "mesmo"));
  ASSERT_TRUE(EscreverArquivoTeste(Em("a.txt"), "mesmo"));
  EXPECT_EQ(RenomearArquivo("SP", "TEF", Em("igual"), Em("a.txt"), "a.txt", pasta_, 1), 0);
  EXPECT_THAT(AmbientePastas::Nomes(pasta_), ElementsAre("a.txt"));
  EXPECT_THAT(ambiente_.Log(), HasSubstr("SP TEF Já existe o arquivo " + Em("a.txt") + " -> vai remover ele.\n"));

  // Other content is a document of its own: it is moved aside, not deleted.
  ASSERT_TRUE(EscreverArquivoTeste(Em("outro"), "outro"));
  EXPECT_EQ(RenomearArquivo("SP", "TEF", Em("outro"), Em("a.txt"), "a.txt", pasta_, 1), 0);
  EXPECT_THAT(AmbientePastas::Nomes(pasta_), ElementsAre("a.txt", "a.txt.000"));
  EXPECT_EQ(LerArquivoTeste(Em("a.txt")), "outro");
  EXPECT_EQ(LerArquivoTeste(Em("a.txt.000")), "mesmo");
}

// Fills a.txt.000 to a.txt.099, all the numbers the move may try. With none free it gives up
// before changing anything: the result is -1 and both files keep their names and contents.
TEST_F(MoverArquivoTest, ComOsCemNumerosOcupadosAOrigemFicaEOResultadoEhFalha) {
  ASSERT_TRUE(EscreverArquivoTeste(Em("novo"), "novo"));
  ASSERT_TRUE(EscreverArquivoTeste(Em("a.txt"), "antigo"));
  for (int i = 0; i < kMaxNomesDuplicados; ++i) {
    char sufixo[8];
    std::snprintf(sufixo, sizeof sufixo, ".%03d", i);
    ASSERT_TRUE(EscreverArquivoTeste(Em(std::string("a.txt") + sufixo), "x"));
  }
  EXPECT_EQ(RenomearArquivo("SP", "TEF", Em("novo"), Em("a.txt"), "a.txt", pasta_, 0), -1);
  EXPECT_EQ(LerArquivoTeste(Em("novo")), "novo");
  EXPECT_EQ(LerArquivoTeste(Em("a.txt")), "antigo");
  EXPECT_THAT(ambiente_.Historico(), HasSubstr("MUITOS ARQUIVOS a.txt DUPLICADOS EM " + pasta_ + " (TOTAL DE 100)"));
}

// The destination is occupied here as well, but with no source to put in its place it must not be
// set aside. Otherwise a.txt would vanish from its name for a move that cannot happen.
TEST_F(MoverArquivoTest, OrigemAusenteNaoMexeNoDestino) {
  ASSERT_TRUE(EscreverArquivoTeste(Em("a.txt"), "antigo"));
  EXPECT_EQ(RenomearArquivo("SP", "TEF", Em("sumiu"), Em("a.txt"), "a.txt", pasta_, 0), -1);
  EXPECT_THAT(AmbientePastas::Nomes(pasta_), ElementsAre("a.txt"));
  EXPECT_THAT(ambiente_.Log(), HasSubstr("E#C7919: "));
}

TEST_F(MoverArquivoTest, AcessoNegadoProcuraQuemTemOArquivo) {
  ASSERT_TRUE(EscreverArquivoTeste(Em("a.txt"), "x"));
  // An empty folder as process root makes the holder search find nobody, whatever is running on
  // the machine.
  DefinirRaizProcHandle(ambiente_.base + "/proc-vazio");
  AmbientePastas::CriarPastas(ambiente_.base + "/proc-vazio");
  // The rename fails by force, because permissions would not stop a test running as root.
  ForcarErroRenomear(EACCES);
  EXPECT_EQ(RenomearArquivo("SP", "TEF", Em("a.txt"), Em("b.txt"), "b.txt", pasta_, 0), -1);
  const std::string log = ambiente_.Log();
  EXPECT_THAT(log, HasSubstr("SP TEF ExecutarHandle(" + Em("a.txt") + ", 1)\n"));
  EXPECT_THAT(log, HasSubstr("E#C7916: Erro na execução de MoveFile(" + Em("a.txt") + ", " + Em("b.txt") +
                             ") Erro: " + std::to_string(EACCES) + " - " + TextoErroSistema(EACCES) + "\n"));
}

// A file that is already gone counts as removed, so the second call gives 0 too. Neither call
// waits.
TEST_F(MoverArquivoTest, RemoveOuJaNaoExiste) {
  ASSERT_TRUE(EscreverArquivoTeste(Em("a.txt"), "x"));
  EXPECT_EQ(RemoverArquivo("SP", "TEF", Em("a.txt")), 0);
  EXPECT_EQ(RemoverArquivo("SP", "TEF", Em("a.txt")), 0);
  EXPECT_TRUE(AmbientePastas::Nomes(pasta_).empty());
  EXPECT_TRUE(sonos_.empty());
}

TEST_F(MoverArquivoTest, PermissaoNegadaTentaCemVezesEProcuraQuemTemOArquivo) {
  ASSERT_TRUE(EscreverArquivoTeste(Em("a.txt"), "x"));
  DefinirRaizProcHandle(ambiente_.base + "/proc-vazio");
  AmbientePastas::CriarPastas(ambiente_.base + "/proc-vazio");
  erro_injetado = EACCES;
  DefinirChamadaRemover(&RemoverFalhando);

  EXPECT_EQ(RemoverArquivo("SP", "TEF", Em("a.txt")), -1);
  // One unlink call more than there are waits: 101 calls and 100 sleeps of the same length.
  EXPECT_EQ(chamadas_remover.load(), kTentativasRemover + 1);
  EXPECT_EQ(sonos_, std::vector<int>(kTentativasRemover, kEsperaTentativaRemoverMs));
  const std::string log = ambiente_.Log();
  const std::string texto = TextoErroSistema(EACCES);
  EXPECT_THAT(log, HasSubstr("SP TEF Tentativa 100: unlink(" + Em("a.txt") + ") retornou -1: " + texto + "\n"));
  EXPECT_THAT(log, HasSubstr("E#C7913: Falhou unlink(" + Em("a.txt") + ") após 100 tentativas, retornando -1: " +
                             texto + "\n"));
  EXPECT_THAT(log, HasSubstr("SP TEF ExecutarHandle(" + Em("a.txt") + ", 1)\n"));
  EXPECT_THAT(log, HasSubstr("E#C7914: Erro na execução de DeleteFile(" + Em("a.txt") + ") Erro: " +
                             std::to_string(EACCES) + " - " + texto + "\n"));
  // After the last failure the document is still there under its own name, which matches the -1.
  EXPECT_EQ(LerArquivoTeste(Em("a.txt")), "x");
}

// This error takes another way than denied access: the entry is renamed with a suffix, which frees
// the name, so the result is 0. The failed unlink is logged, but not the final deletion error.
TEST_F(MoverArquivoTest, OutroErroRenomeiaParaFalhouRemover) {
  // A folder cannot be unlinked (EISDIR): it is renamed out of the way.
  ASSERT_EQ(::mkdir(Em("pasta.txt").c_str(), 0755), 0);
  EXPECT_EQ(RemoverArquivo("SP", "TEF", Em("pasta.txt")), 0);
  EXPECT_THAT(AmbientePastas::Nomes(pasta_), ElementsAre("pasta.txt-FALHOU_REMOVER"));
  EXPECT_THAT(ambiente_.Log(), HasSubstr("E#C7913: "));
  EXPECT_THAT(ambiente_.Log(), Not(HasSubstr("E#C7914")));
}

}  // namespace
