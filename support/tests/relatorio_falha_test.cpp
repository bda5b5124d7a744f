// The crash writer, through the fault helper: each fault leaves the report
// and the dump in a fresh program folder, starts the crash-report stand-in
// when it is there, and the helper dies by its signal.
#include "support/relatorio_falha.h"
#include "testing/pasta_temporaria.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kAjudante = std::string(ZUV_PASTA_MODULOS) + "/zuvfalhas";
const std::string kRelatorio = std::string(ZUV_PASTA_PROGRAMA) + "/XCrashReport";
// Handed to the helper as an argument so that dates and file names are predictable. kCarimbo is
// the same instant as it appears in file names, so the two must change together.
constexpr char kHora[] = "1700000000";  // 14/11/2023 22:13:20 UTC
constexpr char kCarimbo[] = "20231114-221320";

std::string Conteudo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct Secao {
  std::string tag;
  std::string bytes;
};

// Parses a dump: the magic, then tag, length, bytes, up to "FIM " at the end.
std::vector<Secao> LerDump(const std::string& caminho) {
  std::string d = Conteudo(caminho);
  std::vector<Secao> secoes;
  EXPECT_EQ(d.substr(0, 8), kMagicoDump);
  std::size_t pos = 8;
  while (pos + 8 <= d.size()) {
    std::uint32_t n;
    std::memcpy(&n, d.data() + pos + 4, 4);
    // Not fatal, so parsing goes on: substr cuts the bytes at the end of the file, pos moves past
    // it, the loop stops and the last check fails as well. One to seven stray bytes at the end are
    // also caught there.
    EXPECT_LE(pos + 8 + n, d.size());
    secoes.push_back({d.substr(pos, 4), d.substr(pos + 8, n)});
    // Each section takes 8 bytes of header plus its n bytes: one at 8 with n = 16 has its bytes at
    // 16 to 31, and the next starts at 32.
    pos += 8 + n;
  }
  EXPECT_EQ(pos, d.size());
  return secoes;
}

// Copies with memcpy because pos need not be aligned. The value is read in this machine's byte
// order, and the caller must make sure that four bytes exist at pos.
std::uint32_t Le32(const std::string& b, std::size_t pos) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + pos, 4);
  return v;
}

struct Execucao {
  int pid = -1;
  // The raw value from waitpid, to be read with WIFSIGNALED, WTERMSIG and the like.
  int status = 0;
  std::string erros;
};

class FalhaTeste : public ::testing::Test {
 protected:
  // The crash-report program is orphaned when the helper dies. As subreaper, this process becomes
  // its parent and can wait for it in Executar; otherwise tests could read its output too early or
  // delete the folder under it.
  static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

  void SetUp() override {
    std::string modelo = ModeloTemporario("zuvfalha_XXXXXX");
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    raiz_ = modelo;
    // Keeps the final slash, because file names are appended to it directly.
    pasta_ = raiz_ + "/programa/";
    fs::create_directories(pasta_);
  }
  void TearDown() override { fs::remove_all(raiz_); }

  // Called just by tests that want the program to be found; leaving it out is itself a case.
  void CopiarRelatorio() { fs::copy_file(kRelatorio, pasta_ + "XCrashReport"); }

  // Starts the helper; antes runs once its pid is known, before it faults.
  Execucao Executar(const std::string& falha, const std::string& raiz_proc = "/proc",
                    const std::function<void(int)>& antes = {}, std::string pasta = "") {
    // A default argument can't refer to a member, so an empty string stands for pasta_.
    if (pasta.empty()) pasta = pasta_;
    Execucao e;
    int entrada[2];
    // Close-on-exec keeps the pipe's own descriptors out of the helper, while the copy made on
    // descriptor 0 survives. The helper therefore holds no write end, and its input ends once this
    // process closes its own.
    EXPECT_EQ(pipe2(entrada, O_CLOEXEC), 0);
    const std::string erros = raiz_ + "/erros.txt";
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, entrada[0], 0);
    posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 2, erros.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {kAjudante, pasta, raiz_proc, falha, kHora};
    if (antes) args.push_back("esperar");
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change from here until the
    // spawn. The same goes for ambiente and envp.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The sanitizers must leave the fault signals to the guard.
    std::vector<std::string> ambiente = {
        "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0",
        "TZ=UTC"};
    for (char** v = environ; *v; ++v) {
      // Inherited values of both variables are dropped so that each appears once, with the value
      // set above. TZ=UTC is what makes the local time in the report agree with kCarimbo.
      if (std::strncmp(*v, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*v, "TZ=", 3) != 0) {
        ambiente.push_back(*v);
      }
    }
    std::vector<char*> envp;
    for (auto& v : ambiente) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, kAjudante.c_str(), &acoes, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&acoes);
    close(entrada[0]);
    e.pid = pid;
    if (antes) {
      // The file names contain the pid, so files can be planted under them only after the spawn.
      // The byte written next releases the helper, which is still waiting.
      antes(pid);
      char c = 'x';
      EXPECT_EQ(write(entrada[1], &c, 1), 1);
    }
    close(entrada[1]);
    // The helper is waited for by pid before the loop below, which takes any child and would throw
    // its status away.
    EXPECT_EQ(waitpid(pid, &e.status, 0), pid);
    // Also the crash-report program, which nobody else waits for.
    int outro;
    while (waitpid(-1, &outro, 0) > 0) {
    }
    // Read after every child has ended, so the text is complete.
    e.erros = Conteudo(erros);
    return e;
  }

  // For pid 4321 the name ends in "ERRORLOG_20231114-221320-4321.TXT". NomeDump follows the same
  // pattern, so a report and its dump can be matched.
  std::string NomeRelatorio(int pid) const {
    return pasta_ + "ERRORLOG_" + kCarimbo + "-" + std::to_string(pid) + ".TXT";
  }
  std::string NomeDump(int pid) const {
    return pasta_ + "CRASH_" + kCarimbo + "-" + std::to_string(pid) + ".DMP";
  }
  int ArquivosNaPasta(const std::string& prefixo) const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(pasta_)) {
      if (e.path().filename().string().rfind(prefixo, 0) == 0) ++n;
    }
    return n;
  }

  std::string raiz_, pasta_;
};

void ConferirModo0600(const std::string& caminho) {
  struct stat st;
  // lstat looks at the name itself, so a link to a regular file with the right mode would still
  // fail.
  ASSERT_EQ(lstat(caminho.c_str(), &st), 0) << caminho;
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u) << caminho;
}

TEST_F(FalhaTeste, CadaFalhaDeixaRelatorioEDump) {
  struct Caso {
    const char* falha;
    int sinal;
    const char* violacao;  // line 6, or null
  } const casos[] = {
      {"nulo", SIGSEGV, "Write to location 00000000 caused an access violation.\r\n"},
      {"alto", SIGSEGV, "Read from location 123456780000 caused an access violation.\r\n"},
      {"divisao", SIGFPE, nullptr},
      {"trap", SIGILL, nullptr},
      {"abort", SIGABRT, nullptr},
      {"sigbus", SIGBUS, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.falha);
    // A fresh folder for each fault, so that no file from an earlier one can satisfy the checks.
    fs::remove_all(pasta_);
    fs::create_directories(pasta_);
    CopiarRelatorio();
    Execucao e = Executar(c.falha);
    ASSERT_TRUE(WIFSIGNALED(e.status)) << e.erros;
    EXPECT_EQ(WTERMSIG(e.status), c.sinal);

    const std::string nome = NomeRelatorio(e.pid);
    ConferirModo0600(nome);
    const std::string r = Conteudo(nome);
    // The compared start ends at "run by " because the user name after it depends on the machine.
    EXPECT_EQ(r.rfind("Exception handler called in zuvfalhas - Ajudante.\r\n"
                      "Error occurred at 11/14/2023 22:13:20.\r\n" +
                          kAjudante + ", run by ",
                      0),
              0u)
        << r;
    EXPECT_NE(r.find("\r\nOperating system:  Linux ("), std::string::npos);
    EXPECT_NE(r.find(" processor(s), type "), std::string::npos);
    EXPECT_NE(r.find(" MBytes user address space free.\r\n"), std::string::npos);
    // Checks both ways: the line must be there for the two bad addresses and absent for the other
    // faults, SIGBUS included.
    EXPECT_EQ(r.find("access violation") != std::string::npos, c.violacao != nullptr);
    if (c.violacao) {
      EXPECT_NE(r.find(c.violacao), std::string::npos) << r;
    }
    EXPECT_NE(r.find("\r\nContext:\r\n\r\nBytes at CS:EIP:\r\nModule 1\r\n" + kAjudante + "\r\n"),
              std::string::npos);
    EXPECT_NE(r.find("   FileDesc:   Fault helper\r\n   FileVer:    9.8.7.6\r\n   ProdVer:    9.8.7.6\r\n"),
              std::string::npos);
    EXPECT_NE(r.find("/libc.so.6\r\n"), std::string::npos);
    const std::string fim = "\r\n===== [end of ERRORLOG.TXT] =====\r\n";
    ASSERT_GE(r.size(), fim.size());
    EXPECT_EQ(r.substr(r.size() - fim.size()), fim);
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (r[i] == '\n') {
        ASSERT_TRUE(i > 0 && r[i - 1] == '\r') << "bare line feed at " << i;
      }
    }

    const std::string dump = NomeDump(e.pid);
    ConferirModo0600(dump);
    auto secoes = LerDump(dump);
    ASSERT_EQ(secoes.size(), 6u);
    const char* tags[] = {"INFO", "REGS", "STAK", "MAPS", "BTRC", "FIM "};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(secoes[i].tag, tags[i]);
    // INFO holds the signal number at offset 0 and the pid at offset 16; both must agree with what
    // waitpid and the spawn gave.
    EXPECT_EQ(Le32(secoes[0].bytes, 0), static_cast<std::uint32_t>(c.sinal));
    EXPECT_EQ(Le32(secoes[0].bytes, 16), static_cast<std::uint32_t>(e.pid));
    EXPECT_EQ(secoes[1].bytes.size(), sizeof(mcontext_t));
    EXPECT_GT(secoes[2].bytes.size(), 8u);  // the address and stack bytes
    // The section begins with an 8-byte address, and the stack bytes after it are capped at
    // kTamPilhaDump.
    EXPECT_LE(secoes[2].bytes.size(), 8u + kTamPilhaDump);
    EXPECT_NE(secoes[3].bytes.find(kAjudante), std::string::npos);
    EXPECT_GT(secoes[4].bytes.size(), 0u);
    // The backtrace is made of whole 8-byte entries, so any remainder would mean a cut one.
    EXPECT_EQ(secoes[4].bytes.size() % 8, 0u);
    EXPECT_TRUE(secoes[5].bytes.empty());

    // The stand-in got the program path as one argument.
    EXPECT_EQ(Conteudo(pasta_ + "XCrashReport.txt"), kAjudante + "\n");
    EXPECT_NE(e.erros.find("  Gravando arquivo " + nome + "\n"), std::string::npos) << e.erros;
    // The last line on stderr tells how the writer ended: retorno2 when the crash-report program
    // was there to start, retorno3 when it was missing, retorno1 when a debugger was found.
    EXPECT_NE(e.erros.find("  retorno2 RecordExceptionInfo\n"), std::string::npos) << e.erros;
  }
}

TEST_F(FalhaTeste, SemProgramaDeRelatorio) {
  Execucao e = Executar("nulo");
  ASSERT_TRUE(WIFSIGNALED(e.status));
  EXPECT_EQ(WTERMSIG(e.status), SIGSEGV);
  EXPECT_TRUE(fs::exists(NomeRelatorio(e.pid)));
  EXPECT_EQ(LerDump(NomeDump(e.pid)).back().tag, "FIM ");
  EXPECT_NE(e.erros.find("  retorno3 RecordExceptionInfo\n"), std::string::npos) << e.erros;
}

TEST_F(FalhaTeste, DuasThreadsFalhandoJuntasUmRelatorio) {
  CopiarRelatorio();
  Execucao e = Executar("dois");
  ASSERT_TRUE(WIFSIGNALED(e.status));
  EXPECT_EQ(WTERMSIG(e.status), SIGSEGV);
  // Both threads fault, yet one report and one dump must result, and the process still dies by
  // SIGSEGV.
  EXPECT_EQ(ArquivosNaPasta("ERRORLOG_"), 1);
  EXPECT_EQ(ArquivosNaPasta("CRASH_"), 1);
  for (const auto& a : fs::directory_iterator(pasta_)) {
    if (a.path().filename().string().rfind("ERRORLOG_", 0) == 0) {
      // The name after the dash is "Thread" here and "Ajudante" in the single-thread faults, so it
      // tells which guard caught the fault.
      EXPECT_EQ(Conteudo(a.path()).rfind("Exception handler called in zuvfalhas - Thread.\r\n", 0), 0u);
    }
  }
  EXPECT_EQ(Conteudo(pasta_ + "XCrashReport.txt"), kAjudante + "\n");
}

TEST_F(FalhaTeste, ForaDeGuardaNenhumRelatorio) {
  CopiarRelatorio();
  Execucao e = Executar("fora");
  ASSERT_TRUE(WIFSIGNALED(e.status));
  EXPECT_EQ(WTERMSIG(e.status), SIGSEGV);
  // Neither count can be negative, so a sum of 0 means there is no file of either kind.
  EXPECT_EQ(ArquivosNaPasta("ERRORLOG_") + ArquivosNaPasta("CRASH_"), 0);
  EXPECT_FALSE(fs::exists(pasta_ + "XCrashReport.txt"));
}

TEST_F(FalhaTeste, DumpSemFalhaSegueEmFrente) {
  Execucao e = Executar("dump");
  ASSERT_TRUE(WIFEXITED(e.status)) << e.erros;
  EXPECT_EQ(WEXITSTATUS(e.status), 0);
  auto secoes = LerDump(pasta_ + "manual.DMP");
  ASSERT_EQ(secoes.size(), 6u);
  // No fault took place, so the signal field is 0, yet the dump still has its six sections and
  // stack bytes.
  EXPECT_EQ(Le32(secoes[0].bytes, 0), 0u);
  EXPECT_GT(secoes[2].bytes.size(), 8u);
  EXPECT_EQ(ArquivosNaPasta("ERRORLOG_"), 0);
}

TEST_F(FalhaTeste, DepuradorPresenteNaoChamaOPrograma) {
  CopiarRelatorio();
  const std::string proc = raiz_ + "/proc";
  fs::create_directories(proc + "/self");
  // A TracerPid other than 0 means the process is being traced. VmSize is fixed as well, so that
  // the free address space in the report can be known in advance.
  std::ofstream(proc + "/self/status") << "Name:\tzuvfalhas\nTracerPid:\t42\nVmSize:\t  1024 kB\n";
  // The other entries lead to real data. /proc/self resolves for whoever opens it, so the helper
  // reads its own maps through this link.
  fs::create_symlink("/proc/self/maps", proc + "/self/maps");
  fs::create_symlink(kAjudante, proc + "/self/exe");
  fs::create_symlink("/proc/meminfo", proc + "/meminfo");
  Execucao e = Executar("nulo", proc);
  ASSERT_TRUE(WIFSIGNALED(e.status));
  EXPECT_NE(e.erros.find("  retorno1 RecordExceptionInfo\n"), std::string::npos) << e.erros;
  EXPECT_FALSE(fs::exists(pasta_ + "XCrashReport.txt"));
  const std::string r = Conteudo(NomeRelatorio(e.pid));
  EXPECT_NE(r.find(kAjudante + ", run by "), std::string::npos);
  // A user address space of 2^47 bytes is 134217728 MBytes; taking off the faked VmSize of 1024
  // kB, or 1 MByte, leaves 134217727.
  EXPECT_NE(r.find("134217727 MBytes user address space free.\r\n"), std::string::npos) << r;
}

TEST_F(FalhaTeste, PastaQueNaoSePodeEscrever) {
  // This folder is never created, so the report can't be either. The helper must say so on stderr
  // and still die by its own signal.
  Execucao e = Executar("nulo", "/proc", {}, raiz_ + "/nao-existe/");
  ASSERT_TRUE(WIFSIGNALED(e.status));
  EXPECT_EQ(WTERMSIG(e.status), SIGSEGV);
  EXPECT_NE(e.erros.find("  RecordExceptionInfo: Error creating exception report\n"), std::string::npos)
      << e.erros;
}

TEST_F(FalhaTeste, LinkPlantadoNaoEhSeguido) {
  CopiarRelatorio();
  const std::string alvo = raiz_ + "/alvo.txt";
  std::ofstream(alvo) << "intacto";
  Execucao e = Executar("nulo", "/proc", [&](int pid) {
    // Placed at the exact name the report will get, while the helper waits.
    fs::create_symlink(alvo, NomeRelatorio(pid));
  });
  ASSERT_TRUE(WIFSIGNALED(e.status));
  EXPECT_NE(e.erros.find("  RecordExceptionInfo: Error creating exception report\n"), std::string::npos);
  EXPECT_EQ(Conteudo(alvo), "intacto");
  // When the report can't be created the writer stops there: no dump is written and the program is
  // not started.
  EXPECT_EQ(ArquivosNaPasta("CRASH_"), 0);
  EXPECT_FALSE(fs::exists(pasta_ + "XCrashReport.txt"));
}

TEST_F(FalhaTeste, DumpQueNaoSePodeCriarEhPulado) {
  CopiarRelatorio();
  const std::string alvo = raiz_ + "/alvo.dmp";
  std::ofstream(alvo) << "intacto";
  Execucao e = Executar("nulo", "/proc", [&](int pid) {
    fs::create_symlink(alvo, NomeDump(pid));
  });
  ASSERT_TRUE(WIFSIGNALED(e.status));
  EXPECT_TRUE(fs::exists(NomeRelatorio(e.pid)));
  // The link is still in place and its target unchanged, so the dump was skipped. Unlike a failed
  // report, this doesn't stop the rest: the report exists and the program is started.
  EXPECT_TRUE(fs::is_symlink(NomeDump(e.pid)));
  EXPECT_EQ(Conteudo(alvo), "intacto");
  EXPECT_NE(e.erros.find("  retorno2 RecordExceptionInfo\n"), std::string::npos) << e.erros;
}

TEST_F(FalhaTeste, ArquivoAnteriorFicaComModo0600) {
  Execucao e = Executar("nulo", "/proc", [&](int pid) {
    std::ofstream(NomeRelatorio(pid)) << "antigo";
    // The mode given when opening a file counts only if the file is new, so an existing one at
    // 0644 ends at 0600 only if the writer changes its mode or replaces it.
    fs::permissions(NomeRelatorio(pid), fs::perms(0644));
  });
  ASSERT_TRUE(WIFSIGNALED(e.status));
  ConferirModo0600(NomeRelatorio(e.pid));
  // The report must start at the first byte, with nothing of "antigo" left before it.
  EXPECT_EQ(Conteudo(NomeRelatorio(e.pid)).rfind("Exception handler called in ", 0), 0u);
}

}  // namespace
