// The children of the service and of its batch packers, on real processes.
#include "transmitter/validacao/processo_filho.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace {

// A stand-in for the service: a process that starts a long child, tells its
// pid, and is then killed with SIGKILL the way a crash or "kill -9" ends it.
TEST(ProcessoFilho, FilhoNaoSobreviveAoPaiMortoComSigkill) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphan comes back to this test
  int canal[2];
  ASSERT_EQ(pipe2(canal, O_CLOEXEC), 0);
  const pid_t servico = fork();
  ASSERT_GE(servico, 0);
  if (servico == 0) {
    pid_t filho = 0;
    const int erro = IniciarProcessoFilho({"/bin/sleep", "300"}, "", STDERR_FILENO, STDERR_FILENO, filho);
    const int texto = erro == 0 ? static_cast<int>(filho) : -erro;
    if (write(canal[1], &texto, sizeof texto) != sizeof texto) _exit(2);
    pause();
    _exit(0);
  }
  close(canal[1]);
  int filho = 0;
  ASSERT_EQ(read(canal[0], &filho, sizeof filho), static_cast<ssize_t>(sizeof filho));
  close(canal[0]);
  ASSERT_GT(filho, 0) << "erro " << -filho;

  ASSERT_EQ(kill(servico, SIGKILL), 0);
  ASSERT_EQ(waitpid(servico, nullptr, 0), servico);
  // The child ends with its parent; a bound only for a failing run.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, filho, 0));
  ASSERT_GE(pidfd, 0);
  pollfd p{pidfd, POLLIN, 0};
  const int pronto = poll(&p, 1, 30000);
  close(pidfd);
  if (pronto == 0) kill(filho, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(filho, &status, 0), filho);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(pronto, 1) << "o filho continuou depois do pai";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(ProcessoFilho, ProgramaQueNaoExisteDaOErroDaPartida) {
  pid_t pid = 0;
  EXPECT_EQ(IniciarProcessoFilho({"/nao/existe/programa"}, "", STDERR_FILENO, STDERR_FILENO, pid), ENOENT);
  EXPECT_EQ(IniciarProcessoFilho({"/bin/true"}, "/nao/existe", STDERR_FILENO, STDERR_FILENO, pid), ENOENT);
}

TEST(ProcessoFilho, PastaGrupoESaidaDoFilho) {
  int canal[2];
  ASSERT_EQ(pipe2(canal, O_CLOEXEC), 0);
  pid_t pid = 0;
  ASSERT_EQ(IniciarProcessoFilho({"/bin/sh", "-c", "pwd; cut -d\" \" -f5 /proc/$$/stat; read x || echo fim; exit 3"},
                                 "/tmp", canal[1], canal[1], pid),
            0);
  close(canal[1]);
  EXPECT_EQ(AguardarFimProcesso(pid, std::chrono::seconds(60), 0, false), 3);
  std::string saida;
  char buf[256];
  for (ssize_t n; (n = read(canal[0], buf, sizeof buf)) > 0;) saida.append(buf, static_cast<std::size_t>(n));
  close(canal[0]);
  EXPECT_EQ(saida, "/tmp\n" + std::to_string(pid) + "\nfim\n");
}

// The wait is woken by the child's exit. With the old half-second looks, ten
// children that end at once took five seconds and more; the bound below is
// far from both, and only catches a fixed sleep per child.
TEST(ProcessoFilho, EsperaAcordaComOFimDoFilho) {
  const auto inicio = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    pid_t pid = 0;
    ASSERT_EQ(IniciarProcessoFilho({"/bin/true"}, "", STDERR_FILENO, STDERR_FILENO, pid), 0);
    EXPECT_EQ(AguardarFimProcesso(pid, std::chrono::seconds(60), 0, false), 0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(2500));
}

TEST(ProcessoFilho, LimiteEncerraOGrupo) {
  pid_t pid = 0;
  ASSERT_EQ(IniciarProcessoFilho({"/bin/sleep", "300"}, "", STDERR_FILENO, STDERR_FILENO, pid), 0);
  EXPECT_EQ(AguardarFimProcesso(pid, std::chrono::milliseconds(100), 0, false), 128 + SIGKILL);
}

}  // namespace
