// Validation runs against the real runners: zuvcheckrun with libzuvcheck.so on
// DIMP files, zuvcheckfilerun with libzuvcheckfile.so on TEF files, in a
// program folder of the test's own, with real document folders.
#include "transmitter/validacao/execucao_validacao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/versoes.h"
#include "testing/dimp_construtor.h"
#include "testing/dimp_municipios.h"
#include "testing/executar_processo.h"
#include "transmitter/pastas/tests/ambiente_pastas.h"
#include "testing/tef_teste.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace tef_teste;

namespace {

const std::string kProgramas = ZUV_PASTA_PROGRAMA;
// The sanitizers must leave the fault signals to the runner's guard.
const char kAsan[] = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";

// lstat looks at the entry itself, so a symbolic link counts as present whatever it points to; the
// last test asks this of a link.
bool Existe(const std::string& caminho) {
  struct stat st {};
  return lstat(caminho.c_str(), &st) == 0;
}

// Ended: gone, or a zombie waiting for its new parent.
class ExecucaoValidacaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runners inherit this variable and read it as they start, so it has to be set before the
    // first validation.
    setenv("ASAN_OPTIONS", kAsan, 1);
    fs::create_directories(programa_);
    for (const char* m : {kModuloZuvCheckFile, kModuloZuvCheck, kModuloZuvPack, "zuvcheckrun", "zuvcheckfilerun"}) {
      // copy_file throws on failure, which fails the test, and keeps the permission bits, so the
      // copied runners stay executable. Tests replace these copies and leave kProgramas untouched.
      fs::copy_file(kProgramas + "/" + m, programa_ + "/" + m);
    }
    GravarTabelaMunicipios(programa_);
    ComponentesEsperados c = ComponentesInstalados();
    std::uint32_t crc = 0;
    // The table was just written by the test, so its expected CRC is taken from that very file.
    // With a value that differs, the component check would refuse the run, as
    // ComponenteAlteradoDeixaOArquivoOndeEsta shows.
    ASSERT_EQ(CalcularCrcArquivo(programa_ + "/" + kArquivoMunicipios, crc), LeituraCrc::Ok);
    c.municipios.crc = crc;
    ambiente_.pasta_programa = programa_;
    ambiente_.componentes = c;
    // The reports pile up over the runs of one test, since Validar does not clear them; front() is
    // the first report of the first run.
    ambiente_.informar_progresso = [this](const ProgressoValidacao& p) { progresso_.push_back(p); };
    NivelLog = 4;
  }

  // A document in the to-transmit folder of its kind and UF.
  std::string Documento(const std::string& tipo, const std::string& uf, const std::string& nome) {
    const std::string pasta = a_.transmitir + "/" + tipo + "/" + uf;
    AmbientePastas::CriarPastas(pasta);
    return pasta + "/" + nome;
  }
  std::string DIMP(const std::string& uf, bool valido) {
    // The document names SP as its authority whatever uf says, as uf picks only the folder; that
    // is how a valid document for SP gets into the RJ folder below. An invalid one has a value of
    // record 0000 replaced by "<x>". A second call for the same uf writes over dimp.txt.
    ConstrutorDIMP dimp = ConstrutorDIMP::Zerado(static_cast<std::int64_t>(std::time(nullptr)));
    if (!valido) dimp.DefinirCampo("0000", 1, 5, "<x>");
    const std::string arquivo = Documento("TEF-DIMP", uf, "dimp.txt");
    dimp.Gravar(arquivo);
    return arquivo;
  }
  std::string TEF(const std::string& nome, const std::string& conteudo) {
    const std::string arquivo = Documento("TEF", "SP", nome);
    EXPECT_TRUE(EscreverArquivoTeste(arquivo, conteudo));
    return arquivo;
  }
  int Validar(const std::string& uf, const std::string& tipo, const std::string& arquivo) {
    // Cleared first, so that what an earlier run left cannot satisfy a check. A result of 1 stands
    // both for a rejected document and for one that could not be checked, so the tests also look
    // at where the file ended up.
    texto_.clear();
    resultado_ = ResultadoValidacao{};
    return ValidarArquivo(uf, tipo, arquivo, texto_, kTamTexto, resultado_, ambiente_);
  }
  std::string Rejeitados(const std::string& tipo, const std::string& uf) const {
    return a_.rejeitados + "/" + tipo + "/" + uf;
  }

  static constexpr std::size_t kTamTexto = 100;
  // Comes before programa_, which is built from a_.base: members are initialised in the order they
  // are declared.
  AmbientePastas a_;
  const std::string programa_ = a_.base + "/programa";
  AmbienteValidacao ambiente_;
  std::vector<ProgressoValidacao> progresso_;
  std::string texto_;
  ResultadoValidacao resultado_;
};

TEST_F(ExecucaoValidacaoTest, DIMPValidadoPodeSerEmpacotado) {
  const std::string arquivo = DIMP("SP", true);
  ASSERT_EQ(Validar("SP", "TEF-DIMP", arquivo), 0) << a_.Log();
  EXPECT_EQ(resultado_.SituacaoArquivo, "Arquivo validado");
  ASSERT_TRUE(resultado_.CNPJ_Instituicao.has_value());
  EXPECT_EQ(texto_, *resultado_.CNPJ_Instituicao);
  EXPECT_TRUE(Existe(arquivo));
  EXPECT_TRUE(Existe(a_.transmitir + "/TEF-DIMP/SP/dimp.validacao.xml"));
  ASSERT_FALSE(progresso_.empty());
  EXPECT_TRUE(progresso_.front().primeiro);
  EXPECT_EQ(progresso_.front().fase, kFaseValidacao);
  EXPECT_EQ(progresso_.front().arquivo, arquivo);
  EXPECT_GT(progresso_.front().pid, 0);
  const std::string log = a_.Log();
  EXPECT_THAT(log, HasSubstr("  executando: " + programa_ + "/zuvcheckrun " + arquivo + " 0 "));
  EXPECT_THAT(log, HasSubstr("zuvcheckrun encerrado. ExitCode: 0\n"));
}

TEST_F(ExecucaoValidacaoTest, DIMPReprovadoVaiComSeuRelatorioParaOsRejeitados) {
  const std::string arquivo = DIMP("SP", false);
  // A refusal by the runner takes its .validacao.xml along with the document; one found outside
  // the runner is explained in a .erro.xml, as in the next test.
  EXPECT_EQ(Validar("SP", "TEF-DIMP", arquivo), 1);
  EXPECT_FALSE(Existe(arquivo));
  EXPECT_TRUE(Existe(Rejeitados("TEF-DIMP", "SP") + "/dimp.txt"));
  EXPECT_TRUE(Existe(Rejeitados("TEF-DIMP", "SP") + "/dimp.validacao.xml"));
  EXPECT_THAT(a_.Historico(), HasSubstr("Causa: Arquivo foi rejeitado na validação"));
}

// The report says valid, but for another authority.
TEST_F(ExecucaoValidacaoTest, DIMPDeOutraUFFiscoEhRejeitado) {
  const std::string arquivo = DIMP("RJ", true);
  // The runner finds nothing wrong, hence "Arquivo validado" below; the 1 comes from comparing
  // UF_FISCO, SP in the file, with the RJ asked for.
  EXPECT_EQ(Validar("RJ", "TEF-DIMP", arquivo), 1);
  EXPECT_EQ(resultado_.SituacaoArquivo, "Arquivo validado");
  EXPECT_FALSE(Existe(arquivo));
  const std::string erro = LerArquivoTeste(Rejeitados("TEF-DIMP", "RJ") + "/dimp.erro.xml");
  EXPECT_THAT(erro, HasSubstr("No campo 04 (UF_FISCO) do registro 0000 do arquivo tem SP mas deveria ter RJ!"));
}

// Validate-only runs (any UF, or the setting) give the verdict and move nothing.
TEST_F(ExecucaoValidacaoTest, SoValidarDizOVereditoSemMoverNada) {
  // The first turn asks for "UF" with the setting off, the second for SP with it on, so the two
  // causes are tried apart.
  for (const bool configuracao : {false, true}) {
    a_.Configurar(configuracao);
    const std::string uf = configuracao ? "SP" : "UF";
    const std::string arquivo = DIMP(uf, false);
    EXPECT_EQ(Validar(uf, "TEF-DIMP", arquivo), 1) << uf;
    EXPECT_TRUE(Existe(arquivo)) << uf;
    // The valid document is written over the refused one, which is still in place.
    EXPECT_EQ(Validar(uf, "TEF-DIMP", DIMP(uf, true)), 0) << uf;
  }
  EXPECT_FALSE(Existe(a_.rejeitados + "/TEF-DIMP"));
  // Any UF: a TEF that fails the record checks is not rejected either.
  a_.Configurar(false);
  // A header alone does not pass the record checks. The setting is off again, so only the UF asked
  // for keeps the file from being moved.
  const std::string tef = TEF("x.txt", Cabecalho());
  EXPECT_EQ(Validar("UF", "TEF", tef), 1);
  EXPECT_TRUE(Existe(tef));
}

TEST_F(ExecucaoValidacaoTest, TEFValidadoPeloExecutorTEF) {
  const std::string arquivo = TEF("SP_a.txt", Arquivo({Registro65("SP"), Registro("66")}));
  ASSERT_EQ(Validar("SP", "TEF", arquivo), 0) << a_.Log();
  EXPECT_EQ(texto_, "12345678000195");
  EXPECT_EQ(resultado_.VersaoDLL, kVersaoZuvCheckFile);
  EXPECT_EQ(resultado_.UF_Fisco, "SP");
  EXPECT_EQ(resultado_.ContagensTEF[kLinhasContagemTEF - 1][kColunaTotal], "5");
  EXPECT_EQ(resultado_.ContagensTEF[2][kColunaValidos], "1");  // TR65
  EXPECT_TRUE(Existe(arquivo));
  EXPECT_THAT(a_.Log(), HasSubstr("  executando: " + programa_ + "/zuvcheckfilerun " + arquivo + "\n"));
  ASSERT_FALSE(progresso_.empty());
  EXPECT_TRUE(progresso_.front().primeiro);
}

// The record checks pass; the validator finds a record of an unknown type.
TEST_F(ExecucaoValidacaoTest, TEFReprovadoPeloExecutor) {
  const std::string arquivo = TEF("SP_a.txt", Arquivo({Registro65("SP"), Registro("77")}));
  EXPECT_EQ(Validar("SP", "TEF", arquivo), 1);
  EXPECT_EQ(resultado_.SituacaoArquivo, "Arquivo possui registros rejeitados");
  EXPECT_TRUE(Existe(Rejeitados("TEF", "SP") + "/SP_a.txt"));
  EXPECT_TRUE(Existe(Rejeitados("TEF", "SP") + "/SP_a.validacao.xml"));
}

TEST_F(ExecucaoValidacaoTest, TEFReprovadoNosRegistrosNaoChegaAoExecutor) {
  // The RJ is in the third record because Arquivo puts two records before those passed in. The
  // refusal comes before a runner is started, so the log has no "executando" and no progress is
  // reported.
  const std::string arquivo = TEF("SP_a.txt", Arquivo({Registro65("RJ")}));
  EXPECT_EQ(Validar("SP", "TEF", arquivo), 1);
  const std::string erro = LerArquivoTeste(Rejeitados("TEF", "SP") + "/SP_a.erro.xml");
  EXPECT_THAT(erro, HasSubstr("No campo 14 (UF), posições 104 e 105, do terceiro registro do arquivo tem RJ mas "
                              "deveria ter SP!"));
  EXPECT_THAT(a_.Log(), Not(HasSubstr("executando")));
  EXPECT_TRUE(progresso_.empty());
}

// A component that is not the shipped one: the file is not checked and stays.
TEST_F(ExecucaoValidacaoTest, ComponenteAlteradoDeixaOArquivoOndeEsta) {
  // Written after SetUp took the CRC, so the table no longer fits the expected value. The result
  // is kValidacaoNaoExecuta and not the 1 of a rejection.
  ASSERT_TRUE(EscreverArquivoTeste(programa_ + "/" + kArquivoMunicipios, "outra tabela\r\n"));
  const std::string arquivo = DIMP("SP", true);
  EXPECT_EQ(Validar("SP", "TEF-DIMP", arquivo), kValidacaoNaoExecuta);
  EXPECT_TRUE(Existe(arquivo));
  EXPECT_THAT(a_.Log(),
              HasSubstr("E#C8149: O arquivo " + programa_ + "/" + kArquivoMunicipios + " tem conteúdo inválido!\n"));
  EXPECT_THAT(a_.Log(), Not(HasSubstr("executando")));
}

// A runner that stops talking is ended with its process group; with no
// report the file could not be checked and stays.
TEST_F(ExecucaoValidacaoTest, ExecutorEmSilencioEhEncerradoComSeuGrupo) {
  const std::string marca = a_.base + "/filho.pid";
  const std::string script = programa_ + "/zuvcheckfilerun";
  fs::remove(script);
  // The script starts a sleep in the background, which inherits its output, notes that sleep's
  // pid, prints one line and then turns into a silent sleep itself. Ending the runner alone would
  // leave the first sleep running; the pid in marca lets the test look for it.
  ASSERT_TRUE(EscreverArquivoTeste(
      script, "#!/bin/sh\nsleep 1000 &\necho $! > '" + marca + "'\necho 'i = 0'\nexec sleep 1000\n"));
  // The script is a new file and does not take over the execute bits of the runner it replaces;
  // without them it could not be started.
  fs::permissions(script, fs::perms::owner_all);
  ambiente_.limite_silencio = std::chrono::milliseconds(300);
  const std::string arquivo = TEF("SP_a.txt", Arquivo());
  EXPECT_EQ(Validar("SP", "TEF", arquivo), 1);
  EXPECT_TRUE(Existe(arquivo));
  EXPECT_FALSE(SobreviveAoFim(std::stoi(LerArquivoTeste(marca))));
  EXPECT_THAT(a_.Log(), HasSubstr("em silêncio além do limite"));
  EXPECT_THAT(a_.Log(), HasSubstr("E#C8301"));  // no report
}

// A runner that ends without a report: a verdict left by an earlier run does
// not count.
TEST_F(ExecucaoValidacaoTest, RelatorioAnteriorNaoValeParaEstaExecucao) {
  const std::string script = programa_ + "/zuvcheckfilerun";
  fs::remove(script);
  ASSERT_TRUE(EscreverArquivoTeste(script, "#!/bin/sh\necho 'i = 0'\nexit 0\n"));
  fs::permissions(script, fs::perms::owner_all);
  const std::string arquivo = TEF("SP_a.txt", Arquivo());
  // Planted where the runner's own report would go, with a favourable verdict. The script writes
  // none, so if this one were still read after the run, the result would be 0.
  const std::string antigo = a_.transmitir + "/TEF/SP/SP_a.validacao.xml";
  ASSERT_TRUE(
      EscreverArquivoTeste(antigo,
                           "<TEF><DadosDLL><VersaoDLL>1.16.0</VersaoDLL></DadosDLL><Resumo><ParecerFinal>"
                           "<SituacaoArquivo>Arquivo validado</SituacaoArquivo></ParecerFinal></Resumo></TEF>"));
  EXPECT_EQ(Validar("SP", "TEF", arquivo), 1);
  EXPECT_TRUE(Existe(arquivo));
  EXPECT_FALSE(Existe(antigo));
}

TEST_F(ExecucaoValidacaoTest, DocumentoQueNaoPodeSerAberto) {
  const std::string alvo = TEF("SP_a.txt", Arquivo());
  const std::string link = Documento("TEF", "SP", "SP_link.txt");
  // The link points to content that reaches the runner in the tests above, so the 1 is due to the
  // link itself. Neither this nor the absent document counts as a rejection: the rejected folder
  // stays empty.
  ASSERT_EQ(symlink(alvo.c_str(), link.c_str()), 0);
  EXPECT_EQ(Validar("SP", "TEF", link), 1);
  EXPECT_EQ(Validar("SP", "TEF", Documento("TEF", "SP", "SP_nada.txt")), 1);
  EXPECT_THAT(a_.Log(), HasSubstr("E#C8115: Não conseguiu abrir " + link + ". "));
  EXPECT_TRUE(Existe(link));
  EXPECT_THAT(AmbientePastas::Nomes(a_.rejeitados), IsEmpty());
}

// TEF-PDF runs: validacao_pdf_test.

}  // namespace
