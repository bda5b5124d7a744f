// zuvcheckrun as a real program in a temporary program folder: its command
// line against a stand-in validator that records its arguments, the heartbeat
// seen live through a blocked validator, a fault inside the validator, a
// closed output pipe, the load-time link, and a run of the real library.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/dimp_construtor.h"
#include "testing/dimp_municipios.h"
#include "testing/executar_processo.h"
#include "testing/relatorio_leitor.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

const std::string kProgramas = ZUV_PASTA_PROGRAMA;
const std::string kStub = std::string(ZUV_PASTA_STUB) + "/libzuvcheck.so";
// The sanitizers must leave the fault signals to the guard.
const std::string kAsan = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
constexpr auto kPrazo = std::chrono::seconds(60);  // against hangs, not for timing

// A file that cannot be opened reads as "", so a missing file shows up as a failed comparison
// rather than an error.
std::string Ler(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class ZuvCheckRun : public ::testing::Test {
 protected:
  // As a subreaper this process adopts descendants whose parent has died, so waitpid(-1) can wait
  // for a crash-report program started by a child that is already gone.
  static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }  // the crash-report program too

  // Each test gets its own copies because the loader looks for the library beside the executable.
  // No library is put there yet: the test chooses it with Biblioteca, or leaves it out.
  void SetUp() override {
    std::string modelo = ModeloTemporario("zuvcheckrun.XXXXXX");
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    raiz_ = modelo;
    programa_ = raiz_ + "/programa";
    entrada_ = raiz_ + "/entrada";
    fs::create_directories(programa_);
    fs::create_directories(entrada_);
    fs::create_directories(raiz_ + "/logs");
    registro_ = raiz_ + "/chamadas.txt";
    fs::copy_file(kProgramas + "/zuvcheckrun", programa_ + "/zuvcheckrun");
    fs::copy_file(kProgramas + "/XCrashReport", programa_ + "/XCrashReport");
  }
  void TearDown() override {
    int status = 0;
    // Collects the children that have already ended, adopted ones included, without blocking on
    // one that still runs.
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
    // With an error code the removal does not throw, so a leftover file cannot fail a test that
    // has passed.
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }

  // Gives either library the name the loader asks for. copy_file throws when the target exists, so
  // call it once per test and before starting the program.
  void Biblioteca(const std::string& origem) { fs::copy_file(origem, programa_ + "/libzuvcheck.so"); }

  PedidoProcesso Pedido(std::vector<std::string> argumentos, const std::string& modo = "") {
    PedidoProcesso p;
    p.programa = programa_ + "/zuvcheckrun";
    p.argumentos = std::move(argumentos);
    p.outras_variaveis = {{"ZUVCHECK_STUB_REGISTRO", registro_}, {"ZUVCHECK_STUB", modo}, {"ASAN_OPTIONS", kAsan}};
    p.limite = kPrazo;
    return p;
  }
  // The order is the one in which zuvcheck takes its parameters: input, log level, log file, log
  // size. LinhaDeComando passes only the first few to test each missing one.
  std::vector<std::string> Quatro() const {
    return {entrada_ + "/dimp.txt", "5", raiz_ + "/logs/zuvcheckrun.log", "1000"};
  }
  std::string Chamadas() const { return fs::exists(registro_) ? Ler(registro_) : ""; }

  std::string raiz_, programa_, entrada_, registro_;
};

// ---- The command line ----

struct CasoArgumentos {
  const char* nome;
  std::vector<std::string> antes;  // options before the positionals
  int posicionais;                 // 0 to 4
  int saida;                       // exit status
  std::string erros;               // standard error (after -v lines), exact
  bool chamou;                     // the validator ran
};

const std::string kSintaxe =
    "Sintaxe: PROGRAMA <arquivo>\n    Onde:\n          <arquivo>     - Nome do arquivo de entrada\n";

// Runs the program once per row. The rows check which missing positional is reported, that -? wins
// even with all four present, and that an unknown option is reported yet the validator still runs.
TEST_F(ZuvCheckRun, LinhaDeComando) {
  Biblioteca(kStub);
  const CasoArgumentos casos[] = {
      {"Nenhum", {}, 0, 1, "Faltou informar o nome do arquivo de entrada e o diretório destino!\n", false},
      {"Um", {}, 1, 1, "Faltou informar o nível de LOG!\n", false},
      {"Dois", {}, 2, 1, "Faltou informar o nome do arquivo de LOG!\n", false},
      {"Tres", {}, 3, 1, "Faltou informar o tamanho do arquivo de LOG!\n", false},
      {"Interrogacao", {"-?"}, 4, 1, kSintaxe, false},
      {"InterrogacaoDepois", {"-v", "-?"}, 4, 1, kSintaxe, false},
      {"InterrogacaoJunta", {"-v?"}, 4, 1, kSintaxe, false},
      {"Quatro", {}, 4, 0, "", true},
      {"Verboso", {"-v"}, 4, 0, "", true},
      {"LetraDesconhecida", {"-x"}, 4, 0, "PROGRAMA: illegal option -- x\n", true},
  };
  for (const CasoArgumentos& caso : casos) {
    SCOPED_TRACE(caso.nome);
    fs::remove(registro_);
    std::vector<std::string> args = caso.antes;
    const std::vector<std::string> quatro = Quatro();
    for (int i = 0; i < caso.posicionais; ++i) args.push_back(quatro[static_cast<std::size_t>(i)]);
    const ResultadoProcesso r = ExecutarProcesso(Pedido(args));
    ASSERT_EQ(r.erro_partida, 0);
    EXPECT_EQ(r.status, caso.saida) << r.erros;

    std::string erros = r.erros;
    // Matches both "-v" and "-v?", but only as the first option.
    const bool verboso = !caso.antes.empty() && caso.antes[0].rfind("-v", 0) == 0;
    if (verboso) {
      // With -v the program first echoes its whole command line. For {"-v", "-?"} and four
      // positionals that is argv[0] to argv[6], seven lines, which are checked and cut off so that
      // the rest can be compared exactly.
      std::string linhas = "argv[0]: " + programa_ + "/zuvcheckrun\n";
      for (std::size_t i = 0; i < args.size(); ++i) linhas += "argv[" + std::to_string(i + 1) + "]: " + args[i] + "\n";
      ASSERT_EQ(erros.rfind(linhas, 0), 0u) << erros;
      erros.erase(0, linhas.size());
    }
    std::string esperado = caso.erros;
    const std::string marca = "PROGRAMA";
    // Puts the real path where the table says PROGRAMA, since the path changes with each temporary
    // folder. The search restarts from the beginning, so the loop ends only if the path itself
    // does not contain the marker.
    for (std::size_t p; (p = esperado.find(marca)) != std::string::npos;) {
      esperado.replace(p, marca.size(), programa_ + "/zuvcheckrun");
    }
    EXPECT_EQ(erros, esperado);
    if (caso.chamou) {
      EXPECT_EQ(Chamadas(), quatro[0] + "\t5\t" + quatro[2] + "\t1000\n");
      EXPECT_EQ(r.saida.rfind("i = 0\n", 0), 0u) << r.saida;
      // Anchored at the end: the elapsed time must be the last line, after every heartbeat.
      EXPECT_TRUE(std::regex_search(r.saida, std::regex("\nTempo transcorrido: [0-9]+ segundos\\.\n$"))) << r.saida;
    } else {
      EXPECT_EQ(Chamadas(), "");
      EXPECT_EQ(r.saida, "");
    }
  }
}

// ---- The heartbeat, seen while the validator is blocked ----

// A child with its output on pipes, read with poll.
class Filho {
 public:
  // Takes only the program, arguments and extra variables from p; the time limit is kPrazo,
  // counted from here. With fecharSaida the reading end of standard output is closed, so the child
  // writes to a pipe nobody reads.
  Filho(const PedidoProcesso& p, bool fecharSaida) {
    int saida[2], erros[2];
    EXPECT_EQ(pipe2(saida, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(erros, O_CLOEXEC), 0);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    // The copies at 1 and 2 lose the close-on-exec flag and survive into the program; the original
    // pipe ends close by themselves at exec.
    posix_spawn_file_actions_adddup2(&acoes, saida[1], 1);
    posix_spawn_file_actions_adddup2(&acoes, erros[1], 2);
    posix_spawnattr_t atributos;
    posix_spawnattr_init(&atributos);
    // A process group of its own lets the destructor kill the child together with whatever it
    // started, without hitting the test.
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&atributos, 0);
    std::vector<std::string> args = {p.programa};
    args.insert(args.end(), p.argumentos.begin(), p.argumentos.end());
    std::vector<std::string> ambiente;
    for (char** e = environ; *e != nullptr; ++e) ambiente.emplace_back(*e);
    for (const auto& [nome, valor] : p.outras_variaveis) ambiente.push_back(nome + "=" + valor);
    std::vector<char*> argv, envp;
    // The pointers go into the strings of args and ambiente, so both vectors must be complete
    // before this point: growing them later could move the strings.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : ambiente) envp.push_back(v.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, p.programa.c_str(), &acoes, &atributos, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&acoes);
    posix_spawnattr_destroy(&atributos);
    // The parent must drop its writing ends, or the reads would never see the end of the pipes
    // after the child exits.
    close(saida[1]);
    close(erros[1]);
    saida_ = saida[0];
    erros_ = erros[0];
    if (fecharSaida) {
      close(saida_);
      // -1 marks a finished pipe: LerUmaVez skips it and the destructor does not close it again.
      saida_ = -1;
    }
    prazo_ = std::chrono::steady_clock::now() + kPrazo;
  }
  ~Filho() {
    // Reached with the child unreaped when a failed ASSERT leaves the test before Terminar. The
    // negative pid signals the whole group, and waitpid then collects the child.
    if (pid_ > 0 && !colhido_) {
      kill(-pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (saida_ >= 0) close(saida_);
    if (erros_ >= 0) close(erros_);
  }

  // Reads until the standard output holds texto (true) or both pipes end.
  bool LerAte(const std::string& texto) {
    // With an empty texto this reads until LerUmaVez gives up, and so returns false.
    while (texto.empty() || saida_texto_.find(texto) == std::string::npos) {
      if (!LerUmaVez()) return false;
    }
    return true;
  }
  // Reads to the end and reaps; the wait status.
  int Terminar() {
    // The pipes are drained before waiting: a child blocked on a full pipe would never exit.
    while (LerUmaVez()) {
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    colhido_ = true;
    return status;
  }
  const std::string& Saida() const { return saida_texto_; }

 private:
  // One poll and at most one read per pipe. True means the caller may call again, even if nothing
  // arrived; false means both pipes are finished, the deadline has passed or poll failed.
  bool LerUmaVez() {
    // poll ignores entries with a negative descriptor, so one finished pipe does not disturb the
    // other.
    pollfd fds[2] = {{saida_, POLLIN, 0}, {erros_, POLLIN, 0}};
    if (saida_ < 0 && erros_ < 0) return false;
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo_ - std::chrono::steady_clock::now());
    if (resta.count() <= 0) {
      ADD_FAILURE() << "zuvcheckrun passou do prazo";
      return false;
    }
    // An interrupted poll counts as a round without data, and the next round works out the
    // remaining time again. A timeout also falls through, and the deadline check above then
    // reports it.
    if (poll(fds, 2, static_cast<int>(resta.count())) < 0) return errno == EINTR;
    int* alvos[2] = {&saida_, &erros_};
    std::string* textos[2] = {&saida_texto_, &erros_texto_};
    for (int i = 0; i < 2; ++i) {
      // Tests for any event and not just POLLIN, because a closed writing end may be reported as
      // POLLHUP alone; the read below then returns 0 and the pipe is closed.
      if (*alvos[i] < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(*alvos[i], buffer, sizeof buffer);
      if (n > 0) {
        textos[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(*alvos[i]);
        *alvos[i] = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int saida_ = -1, erros_ = -1;
  bool colhido_ = false;
  std::string saida_texto_, erros_texto_;
  std::chrono::steady_clock::time_point prazo_;
};

TEST_F(ZuvCheckRun, PulsacaoChegaAntesDoFimEmOrdem) {
  Biblioteca(kStub);
  const std::string fifo = raiz_ + "/liberar";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Filho filho(Pedido(Quatro(), "fifo:" + fifo), false);
  // The first line is flushed at once, while the validator is still blocked.
  ASSERT_TRUE(filho.LerAte("i = 0\n"));
  EXPECT_EQ(filho.Saida(), "i = 0\n");
  // Release: open the FIFO's writing end (the stub holds the reading end) and close it.
  int fd = -1;
  for (auto fim = std::chrono::steady_clock::now() + kPrazo; fd < 0 && std::chrono::steady_clock::now() < fim;) {
    fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) usleep(1000);
  }
  ASSERT_GE(fd, 0);
  close(fd);
  const int status = filho.Terminar();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Every heartbeat line in order, then the elapsed time.
  std::istringstream linhas(filho.Saida());
  std::string linha;
  int esperado = 0;
  while (std::getline(linhas, linha) && linha.rfind("i = ", 0) == 0) EXPECT_EQ(linha, "i = " + std::to_string(esperado++));
  // The loop stops with linha holding the first line that is not a heartbeat, so the next check is
  // on that line, and the last one confirms that nothing follows it.
  EXPECT_GE(esperado, 1);
  EXPECT_TRUE(std::regex_match(linha, std::regex("Tempo transcorrido: [0-9]+ segundos\\."))) << linha;
  EXPECT_FALSE(std::getline(linhas, linha));
}

TEST_F(ZuvCheckRun, SaidaFechadaNaoParaAExecucao) {
  Biblioteca(kStub);
  // Each write to standard output meets a pipe without a reader. That would end the process by
  // SIGPIPE had main not ignored the signal; ignored, the write just fails and the run goes on.
  Filho filho(Pedido(Quatro()), true);
  const int status = filho.Terminar();
  ASSERT_TRUE(WIFEXITED(status)) << "sinal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Chamadas(), Quatro()[0] + "\t5\t" + Quatro()[2] + "\t1000\n");
}

// ---- A fault in the validator ----

TEST_F(ZuvCheckRun, FalhaDeixaRelatorioDeFalhaESemVeredictoAntigo) {
  Biblioteca(kStub);
  // An older verdict beside the input, and a folder at the summary's name of another input.
  std::ofstream(entrada_ + "/dimp.validacao.xml") << "<DIMP>Arquivo validado</DIMP>";
  std::ofstream(entrada_ + "/dimp.rcad.txt") << "|A|06|\r\n";
  std::ofstream(entrada_ + "/dimp.txt") << "|0000|\r\n";
  const ResultadoProcesso r = ExecutarProcesso(Pedido(Quatro(), "sigsegv"));
  ASSERT_EQ(r.erro_partida, 0);
  // The process must still die by the original signal after the reports are written, so that its
  // caller can tell a fault from an ordinary exit status.
  EXPECT_EQ(r.sinal, SIGSEGV) << r.erros;
  EXPECT_EQ(Chamadas().empty(), false);
  EXPECT_FALSE(fs::exists(entrada_ + "/dimp.validacao.xml"));
  EXPECT_FALSE(fs::exists(entrada_ + "/dimp.rcad.txt"));
  EXPECT_TRUE(fs::exists(entrada_ + "/dimp.txt"));
  int errorlog = 0, crash = 0;
  for (const auto& e : fs::directory_iterator(programa_)) {
    const std::string nome = e.path().filename().string();
    if (nome.rfind("ERRORLOG_", 0) == 0) {
      ++errorlog;
      EXPECT_NE(Ler(e.path().string()).find("Exception handler called in zuvcheck."), std::string::npos);
    }
    if (nome.rfind("CRASH_", 0) == 0) ++crash;
  }
  EXPECT_EQ(errorlog, 1);
  EXPECT_EQ(crash, 1);
  // The crash-report program was started with the program's path.
  int status = 0;
  // Blocks until no child is left, including the crash-report program adopted through the
  // subreaper setting. Without this wait its output file could be read before it was written.
  while (waitpid(-1, &status, 0) > 0) {
  }
  EXPECT_EQ(Ler(programa_ + "/XCrashReport.txt"), programa_ + "/zuvcheckrun\n");
}

// Clearing the old verdict must not remove a folder that happens to have its name, nor make the
// run fail.
TEST_F(ZuvCheckRun, PastaNoNomeDoVeredictoFica) {
  Biblioteca(kStub);
  fs::create_directories(entrada_ + "/dimp.validacao.xml");
  const ResultadoProcesso r = ExecutarProcesso(Pedido(Quatro()));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::is_directory(entrada_ + "/dimp.validacao.xml"));
}

// ---- Linking ----

TEST_F(ZuvCheckRun, LigadoNaCargaABibliotecaAoLado) {
  PedidoProcesso p;
  p.programa = "/usr/bin/readelf";
  p.argumentos = {"-d", kProgramas + "/zuvcheckrun"};
  const ResultadoProcesso r = ExecutarProcesso(p);
  ASSERT_EQ(r.status, 0) << r.erros;
  // A NEEDED entry means the loader resolves the library before main runs, with no dlopen
  // involved.
  EXPECT_TRUE(std::regex_search(r.saida, std::regex(R"(\(NEEDED\)\s+Shared library: \[libzuvcheck\.so\])"))) << r.saida;
  // $ORIGIN is the folder of the executable, which is why the other tests only have to copy a
  // library beside it. RPATH must be absent because, unlike RUNPATH, it is searched before
  // LD_LIBRARY_PATH.
  EXPECT_TRUE(std::regex_search(r.saida, std::regex(R"(\(RUNPATH\)\s+Library runpath: \[\$ORIGIN\])"))) << r.saida;
  EXPECT_EQ(r.saida.find("(RPATH)"), std::string::npos);
}

// Biblioteca is not called here. 127 is the loader's own exit status when a needed library is
// missing, so main never ran and no call was recorded.
TEST_F(ZuvCheckRun, SemBibliotecaOCarregadorRecusa) {
  const ResultadoProcesso r = ExecutarProcesso(Pedido(Quatro()));
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.erros.find("libzuvcheck.so"), std::string::npos) << r.erros;
  EXPECT_EQ(Chamadas(), "");
}

// ---- The real validator ----

TEST_F(ZuvCheckRun, BibliotecaRealNoArquivoZerado) {
  Biblioteca(kProgramas + "/libzuvcheck.so");
  // The validator reads the municipality table from its current folder: the program folder.
  GravarTabelaMunicipios(programa_);
  // This process builds the input file and the child validates it, so both get the same time zone;
  // p.tz sets the child's below. tzset makes the change take effect here.
  setenv("TZ", "America/Sao_Paulo", 1);
  tzset();
  ConstrutorDIMP::Zerado(static_cast<std::int64_t>(std::time(nullptr))).Gravar(entrada_ + "/dimp.txt");
  const fs::path antes = fs::current_path();
  // The child inherits this folder. It is restored right after the run and before the ASSERTs,
  // which could leave the test early and strand later tests in a deleted folder.
  fs::current_path(programa_);
  // No size limit: the validator's log is "log_DIMP_<pid>.LOG".
  PedidoProcesso p = Pedido({entrada_ + "/dimp.txt", "1", raiz_ + "/logs/zuvcheckrun.log", "0"});
  p.tz = "America/Sao_Paulo";
  const ResultadoProcesso r = ExecutarProcesso(p);
  fs::current_path(antes);
  ASSERT_EQ(r.status, 0) << r.erros;
  EXPECT_EQ(r.saida.rfind("i = 0\n", 0), 0u);
  EXPECT_TRUE(std::regex_search(r.saida, std::regex("\nTempo transcorrido: [0-9]+ segundos\\.\n$"))) << r.saida;

  const RelatorioLido relatorio = LerRelatorio(entrada_ + "/dimp.validacao.xml");
  ASSERT_TRUE(relatorio.lido) << relatorio.erro;
  EXPECT_EQ(relatorio.SituacaoArquivo(), "Arquivo validado");
  const std::string resumo = Ler(entrada_ + "/dimp.rcad.txt");
  EXPECT_EQ(resumo.rfind("|A|06|10|4|SP|", 0), 0u) << resumo;
  // The log's name carries the child's pid, which the runner still reports after the child has
  // ended.
  EXPECT_TRUE(fs::exists(raiz_ + "/logs/log_DIMP_" + std::to_string(r.pid) + ".LOG"));
}

}  // namespace
