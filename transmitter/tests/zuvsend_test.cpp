// The built zuvsend, copied into a program folder of its own and started as a
// real process: its exit status, its standard error and the log it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/latin1.h"
#include "platform/processo.h"
#include "platform/registro.h"
#include "platform/tests/systemctl_falso.h"
#include "platform/texto_erro.h"
#include "testing/executar_processo.h"
#include "testing/instalacao/instalacao_zuvsend.h"
#include "configuracao/chaves_configuracao.h"
#include "configuracao/tests/configuracao_teste.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;

namespace {

// Has to equal the name the program gives its own lock file: the lock tests hold, link or block
// exactly this path under "travas", and with another name the child would never meet them.
constexpr char kNomeTrava[] = "{531ACF40-9B54-4D00-AE78-498767165C10}.lock";

// Texts of the program are Latin-1 in memory; what reaches standard error is UTF-8.
std::string Utf8(const std::string& latin1) { return Latin12Utf8(latin1); }

// Each test gets a temporary tree holding the copied program, its logs, locks, registry store and
// unit folder, and Executar points the child process at all of it. The plain configuration from
// SetUp has no certificate base password, so a run without arguments that gets past the lock ends
// with 1. Tests that need validation or packing call Instalar first, which moves programa_ to a
// complete installation; Historico works only after that.
class Zuvsend : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = ModeloTemporario("zuv_zuvsend_XXXXXX");
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    // mkdtemp writes the final name into modelo itself, so the path is taken only after the call.
    base_ = modelo;
    // A program folder whose path holds a blank and a "-": never read as switches.
    programa_ = base_ / "Programas ZUV-1" / "bin";
    for (const auto& p : {programa_, base_ / "log", base_ / "tmp", base_ / "travas"}) {
      fs::create_directories(p);
    }
    // Only the executable and a configuration go in, none of the libraries; that is enough for the
    // tests that end before components are checked.
    fs::copy_file(fs::path(ZUV_PASTA_PROGRAMA) / "zuvsend", programa_ / "zuvsend");
    EscreverConfiguracaoTeste(programa_);
    // The service shell's seams, and the keys -RegServer leaves.
    fs::create_directories(base_ / "unidades");
    systemctl_ = std::make_unique<SystemctlFalso>(base_ / "systemctl");
    // Set in the test's own process just long enough for Criar to write below base_; the children
    // get the same folder through outras_variaveis in Executar.
    setenv("ZUV_RAIZ_REGISTRO", (base_ / "registro").c_str(), 1);
    ChaveRegistro app_id;
    ASSERT_EQ(app_id.Criar("HKEY_CLASSES_ROOT\\AppID\\{4C44DB47-7A13-4073-A5F5-59EDC59B1717}"), 0);
    unsetenv("ZUV_RAIZ_REGISTRO");
  }
  // Also called by hand between the cases of one test, which is why everything a run leaves behind
  // has to lie below base_.
  void TearDown() override { fs::remove_all(base_); }

  // Runs the program to its end and returns its status, output and pid. That it started and did
  // not time out is checked here, so the callers need not repeat it; the checks are non-fatal
  // because a function returning a value cannot use ASSERT.
  ResultadoProcesso Executar(std::vector<std::string> argumentos) {
    PedidoProcesso p;
    p.programa = (programa_ / "zuvsend").string();
    p.argumentos = std::move(argumentos);
    p.dirlog = (base_ / "log").string();
    p.tmpdir = (base_ / "tmp").string();
    p.pasta_travas = (base_ / "travas").string();
    // The same store SetUp filled, so the child finds the AppID key there unless a test removes
    // the folder first.
    p.outras_variaveis = {{"ZUV_RAIZ_REGISTRO", (base_ / "registro").string()},
                          {"ZUV_PASTA_UNIDADES", (base_ / "unidades").string()},
                          {"ZUV_SYSTEMCTL", systemctl_->Programa()},
                          {"NOTIFY_SOCKET", ""},
                          {"INVOCATION_ID", ""}};
    ResultadoProcesso r = ExecutarProcesso(p);
    EXPECT_EQ(r.erro_partida, 0);
    EXPECT_FALSE(r.esgotado);
    return r;
  }
  // The folder's order is unspecified, so the callers look only at emptiness, at the count, or at
  // the first entry once the count is known to be 1.
  std::vector<fs::path> Logs() {
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(base_ / "log")) logs.push_back(e.path());
    return logs;
  }
  std::string Log(const std::string& nome) { return LerArquivoTeste(base_ / "log" / nome); }

  // A whole installation in the program folder (testing/instalacao/), for
  // the modes that validate and pack; the log level comes from the command
  // line alone, as with the plain configuration. (Its own folder: the
  // certificate base builder cannot take a path with a blank.)
  void Instalar() {
    // From here on Executar starts the program of the new installation, while the log, temporary
    // and lock folders stay those made by SetUp, so Log() and Logs() go on working.
    OpcoesInstalacao opcoes;
    opcoes.pasta_build = ZUV_PASTA_PROGRAMA;
    opcoes.tabela_municipios = std::string(ZUV_PASTA_FONTES) + "/testing/municipios-de-teste.csv";
    ASSERT_EQ(MontarInstalacaoZuvsend((base_ / "inst").string(), opcoes, inst_), "");
    programa_ = inst_.programa;
    // Erasing the key changes only the list in memory; the file already written by
    // MontarInstalacaoZuvsend still holds it until GravarConfiguracaoInstalacao writes the list
    // out again.
    std::erase_if(inst_.chaves, [](const auto& kv) { return kv.first == chaves_configuracao::kNivelLog; });
    GravarConfiguracaoInstalacao(inst_);
  }
  // Joins all files of the history folder in whatever order the directory gives them, so comparing
  // positions in the result says something only about entries of the same file.
  std::string Historico() const {
    std::string tudo;
    for (const auto& e : fs::directory_iterator(fs::path(inst_.historico).parent_path())) {
      tudo += LerArquivoTeste(e.path());
    }
    return tudo;
  }

  fs::path base_;
  fs::path programa_;
  // Filled by Instalar alone; before that its paths name no installation.
  InstalacaoZuvsend inst_;
  // Held by pointer because its folder is known only once SetUp has made base_.
  std::unique_ptr<SystemctlFalso> systemctl_;
};

namespace ch = chaves_configuracao;

// Every line feed of the file comes as CR LF.
bool SoCrLf(const std::string& texto) {
  // The test for i == 0 keeps a leading line feed from reading before the text. In "a\r\nb\n" the
  // feed at index 2 passes, and the one at index 4 fails because index 3 holds 'b'. An empty text
  // passes, so the callers check for content first.
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '\n' && (i == 0 || texto[i - 1] != '\r')) return false;
  }
  return true;
}

// The status 255 is how a result of -1 looks to the parent, which receives only the low 8 bits.
// Comparing rfind(text, 0) with 0 asks whether the output begins with the text, so nothing may be
// printed ahead of the syntax line.
TEST_F(Zuvsend, UsageGoesToStandardErrorInUtf8AndExitsWith255) {
  ResultadoProcesso r = Executar({"-?"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.erros.rfind("Sintaxe: zuvsend [-Instalar] [-Remover] [-Ativar] [-Parar][-l] "
                          "[-Lote -<UF> -<Documento>] [<Nome do Arquivo>]\n\n\tArgumentos:\n",
                          0),
            0u)
      << r.erros;
  EXPECT_NE(r.erros.find(Utf8("\t-Instalar\t: Instalar o serviço\n")), std::string::npos);
  EXPECT_NE(r.erros.find(Utf8("\t-l\t: Ativa a geração de LOG no nivel 7\n")), std::string::npos);
  EXPECT_EQ(r.erros.find("\xe7"), std::string::npos);  // no Latin-1 byte left
  EXPECT_TRUE(Logs().empty());                         // the usage line stays in the memory log
}

// No -l is given, so both the level 3 in the banner and the log's path can come only from the
// configuration file. The program adds "_<pid>.LOG" to the configured name.
TEST_F(Zuvsend, TheConfiguredLevelAndLogNameHoldFromTheStartUpOn) {
  // A Latin-1 name, taken byte for byte from the file.
  fs::path pasta = base_ / "registros";
  fs::create_directories(pasta);
  const std::string nome = (pasta / "transmissão").string();
  EscreverConfiguracaoTeste(programa_, {{ch::kNivelLog, "3"}, {ch::kNomeArquivoLog, nome}});

  ResultadoProcesso r = Executar({});
  EXPECT_EQ(r.status, 1);  // the service run's first start check: no base password
  EXPECT_EQ(r.erros, "");
  EXPECT_TRUE(Logs().empty());  // nothing under the default name
  std::string log = LerArquivoTeste(nome + "_" + std::to_string(r.pid) + ".LOG");
  ASSERT_TRUE(!log.empty() && log != "<ausente>") << "expected " << nome << "_" << r.pid << ".LOG";
  EXPECT_TRUE(SoCrLf(log));
  const std::string pedacos[] = {
      "INICIO DO LOG nivel 3 em ",
      "]:Versao do programa: ",
      "]:Inicio zuvsend\r\n",
      "]:E#C7256: Não foi definida a senha da base de certificados digitais!\r\n",
  };
  // Each search starts where the previous match ended, so a piece that occurs only earlier in the
  // log counts as missing. This is what turns the list into a check of order.
  std::size_t pos = 0;
  for (const auto& p : pedacos) {
    auto achado = log.find(p, pos);
    ASSERT_NE(achado, std::string::npos) << "missing, or out of order: " << p << "\n" << log;
    pos = achado + p.size();
  }
}

// The configuration is read before the arguments are acted on: even "-?" prints no syntax, and
// each case ends with 255 and the system's error text in the log.
TEST_F(Zuvsend, WithoutItsConfigurationFileItEndsWithE_C0400BeforeAnyMode) {
  const std::string ini = (programa_ / ch::kArquivoConfiguracao).string();
  struct Caso {
    const char* nome;
    std::vector<std::string> argumentos;
    bool pasta_no_lugar;  // a folder where the file should be
    int erro;
  };
  const Caso casos[] = {
      {"service run", {}, false, ENOENT},
      {"usage", {"-?"}, false, ENOENT},
      {"batch child", {"-Lote", "-SP", "-TEF", "-l"}, false, ENOENT},
      {"folder in its place", {}, true, EISDIR},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // remove_all takes away a file as well as a folder and accepts a path that is already gone, so
    // it fits the first case and those after it.
    fs::remove_all(ini);
    if (caso.pasta_no_lugar) fs::create_directory(ini);
    ResultadoProcesso r = Executar(caso.argumentos);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.erros.find("Sintaxe"), std::string::npos) << r.erros;
    EXPECT_EQ(r.erros.find("Modo "), std::string::npos) << r.erros;
    // The batch child is no exception to this name: it ends before its mode can turn the log into
    // "zuvsend_SP-TEF-<pid>.LOG".
    std::string log = Log("zuvsend_" + std::to_string(r.pid) + ".LOG");
    EXPECT_NE(log.find("]:E#C0400: Não encontrou " + ini + "! " + TextoErroSistema(caso.erro) +
                       "\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Versao do programa"), std::string::npos);  // nothing after the configuration
  }
  // The lock folder is still empty after all the cases, so the failure comes ahead of the instance
  // lock too.
  EXPECT_TRUE(fs::is_empty(base_ / "travas"));
}

// Covers the quiet path of a batch: a complete installation, a state that takes the document and
// no file waiting, which gives status 0 and a log closing with 0 packed files.
TEST_F(Zuvsend, ABatchChildWritesItsStartIntoItsOwnLogAndRunsTheBatch) {
  Instalar();
  // JW takes TEF in the parameter file; nothing waits, so the batch is empty.
  ResultadoProcesso r = Executar({"-Lote", "-JW", "-TEF", "-l"});
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_EQ(r.erros, "");
  // Exactly one file: the lines held in memory before the name was known are written into the
  // child's own log, not into a second one under the default name.
  ASSERT_EQ(Logs().size(), 1u);
  std::string nome = "zuvsend_JW-TEF-" + std::to_string(r.pid) + ".LOG";
  std::string log = Log(nome);
  ASSERT_FALSE(log.empty()) << "expected " << nome << ", found " << Logs()[0];
  EXPECT_TRUE(SoCrLf(log));

  // In this order: the memory log (the start-up's level-3 lines), the banner,
  // the start lines, the batch's end.
  const std::string pedacos[] = {
      "******** IMPRESSAO DE LOG EM MEMORIA ",
      "Versao do programa: ",
      "******** Fim da IMPRESSAO DE LOG EM MEMORIA ********\r\n",
      "INICIO DO LOG nivel 7 em ",
      "]:JW TEF Inicio zuvsend\r\n",
      "]:  Computador: " + NomeComputador() + "\r\n",
      "]:JW TEF  encerrou GerarPacotes com 0 arquivos empacotados\r\n",
  };
  // The same moving search as for the configured log name; here it proves that the memory lines
  // come before the level 7 banner.
  std::size_t pos = 0;
  for (const auto& p : pedacos) {
    auto achado = log.find(p, pos);
    ASSERT_NE(achado, std::string::npos) << "missing, or out of order: " << p << "\n" << log;
    pos = achado + p.size();
  }
}

// Before it packs, a batch child needs the certificate base's password and
// name and the shipped components; without one it ends with -1.
TEST_F(Zuvsend, ABatchChildWithoutItsCertificateBaseOrComponentsEndsWithMinusOne) {
  // Each case damages a fresh installation through preparar, then expects the start line in the
  // log, status 255 and no trace of GerarPacotes.
  struct Caso {
    const char* nome;
    std::function<void(InstalacaoZuvsend&)> preparar;
    std::string linha;  // in the child's log; empty: none expected
  };
  // Builds a preparation step that drops one key and rewrites the configuration. The inner lambda
  // copies the pointer because it runs long after the outer call has returned.
  const auto sem_chave = [](const char* chave) {
    return [chave](InstalacaoZuvsend& i) {
      std::erase_if(i.chaves, [chave](const auto& kv) { return kv.first == chave; });
      GravarConfiguracaoInstalacao(i);
    };
  };
  // The last case appends one byte to the library, so its content no longer matches what is
  // expected of it. Its empty linha skips the search for a message, leaving the status and the
  // missing GerarPacotes to show the failure.
  const Caso casos[] = {
      {"no password", sem_chave(ch::kSenhaBaseCertificados),
       "]:E#C7254: Não foi definida a senha da base de certificados digitais!\r\n"},
      {"no base name", sem_chave(ch::kNomeBaseCertificados),
       "]:E#C7255: Não foi definida o nome da base de certificados digitais!\r\n"},
      {"damaged validator",
       [](InstalacaoZuvsend& i) { std::ofstream(i.programa + "libzuvcheck.so", std::ios::app) << "x"; }, ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // The test framework sets up once per test, not per case. Without this pair the missing key or
    // the damaged library of one case would carry over into the next; the framework's own TearDown
    // clears the last tree.
    TearDown();
    SetUp();
    Instalar();
    caso.preparar(inst_);
    ResultadoProcesso r = Executar({"-Lote", "-JW", "-TEF", "-l"});
    EXPECT_EQ(r.status, 255) << r.erros;
    const std::string log = Log("zuvsend_JW-TEF-" + std::to_string(r.pid) + ".LOG");
    EXPECT_NE(log.find("]:JW TEF Inicio zuvsend\r\n"), std::string::npos) << log;
    if (!caso.linha.empty()) {
      EXPECT_NE(log.find(caso.linha), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("GerarPacotes"), std::string::npos) << log;
  }
}

// Checks the name parts "UF" and "TEF" that stand in the log when no batch gives a state, and the
// three history entries of the run: activation, rejection, deactivation.
TEST_F(Zuvsend, AValidateOnlyRunLogsUnderItsOwnName) {
  Instalar();
  std::string arquivo = (base_ / "SP_T_2024-01.txt").string();
  // One byte of content, which is the "de 1 bytes" expected in the rejection entry.
  std::ofstream(arquivo) << "x";
  ResultadoProcesso r = Executar({"-ARQ", arquivo, "-l"});
  // The routine's result is the exit code: 0, the file did not pass.
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_EQ(r.erros, "");
  std::string log = Log("zuvsend_UF-TEF-" + std::to_string(r.pid) + ".LOG");
  EXPECT_NE(log.find("]:UF TEF Inicio zuvsend\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("]:SoValidarArquivo(" + arquivo + ")\r\n"), std::string::npos) << log;
  const std::string h = Historico();
  const std::string pid = std::to_string(r.pid);
  // Tied to the pid of this run, so an entry of another process could not satisfy it.
  const auto ativado = h.find(" PID: " + pid + " Usuário: " + NomeUsuario() +
                              " Modo: Só Validar Arquivos TEF e TEF-DIMP\r\n");
  const auto rejeitei = h.find("REJEITEI " + arquivo + " de 1 bytes. Causa: Vide resultado da valida");
  const auto desativado = h.find("ZUVSEND desativado PID: " + pid + "\r\n");
  EXPECT_NE(ativado, std::string::npos) << h;
  EXPECT_NE(rejeitei, std::string::npos) << h;
  EXPECT_NE(desativado, std::string::npos) << h;
  // A position that was not found is npos, the largest value, and could pass as "later"; the three
  // checks above rule that out before the order is compared.
  EXPECT_TRUE(ativado < rejeitei && rejeitei < desativado) << h;
}

// A second instance is a normal ending, status 0 and nothing on standard error, with the reason
// only in the log. The second half shows that the lock is what counts, since the lock file itself
// stays in the folder.
TEST_F(Zuvsend, WhileAnotherProcessHoldsTheLockItEndsWithZeroAndTakesItOnceFree) {
  std::string trava = (base_ / "travas" / kNomeTrava).string();
  // The lock belongs to this open file, so the child's own opening of the same path collides with
  // it. O_CLOEXEC keeps the descriptor from passing into the child.
  int fd = open(trava.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);

  ResultadoProcesso r = Executar({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.erros, "");
  std::string log = Log("zuvsend_" + std::to_string(r.pid) + ".LOG");
  EXPECT_NE(log.find("]:E#C7241: Já tem uma instância do programa em execução!\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("]:Inicio zuvsend\r\n"), std::string::npos);  // from the memory log

  // Closing the only descriptor releases the lock.
  close(fd);
  r = Executar({});
  EXPECT_EQ(r.status, 1);  // it ran: its first start check refused the empty configuration
  EXPECT_EQ(r.erros, "");
  log = Log("zuvsend_" + std::to_string(r.pid) + ".LOG");
  EXPECT_EQ(log.find("E#C7241"), std::string::npos);
  EXPECT_EQ(log.find("E#C5400"), std::string::npos);
}

// A lock that cannot be opened must give 255 and E#C5400 with the system's error number, never the
// status 0 and E#C7241 of a running instance.
TEST_F(Zuvsend, AnUnusableLockFolderIsAFailureNotAnotherInstance) {
  struct Caso {
    const char* nome;
    void (*preparar)(const fs::path& base);
    int erro;
  };
  // Each step leaves the lock path unusable in another way, and the number beside it is the error
  // the log has to show. ELOOP for the link means that the program refuses to follow it.
  const Caso casos[] = {
      {"missing folder", [](const fs::path& b) { fs::remove_all(b / "travas"); }, ENOENT},
      {"symlink at the lock",
       [](const fs::path& b) { fs::create_symlink(b / "alvo", b / "travas" / kNomeTrava); }, ELOOP},
      {"folder at the lock", [](const fs::path& b) { fs::create_directory(b / "travas" / kNomeTrava); },
       EISDIR},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Starts each case from an empty lock folder, as the steps delete it or leave a link or a
    // folder in it.
    fs::remove_all(base_ / "travas");
    fs::create_directories(base_ / "travas");
    caso.preparar(base_);
    ResultadoProcesso r = Executar({});
    EXPECT_EQ(r.status, 255);
    std::string log = Log("zuvsend_" + std::to_string(r.pid) + ".LOG");
    EXPECT_NE(log.find("]:E#C5400: Falhou CreateMutex() com erro: " + std::to_string(caso.erro) + "\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("E#C7241"), std::string::npos);
    EXPECT_EQ(r.erros, "");  // the service run did not go on
  }
  // The link's target lies outside "travas", so clearing that folder between cases could not hide
  // a file created through the link.
  EXPECT_FALSE(fs::exists(base_ / "alvo"));
}

// Bad arguments are answered on standard error alone. The whole text is compared, not searched, so
// one extra line would fail the case.
TEST_F(Zuvsend, ARefusalShowsItsTextAndWritesNothingElse) {
  fs::create_directories(base_ / "uma pasta");
  std::string faltando = (base_ / "nao-existe.txt").string();
  // Besides unknown switches, the list holds switches that take no -l, a batch lacking its state
  // or document, a path in place of a state, a document name of 100 letters, and a file argument
  // that is missing or is a folder.
  const std::pair<std::vector<std::string>, std::string> casos[] = {
      {{"-x"}, "Argumento x é inválido\n"},
      {{"-Ativar", "-l"}, "Argumento Ativar -l é inválido\n"},
      {{"-Remover", "-l"}, "Argumento Remover -l é inválido\n"},
      {{"-Lote"}, "Faltou informar a sigla da UF!\n"},
      {{"-Lote", "-SP"}, "Faltou informar o nome do documento!\n"},
      {{"-Lote", "-../../x", "-TEF"}, "Argumento ../../x é inválido\n"},
      {{"-Lote", "-SP", "-" + std::string(100, 'D')}, "Argumento " + std::string(100, 'D') + " é inválido\n"},
      {{"-l"}, "Argumento -l é inválido\n"},
      {{"-ARQ"}, "Argumento -ARQ é inválido\n"},
      {{faltando}, "Argumento " + faltando + " é inválido\n"},
      {{(base_ / "uma pasta").string()}, "Argumento " + (base_ / "uma pasta").string() + " é inválido\n"},
  };
  for (const auto& [argumentos, texto] : casos) {
    SCOPED_TRACE(texto);
    ResultadoProcesso r = Executar(argumentos);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.erros, Utf8(texto));
    EXPECT_EQ(r.saida, "");
  }
  EXPECT_TRUE(Logs().empty());
  EXPECT_TRUE(fs::is_empty(base_ / "travas"));  // no refusal reached the instance lock
}

// The routine's own number comes out as the exit status, so a caller can tell the 6 of a refused
// batch from the 0 of a rejected file or an empty batch.
TEST_F(Zuvsend, TheBatchAndValidateModesEndWithTheirRoutinesResult) {
  Instalar();
  std::string arquivo = (base_ / "SP_T_2024-01.txt").string();
  std::ofstream(arquivo) << "x";
  struct Caso {
    std::vector<std::string> argumentos;
    int status;
  };
  const Caso casos[] = {
      {{"-Lote", "-SP", "-TEF"}, 6},  // no server access takes TEF for SP
      {{"-ARQ" + arquivo}, 0},        // the switch and the file in one argument; rejected
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.argumentos[0]);
    ResultadoProcesso r = Executar(caso.argumentos);
    EXPECT_EQ(r.status, caso.status) << r.erros;
    // This text would mean that the mode was answered with a notice that it is not available, not
    // by its routine.
    EXPECT_EQ(r.erros.find("ainda não disponível"), std::string::npos) << r.erros;
  }
}

// The keys under the store's root, each as "<key>|<values file>".
std::string Chaves(const fs::path& raiz) {
  // Finds each file named "valores" below the root and puts its folder's relative path before its
  // content. Keys without such a file do not show, and a missing root gives an empty text.
  std::string tudo;
  std::vector<std::string> linhas;
  if (!fs::exists(raiz)) return tudo;
  for (const auto& e : fs::recursive_directory_iterator(raiz)) {
    if (e.path().filename() == "valores") {
      linhas.push_back(fs::relative(e.path().parent_path(), raiz).string() + "|" + LerArquivoTeste(e.path()));
    }
  }
  // Directory order is unspecified; sorting makes the text comparable with a fixed one.
  std::sort(linhas.begin(), linhas.end());
  for (const auto& l : linhas) tudo += l;
  return tudo;
}

TEST_F(Zuvsend, InstalarWritesTheKeysAndTheUnitRegServerTakesTheServiceBackAndRemoverClearsAll) {
  const fs::path unidade = base_ / "unidades" / "kelta-tef-transmissor.service";
  const std::string programa = (programa_ / "zuvsend").string();
  // The AppID key's values follow the text given.
  auto chaves = [&](const std::string& app_id) {
    // The keys stand in the byte order that Chaves sorts by, so "zuvsend.EXE" comes before
    // "{4C44...": 'z' is 0x7A and '{' is 0x7B. The caller's lines follow the AppID key's first
    // value directly and need their own line ends.
    return "HKEY_CLASSES_ROOT/AppID/zuvsend.EXE|sz\tAppID\t{4C44DB47-7A13-4073-A5F5-59EDC59B1717}\n"
           "HKEY_CLASSES_ROOT/AppID/{4C44DB47-7A13-4073-A5F5-59EDC59B1717}|sz\t\tzuvsend\n" +
           app_id +
           "HKEY_CLASSES_ROOT/TypeLib/{59DA0E43-7748-4393-9ACF-DC55A78386A4}|sz\t\tzuvsend\nsz\tCaminho\t" +
           programa +
           "\n"
           "HKEY_CURRENT_USER/Software/Sysinternals/Handle|dword\tEulaAccepted\t1\n"
           "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/EventLog/Application/zuvsend|sz\tEventMessageFile\t" +
           programa_.string() + "/libzuvmsgs.so\ndword\tTypesSupported\t7\n";
  };
  // Drops the AppID key made by SetUp, so that every key found afterwards was written by
  // -Instalar.
  fs::remove_all(base_ / "registro");

  ResultadoProcesso r = Executar({"-Instalar"});
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_EQ(r.erros, "");
  EXPECT_EQ(Chaves(base_ / "registro"), chaves("sz\tLocalService\tzuvsend\nsz\tServiceParameters\t-Service\n"));
  std::string texto = LerArquivoTeste(unidade);
  EXPECT_NE(texto.find("ExecStart=\"" + programa + "\"\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find(Utf8("Description=Serviço de Transmissão Eletrônica de Documentos TEF e TEF-DIMP em "
                            "TLS/SSL pela porta 8017\n")),
            std::string::npos);
  EXPECT_EQ(systemctl_->Chamadas(),
            (std::vector<std::string>{"[daemon-reload]", "[enable][kelta-tef-transmissor.service]"}));

  // A second registration replaces the installed service: it is removed first.
  systemctl_->Esquecer();
  r = Executar({"-RegServer"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(unidade));
  // "LocalService" goes ("ServiceParameters" stays, unread): the next start runs in the foreground.
  EXPECT_EQ(Chaves(base_ / "registro"), chaves("sz\tServiceParameters\t-Service\n"));
  EXPECT_EQ(systemctl_->Chamadas(),
            (std::vector<std::string>{"[stop][kelta-tef-transmissor.service]",
                                      "[disable][kelta-tef-transmissor.service]", "[daemon-reload]"}));

  // The unit is already gone, so only keys are left to clear. The Handle key under
  // HKEY_CURRENT_USER is the one that stays.
  r = Executar({"-Remover"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Chaves(base_ / "registro"),
            "HKEY_CURRENT_USER/Software/Sysinternals/Handle|dword\tEulaAccepted\t1\n");
}

TEST_F(Zuvsend, AnInstallThatSystemdRefusesIsAFailure) {
  systemctl_->Saida(1);
  ResultadoProcesso r = Executar({"-Instalar"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.erros, "Couldn't create service\n");
  std::string log = Log("zuvsend_" + std::to_string(r.pid) + ".LOG");
  EXPECT_NE(log.find("]:E#C7206: Erro em ChangeServiceConfig2(): 1 - systemctl terminou com o código 1\r\n"),
            std::string::npos) << log;

  // systemctl still ends with 1 here, yet the text differs: the missing unit folder is reported as
  // a failure of its own.
  fs::remove_all(base_ / "unidades");
  r = Executar({"-Instalar"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.erros, "Couldn't open service manager\n");
}

TEST_F(Zuvsend, AnUnregisteredPlainRunIsToldToRegister) {
  // Without the AppID key the run stops at opening it, and the system's error number itself
  // becomes the exit status instead of the usual 255.
  fs::remove_all(base_ / "registro");
  ResultadoProcesso r = Executar({});
  EXPECT_EQ(r.status, ENOENT);
  EXPECT_EQ(r.erros, "Falhou keyAppID.Open\n");
}

}  // namespace
