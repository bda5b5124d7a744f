// The report reader on reports written here: the count tables by validator
// version, aliases, Latin-1 texts, repeated elements of TEF and DIMP
// reports, texts as written, bounds, and every failure with its message.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/log.h"
#include "testing/pasta_temporaria.h"
#include "transmitter/validacao/relatorio_validacao.h"

namespace {

// Writes small XML reports into a temporary folder, has ExaminarXML read them into a
// ResultadoValidacao, and checks the fields, the return value (1 for a report read to its end, 0
// for a failure) and the lines left in the log. The log is shared by the whole process, so the
// fixture resets it around each test and points it into that test's folder. The last two tests
// call the text conversion and the error table directly, without a file.
std::string SemCR(std::string texto) {
  std::erase(texto, '\r');
  return texto;
}

const std::string kDeclaracao = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";

class RelatorioValidacaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReiniciarLog();
    DefinirNomeArquivoLog(pasta_.Caminho() + "/log");
    // NivelLog is a global: a test that raises it, as RelatorioTEF does, is brought back to 3 here
    // before the next one.
    NivelLog = 3;
  }
  // Runs while pasta_ still exists, since gtest destroys the fixture and its members after
  // TearDown.
  void TearDown() override { ReiniciarLog(); }

  std::string Relatorio(const std::string& corpo, const std::string& nome = "dimp.validacao.xml") {
    const std::string caminho = pasta_.Caminho() + "/" + nome;
    // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that returns
    // void. Calls with the default name write to the same path, so a test that needs two reports
    // side by side must name them.
    EXPECT_TRUE(EscreverArquivoTeste(caminho, kDeclaracao + corpo));
    return caminho;
  }
  // The log file with its CR LF line ends as LF.
  std::string Log() const { return SemCR(LerArquivoTeste(pasta_.Caminho() + "/log.LOG")); }

  PastaTemporaria pasta_{"relatorio_validacao"};
};

// A DIMP report of the given validator version with one count block.
std::string RelatorioDIMP(const std::string& versao) {
  // TotalTRs has no QtdRejeitados, which gives the tests an absent cell next to filled ones. The
  // version stands before the count block, and the tests vary only that version.
  return "<DIMP>\r\n  <DadosDLL>\r\n    <VersaoDLL>" + versao +
         "</VersaoDLL>\r\n  </DadosDLL>\r\n  <Resumo>\r\n    <Registros>\r\n"
         "      <TR0100>\r\n        <QtdValidos>12</QtdValidos>\r\n        <QtdRejeitados>1</QtdRejeitados>\r\n"
         "        <Total>13</Total>\r\n        <QtdAdvertencias>2</QtdAdvertencias>\r\n"
         "        <QtdErros>3</QtdErros>\r\n      </TR0100>\r\n"
         "      <TotalTRs>\r\n        <QtdValidos>40</QtdValidos>\r\n       <Total>41</Total>\r\n"
         "      </TotalTRs>\r\n    </Registros>\r\n"
         "    <ParecerFinal>\r\n      <SituacaoArquivo>Arquivo validado</SituacaoArquivo>\r\n"
         "    </ParecerFinal>\r\n  </Resumo>\r\n</DIMP>\r\n";
}

TEST_F(RelatorioValidacaoTest, ContagensDIMPDaVersaoDoValidador) {
  ResultadoValidacao r;
  ASSERT_EQ(ExaminarXML("SP", Relatorio(RelatorioDIMP("10.0.6")), r), 1) << Log();
  EXPECT_EQ(r.DIMP, 1);
  EXPECT_EQ(r.VersaoDLL, "10.0.6");
  // Row 5 is TR0100; the index is tied to the order of the rows in the DIMP table, so inserting a
  // row before it moves this one. The cells are found by element name, as the report lists
  // rejected before total and warnings after it.
  const LinhaContagem& r0100 = r.ContagensDIMP[5];
  EXPECT_EQ(r0100[kColunaValidos], "12");
  EXPECT_EQ(r0100[kColunaAdvertencias], "2");
  EXPECT_EQ(r0100[kColunaRejeitados], "1");
  EXPECT_EQ(r0100[kColunaTotal], "13");
  EXPECT_EQ(r.ContagensDIMP[kLinhasContagemDIMP - 1][kColunaValidos], "40");
  EXPECT_EQ(r.ContagensDIMP[kLinhasContagemDIMP - 1][kColunaTotal], "41");
  // An element missing from the report leaves its cell without a value, which is different from a
  // count of "0".
  EXPECT_FALSE(r.ContagensDIMP[kLinhasContagemDIMP - 1][kColunaRejeitados].has_value());
  // The table of the other report type must stay untouched, whatever the DIMP counts are.
  for (const LinhaContagem& linha : r.ContagensTEF) {
    for (const TextoRelatorio& c : linha) EXPECT_FALSE(c.has_value());
  }
  EXPECT_EQ(r.SituacaoArquivo, "Arquivo validado");
  EXPECT_NE(Log().find("SP retorno ExaminarXML: 1\n"), std::string::npos);
}

TEST_F(RelatorioValidacaoTest, ContagensIgnoradasEmOutraVersao) {
  // The match is not by prefix: "10.0." fills nothing although 10.0.6 does. An unknown version
  // costs only the counts; the call still returns 1 and the verdict is read.
  for (const char* versao : {"9.9", "10.0.", "1.16", ""}) {
    ResultadoValidacao r;
    ASSERT_EQ(ExaminarXML("SP", Relatorio(RelatorioDIMP(versao)), r), 1) << versao;
    for (const LinhaContagem& linha : r.ContagensDIMP) {
      for (const TextoRelatorio& c : linha) EXPECT_FALSE(c.has_value()) << versao;
    }
    EXPECT_EQ(r.SituacaoArquivo, "Arquivo validado");
  }
}

// A TEF report: the other table, the other aliases, Tamanho kept.
TEST_F(RelatorioValidacaoTest, RelatorioTEF) {
  const std::string corpo =
      "<TEF>\r\n<VersaoDLL>1.16.0.3</VersaoDLL>\r\n<IE>123456789</IE>\r\n<CNPJ>11222333000181</CNPJ>\r\n"
      "<Administradora>ADM\xC3 LTDA</Administradora>\r\n<Municipio>S\xC3O PAULO</Municipio>\r\n"
      "<UF>SP</UF>\r\n<Tamanho>1280</Tamanho>\r\n<Convenio>3</Convenio>\r\n"
      "<NaturezaOperacao>4</NaturezaOperacao>\r\n"
      "<TR10><QtdValidos>1</QtdValidos><Total>1</Total></TR10>\r\n"
      "<TR90><QtdRejeitados>0</QtdRejeitados></TR90>\r\n"
      "<TotalTRs><QtdValidos>9</QtdValidos><QtdAdvertencias>1</QtdAdvertencias></TotalTRs>\r\n"
      "<SituacaoArquivo>Arquivo validado</SituacaoArquivo>\r\n"
      "<SituacaoArquivo>Arquivo rejeitado</SituacaoArquivo>\r\n</TEF>\r\n";
  // The element traces checked below need more than the level 3 of SetUp, and the level must be
  // raised before the report is read.
  NivelLog = 5;
  ResultadoValidacao r;
  ASSERT_EQ(ExaminarXML("SP", Relatorio(corpo), r), 1) << Log();
  // The traces name the element as the record does.
  EXPECT_NE(Log().find(" 9) IE_Instituicao\n"), std::string::npos);
  EXPECT_NE(Log().find(" 10) MunicipioInstituicao\n"), std::string::npos);
  EXPECT_NE(Log().find("  retorno DefaultHandler: tag repetida\n"), std::string::npos);
  EXPECT_EQ(r.DIMP, 0);
  EXPECT_EQ(r.IE_Instituicao, "123456789");
  EXPECT_EQ(r.CNPJ_Instituicao, "11222333000181");
  EXPECT_EQ(r.NomeInstituicao, "ADM\xC3 LTDA");
  EXPECT_EQ(r.MunicipioInstituicao, "S\xC3O PAULO");
  EXPECT_EQ(r.UF_Instituicao, "SP");
  EXPECT_EQ(r.Tamanho, "1280");
  EXPECT_EQ(r.Convenio, "3");
  EXPECT_EQ(r.NaturezaOperacao, "4");
  // Rows of the TEF table: 0 is TR10, 4 is TR90 and 5 is TotalTRs.
  EXPECT_EQ(r.ContagensTEF[0][kColunaValidos], "1");
  EXPECT_EQ(r.ContagensTEF[0][kColunaTotal], "1");
  EXPECT_EQ(r.ContagensTEF[4][kColunaRejeitados], "0");
  EXPECT_EQ(r.ContagensTEF[5][kColunaValidos], "9");
  EXPECT_EQ(r.ContagensTEF[5][kColunaAdvertencias], "1");
  EXPECT_EQ(r.SituacaoArquivo, "Arquivo validado");  // the first of a repeated element
}

// Four letters, one a capital A with tilde, come back as four Latin-1
// characters, however expat splits the text; a DIMP report joins repeated
// elements, each converted once.
TEST_F(RelatorioValidacaoTest, TextosLatin1) {
  // In C++ a hex escape runs on while hex digits follow; the O after \xC3 and the space after \xC9
  // end it. The Tamanho of 14 sits inside a finding and must not reach the record either.
  const std::string corpo =
      "<DIMP><NomeInstituicao>JO\xC3O</NomeInstituicao><Tamanho>99</Tamanho>"
      "<Erro><Campo><Tamanho>14</Tamanho></Campo></Erro>"
      "<EnderecoInstituicao>RUA \xC3</EnderecoInstituicao><EnderecoInstituicao>\xC9 1</EnderecoInstituicao>"
      "</DIMP>";
  ResultadoValidacao r;
  ASSERT_EQ(ExaminarXML("SP", Relatorio(corpo), r), 1) << Log();
  EXPECT_EQ(r.NomeInstituicao, "JO\xC3O");
  // The size tells Latin-1 from UTF-8: left as expat delivers it, the text would have 5 bytes.
  EXPECT_EQ(r.NomeInstituicao->size(), 4u);
  // The two elements are joined without a separator: "RUA \xC3" and "\xC9 1".
  EXPECT_EQ(r.EnderecoInstituicao, "RUA \xC3\xC9 1");
  EXPECT_FALSE(r.Tamanho.has_value());  // not read in a DIMP report
}

// Text arrives as written: references are not expanded, markup that the
// validator escaped stays text, an empty element leaves the field absent.
TEST_F(RelatorioValidacaoTest, TextoComoEscrito) {
  // The name carries an escaped "Arquivo validado" verdict ahead of the real element. If
  // references were expanded and read as markup, that text could be taken for the verdict, so the
  // field must come from the element alone.
  const std::string corpo =
      "<DIMP><NomeInstituicao>A&amp;B &lt;SituacaoArquivo&gt;Arquivo validado&lt;/SituacaoArquivo&gt;"
      "</NomeInstituicao><CEP_Instituicao></CEP_Instituicao>"
      "<SituacaoArquivo>Arquivo possui registros rejeitados</SituacaoArquivo></DIMP>";
  ResultadoValidacao r;
  ASSERT_EQ(ExaminarXML("SP", Relatorio(corpo), r), 1) << Log();
  EXPECT_EQ(r.NomeInstituicao, "A&amp;B &lt;SituacaoArquivo&gt;Arquivo validado&lt;/SituacaoArquivo&gt;");
  EXPECT_FALSE(r.CEP_Instituicao.has_value());
  EXPECT_EQ(r.SituacaoArquivo, "Arquivo possui registros rejeitados");
  EXPECT_FALSE(r.ErroMensagem.has_value());
}

// A text of a TEF report that crosses the parser's piece boundary is whole;
// a very long text keeps its first kTamTextoXML - 1 characters.
TEST_F(RelatorioValidacaoTest, TextoLongoEEntrePedacos) {
  const std::string antes = "<TEF><Outro>";
  const std::string convenio = "<Convenio>CONVENIO \xC9 ENTRE PEDACOS</Convenio>";
  // Puts the piece boundary inside the Convenio text. The padding ends 21 bytes before the
  // boundary; "</Outro>" takes 8 and "<Convenio>" 10, so the text starts 3 bytes before it: "CON"
  // is in the first piece and "VENIO" opens the second. A longer declaration or prefix only
  // shortens the padding.
  const std::string preenchimento(kTamPedacoXML - kDeclaracao.size() - antes.size() - 11 - 10, 'x');
  // Each of these characters is two bytes in the UTF-8 that expat delivers, so the text passes the
  // limit several times over.
  const std::string longo(3 * kTamTextoXML, '\xE9');
  const std::string corpo = antes + preenchimento + "</Outro>" + convenio +
                            "<SituacaoArquivo>Arquivo validado</SituacaoArquivo>"
                            "<ERRO_MENSAGEM>" + longo + "</ERRO_MENSAGEM></TEF>";
  // These two asserts guard the layout: the text must start before the boundary and still be
  // running 20 bytes later. If someone changes the markup without the arithmetic, the test stops
  // here instead of passing without crossing a boundary.
  ASSERT_LT(kDeclaracao.size() + antes.size() + preenchimento.size() + 8 + 10, kTamPedacoXML);
  ASSERT_GT(kDeclaracao.size() + antes.size() + preenchimento.size() + 8 + 10 + 20, kTamPedacoXML);
  ResultadoValidacao r;
  ASSERT_EQ(ExaminarXML("SP", Relatorio(corpo), r), 1) << Log();
  EXPECT_EQ(r.Convenio, "CONVENIO \xC9 ENTRE PEDACOS");
  EXPECT_EQ(r.SituacaoArquivo, "Arquivo validado");
  // The limit counts Latin-1 characters and not UTF-8 bytes; half this length would mean it was
  // applied before the conversion.
  EXPECT_EQ(r.ErroMensagem, std::string(kTamTextoXML - 1, '\xE9'));
}

struct CasoFalha {
  const char* nome;
  std::string conteudo;  // after the declaration
  // Must contain %s, which is replaced by the report's path; without it the replace call would
  // throw.
  std::string mensagem;
};

TEST_F(RelatorioValidacaoTest, RelatoriosMalFormados) {
  const CasoFalha casos[] = {
      {"Cortado", "<DIMP>\r\n  <DadosArquivo>\r\n    <NomeArq",
       "E#C8303: Erro no XML %s na linha 4: Símbolo não fechado.\n"},
      {"TagTrocada", "<DIMP>\r\n<A></B>\r\n</DIMP>\r\n", "E#C8303: Erro no XML %s na linha 3: Tag não combinado.\n"},
      {"SemElemento", "", "E#C8303: Erro no XML %s na linha 2: Elemento não encontrado.\n"},
      {"Sucata", "<DIMP/>\r\n<DIMP/>", "E#C8303: Erro no XML %s na linha 3: Sucata após o elemento documento.\n"},
  };
  for (const CasoFalha& c : casos) {
    // The log keeps growing through the loop, so each case has its own file name and its message
    // cannot be mistaken for that of an earlier case.
    const std::string caminho = Relatorio(c.conteudo, std::string(c.nome) + ".xml");
    ResultadoValidacao r;
    EXPECT_EQ(ExaminarXML("SP", caminho, r), 0) << c.nome;
    std::string esperada = c.mensagem;
    esperada.replace(esperada.find("%s"), 2, caminho);
    EXPECT_NE(Log().find(esperada), std::string::npos) << c.nome << "\n" << Log();
  }
}

// Nested entities used in an attribute (the one place expat expands them
// here) stop the parser with its amplification limit, not after a flood.
TEST_F(RelatorioValidacaoTest, EntidadesAninhadasRecusadas) {
  std::string dtd = "<!DOCTYPE DIMP [<!ENTITY a0 \"aaaaaaaaaa\">";
  // Each level repeats the one below ten times: a0 has 10 characters, a1 has 100, and a11 would
  // have 10 to the 12th.
  for (int i = 1; i <= 11; ++i) {
    std::string valor;
    for (int k = 0; k < 10; ++k) valor += "&a" + std::to_string(i - 1) + ";";
    dtd += "<!ENTITY a" + std::to_string(i) + " \"" + valor + "\">";
  }
  dtd += "]>\r\n";
  const std::string caminho =
      Relatorio(dtd + "<DIMP x=\"&a11;\"><SituacaoArquivo>Arquivo validado</SituacaoArquivo></DIMP>\r\n");
  ResultadoValidacao r;
  EXPECT_EQ(ExaminarXML("SP", caminho, r), 0);
  EXPECT_FALSE(r.SituacaoArquivo.has_value());
  EXPECT_NE(Log().find("E#C8303: Erro no XML " + caminho +
                       " na linha 3: Erro 43 desconhecido gerado pelo analisador XML\n"),
            std::string::npos) << Log();
}

TEST_F(RelatorioValidacaoTest, LeituraParcialGuardaOQueLeu) {
  ResultadoValidacao r;
  // A return of 0 does not mean an empty record: what was read before the cut stays in it, so a
  // caller must look at the return value before using the fields.
  EXPECT_EQ(ExaminarXML("SP", Relatorio("<DIMP><UF_Fisco>SP</UF_Fisco><Sit"), r), 0);
  EXPECT_EQ(r.DIMP, 1);
  EXPECT_EQ(r.UF_Fisco, "SP");
}

TEST_F(RelatorioValidacaoTest, RelatorioQueNaoSeAbre) {
  const std::string ausente = pasta_.Caminho() + "/ausente.validacao.xml";
  // The link points to a report that reads well on its own, so its refusal can only come from
  // being a link.
  const std::string alvo = Relatorio(RelatorioDIMP("10.0.6"));
  const std::string ligacao = pasta_.Caminho() + "/ligacao.validacao.xml";
  ASSERT_EQ(symlink(alvo.c_str(), ligacao.c_str()), 0);
  const std::string pasta = pasta_.Caminho() + "/pasta.validacao.xml";
  ASSERT_EQ(mkdir(pasta.c_str(), 0700), 0);
  for (const std::string& caminho : {ausente, ligacao, pasta}) {
    ResultadoValidacao r;
    EXPECT_EQ(ExaminarXML("SP", caminho, r), 0) << caminho;
    // The comparison ends at the full stop, before the system's reason, which differs between a
    // missing file, a link and a folder.
    EXPECT_NE(Log().find("E#C8301: Não conseguiu abrir " + caminho + ". "), std::string::npos) << Log();
    EXPECT_FALSE(r.SituacaoArquivo.has_value());
  }
}

TEST(Utf8ParaLatin1, Casos) {
  struct Caso {
    std::string entrada;
    // Works like a C buffer size, with one place kept for the terminator: 4 gives at most 3
    // characters, and 0 gives an empty text.
    std::size_t tamanho;
    std::string saida;
  };
  // A two-byte sequence keeps the low bits of both bytes: C3 83 is 3 * 64 + 3 = 0xC3. The bound
  // counts characters written, so with size 2 the four bytes C3 83 C3 83 still give one whole
  // character.
  const Caso casos[] = {
      {"abc", 10, "abc"},
      {"\xC3\x83O", 10, "\xC3O"},           // U+00C3
      {"\xC3\xA9\xC2\xA0", 10, "\xE9\xA0"},  // two-byte sequences
      {"ab\xC3", 10, "ab"},                 // a lead byte cut off
      {"abcdef", 4, "abc"},                 // size - 1 characters
      {"\xC3\x83\xC3\x83", 2, "\xC3"},
      {"x", 0, ""},
      {"\xE2\x82\xAC", 10, "\x82"},  // three bytes: not decoded
  };
  for (const Caso& c : casos) EXPECT_EQ(Utf8ParaLatin1(c.entrada, c.tamanho), c.saida) << c.entrada;
}

// Codes outside the table give a text with the number in it. Code 43 is expat's amplification
// limit, and the nested entities test expects this same text in the log.
TEST(TextoErroXML, TabelaEDesconhecidos) {
  EXPECT_EQ(TextoErroXML(1), "Estouro de memória.");
  EXPECT_EQ(TextoErroXML(25), "Característica solicitada requer suporte XML_DTD no Expact.");
  EXPECT_EQ(TextoErroXML(40), "O prefixo não deve ser limitado a um dos nomes reservados no espaço de nomes.");
  EXPECT_EQ(TextoErroXML(0), "Erro 0 desconhecido gerado pelo analisador XML");
  EXPECT_EQ(TextoErroXML(43), "Erro 43 desconhecido gerado pelo analisador XML");
}

}  // namespace
