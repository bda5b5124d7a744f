// The intake of dropped documents, against a real to-transmit folder.
#include "transmitter/pastas/entrada_documentos.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "testing/pasta_documentos_builder.h"
#include "transmitter/pastas/tests/ambiente_pastas.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Each test drops files into the to-transmit folder, runs passes by hand and looks at where the
// files ended, what was logged and which were recorded as refused. That record outlives a fixture,
// so it is cleared on both sides of a test; otherwise a refusal could silence the same one
// elsewhere.
class EntradaDocumentosTest : public ::testing::Test {
 protected:
  void SetUp() override { ReiniciarRecusadosNaEntrada(); }
  void TearDown() override { ReiniciarRecusadosNaEntrada(); }

  std::string Em(const std::string& nome) const { return ambiente_.transmitir + "/" + nome; }
  void Soltar(const std::string& nome, const std::string& conteudo) {
    ASSERT_TRUE(EscreverArquivoTeste(Em(nome), conteudo));
  }
  // One pass serves a single UF and kind. Tests call it several times to show what a file meets
  // when its own pass comes later, or comes again.
  void Passar(const std::string& uf, const std::string& tipo) {
    MoverArquivosParaSubdiretorios(uf, tipo, ambiente_.transmitir, *tabelas_);
  }
  // Unlike the overload with one argument, which builds the path of a dropped file, this one lists
  // the names waiting in a kind's UF folder.
  std::vector<std::string> Em(const std::string& tipo, const std::string& uf) const {
    return AmbientePastas::Nomes(ambiente_.transmitir + "/" + tipo + "/" + uf);
  }
  // How often a text appears in the log.
  int Vezes(const std::string& texto) const {
    const std::string log = ambiente_.Log();
    int n = 0;
    for (std::size_t i = log.find(texto); i != std::string::npos; i = log.find(texto, i + 1)) ++n;
    return n;
  }

  AmbientePastas ambiente_;
  // SP takes three kinds and MG only TEF. The tests for a UF that does not take a kind, and for a
  // file left to another UF, depend on this choice.
  std::shared_ptr<TabelasParametros> tabelas_ =
      TabelasComAutoridades({{"SP", "TEF"}, {"SP", "TEF-DIMP"}, {"SP", "TEF-PDF"}, {"MG", "TEF"}});
};

TEST(UFValidaEntrada, OsVinteESeteCodigosEACasaSemCaixa) {
  // Letter case does not count but length does: "S" and "SPX" fail around the valid "SP". "JX"
  // differs from the accepted "JW" by one letter, so the first letter alone is not enough.
  for (const char* uf : {"SP", "sp", "Df", "TO", "AC", "JW", "jw"}) EXPECT_TRUE(UFValidaEntrada(uf)) << uf;
  for (const char* uf : {"AB", "JX", "", "S", "SPX"}) EXPECT_FALSE(UFValidaEntrada(uf)) << uf;
}

TEST_F(EntradaDocumentosTest, DimpVaiParaSuaPastaSoNaPassagemDoSeuTipo) {
  Soltar("x.TXT", ArquivoDimp("sp"));
  // The TEF pass must neither move the file nor record a refusal, since the file belongs to
  // another kind's pass. The document names its UF in lower case, yet the folder is in upper case.
  Passar("SP", "TEF");
  EXPECT_THAT(AmbientePastas::Nomes(ambiente_.transmitir), ElementsAre("x.TXT"));
  Passar("SP", "TEF-DIMP");
  EXPECT_THAT(Em("TEF-DIMP", "SP"), ElementsAre("x.TXT"));
  EXPECT_EQ(LerArquivoTeste(ambiente_.transmitir + "/TEF-DIMP/SP/x.TXT"), ArquivoDimp("sp"));
  EXPECT_THAT(RecusadosNaEntrada(), IsEmpty());
}

TEST_F(EntradaDocumentosTest, PDFTomaAUFDoNome) {
  Soltar("sp_nota.pdf", ArquivoPDF());
  Soltar("ab.pdf", ArquivoPDF());
  Passar("SP", "TEF-PDF");
  // The UF comes from the first two letters of the name, here "sp" turned into the folder SP. "ab"
  // is no UF, and the message repeats it as it was written.
  EXPECT_THAT(Em("TEF-PDF", "SP"), ElementsAre("sp_nota.pdf"));
  EXPECT_THAT(ambiente_.Log(), HasSubstr("E#C5619: O arquivo " + Em("ab.pdf") + " se destina a UF: ab que é inválida!\n"));
}

TEST_F(EntradaDocumentosTest, TEFTomaAUFDaTerceiraLinha) {
  Soltar("t65.txt", ArquivoTEF("65", "SP"));
  Soltar("SPt90.txt", ArquivoTEF("90"));
  Soltar("t70.txt", ArquivoTEF("70"));
  Passar("SP", "TEF");
  // "t65.txt" finds its UF in the content and "SPt90.txt" in its name, while "t70.txt" offers
  // neither and is refused. Upper case sorts first in byte order, hence the order expected here.
  EXPECT_THAT(Em("TEF", "SP"), ElementsAre("SPt90.txt", "t65.txt"));
  EXPECT_THAT(ambiente_.Log(), HasSubstr("E#C5618: Não foi descoberto a UF de destino do arquivo " + Em("t70.txt") + "!\n"));
}

TEST_F(EntradaDocumentosTest, RecusasPorNomeEConteudo) {
  // Each case breaks one rule. "curta.txt" has its second record one byte short, so the message
  // says record 2 and 127; "duas.txt" stops before a third line; PR is a valid UF, but the table
  // has no TEF entry for it.
  struct Caso {
    const char* nome;
    std::string conteudo;
    std::string mensagem;
  } casos[] = {
      {"p.txt", ArquivoPDF(), "E#C5620: O arquivo %s tem conteúdo PDF mas não tem a extensão .pdf no seu nome!\n"},
      {"x.doc", ArquivoTEF("65", "SP"), "E#C5617: O arquivo %s não possui a extensão .txt ou .pdf no seu nome!\n"},
      {"r.rcad.txt", ArquivoDimp("SP"), "E#C5624: O arquivo %s é inválido!\n"},
      {"t.pdf", ArquivoTEF("65", "SP"), "E#C5621: O arquivo %s não tem a extensão .txt no seu nome!\n"},
      {"curta.txt", LinhaTEF("10") + LinhaTEF("11", "", 127) + LinhaTEF("65", "SP"),
       "E#C5616: O registro 2 do arquivo %s tem tamanho 127 e não 128! Atenção o arquivo precisa estar no formato "
       "ASC-II 7 bits.\n"},
      {"duas.txt", LinhaTEF("10") + LinhaTEF("11"), "E#C5618: Não foi descoberto a UF de destino do arquivo %s!\n"},
      {"pr.txt", ArquivoTEF("65", "PR"),
       "E#C5623: O arquivo %s se destina a UF: PR que não recebe esse tipo de documento: TEF!\n"},
  };
  for (const Caso& caso : casos) Soltar(caso.nome, caso.conteudo);
  // All the files meet three passes of different kinds, yet each message must appear exactly once,
  // whichever pass gave it.
  Passar("SP", "TEF");
  Passar("SP", "TEF-PDF");
  Passar("SP", "TEF-DIMP");
  for (const Caso& caso : casos) {
    std::string esperada = caso.mensagem;
    esperada.replace(esperada.find("%s"), 2, Em(caso.nome));
    EXPECT_EQ(Vezes(esperada), 1) << caso.nome;
    EXPECT_EQ(LerArquivoTeste(Em(caso.nome)), caso.conteudo) << caso.nome;  // left where it was
  }
  EXPECT_EQ(RecusadosNaEntrada().size(), std::size(casos));
}

TEST_F(EntradaDocumentosTest, NomeQueOsFormatosNaoLevamFicaERecusadoUmaVez) {
  // 221 bytes is the longest ".txt" name whose derived names all fit 255.
  const std::string longo(217, 'l');
  struct Caso {
    std::string nome;
    const char* defeito;
  } casos[] = {
      {"a\\b.txt", "o nome tem o caractere \"\\\""},
      {"a!b.txt", "o nome tem o caractere \"!\""},
      {"a\nb.txt", "o nome tem caracteres de controle"},
      {"c\td.txt", "o nome tem caracteres de controle"},
      {"\x01.txt", "o nome tem caracteres de controle"},
      {longo + "x.txt", "o nome é longo demais"},
      {std::string(246, 'm') + ".txt", "o nome é longo demais"},
  };
  for (const Caso& caso : casos) Soltar(caso.nome, ArquivoTEF("65", "SP"));
  Soltar(longo + ".txt", ArquivoTEF("65", "SP"));
  Soltar("bom.txt", ArquivoTEF("65", "SP"));
  // The second pass finds the refused files still in place and must not report them again, which
  // the count of 1 below checks.
  Passar("SP", "TEF");
  Passar("SP", "TEF");
  EXPECT_THAT(Em("TEF", "SP"), ElementsAre("bom.txt", longo + ".txt"));
  for (const Caso& caso : casos) {
    std::string visivel = Em(caso.nome);
    // The log shows control bytes as "?", so a line feed in a name cannot split the message over
    // two lines. The expected text gets the same replacement.
    for (char& c : visivel) {
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    EXPECT_EQ(Vezes("E#C5625: O arquivo " + visivel + " não pode ser transmitido com esse nome: " + caso.defeito +
                    "!\n"),
              1)
        << caso.nome;
    EXPECT_EQ(LerArquivoTeste(Em(caso.nome)), ArquivoTEF("65", "SP")) << caso.nome;  // left where it was
  }
  EXPECT_EQ(RecusadosNaEntrada().size(), std::size(casos));
}

TEST_F(EntradaDocumentosTest, RecusadoUmaVezAteGanharOutroNome) {
  Soltar("x.doc", "nada");
  Passar("SP", "TEF");
  Passar("SP", "TEF");
  EXPECT_EQ(Vezes("E#C5617: O arquivo " + Em("x.doc")), 1);
  // The content is unchanged, so a second message proves that a refusal is remembered by path: a
  // renamed file is judged afresh.
  ASSERT_EQ(::rename(Em("x.doc").c_str(), Em("y.doc").c_str()), 0);
  Passar("SP", "TEF");
  EXPECT_EQ(Vezes("E#C5617: O arquivo " + Em("y.doc")), 1);
}

TEST_F(EntradaDocumentosTest, OutraUFQueRecebeOTipoFicaParaAPassagemDela) {
  Soltar("mg.txt", ArquivoTEF("65", "mg"));
  // MG does take TEF, so the SP pass leaves the file without a refusal. Recording one here would
  // be wrong, as the MG pass below must still accept it.
  Passar("SP", "TEF");
  EXPECT_THAT(AmbientePastas::Nomes(ambiente_.transmitir), ElementsAre("mg.txt"));
  EXPECT_THAT(RecusadosNaEntrada(), IsEmpty());
  Passar("MG", "TEF");
  EXPECT_THAT(Em("TEF", "MG"), ElementsAre("mg.txt"));
}

TEST_F(EntradaDocumentosTest, MesmoNomeJaEsperando) {
  AmbientePastas::CriarPastas(ambiente_.transmitir + "/TEF/SP");
  const std::string esperando = ambiente_.transmitir + "/TEF/SP/";
  ASSERT_TRUE(EscreverArquivoTeste(esperando + "igual.txt", ArquivoTEF("65", "SP")));
  ASSERT_TRUE(EscreverArquivoTeste(esperando + "outro.txt", ArquivoTEF("65", "SP")));
  Soltar("igual.txt", ArquivoTEF("65", "SP"));
  // The content differs from the waiting file but its third line still names SP, so the taken name
  // is the only thing that keeps it from moving.
  Soltar("outro.txt", LinhaTEF("12") + LinhaTEF("13") + LinhaTEF("65", "SP"));
  Passar("SP", "TEF");

  // The same document again is dropped; the waiting one keeps its place.
  EXPECT_THAT(ambiente_.Log(), HasSubstr("SP TEF Já existe " + esperando + "igual.txt - vai remover " +
                                         Em("igual.txt") + "\n"));
  // A different one under a taken name is kept and reported once.
  EXPECT_THAT(AmbientePastas::Nomes(ambiente_.transmitir), ElementsAre("TEF", "outro.txt"));
  // The waiting document must come through unaltered: a clash of names never overwrites it.
  EXPECT_EQ(LerArquivoTeste(esperando + "outro.txt"), ArquivoTEF("65", "SP"));
  EXPECT_THAT(ambiente_.Log(), HasSubstr("E#C5607: Erro em MoveFile(" + Em("outro.txt") + ", " + esperando + "outro.txt): "));
  EXPECT_THAT(RecusadosNaEntrada(), ElementsAre(Em("outro.txt")));
}

TEST_F(EntradaDocumentosTest, ArquivoEmUsoNaoEhTomadoNemRecusado) {
  Soltar("flock.txt", ArquivoTEF("65", "SP"));
  Soltar("posix.txt", ArquivoTEF("65", "SP"));
  Soltar("x.doc", "nada");
  int um = ::open(Em("flock.txt").c_str(), O_RDONLY | O_CLOEXEC);
  // Opened for writing because a write lock through fcntl requires it. The two flock cases need
  // only a read descriptor.
  int outro = ::open(Em("posix.txt").c_str(), O_RDWR | O_CLOEXEC);
  int terceiro = ::open(Em("x.doc").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(um, 0);
  ASSERT_GE(outro, 0);
  ASSERT_GE(terceiro, 0);
  ASSERT_EQ(::flock(um, LOCK_EX), 0);
  ASSERT_EQ(::flock(terceiro, LOCK_EX), 0);
  // The zeroed start and length cover the whole file. The lock belongs to the open file
  // description, so it survives when the probe, in this same process, closes its own descriptor; a
  // classic POSIX lock would be dropped at that moment.
  struct flock trava {};
  trava.l_type = F_WRLCK;
  trava.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(outro, F_OFD_SETLK, &trava), 0);

  Passar("SP", "TEF");
  EXPECT_THAT(AmbientePastas::Nomes(ambiente_.transmitir), ElementsAre("flock.txt", "posix.txt", "x.doc"));
  // A file in use is not a refused one. Even "x.doc", whose extension is bad, is not judged while
  // it is locked.
  EXPECT_THAT(RecusadosNaEntrada(), IsEmpty());
  EXPECT_THAT(ambiente_.Log(), HasSubstr("SP TEF  Não conseguiu bloquear " + Em("posix.txt") + ": deve estar sendo usado!\n"));

  ::close(um);
  ::close(outro);
  ::close(terceiro);
  // Closing the descriptors released the locks, so the same files are now taken, and "x.doc" gets
  // the refusal that was put off.
  Passar("SP", "TEF");
  EXPECT_THAT(Em("TEF", "SP"), ElementsAre("flock.txt", "posix.txt"));
  EXPECT_THAT(RecusadosNaEntrada(), ElementsAre(Em("x.doc")));
}

TEST_F(EntradaDocumentosTest, LigacoesPastasEOcultosNaoSaoTomados) {
  // The link's target is a sound document, so being a link is the only reason to leave it. It lies
  // outside the to-transmit folder and must be neither moved nor changed.
  ASSERT_TRUE(EscreverArquivoTeste(ambiente_.base + "/fora.txt", ArquivoTEF("65", "SP")));
  ASSERT_EQ(::symlink((ambiente_.base + "/fora.txt").c_str(), Em("ligacao.txt").c_str()), 0);
  Soltar(".oculto.txt", ArquivoTEF("65", "SP"));
  // A folder whose name ends in ".txt" shows that the name alone does not make an entry a
  // document.
  AmbientePastas::CriarPastas(Em("pasta.txt"));
  Passar("SP", "TEF");
  EXPECT_THAT(AmbientePastas::Nomes(ambiente_.transmitir), ElementsAre(".oculto.txt", "ligacao.txt", "pasta.txt"));
  EXPECT_THAT(ambiente_.Log(), HasSubstr("SP TEF  Não conseguiu abrir " + Em("ligacao.txt") + ": deve estar sendo usado!\n"));
  EXPECT_EQ(LerArquivoTeste(ambiente_.base + "/fora.txt"), ArquivoTEF("65", "SP"));
}

}  // namespace
