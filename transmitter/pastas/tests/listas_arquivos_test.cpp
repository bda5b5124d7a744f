// The folder lists against real folders of a test's own.
#include "transmitter/pastas/listas_arquivos.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "transmitter/pastas/tests/ambiente_pastas.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Builds small folder trees with chosen names, sizes and modification times, then checks what the
// list functions count, pick, list and forget. The lists are process-wide, found by folder family
// and index, so the tests share them through kIndice and must leave them empty. A count or rebuild
// reads the folder into the list; picking and removing then work on that list and not on the disk.
// Besides return values, the tests compare log text, history text and the contents of the rejected
// folder.
constexpr int kIndice = 7;

// The fixture owns the folders but not the lists, which outlive it. TearDown runs before ambiente_
// is destroyed, so the folders are still configured when the lists are dropped.
class ListasArquivosTest : public ::testing::Test {
 protected:
  // A file of that content with that modification time (seconds).
  void Arquivo(const std::string& caminho, const std::string& conteudo, std::int64_t modificacao = 1700000000) {
    // A failed ASSERT in this helper leaves only the helper: the failure is recorded, but the
    // calling test goes on.
    ASSERT_TRUE(EscreverArquivoTeste(caminho, conteudo));
    // Set after the content, because writing would move the modification time to the present. With
    // fixed seconds the expected oldest time does not depend on the clock.
    const timespec tempos[2] = {{modificacao, 0}, {modificacao, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, caminho.c_str(), tempos, 0), 0);
  }
  void TearDown() override {
    // The folder passed is what selects the family, so there is one call for each family folder
    // used here. A list left filled would be seen by the next test under the same index.
    ApagarListaArquivos("SP", "TEF", ambiente_.encriptados, kIndice);
    ApagarListaArquivos("SP", "TEF", ambiente_.rejeitados, kIndice);
    ApagarListaArquivos("SP", "TEF", ambiente_.comprovantes, kIndice);
    ApagarListaArquivos("SP", "TEF", ambiente_.transmitir, kIndice);
  }

  AmbientePastas ambiente_;
};

// Only two of the five files belong to SP and TEF as packages: 10 + 20 = 30 bytes. The other three
// differ in state, kind or extension and are all older than 1797200000, so letting one in would
// change the oldest time as well as the count.
TEST_F(ListasArquivosTest, PacoteMaisAntigoDoDestinoVemPrimeiro) {
  const std::string enc = ambiente_.encriptados;
  Arquivo(enc + "/SP_TEF_20261214_1.zip", std::string(10, 'a'), 1797200000);
  Arquivo(enc + "/SP_TEF_20261215_1.zip", std::string(20, 'b'), 1797300000);
  Arquivo(enc + "/MG_TEF_20261213_1.zip", std::string(40, 'c'), 1797100000);
  Arquivo(enc + "/SP_TEF-PDF_20261213_1.zip", "d", 1797000000);
  Arquivo(enc + "/SP_TEF_20261210_1.txt", "e", 1796000000);

  // Starting at -1 makes an output the call did not write stand out from a real zero.
  std::int64_t primeiro = -1, bytes = -1;
  int quantidade = -1;
  ObterQtdeArquivosEncriptados("SP", "TEF", "SP_TEF_", primeiro, bytes, quantidade, kIndice);
  EXPECT_EQ(quantidade, 2);
  EXPECT_EQ(bytes, 30);
  EXPECT_EQ(primeiro, 1797200000);

  std::string caminho;
  std::int64_t tamanho = 0;
  // Neither folder nor prefix is passed: the choice is made from the list the count above has just
  // built, so the count has to come first.
  ASSERT_EQ(ObterProximoArquivoEncriptadoSelecionado("SP", "TEF", caminho, tamanho, kIndice), 1);
  EXPECT_EQ(caminho, enc + "/SP_TEF_20261214_1.zip");
  EXPECT_EQ(tamanho, 10);

  // A send thread done with it takes it out; the list is not rebuilt.
  RemoverArquivoDaLista("SP", "TEF", caminho, kIndice);
  ASSERT_EQ(ObterProximoArquivoEncriptadoSelecionado("SP", "TEF", caminho, tamanho, kIndice), 1);
  EXPECT_EQ(caminho, enc + "/SP_TEF_20261215_1.zip");
  RemoverArquivoDaLista("SP", "TEF", caminho, kIndice);
  // Both packages are still in the folder. The 0 says that the list has no more for this
  // destination, which keeps a package already handled from being handed out again.
  EXPECT_EQ(ObterProximoArquivoEncriptadoSelecionado("SP", "TEF", caminho, tamanho, kIndice), 0);
}

// Four of the five receipts are of SP. A count of 2 means they were split by class: 4 would mean
// the letter was ignored, and 1 that the names with the extra E_ part were missed. A type with no
// class counts nothing.
TEST_F(ListasArquivosTest, ComprovantesContamSoAClasseDoTipo) {
  Arquivo(ambiente_.comprovantes + "/SP_T123.RCB", "r");
  Arquivo(ambiente_.comprovantes + "/SP_W456.RCB", "r");
  Arquivo(ambiente_.comprovantes + "/MG_T789.RCB", "r");
  Arquivo(ambiente_.comprovantes + "/SP_E_T124.RCB", "r");  // processing type 3
  Arquivo(ambiente_.comprovantes + "/SP_E_W125.RCB", "r");
  int quantidade = -1;
  ObterQtdeComprovantes("SP", "TEF", ambiente_.comprovantes, quantidade, kIndice);
  EXPECT_EQ(quantidade, 2);
  ObterQtdeComprovantes("SP", "TEF-DIMP", ambiente_.comprovantes, quantidade, kIndice);
  EXPECT_EQ(quantidade, 2);
  ObterQtdeComprovantes("SP", "OUTRO", ambiente_.comprovantes, quantidade, kIndice);
  EXPECT_EQ(quantidade, 0);
}

// Of the seven files four count: a.txt, b.PDF, c.zip and d. Letter case in the extension does not
// matter and a name without extension is accepted, while the .rcad.txt summary, the .xml and the
// hidden file stay out.
TEST_F(ListasArquivosTest, RejeitadosSemExtensaoContamSoDocumentos) {
  const std::string pasta = ambiente_.rejeitados + "/TEF/SP";
  AmbientePastas::CriarPastas(pasta);
  for (const char* nome : {"a.txt", "b.PDF", "c.zip", "d", "e.rcad.txt", "f.xml", ".oculto.txt"}) {
    Arquivo(pasta + "/" + nome, "x");
  }
  // The folder and the link both have names ending in .txt, so only their file type can keep them
  // out. The link leads to a regular file, so following it would add a fifth entry.
  AmbientePastas::CriarPastas(pasta + "/sub.txt");
  ASSERT_EQ(::symlink("a.txt", (pasta + "/ligacao.txt").c_str()), 0);

  int quantidade = -1;
  ObterQtdeArquivosRejeitados("SP", "TEF", pasta, quantidade, kIndice);
  EXPECT_EQ(quantidade, 4);
  std::vector<std::string> nomes;
  // The copied list runs in path order, which lets the check below compare the sequence too.
  for (const auto& [caminho, item] : CopiarLista(FamiliaLista::Rejeitados, kIndice)) nomes.push_back(caminho);
  EXPECT_THAT(nomes, ElementsAre(pasta + "/a.txt", pasta + "/b.PDF", pasta + "/c.zip", pasta + "/d"));
}

// The txt count takes b.txt and a.TXT, 5 + 3 = 8 bytes. c.rcad.txt stays out although it also ends
// in .txt.
TEST_F(ListasArquivosTest, TransmitirContaPorExtensaoERejeitados) {
  const std::string pasta = ambiente_.transmitir + "/TEF/SP";
  AmbientePastas::CriarPastas(pasta);
  Arquivo(pasta + "/b.txt", "12345", 1797300000);
  Arquivo(pasta + "/a.TXT", "123", 1797200000);
  Arquivo(pasta + "/c.rcad.txt", "1");
  Arquivo(pasta + "/d.pdf", "1");

  std::int64_t primeiro = 0, bytes = 0;
  int quantidade = 0, rejeitados = 0;
  ObterQtdeArquivosTransmitir("SP", "TEF", kIndice, pasta, "txt", primeiro, bytes, quantidade, rejeitados);
  EXPECT_EQ(quantidade, 2);
  EXPECT_EQ(bytes, 8);
  EXPECT_EQ(primeiro, 1797200000);  // a.TXT comes first in name order
  EXPECT_EQ(rejeitados, 0);

  ObterQtdeArquivosTransmitir("SP", "TEF", kIndice, pasta, "", primeiro, bytes, quantidade, rejeitados);
  EXPECT_EQ(quantidade, 3);
}

TEST_F(ListasArquivosTest, ListaParaEmpacotarParaNoMaximoERejeitaVazios) {
  const std::string pasta = ambiente_.transmitir + "/TEF/SP";
  AmbientePastas::CriarPastas(pasta);
  for (int i = 0; i < 12; ++i) {
    char nome[16];
    // Size i + 1 and time 1797000000 + i differ for every document, so an entry with another
    // file's data would show.
    std::snprintf(nome, sizeof nome, "/d%02d.txt", i);
    Arquivo(pasta + nome, std::string(static_cast<std::size_t>(i + 1), 'x'), 1797000000 + i);
  }
  Arquivo(pasta + "/d03a.txt", "");  // empty, in the middle of the order
  // One in use: its writer holds a lock.
  int escritor = ::open((pasta + "/d01.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(escritor, 0);
  // flock belongs to the open file description, so the list function's own open of d01.txt
  // conflicts with this one even inside the same process. The descriptor has to stay open until
  // the call returns.
  ASSERT_EQ(::flock(escritor, LOCK_EX), 0);

  std::int64_t bytes = 0;
  std::vector<std::string> entradas;
  // Neither the busy document nor the empty one uses up a place: the ten places are filled by
  // going further down the order, to d10.
  EXPECT_EQ(ObterListaArquivosTransmitir("SP", "TEF", kIndice, 1, 10, pasta, bytes, entradas), 10);
  ::close(escritor);

  std::vector<std::string> esperadas;
  std::int64_t total = 0;
  // d01 is missing because it is locked. The sizes add up to 1 + 3 + 4 + ... + 11 = 64 bytes, so
  // neither skipped file adds to the total.
  for (int i : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
    char texto[200];
    // An entry is path, size and modification time joined by exclamation marks: d02 gives a path
    // ending in d02.txt!3!1797000002. A name holding that mark could not be split back without
    // doubt.
    std::snprintf(texto, sizeof texto, "%s/d%02d.txt!%d!%d", pasta.c_str(), i, i + 1, 1797000000 + i);
    esperadas.emplace_back(texto);
    total += i + 1;
  }
  EXPECT_EQ(entradas, esperadas);
  EXPECT_EQ(bytes, total);
  // Being in use is only logged; d01 is not among the rejected files checked below.
  EXPECT_THAT(ambiente_.Log(), HasSubstr("SP TEF  Não conseguiu bloquear " + pasta + "/d01.txt: deve estar sendo usado!\n"));
  // The empty one went to the rejected folder with its report.
  EXPECT_THAT(AmbientePastas::Nomes(ambiente_.rejeitados + "/TEF/SP"), ElementsAre("d03a.erro.xml", "d03a.txt"));
  EXPECT_THAT(ambiente_.Historico(), HasSubstr("REJEITEI " + pasta + "/d03a.txt de 0 bytes. Causa: Arquivo está vazio!"));
  // d11 was never opened: the maximum was reached first.
  EXPECT_THAT(ambiente_.Log(), ::testing::Not(HasSubstr("arq: " + pasta + "/d11.txt")));
}

// Names put in the kind's folder by hand that the batch cannot carry never
// take a place in it: rejected with their report, or, when not even the
// report's name can be made, left alone and told once by the survey.
TEST_F(ListasArquivosTest, NomeQueOLoteNaoLevaNaoTomaLugar) {
  const std::string pasta = ambiente_.transmitir + "/TEF/SP";
  AmbientePastas::CriarPastas(pasta);
  // 254 bytes fit the usual 255-byte limit for a file name, but with .erro.xml in place of .txt
  // the name would have 259. The 220-letter name gives a report name of 229 bytes, so that one can
  // be rejected.
  const std::string sem_relatorio = std::string(250, 'z') + ".txt";
  for (const std::string& nome : std::vector<std::string>{"a\\b.txt", "a!b.txt", "a\nb.txt", std::string(220, 'y') + ".txt", sem_relatorio}) {
    Arquivo(pasta + "/" + nome, "conteudo");
  }
  Arquivo(pasta + "/zz.txt", "bom");

  // Six files are in the folder and both passes count five: the one that cannot even be rejected
  // is left out. The second pass is there to show that the warning is not repeated.
  for (int passagem = 0; passagem < 2; ++passagem) {
    std::int64_t primeiro = 0, bytes = 0;
    int quantidade = 0, rejeitados = 0;
    ObterQtdeArquivosTransmitir("SP", "TEF", kIndice, pasta, "txt", primeiro, bytes, quantidade, rejeitados);
    EXPECT_EQ(quantidade, 5);
  }
  const std::string aviso = "E#C5626: O arquivo " + pasta + "/" + sem_relatorio +
                            " não pode ser transmitido nem rejeitado com esse nome: o nome é longo demais!\n";
  const std::string log = ambiente_.Log();
  const std::size_t uma = log.find(aviso);
  EXPECT_NE(uma, std::string::npos) << log;
  EXPECT_EQ(log.find(aviso, uma + 1), std::string::npos) << "told once";

  std::int64_t bytes = 0;
  std::vector<std::string> entradas;
  // With a maximum of one, a single bad name taking a place would push zz.txt out. The four names
  // that can be rejected sort before it, so they are dealt with first.
  EXPECT_EQ(ObterListaArquivosTransmitir("SP", "TEF", kIndice, 1, 1, pasta, bytes, entradas), 1);
  EXPECT_THAT(entradas, ElementsAre(pasta + "/zz.txt!3!1700000000"));
  EXPECT_THAT(AmbientePastas::Nomes(pasta), ElementsAre("zz.txt", sem_relatorio));
  // Names come back in byte order: line feed, then exclamation mark, then backslash.
  EXPECT_THAT(AmbientePastas::Nomes(ambiente_.rejeitados + "/TEF/SP"),
              ElementsAre("a\nb.erro.xml", "a\nb.txt", "a!b.erro.xml", "a!b.txt", "a\\b.erro.xml", "a\\b.txt",
                          std::string(220, 'y') + ".erro.xml", std::string(220, 'y') + ".txt"));
  EXPECT_THAT(ambiente_.Historico(), HasSubstr("REJEITEI " + pasta + "/a\\b.txt de 8 bytes. Causa: O arquivo não pode "
                                               "ser transmitido com esse nome: o nome tem o caractere \"\\\""));
}

// The first call fills the list with one package. The calls after it name folders outside the
// configured families, so they return 0 and must leave that entry alone.
TEST_F(ListasArquivosTest, PastaDeNenhumaFamiliaNaoMudaNenhumaLista) {
  Arquivo(ambiente_.encriptados + "/SP_TEF_1.zip", "z");
  EXPECT_EQ(ObterListaArquivos("SP", "TEF", ambiente_.encriptados, kIndice, ".zip"), 1);
  EXPECT_EQ(ObterListaArquivos("SP", "TEF", ambiente_.base + "/outra", kIndice, ".zip"), 0);
  EXPECT_EQ(ApagarListaArquivos("SP", "TEF", ambiente_.base + "/outra", kIndice), 0);
  // Case matters: the encrypted folder in other letters is no folder of ours.
  EXPECT_EQ(ObterListaArquivos("SP", "TEF", ambiente_.base + "/ENCRIPTADOS", kIndice, ".zip"), 0);
  EXPECT_EQ(CopiarLista(FamiliaLista::Encriptados, kIndice).size(), 1u);
  EXPECT_THAT(ambiente_.Log(), HasSubstr("E#C5614: Erro interno 501\n"));
  EXPECT_THAT(ambiente_.Log(), HasSubstr("E#C5613: Erro interno 500\n"));
}

// kMaxListas is the first index past the end and -1 the one before the start. Both give 0 or an
// empty copy instead of reaching outside the table.
TEST_F(ListasArquivosTest, IndiceForaDaTabelaNaoTocaLista) {
  EXPECT_EQ(ObterListaArquivos("SP", "TEF", ambiente_.encriptados, kMaxListas, ".zip"), 0);
  EXPECT_EQ(ObterListaArquivos("SP", "TEF", ambiente_.encriptados, -1, ".zip"), 0);
  EXPECT_THAT(CopiarLista(FamiliaLista::Encriptados, kMaxListas), IsEmpty());
}

// A rebuild replaces the list instead of adding to it. If old entries stayed, the deleted
// SP_TEF_1.zip would still be counted and could be handed to a send thread.
TEST_F(ListasArquivosTest, ReconstruirEsqueceOQueSaiuDaPasta) {
  Arquivo(ambiente_.encriptados + "/SP_TEF_1.zip", "z");
  Arquivo(ambiente_.encriptados + "/SP_TEF_2.zip", "z");
  EXPECT_EQ(ObterListaArquivos("SP", "TEF", ambiente_.encriptados, kIndice, ".zip"), 2);
  ASSERT_EQ(::unlink((ambiente_.encriptados + "/SP_TEF_1.zip").c_str()), 0);
  EXPECT_EQ(ObterListaArquivos("SP", "TEF", ambiente_.encriptados, kIndice, ".zip"), 1);
}

}  // namespace
