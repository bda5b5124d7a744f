// Rejection of documents and the ".erro.xml" report, against real folders.
#include "transmitter/pastas/rejeicao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/copia_arquivo.h"
#include "platform/texto_erro.h"
#include "transmitter/pastas/tests/ambiente_pastas.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Puts documents in the transmit folder, rejects them and checks where everything ended up.
// GravarErroXML writes the .erro.xml report beside the document, moves both to the rejected folder
// by kind and state, and moves or removes the companion files according to the kind.
// RejeitouArquivo does only the move, and TextoRelatorioErro only the report text. The tests
// compare folder contents, report, history and log, since the rejecting calls return nothing that
// is checked here.
const char* const kCausa = "Erro de validação";

// Gives the whole expected report, so that layout and line breaks are compared too. The cause goes
// in as it is: a test with special characters has to pass it already escaped.
std::string Relatorio(const std::string& linhas_dados, const std::string& causa) {
  return "<?xml version=\"1.0\" encoding=\"iso8859-1\"?>\n<ZUVSEND>\n  <DadosArquivo>\n" + linhas_dados +
         "  </DadosArquivo>\n  <Criticas>\n    <Erro>\n      <Erro>" + causa +
         "</Erro>\n    </Erro>\n  </Criticas>\n</ZUVSEND>\n";
}

class RejeicaoTest : public ::testing::Test {
 protected:
  // Only the source folder is made. The folders by kind and state under the rejected one are left
  // for the rejection to create.
  void SetUp() override { AmbientePastas::CriarPastas(docs_); }
  std::string Doc(const std::string& nome) const { return docs_ + "/" + nome; }
  // Without a name it gives the folder itself, for listing.
  std::string Rej(const std::string& tipo, const std::string& nome = "") const {
    return ambiente_.rejeitados + "/" + tipo + "/SP" + (nome.empty() ? "" : "/" + nome);
  }

  AmbientePastas ambiente_;
  const std::string docs_ = ambiente_.transmitir + "/TEF/SP";
};

// Without a text path the document goes in the TXT element. With one, the document becomes the PDF
// element and the text file the TXT one. Paths and cause are both escaped, so & becomes &amp; and
// the XML can still be parsed.
TEST(TextoRelatorioErro, LinhasDoRelatorioComNomesEscapados) {
  EXPECT_EQ(TextoRelatorioErro("/d/a&b.txt", nullptr, "causa <x>"),
            Relatorio("    <NomeArquivoTXT>/d/a&amp;b.txt</NomeArquivoTXT>\n", "causa &lt;x&gt;"));
  const std::string txt = "/d/n.pdf.txt";
  EXPECT_EQ(TextoRelatorioErro("/d/n.pdf", &txt, "c"),
            Relatorio("    <NomeArquivoPDF>/d/n.pdf</NomeArquivoPDF>\n    <NomeArquivoTXT>/d/n.pdf.txt</NomeArquivoTXT>\n",
                      "c"));
}

// A cause of 5000 letters does not fit the maximum size. The cut falls inside the cause, not at
// the end of the text, so the closing elements remain.
TEST(TextoRelatorioErro, CausaLongaEhCortadaEOXmlFicaInteiro) {
  const std::string texto = TextoRelatorioErro("/d/a.txt", nullptr, std::string(5000, 'e'));
  EXPECT_EQ(texto.size(), kTamRelatorioErro - 1);
  EXPECT_THAT(texto, ::testing::EndsWith("</Erro>\n    </Erro>\n  </Criticas>\n</ZUVSEND>\n"));
}

// There is a validation report in both places. The one beside the document is deleted and not
// carried along, and the copy among the receipts stays.
TEST_F(RejeicaoTest, TEFComRelatorioAoLadoRemoveORelatorio) {
  ASSERT_TRUE(EscreverArquivoTeste(Doc("a.txt"), "12345"));
  ASSERT_TRUE(EscreverArquivoTeste(Doc("a.validacao.xml"), "<v/>"));
  ASSERT_TRUE(EscreverArquivoTeste(ambiente_.comprovantes + "/a.validacao.xml", "<copia/>"));

  GravarErroXML("SP", "TEF", Doc("a.txt"), kCausa, 1);

  EXPECT_THAT(AmbientePastas::Nomes(docs_), IsEmpty());
  EXPECT_THAT(AmbientePastas::Nomes(Rej("TEF")), ElementsAre("a.erro.xml", "a.txt"));
  // The report gives the path the document had before the move, not where it lies now.
  EXPECT_EQ(LerArquivoTeste(Rej("TEF", "a.erro.xml")),
            Relatorio("    <NomeArquivoTXT>" + Doc("a.txt") + "</NomeArquivoTXT>\n", kCausa));
  EXPECT_EQ(LerArquivoTeste(ambiente_.comprovantes + "/a.validacao.xml"), "<copia/>");  // left alone
  EXPECT_EQ(ambiente_.Historico(), "16/12/2026 08:41:05.007[ESTACAO1]<=[SP][321.654]: REJEITEI " + Doc("a.txt") +
                                       " de 5 bytes. Causa: " + kCausa + "\r\n");
  EXPECT_THAT(ambiente_.Log(), HasSubstr("SP TEF Encontrou " + Doc("a.validacao.xml") + ": vai remover.\n"));
}

// With no validation report beside the document, the copy among the receipts is used instead: it
// is moved, so it ends up in the rejected folder and is gone from the receipts.
TEST_F(RejeicaoTest, TEFSemRelatorioAoLadoLevaACopiaDosComprovantes) {
  ASSERT_TRUE(EscreverArquivoTeste(Doc("a.txt"), "12345"));
  ASSERT_TRUE(EscreverArquivoTeste(ambiente_.comprovantes + "/a.validacao.xml", "<copia/>"));
  GravarErroXML("SP", "TEF", Doc("a.txt"), kCausa, 1);
  EXPECT_THAT(AmbientePastas::Nomes(Rej("TEF")), ElementsAre("a.erro.xml", "a.txt", "a.validacao.xml"));
  EXPECT_THAT(AmbientePastas::Nomes(ambiente_.comprovantes), IsEmpty());
  EXPECT_THAT(ambiente_.Log(), HasSubstr("SP TEF Encontrou " + ambiente_.comprovantes + "/a.validacao.xml: vai mover para " +
                                         ambiente_.rejeitados + ".\n"));
}

// The .rcad.txt summary is deleted, not moved: it is in neither folder afterwards.
TEST_F(RejeicaoTest, DimpRemoveOResumo) {
  const std::string pasta = ambiente_.transmitir + "/TEF-DIMP/SP";
  AmbientePastas::CriarPastas(pasta);
  ASSERT_TRUE(EscreverArquivoTeste(pasta + "/d.txt", "|0000|"));
  ASSERT_TRUE(EscreverArquivoTeste(pasta + "/d.rcad.txt", "|R|"));
  GravarErroXML("SP", "TEF-DIMP", pasta + "/d.txt", kCausa, 1);
  EXPECT_THAT(AmbientePastas::Nomes(pasta), IsEmpty());
  EXPECT_THAT(AmbientePastas::Nomes(Rej("TEF-DIMP")), ElementsAre("d.erro.xml", "d.txt"));
}

// Here the companions go along with the document, the validation report included, which for TEF is
// deleted. Their names add to the full n.pdf, while the error report replaces the extension and
// becomes n.erro.xml.
TEST_F(RejeicaoTest, PDFLevaOTextoEORelatorioDeValidacao) {
  const std::string pasta = ambiente_.transmitir + "/TEF-PDF/SP";
  AmbientePastas::CriarPastas(pasta);
  ASSERT_TRUE(EscreverArquivoTeste(pasta + "/n.pdf", "%PDF-1.4"));
  ASSERT_TRUE(EscreverArquivoTeste(pasta + "/n.pdf.txt", "texto"));
  ASSERT_TRUE(EscreverArquivoTeste(pasta + "/n.pdf.validacao.xml", "<v/>"));
  GravarErroXML("SP", "TEF-PDF", pasta + "/n.pdf", kCausa, 1);
  EXPECT_THAT(AmbientePastas::Nomes(pasta), IsEmpty());
  EXPECT_THAT(AmbientePastas::Nomes(Rej("TEF-PDF")),
              ElementsAre("n.erro.xml", "n.pdf", "n.pdf.txt", "n.pdf.validacao.xml"));
  EXPECT_EQ(LerArquivoTeste(Rej("TEF-PDF", "n.erro.xml")),
            Relatorio("    <NomeArquivoPDF>" + pasta + "/n.pdf</NomeArquivoPDF>\n    <NomeArquivoTXT>" + pasta +
                          "/n.pdf.txt</NomeArquivoTXT>\n",
                      kCausa));
}

TEST_F(RejeicaoTest, SoValidarGravaRelatorioEHistoricoSemMover) {
  // Turns on validation without transmission: the report stays beside the document and nothing is
  // moved, but the history still gets its line.
  ambiente_.Configurar(true);
  ASSERT_TRUE(EscreverArquivoTeste(Doc("a.txt"), "12345"));
  GravarErroXML("SP", "TEF", Doc("a.txt"), kCausa, 1);
  EXPECT_THAT(AmbientePastas::Nomes(docs_), ElementsAre("a.erro.xml", "a.txt"));
  EXPECT_THAT(AmbientePastas::Nomes(ambiente_.rejeitados), IsEmpty());
  EXPECT_THAT(ambiente_.Historico(), HasSubstr("REJEITEI " + Doc("a.txt") + " de 5 bytes. Causa: "));

  // A document that is not there is only logged, by its bare name and not by its path.
  GravarErroXML("SP", "TEF", Doc("sumiu.txt"), kCausa, 1);
  EXPECT_THAT(ambiente_.Log(), HasSubstr("E#C5615: SP TEF Não existe sumiu.txt!\n"));
}

// The kind is checked before anything is written, so an unknown one leaves the document alone,
// with no report beside it.
TEST_F(RejeicaoTest, TipoDesconhecidoNaoGravaNada) {
  ASSERT_TRUE(EscreverArquivoTeste(Doc("a.txt"), "1"));
  GravarErroXML("SP", "CONV", Doc("a.txt"), kCausa, 1);
  EXPECT_THAT(AmbientePastas::Nomes(docs_), ElementsAre("a.txt"));
  EXPECT_THAT(ambiente_.Log(), HasSubstr("E#C5622: SP CONV Erro interno - tipo de documento inválido!\n"));
}

// The newer document takes the plain name and the earlier one moves to a.txt.000, so both contents
// survive. No .erro.xml appears because RejeitouArquivo does not write it.
TEST_F(RejeicaoTest, RejeitarDeNovoOMesmoNomeNaoPerdeOAnterior) {
  ASSERT_TRUE(EscreverArquivoTeste(Doc("a.txt"), "primeiro"));
  RejeitouArquivo("SP", "TEF", Doc("a.txt"), kCausa, 1, 1);
  ASSERT_TRUE(EscreverArquivoTeste(Doc("a.txt"), "segundo"));
  RejeitouArquivo("SP", "TEF", Doc("a.txt"), kCausa, 1, 1);
  EXPECT_THAT(AmbientePastas::Nomes(Rej("TEF")), ElementsAre("a.txt", "a.txt.000"));
  EXPECT_EQ(LerArquivoTeste(Rej("TEF", "a.txt")), "segundo");
  EXPECT_EQ(LerArquivoTeste(Rej("TEF", "a.txt.000")), "primeiro");
}

TEST_F(RejeicaoTest, FalhasDePastaENomeTerminamARejeicao) {
  ASSERT_TRUE(EscreverArquivoTeste(Doc("a.txt"), "1"));
  // Both cases put a step to the parent folder in the path, one through the state and one through
  // the kind. Each has its own message code, which matters because the log keeps the lines of
  // earlier cases.
  struct Caso {
    const char* uf;
    const char* tipo;
    const char* mensagem;
  } casos[] = {
      {"..", "TEF", "E#C5604: Não conseguiu criar "},
      {"SP", "../TEF", "E#C5602: SP ../TEF Não conseguiu criar "},
  };
  for (const Caso& caso : casos) {
    RejeitouArquivo(caso.uf, caso.tipo, Doc("a.txt"), kCausa, 1, 1);
    EXPECT_THAT(ambiente_.Log(), HasSubstr(caso.mensagem)) << caso.mensagem;
  }
  RejeitouArquivo("SP", "TEF", Doc("nao-existe.txt"), kCausa, 1, 1);
  EXPECT_THAT(ambiente_.Log(), HasSubstr("E#C5610: SP TEF Não existe " + Doc("nao-existe.txt") + "!\n"));
  // A file where the kind folder should be.
  ASSERT_TRUE(EscreverArquivoTeste(ambiente_.rejeitados + "/RCAD", "x"));
  RejeitouArquivo("SP", "RCAD", Doc("a.txt"), kCausa, 1, 1);
  EXPECT_THAT(ambiente_.Log(), HasSubstr("E#C5603: SP RCAD " + ambiente_.rejeitados + "/RCAD não é diretório!\n"));
  // After four failed rejections the document is still in its place, and the history is empty
  // because a line is written only for a rejection that happened.
  EXPECT_THAT(AmbientePastas::Nomes(docs_), ElementsAre("a.txt"));
  EXPECT_EQ(ambiente_.Historico(), "");
}

// Acts like a full disk: no byte is written and errno says so.
ssize_t GravarSemEspaco(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(RejeicaoTest, RelatorioQueNaoPodeSerGravadoNaoFicaPelaMetade) {
  ASSERT_TRUE(EscreverArquivoTeste(Doc("a.txt"), "12345"));
  const OperacoesArquivo sem_espaco{&GravarSemEspaco, nullptr};
  // The table is a local passed by address and the hook is process-wide, so it is set only around
  // the call and removed before the test ends. The document itself has to be written before this.
  DefinirOperacoesArquivo(&sem_espaco);
  GravarErroXML("SP", "TEF", Doc("a.txt"), kCausa, 1);
  DefinirOperacoesArquivo(nullptr);

  // The path in the message is beside the document, which shows that the report is written before
  // the move. That order is what lets a failed report stop the rejection with the document still
  // in place.
  EXPECT_THAT(ambiente_.Log(), HasSubstr("E#C5609: SP TEF Erro " + std::to_string(ENOSPC) + " (" +
                                         TextoErroSistema(ENOSPC) + ") ao gravar em " + Doc("a.erro.xml") + "\n"));
  // No document goes without its report: it stays where it was, and no
  // report or temporary file remains.
  EXPECT_THAT(AmbientePastas::Nomes(docs_), ElementsAre("a.txt"));
  EXPECT_THAT(AmbientePastas::Nomes(Rej("TEF")), IsEmpty());
  EXPECT_EQ(ambiente_.Historico(), "");
}

}  // namespace
