// zuvstart: the command line it builds, and the built program starting a
// real probe program that reports what it received and what it found about
// itself (session, standard streams, descriptors, signals, environment).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/texto_erro.h"
#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"
#include "tools/zuvstart/zuvstart.h"

namespace {

const std::string kZuvstart = std::string(ZUV_PASTA_PROGRAMA) + "/zuvstart";
const std::string kSonda = ZUV_SONDA;
constexpr auto kPrazo = std::chrono::seconds(60);  // against hangs, not for timing

// The pointers lead into the strings of palavras, which must outlive the result and stay
// unchanged. The closing null ends the list as in a real argv.
std::vector<char*> Argv(std::vector<std::string>& palavras) {
  std::vector<char*> argv;
  for (std::string& p : palavras) argv.push_back(p.data());
  argv.push_back(nullptr);
  return argv;
}

// The probe's report, once it exists (it is renamed into place whole).
std::multimap<std::string, std::string> EsperarRelato(const std::string& caminho) {
  // A multimap, because the probe writes one "arg" line for each argument.
  std::multimap<std::string, std::string> campos;
  const auto limite = std::chrono::steady_clock::now() + kPrazo;
  // Waiting for the name is enough, as the file only gets it when complete. The limit keeps a
  // probe that never started from hanging the test.
  while (!ExisteCaminho(caminho) && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string texto = LerArquivoTeste(caminho);
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    const std::size_t fim = texto.find('\n', inicio);
    const std::string linha = texto.substr(inicio, fim - inicio);
    // Splits at the first "=", so a value may contain others.
    const std::size_t igual = linha.find('=');
    if (igual != std::string::npos) campos.emplace(linha.substr(0, igual), linha.substr(igual + 1));
    if (fim == std::string::npos) break;
    inicio = fim + 1;
  }
  return campos;
}

// Equal keys keep their order of insertion, so the arguments come out in the order the probe
// received them.
std::vector<std::string> Argumentos(const std::multimap<std::string, std::string>& relato) {
  std::vector<std::string> args;
  auto [de, ate] = relato.equal_range("arg");
  for (auto it = de; it != ate; ++it) args.push_back(it->second);
  return args;
}

// A missing key gives "<ausente>", which shows up in the failed comparison. Where a pid is
// expected, std::stoi throws on it and the test fails.
std::string Campo(const std::multimap<std::string, std::string>& relato, const std::string& chave) {
  auto it = relato.find(chave);
  return it == relato.end() ? "<ausente>" : it->second;
}

// argv includes the program name, which the built line leaves out. cabe is the expected return
// value and linha the expected text, empty when the line does not fit.
struct CasoLinha {
  const char* nome;
  std::vector<std::string> argv;
  bool cabe;
  std::string linha;
};

class LinhaComando : public ::testing::TestWithParam<CasoLinha> {};

TEST_P(LinhaComando, JuntaCadaArgumentoComUmBranco) {
  std::vector<std::string> palavras = GetParam().argv;
  std::vector<char*> argv = Argv(palavras);
  // Starts with other text, so the cases expecting an empty line prove that the call clears it.
  std::string linha = "lixo";
  EXPECT_EQ(MontarLinhaComando(static_cast<int>(palavras.size()), argv.data(), linha), GetParam().cabe);
  EXPECT_EQ(linha, GetParam().linha);
}

// Each argument costs its length plus one blank. 998 + 1 = 999 still fits and 999 + 1 = 1000 does
// not. "PassaNoSegundo" adds 501 and 499, also 1000, and must give an empty line, not the first
// word alone. In "AspasEVazio" the empty argument adds just its blank, hence two at the end.
INSTANTIATE_TEST_SUITE_P(
    Casos, LinhaComando,
    ::testing::Values(CasoLinha{"Vazia", {"zuvstart"}, true, ""},
                      CasoLinha{"SemAspas", {"zuvstart", "prog", "a b"}, true, "prog a b "},
                      CasoLinha{"AspasEVazio", {"zuvstart", "\"x y\"", ""}, true, "\"x y\"  "},
                      CasoLinha{"Cabe999", {"zuvstart", std::string(998, 'p')}, true, std::string(998, 'p') + " "},
                      CasoLinha{"Passa1000", {"zuvstart", std::string(999, 'p')}, false, ""},
                      CasoLinha{"PassaNoSegundo", {"zuvstart", std::string(500, 'p'), std::string(498, 'q')}, false,
                                ""}),
    [](const auto& info) { return info.param.nome; });

// A quoted "x y" becomes two words with the quotes left on them. Runs of blanks and tabs make no
// empty words, so a line of blanks gives an empty list.
TEST(SepararPalavras, SoBrancosSeparamAspasSaoCaracteres) {
  EXPECT_EQ(SepararPalavras("prog a b "), (std::vector<std::string>{"prog", "a", "b"}));
  EXPECT_EQ(SepararPalavras(" \t prog\t\"x y\"  "), (std::vector<std::string>{"prog", "\"x", "y\""}));
  EXPECT_TRUE(SepararPalavras("   ").empty());
  EXPECT_TRUE(SepararPalavras("").empty());
}

// Runs the built zuvstart with a folder and report path of its own for each test. A test that
// starts the probe reads its pid from the report and then reaps it with Colher.
class ZuvStart : public ::testing::Test {
 protected:
  // The probe is reparented to this process when zuvstart ends, so the test
  // reaps it.
  static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

  PedidoProcesso Pedido(std::vector<std::string> argumentos) {
    PedidoProcesso p;
    p.programa = kZuvstart;
    p.argumentos = std::move(argumentos);
    p.dirlog = pasta_.Caminho();
    p.tmpdir = pasta_.Caminho();
    // Set for zuvstart but meant for the probe, which inherits the environment and finds there
    // where to write.
    p.outras_variaveis = {{"ZUVSTART_RELATO", relato_}};
    p.limite = kPrazo;
    return p;
  }

  // Waits for a reparented probe to end; its exit status.
  static int Colher(pid_t pid) {
    int status = -1;
    const auto limite = std::chrono::steady_clock::now() + kPrazo;
    while (std::chrono::steady_clock::now() < limite) {
      // Polls with WNOHANG because a blocking waitpid could not keep the time limit.
      const pid_t r = waitpid(pid, &status, WNOHANG);
      // A probe ended by a signal gives -1, which no normal exit status can equal.
      if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (r < 0 && errno != EINTR) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Past the limit the probe is killed, so that it does not outlive the test run.
    kill(pid, SIGKILL);
    return -1;
  }

  PastaTemporaria pasta_{"zuvstart"};
  // Has to stay below pasta_: members are initialized in order of declaration, and this one uses
  // the folder's path.
  std::string relato_ = pasta_.Caminho() + "/relato.txt";
};

TEST_F(ZuvStart, IniciaComArgumentosSeparadosPorBrancosEImprimeFim) {
  // The argument "a b" goes in as one and reaches the probe as two, because zuvstart joins
  // everything into one line and splits it again at blanks. The quotes do not hold "c d" together
  // either.
  const ResultadoProcesso r = ExecutarProcesso(Pedido({kSonda, "a b", "\"c", "d\"", "e"}));
  ASSERT_EQ(r.erro_partida, 0);
  // 1 is the success code here and 0 the failure.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.saida, "fim\n");
  EXPECT_EQ(r.erros, "");
  const auto relato = EsperarRelato(relato_);
  EXPECT_EQ(Argumentos(relato), (std::vector<std::string>{"a", "b", "\"c", "d\"", "e"}));
  const pid_t pid = std::stoi(Campo(relato, "pid"));
  EXPECT_EQ(Colher(pid), 0);
}

TEST_F(ZuvStart, ProgramaTemSessaoPropriaSemHerdarDescritores) {
  const ResultadoProcesso r = ExecutarProcesso(Pedido({kSonda}));
  ASSERT_EQ(r.status, 1) << r.saida;
  const auto relato = EsperarRelato(relato_);
  char pasta[4096];
  // The probe must run in the folder zuvstart was called from, here compared with the test's own.
  ASSERT_NE(getcwd(pasta, sizeof pasta), nullptr);
  EXPECT_EQ(Campo(relato, "argc"), "1");
  EXPECT_EQ(Campo(relato, "sessao"), "propria");
  EXPECT_EQ(Campo(relato, "grupo"), "proprio");
  EXPECT_EQ(Campo(relato, "pasta"), pasta);
  // The standard streams lead to /dev/null, not to the pipes of zuvstart's caller, which would
  // otherwise stay open as long as the program runs.
  for (const char* fd : {"fd0", "fd1", "fd2"}) EXPECT_EQ(Campo(relato, fd), "/dev/null") << fd;
  EXPECT_EQ(Campo(relato, "outros"), "0");
  EXPECT_EQ(Colher(std::stoi(Campo(relato, "pid"))), 0);
}

TEST_F(ZuvStart, NaoEsperaOProgramaTerminar) {
  const std::string fifo = pasta_.Caminho() + "/espera";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  PedidoProcesso p = Pedido({kSonda});
  p.outras_variaveis.emplace_back("ZUVSTART_FIFO", fifo);
  const ResultadoProcesso r = ExecutarProcesso(p);
  ASSERT_EQ(r.status, 1);
  // zuvstart came back within the limit although the probe was still to be released below.
  EXPECT_FALSE(r.esgotado);
  const auto relato = EsperarRelato(relato_);
  const pid_t pid = std::stoi(Campo(relato, "pid"));
  // zuvstart has ended; the probe still waits on the FIFO.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  int fd = -1;
  const auto limite = std::chrono::steady_clock::now() + kPrazo;
  // Opening the write end is what lets the probe's blocking open return. It is tried without
  // blocking, so a probe that died makes the test fail at the limit instead of hanging.
  while (fd < 0 && std::chrono::steady_clock::now() < limite) {
    fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until the probe opens it
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(Colher(pid), 0);
}

TEST_F(ZuvStart, LinhaDe999CaracteresPassaDe1000NaoInicia) {
  // The probe's path, a blank, the filler and its blank.
  const std::size_t enchimento = kTamMaxLinhaComando - kSonda.size() - 2;
  // The line is exactly as long as allowed. With a probe path of 40 characters and a limit of 999
  // the filler is 957: 40 + 1 + 957 + 1 = 999.
  ResultadoProcesso r = ExecutarProcesso(Pedido({kSonda, std::string(enchimento, 'x')}));
  ASSERT_EQ(r.status, 1) << r.saida;
  const auto relato = EsperarRelato(relato_);
  EXPECT_EQ(Argumentos(relato), (std::vector<std::string>{std::string(enchimento, 'x')}));
  Colher(std::stoi(Campo(relato, "pid")));

  // Removes the first run's report, so that the check at the end speaks of the second run alone.
  ASSERT_EQ(unlink(relato_.c_str()), 0);
  // One character more passes the limit; zuvstart must report E2BIG and start nothing, not run a
  // shortened line.
  r = ExecutarProcesso(Pedido({kSonda, std::string(enchimento + 1, 'x')}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.saida, "Falhou CreateProcess() com erro: " + std::to_string(E2BIG) + " - " + TextoErroSistema(E2BIG));
  EXPECT_FALSE(ExisteCaminho(relato_));
}

// One start that must fail: the arguments, the mode given to the test's file and the errno value
// the message has to show. The mode matters only where "<arquivo>" is used.
struct CasoFalha {
  const char* nome;
  std::vector<std::string> argumentos;  // "<arquivo>": a file of the test, mode 0644 or 0755, no "#!"
  mode_t modo;
  int erro;
};

class FalhaPartida : public ZuvStart, public ::testing::WithParamInterface<CasoFalha> {};

TEST_P(FalhaPartida, MensagemSemQuebraDeLinhaECodigoZero) {
  const std::string arquivo = pasta_.Caminho() + "/texto";
  // The content is a working shell command. If the start fell back to a shell, as execvp does on
  // ENOEXEC, the file "rodou" would appear and the last check would catch it.
  ASSERT_TRUE(EscreverArquivoTeste(arquivo, "touch " + pasta_.Caminho() + "/rodou\n"));
  ASSERT_EQ(chmod(arquivo.c_str(), GetParam().modo), 0);
  std::vector<std::string> args = GetParam().argumentos;
  for (std::string& a : args) {
    if (a == "<arquivo>") a = arquivo;
  }
  const ResultadoProcesso r = ExecutarProcesso(Pedido(args));
  ASSERT_EQ(r.erro_partida, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.saida, "Falhou CreateProcess() com erro: " + std::to_string(GetParam().erro) + " - " +
                         TextoErroSistema(GetParam().erro));
  // The failure message goes to standard output, so standard error stays empty.
  EXPECT_EQ(r.erros, "");
  EXPECT_FALSE(ExisteCaminho(pasta_.Caminho() + "/rodou"));  // never through a shell
}

// "SoBrancos" joins to a line of three blanks, which holds no word and so counts as no program,
// like "SemArgumentos". The same file fails with EACCES at 0644, and at 0755 gets further, to
// ENOEXEC, for want of an interpreter line.
INSTANTIATE_TEST_SUITE_P(Casos, FalhaPartida,
                         ::testing::Values(CasoFalha{"SemArgumentos", {}, 0644, EINVAL},
                                           CasoFalha{"SoBrancos", {"", " "}, 0644, EINVAL},
                                           CasoFalha{"CaminhoInexistente", {"/nao/existe/programa", "a"}, 0644, ENOENT},
                                           CasoFalha{"ForaDoPath", {"zuvstart-programa-que-nao-existe"}, 0644, ENOENT},
                                           CasoFalha{"NaoExecutavel", {"<arquivo>"}, 0644, EACCES},
                                           CasoFalha{"TextoSemInterpretador", {"<arquivo>"}, 0755, ENOEXEC}),
                         [](const auto& info) { return info.param.nome; });

// Called in this process: what the program inherits from a starter that
// ignores SIGPIPE, blocks SIGTERM and holds an open descriptor.
TEST(IniciarPrograma, RestauraSinaisENaoPassaDescritores) {
  PastaTemporaria pasta("zuvstart_unidade");
  const std::string relato = pasta.Caminho() + "/relato.txt";
  // Set in this process, since the probe inherits its environment directly here, with no zuvstart
  // between them.
  setenv("ZUVSTART_RELATO", relato.c_str(), 1);
  struct sigaction ignorar {};
  ignorar.sa_handler = SIG_IGN;
  struct sigaction anterior {};
  sigaction(SIGPIPE, &ignorar, &anterior);
  sigset_t term, mascara;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &mascara);
  // Without close-on-exec a plain fork and exec would hand this descriptor on, so "outros=0" below
  // shows that the start closes it.
  const int herdavel = open("/dev/zero", O_RDONLY);  // not close-on-exec

  pid_t pid = -1;
  const int erro = IniciarPrograma({kSonda, "x"}, pid);

  // Everything is put back before the first ASSERT. A failed ASSERT leaves the function at once
  // and would leave SIGPIPE ignored and SIGTERM blocked for the tests that follow.
  close(herdavel);
  pthread_sigmask(SIG_SETMASK, &mascara, nullptr);
  sigaction(SIGPIPE, &anterior, nullptr);
  unsetenv("ZUVSTART_RELATO");
  ASSERT_EQ(erro, 0);
  int status = -1;
  // The probe exits only after renaming its report into place, so with status 0 EsperarRelato
  // finds it without waiting.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  const auto campos = EsperarRelato(relato);
  EXPECT_EQ(Campo(campos, "sigpipe"), "padrao");
  EXPECT_EQ(Campo(campos, "sigterm_bloqueado"), "nao");
  EXPECT_EQ(Campo(campos, "outros"), "0");
  EXPECT_EQ(Argumentos(campos), (std::vector<std::string>{"x"}));
}

}  // namespace
