// The TEF-PDF validation run end to end: the file-type lookup zuvftype, the
// signature viewer's stand-in zuvmarkview and the TEF runner zuvcheckfilerun,
// in a program folder of the test's own, with real document folders.
#include "transmitter/validacao/validacao_pdf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/versoes.h"
#include "testing/dimp_municipios.h"
#include "transmitter/pastas/tests/ambiente_pastas.h"
#include "transmitter/validacao/execucao_validacao.h"
#include "transmitter/validacao/registros_tef.h"
#include "transmitter/validacao/tests/pdf_teste.h"
#include "testing/tef_teste.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace tef_teste;
using namespace pdf_teste;

namespace {

// Runs ValidarArquivo on TEF-PDF documents with the real helper programs, copied into a folder
// that each test may damage or replace. A PDF first has its name checked, then zuvftype tells
// which Java command to use, the viewer prints the signature and leaves the text beside the PDF,
// and zuvcheckfilerun validates that text. The tests follow a document by where its files end up,
// the cause in its .erro.xml and the commands in the log. The last two tests feed the two output
// parsers directly.
const std::string kProgramas = ZUV_PASTA_PROGRAMA;
// Keeps AddressSanitizer from taking over the fault signals in the programs started here, which
// inherit it through the environment.
const char kAsan[] = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";

bool Existe(const std::string& caminho) {
  struct stat st {};
  // lstat does not follow links, so a link counts as present even when its target is gone.
  return lstat(caminho.c_str(), &st) == 0;
}

// Formats in UTC, and the expected texts of the signature tests are built with it. The result has
// 19 characters, well inside the buffer.
std::string DataRecibo(std::int64_t segundos) {
  const std::time_t t = static_cast<std::time_t>(segundos);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char texto[32];
  std::strftime(texto, sizeof texto, "%d/%m/%Y %H:%M:%S", &tm);
  return texto;
}

class ValidacaoPDFTest : public ::testing::Test {
 protected:
  // ProgramasAusentesOuSemJava calls this again in the middle of a test. copy_file throws when the
  // target exists, so the program folder must be removed before such a call.
  void SetUp() override {
    setenv("ASAN_OPTIONS", kAsan, 1);
    fs::create_directories(programa_);
    for (const char* m : {kModuloZuvCheckFile, kModuloZuvCheck, kModuloZuvPack, "zuvcheckfilerun", "zuvftype",
                          "zuvmarkview"}) {
      fs::copy_file(kProgramas + "/" + m, programa_ + "/" + m);
    }
    GravarTabelaMunicipios(programa_);
    ComponentesEsperados c = ComponentesInstalados();
    std::uint32_t crc = 0;
    // The municipality table is generated by the line above, so its checksum is taken from the
    // file just written and replaces the one in the installed list. The table must therefore be
    // written first.
    ASSERT_EQ(CalcularCrcArquivo(programa_ + "/" + kArquivoMunicipios, crc), LeituraCrc::Ok);
    c.municipios.crc = crc;
    ambiente_.pasta_programa = programa_;
    ambiente_.componentes = c;
    // Captures the fixture and not the value, so a test can change cnpj_empresa_ after SetUp and
    // the next validation sees it.
    ambiente_.pdf.cnpj_certificado = [this] { return cnpj_empresa_; };
    NivelLog = 5;
  }

  std::string Documento(const std::string& nome, const std::string& conteudo, const std::string& uf = "SP") {
    const std::string pasta = a_.transmitir + "/TEF-PDF/" + uf;
    AmbientePastas::CriarPastas(pasta);
    const std::string arquivo = pasta + "/" + nome;
    EXPECT_TRUE(EscreverArquivoTeste(arquivo, conteudo));
    return arquivo;
  }
  int Validar(const std::string& uf, const std::string& arquivo) {
    // Both outputs are cleared first, so that a test with several validations cannot read the
    // result of an earlier one.
    texto_.clear();
    resultado_ = ResultadoValidacao{};
    return ValidarArquivo(uf, "TEF-PDF", arquivo, texto_, 100, resultado_, ambiente_);
  }
  // The state is fixed to SP, so this serves only documents that were validated for SP.
  std::string Rejeitado(const std::string& nome) const { return a_.rejeitados + "/TEF-PDF/SP/" + nome; }
  std::string Causa(const std::string& nome) const {
    // The cause file drops the PDF's extension, SP_a.pdf giving SP_a.erro.xml, while the extract
    // and the report keep the full name, as in SP_a.pdf.txt.
    return LerArquivoTeste(Rejeitado(nome.substr(0, nome.rfind('.')) + ".erro.xml"));
  }
  void Substituir(const std::string& programa, const std::string& script) {
    // The copied program is removed first so that the script is a new file, and the permission is
    // set afterwards because a script needs the execute bit to be started.
    fs::remove(programa_ + "/" + programa);
    ASSERT_TRUE(EscreverArquivoTeste(programa_ + "/" + programa, script));
    fs::permissions(programa_ + "/" + programa, fs::perms::owner_all);
  }

  AmbientePastas a_;
  // Uses a_.base, so it must stay declared after a_: members are initialised in the order of their
  // declaration.
  const std::string programa_ = a_.base + "/programa";
  AmbienteValidacao ambiente_;
  std::string cnpj_empresa_ = kCNPJ;
  // Receives the CNPJ when the document is accepted.
  std::string texto_;
  ResultadoValidacao resultado_;
};

TEST_F(ValidacaoPDFTest, PDFAssinadoComTextoTEFPodeSerEmpacotado) {
  const Assinatura assinatura;
  const std::string tef = Arquivo({Registro65("SP"), Registro("66")});
  const std::string arquivo = Documento("SP_a.pdf", PDF(tef, assinatura.Linhas()));
  ASSERT_EQ(Validar("SP", arquivo), 0) << a_.Log();
  // On success the extract stays beside the PDF and equals the TEF text byte for byte.
  EXPECT_EQ(LerArquivoTeste(arquivo + ".txt"), tef);
  EXPECT_EQ(texto_, kCNPJ);
  EXPECT_EQ(resultado_.SituacaoArquivo, "Arquivo validado");
  EXPECT_EQ(resultado_.UF_Fisco, "SP");
  EXPECT_TRUE(Existe(arquivo));
  EXPECT_TRUE(Existe(arquivo + ".validacao.xml"));  // the PDF's full name

  // The signature data is not returned by ValidarArquivo; it is kept outside it and read here
  // after the call.
  const InfosAssinaturaPDF infos = AssinaturaPDFAtual();
  EXPECT_EQ(infos.dono, "EMPRESA TESTE LTDA:" + kCNPJ);
  EXPECT_EQ(infos.cnpj, kCNPJ);
  EXPECT_EQ(infos.emissor, "AC ZUV Teste v1");
  EXPECT_EQ(infos.numero_serie, "0a1b2c3d");
  // The test certificate is valid from one day before the test clock until 365 days after it.
  EXPECT_EQ(infos.inicio_validade, DataRecibo(Agora().segundos - kDia));
  EXPECT_EQ(infos.fim_validade, DataRecibo(Agora().segundos + 365 * kDia));

  const std::string log = a_.Log();
  EXPECT_THAT(log, HasSubstr("  executando: " + programa_ + "/zuvftype jarfile\n"));
  // The empty argument between the jar and the PDF appears in the trace as a pair of quotes.
  EXPECT_THAT(log, HasSubstr("  executando: " + programa_ + "/zuvmarkview -jar " + programa_ + "/ZuvMarkView.jar \"\" " +
                             arquivo + "\n"));
  EXPECT_THAT(log, HasSubstr("SAIDA STDOUT:   Subject: CN=EMPRESA TESTE LTDA"));
  EXPECT_THAT(log, HasSubstr("  executando: " + programa_ + "/zuvcheckfilerun " + arquivo + ".txt\n"));
}

TEST_F(ValidacaoPDFTest, PDFSemAssinaturaEhRejeitadoComSeuTexto) {
  const std::string arquivo = Documento("SP_a.pdf", PDF(Arquivo(), {}));
  EXPECT_EQ(Validar("SP", arquivo), 1);
  EXPECT_FALSE(Existe(arquivo));
  EXPECT_TRUE(Existe(Rejeitado("SP_a.pdf")));
  EXPECT_TRUE(Existe(Rejeitado("SP_a.pdf.txt")));
  EXPECT_THAT(Causa("SP_a.pdf"), HasSubstr("<Erro>O arquivo " + arquivo + " não foi assinado digitalmente!</Erro>"));
  EXPECT_THAT(a_.Historico(), HasSubstr("não foi assinado digitalmente!"));
  // The data kept for the last signature has no owner after a document without one.
  EXPECT_EQ(AssinaturaPDFAtual().dono, "");
}

// Each fact the certificate must show, with the text and the result.
TEST_F(ValidacaoPDFTest, FatosDaAssinaturaQueRejeitam) {
  struct Caso {
    const char* nome;
    // A plain function pointer, so the lambdas below cannot capture anything; those that need the
    // time call Agora themselves.
    void (*alterar)(Assinatura&);
    std::string causa;  // after "... arquivo <file>" or the whole text
    // A missing or invalid CNPJ has a result of its own; a valid one that belongs to another
    // company gives 1 like the other causes.
    int resultado;
  };
  const std::int64_t agora = Agora().segundos;
  // The edits rely on the layout of Java dates, as in "Wed Jan 31": offset 4 is the month name and
  // offset 8 the day, so "Xyz" and "32" give dates that cannot be read. In the invalid CNPJ only
  // the last check digit is changed, from 5 to 6.
  const std::vector<Caso> casos = {
      {"sem dono", [](Assinatura& a) { a.sujeito = "O=ICP-Brasil"; },
       "Não encontrou o dono do certificado digital usado na assinatura do arquivo %s!", 1},
      {"sem emissor", [](Assinatura& a) { a.emissor.clear(); },
       "Não encontrou o emitente do certificado digital usado na assinatura do arquivo %s!", 1},
      {"sem série", [](Assinatura& a) { a.serie.clear(); },
       "Não encontrou o número de série do certificado digital usado na assinatura do arquivo %s!", 1},
      {"sem início", [](Assinatura& a) { a.inicio.clear(); },
       "Não encontrou o a data inicial de validade do certificado digital usado na assinatura do arquivo %s!", 1},
      {"início inválido", [](Assinatura& a) { a.inicio.replace(4, 3, "Xyz"); },
       "É inválida a data inicial de validade do certificado digital usado na assinatura do arquivo %s!", 1},
      {"início futuro", [](Assinatura& a) { a.inicio = DataJava(Agora().segundos + kDia); },
       "A data inicial " + DataRecibo(agora + kDia) +
           " de validade do certificado digital usado na assinatura do arquivo %s ainda não chegou!",
       1},
      {"fim inválido", [](Assinatura& a) { a.fim.replace(8, 2, "32"); },
       "É inválida a data final de validade do certificado digital usado na assinatura do arquivo %s!", 1},
      {"expirado", [](Assinatura& a) { a.fim = DataJava(Agora().segundos - 60); },
       "A data final " + DataRecibo(agora - 60) +
           " de validade do certificado digital usado na assinatura do arquivo %s expirou!",
       1},
      {"sem CNPJ", [](Assinatura& a) { a.sujeito = "CN=FULANO DE TAL, O=ICP-Brasil"; },
       "O certificado digital usado na assinatura do arquivo %s não contém CNPJ!", kResultadoCNPJInvalidoPDF},
      {"CNPJ inválido", [](Assinatura& a) { a.sujeito = "CN = EMPRESA:12345678000196, O=ICP-Brasil"; },
       "É inválido o CNPJ do certificado digital usado na assinatura do arquivo %s!", kResultadoCNPJInvalidoPDF},
      {"outro CNPJ", [](Assinatura& a) { a.sujeito = "CN=OUTRA:11222333000181, O=ICP-Brasil"; },
       "O CNPJ 11222333000181 do certificado digital usado na assinatura do arquivo %s é diferente do CNPJ " + kCNPJ +
           " do certificado digital e-CNPJ do ZUVSEND!",
       1},
  };
  int n = 0;
  for (const Caso& c : casos) {
    // Starts from a good signature each time, so the case's change is the only thing wrong with
    // it.
    Assinatura a;
    c.alterar(a);
    const std::string nome = "SP_" + std::to_string(n++) + ".pdf";
    const std::string arquivo = Documento(nome, PDF(Arquivo(), a.Linhas()));
    EXPECT_EQ(Validar("SP", arquivo), c.resultado) << c.nome;
    std::string causa = c.causa;
    causa.replace(causa.find("%s"), 2, arquivo);
    EXPECT_THAT(Causa(nome), HasSubstr("<Erro>" + causa + "</Erro>")) << c.nome;
    EXPECT_FALSE(Existe(arquivo)) << c.nome;
  }
  // The signature is judged before the text: in none of these cases was the TEF validator started.
  EXPECT_THAT(a_.Log(), Not(HasSubstr("zuvcheckfilerun")));
}

TEST_F(ValidacaoPDFTest, PDFIlegivelOuSemTextoEhRejeitado) {
  // Not a PDF: the viewer shows nothing.
  const std::string estranho = Documento("SP_x.pdf", "isto não é um PDF\n");
  EXPECT_EQ(Validar("SP", estranho), 1);
  EXPECT_THAT(Causa("SP_x.pdf"), HasSubstr("não foi assinado digitalmente!"));
  EXPECT_THAT(a_.Log(), HasSubstr("SAIDA STDERR: Erro: " + estranho + " não é um arquivo PDF"));
  // Signed, but its text cannot be extracted.
  const std::string sem_texto = Documento("SP_y.pdf", PDF(Arquivo(), Assinatura().Linhas(), true));
  EXPECT_EQ(Validar("SP", sem_texto), 1);
  EXPECT_THAT(Causa("SP_y.pdf"),
              HasSubstr("Não conseguiu converter o arquivo " + sem_texto +
                        " para formato texto! Verifique se é possível extrair o texto usando o 'Foxit Reader' ou o "
                        "'Adobe Acrobat Reader' ou outro visualizador de arquivo PDF."));
  // The extract is moved along with the PDF even when no usable text came out of it.
  EXPECT_TRUE(Existe(Rejeitado("SP_y.pdf.txt")));
}

// The extract fails the record checks, or the TEF validator rejects it: the
// PDF goes with its extract (and the validator's report).
TEST_F(ValidacaoPDFTest, TextoReprovadoLevaOPDF) {
  // Two records only, 256 bytes, so the check of the third record refuses the text before the TEF
  // validator sees it.
  const std::string registros = Documento("SP_r.pdf", PDF(Cabecalho() + Registro("11"), Assinatura().Linhas()));
  EXPECT_EQ(Validar("SP", registros), 1);
  EXPECT_THAT(Causa("SP_r.pdf"), HasSubstr("registro"));
  EXPECT_TRUE(Existe(Rejeitado("SP_r.pdf.txt")));

  const std::string validador =
      Documento("SP_v.pdf", PDF(Arquivo({Registro65("SP"), Registro("77")}), Assinatura().Linhas()));
  EXPECT_EQ(Validar("SP", validador), 1);
  EXPECT_EQ(resultado_.SituacaoArquivo, "Arquivo possui registros rejeitados");
  for (const char* nome : {"SP_v.pdf", "SP_v.pdf.txt", "SP_v.pdf.validacao.xml"}) {
    EXPECT_TRUE(Existe(Rejeitado(nome))) << nome;
  }
  // Nothing of the rejected document may stay behind in the folder of files to send.
  EXPECT_FALSE(Existe(validador + ".txt"));
  EXPECT_THAT(a_.Historico(), HasSubstr("REJEITEI " + validador));
}

TEST_F(ValidacaoPDFTest, ProgramasAusentesOuSemJava) {
  struct Caso {
    const char* nome;
    std::string programa;
    std::string script;  // empty: removed
    std::string causa;
  };
  // The first two cases tell apart a lookup program that cannot be started from one that runs and
  // finds no entry for jarfile.
  const std::vector<Caso> casos = {
      {"sem zuvftype", "zuvftype", "", "Não conseguiu executar ftype!"},
      {"sem jarfile", "zuvftype", "#!/bin/sh\necho 'Tipo de arquivo nao encontrado' >&2\nexit 2\n",
       "Não existe JAVA instalado na máquina!"},
      {"sem Java", "zuvmarkview", "", "Não conseguiu executar o JAVA!"},
  };
  int n = 0;
  for (const Caso& c : casos) {
    // The previous case left the folder without a program or with a script in its place, so it is
    // rebuilt from nothing.
    fs::remove_all(programa_);
    SetUp();
    if (c.script.empty()) {
      fs::remove(programa_ + "/" + c.programa);
    } else {
      Substituir(c.programa, c.script);
    }
    // A new name for each case, so Causa reads this case's file and not one left by the case
    // before.
    const std::string nome = "SP_" + std::to_string(n++) + ".pdf";
    const std::string arquivo = Documento(nome, PDF(Arquivo(), Assinatura().Linhas()));
    EXPECT_EQ(Validar("SP", arquivo), 1) << c.nome;
    EXPECT_THAT(Causa(nome), HasSubstr("<Erro>" + c.causa + "</Erro>")) << c.nome;
  }
}

// A viewer that leaves no text: an extract of an earlier run does not stand
// for this one, and the PDF, which could not be checked, stays.
TEST_F(ValidacaoPDFTest, TextoAnteriorNaoValeParaEstaExecucao) {
  std::string linhas;
  for (const std::string& l : Assinatura().Linhas()) linhas += l + "\n";
  ASSERT_TRUE(EscreverArquivoTeste(a_.base + "/saida", linhas));
  // The script prints a good signature but writes no text file, so the run gets past the
  // certificate checks and fails at the extract.
  Substituir("zuvmarkview", "#!/bin/sh\ncat '" + a_.base + "/saida'\n");
  const std::string arquivo = Documento("SP_a.pdf", PDF(Arquivo(), {}));
  // This old extract would pass the record checks. It has to be gone before the viewer runs, or
  // the PDF would be judged by a text that is not its own.
  ASSERT_TRUE(EscreverArquivoTeste(arquivo + ".txt", Arquivo()));
  EXPECT_EQ(Validar("SP", arquivo), 1);
  EXPECT_TRUE(Existe(arquivo));
  EXPECT_FALSE(Existe(arquivo + ".txt"));
  EXPECT_THAT(a_.Log(), HasSubstr("E#C8135: Não conseguiu abrir " + arquivo + ".txt. "));
  EXPECT_EQ(AssinaturaPDFAtual().emissor, "AC ZUV Teste v1");
  // A check that could not be made is not a rejection: the call returns 1, but nothing is moved.
  EXPECT_THAT(AmbientePastas::Nomes(a_.rejeitados), IsEmpty());
}

// The windowed runtime named by the lookup is run as its console twin.
TEST_F(ValidacaoPDFTest, JavawDaConsultaViraJava) {
  // After the rename the folder has java and no javaw, so the run succeeds only if the name from
  // the lookup was changed.
  fs::rename(programa_ + "/zuvmarkview", programa_ + "/java");
  // The single quotes of the shell keep the double quotes and the percent signs as they are, so
  // the output looks like a real association.
  Substituir("zuvftype", "#!/bin/sh\necho 'jarfile=\"" + programa_ + "/javaw\" -jar \"%1\" %*'\n");
  const std::string arquivo = Documento("SP_a.pdf", PDF(Arquivo(), Assinatura().Linhas()));
  EXPECT_EQ(Validar("SP", arquivo), 0) << a_.Log();
}

TEST_F(ValidacaoPDFTest, NomeDeOutraUFEhRejeitadoAntesDoJava) {
  const std::string arquivo = Documento("RJ_a.pdf", PDF(Arquivo(), Assinatura().Linhas()));
  // The document is signed and its text is good, which leaves the file name as the only reason to
  // refuse it.
  EXPECT_EQ(Validar("SP", arquivo), 1);
  EXPECT_THAT(Causa("RJ_a.pdf"),
              HasSubstr("Nas duas primeiras posições do nome do arquivo tem RJ mas deveria ter SP!"));
  EXPECT_THAT(a_.Log(), Not(HasSubstr("ExecutarComando")));
}

// Any UF rejects nothing; without the company's certificate nothing can be
// compared and the PDF stays.
TEST_F(ValidacaoPDFTest, SoValidarESemECNPJNaoMovemNada) {
  const std::string sem_assinatura = Documento("RJ_a.pdf", PDF(Arquivo(), {}));
  // With any state the result still tells a bad document from a good one, 1 against 0, but the
  // file stays where it is. The RJ names also pass, as there is no state to compare them with.
  EXPECT_EQ(Validar("UF", sem_assinatura), 1);
  EXPECT_TRUE(Existe(sem_assinatura));
  const std::string assinado = Documento("RJ_b.pdf", PDF(Arquivo(), Assinatura().Linhas()));
  EXPECT_EQ(Validar("UF", assinado), 0) << a_.Log();

  // The callback set in SetUp now gives an empty CNPJ. The call returns 1 for a document that may
  // be good, which is why it must not be moved.
  cnpj_empresa_.clear();
  const std::string arquivo = Documento("SP_a.pdf", PDF(Arquivo(), Assinatura().Linhas()));
  EXPECT_EQ(Validar("SP", arquivo), 1);
  EXPECT_TRUE(Existe(arquivo));
  EXPECT_THAT(AmbientePastas::Nomes(a_.rejeitados), IsEmpty());
}

TEST(ComandoJava, DaSaidaDaConsulta) {
  using V = std::vector<std::string>;
  // Quotes hold a path with a space together as one argument, and everything from -jar on is
  // dropped, since the caller adds its own.
  EXPECT_EQ(ComandoJava("jarfile=\"/opt/java w/bin/javaw\" -jar \"%1\" %*\r\n"), (V{"/opt/java w/bin/java"}));
  EXPECT_EQ(ComandoJava("jarfile=C:\\Java\\bin\\javaw.exe -jar \"%1\""), (V{"C:\\Java\\bin\\java.exe"}));
  // Options that stand before -jar are kept as separate arguments.
  EXPECT_EQ(ComandoJava("jarfile=/usr/bin/java -Xmx64m -jar \"%1\""), (V{"/usr/bin/java", "-Xmx64m"}));
  // Only a program named javaw loses its w; a w elsewhere in the path stays.
  EXPECT_EQ(ComandoJava("jarfile=/home/wagner/java\n"), (V{"/home/wagner/java"}));
  EXPECT_THAT(ComandoJava("Tipo de arquivo nao encontrado\n"), IsEmpty());
  // A missing jarfile entry and an entry without a program both give an empty command, so the
  // caller has one condition to test.
  EXPECT_THAT(ComandoJava("jarfile= -jar x"), IsEmpty());
}

TEST(LerSaidaZuvMarkView, MesDesconhecidoENomeComEspacos) {
  const LeituraAssinaturaPDF l = LerSaidaZuvMarkView(
      "Subject: CN = EMPRESA X:11222333000181, O=Y\n"
      "Validity: [From: Mon Foo 01 10:20:30 GMT-03:00 2024,\n"
      "             To: Wed Jan 31 23:59:59 GMT-03:00 2025]\n"
      "Issuer: CN=AC Y\r\n"
      "SerialNumber: [ 12 ab-CD ]\n");
  EXPECT_EQ(l.infos.dono, "EMPRESA X:11222333000181");
  EXPECT_EQ(l.infos.cnpj, "11222333000181");
  EXPECT_EQ(l.infos.emissor, "AC Y");
  // Brackets, spaces and the hyphen are dropped from the serial number, and the case of the
  // letters is kept.
  EXPECT_EQ(l.infos.numero_serie, "12abCD");
  // An unknown month is written as 00 and not refused here; SegundosDataPDF then refuses the date.
  // The clock time is copied as printed, without applying the GMT-03:00 offset.
  EXPECT_EQ(l.infos.inicio_validade, "01/00/2024 10:20:30");
  EXPECT_EQ(l.infos.fim_validade, "31/01/2025 23:59:59");
  std::int64_t s = 0;
  EXPECT_FALSE(SegundosDataPDF(l.infos.inicio_validade, s));
  EXPECT_TRUE(SegundosDataPDF(l.infos.fim_validade, s));
  // Well formed but not a real day, as 2025 is not a leap year: the calendar is checked as well as
  // the format.
  EXPECT_FALSE(SegundosDataPDF("29/02/2025 00:00:00", s));
}

}  // namespace
