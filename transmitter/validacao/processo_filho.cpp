#include "transmitter/validacao/processo_filho.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/codigos_erro.h"
#include "support/log.h"
#include "platform/textos_erro.h"

extern char** environ;

namespace {

// dup2, and a descriptor already in place keeps across the exec.
int Duplicar(int fd, int destino) {
  if (fd == destino) return fcntl(fd, F_SETFD, 0) == 0 ? 0 : errno;
  return dup2(fd, destino) < 0 ? errno : 0;
}

// What the child does between fork and exec: only async-signal-safe calls.
// Any failure is written to aviso as its errno value and ends the child.
[[noreturn]] void PrepararEExecutar(char* const* argv, const char* pasta, int fd_saida, int fd_erros, pid_t pai,
                                    int aviso) {
  int erro = 0;
  // A child never outlives the process that started it: SIGKILL when its
  // starting thread ends. Had the parent already gone before the request
  // took hold, the child is now someone else's and ends at once.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) erro = errno;
  if (erro == 0 && getppid() != pai) erro = ESRCH;
  if (erro == 0 && setpgid(0, 0) != 0) erro = errno;
  if (erro == 0) {
    const int nulo = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nulo < 0 || dup2(nulo, STDIN_FILENO) < 0) erro = errno;
  }
  if (erro == 0) erro = Duplicar(fd_saida, STDOUT_FILENO);
  if (erro == 0) erro = Duplicar(fd_erros, STDERR_FILENO);
  if (erro == 0 && pasta != nullptr && chdir(pasta) != 0) erro = errno;
  if (erro == 0) {
    // The child starts with the default signal dispositions and mask.
    struct sigaction padrao {};
    padrao.sa_handler = SIG_DFL;
    for (int sinal = 1; sinal < NSIG; ++sinal) sigaction(sinal, &padrao, nullptr);
    sigset_t vazio;
    sigemptyset(&vazio);
    sigprocmask(SIG_SETMASK, &vazio, nullptr);
    execve(argv[0], argv, environ);
    erro = errno;
  }
  while (write(aviso, &erro, sizeof erro) < 0 && errno == EINTR) {
  }
  _exit(127);
}

}  // namespace

int IniciarProcessoFilho(const std::vector<std::string>& argumentos, const std::string& pasta, int fd_saida,
                         int fd_erros, pid_t& pid) {
  if (argumentos.empty()) return EINVAL;
  std::vector<char*> argv;
  argv.reserve(argumentos.size() + 1);
  for (const std::string& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The exec's outcome comes back on a close-on-exec pipe: nothing read
  // means the program runs.
  int aviso[2];
  if (pipe2(aviso, O_CLOEXEC) != 0) return errno;
  const pid_t pai = getpid();
  const pid_t filho = fork();
  if (filho == 0) {
    close(aviso[0]);
    PrepararEExecutar(argv.data(), pasta.empty() ? nullptr : pasta.c_str(), fd_saida, fd_erros, pai, aviso[1]);
  }
  const int erro_fork = errno;
  close(aviso[1]);
  if (filho < 0) {
    close(aviso[0]);
    return erro_fork;
  }
  int erro = 0;
  ssize_t lidos;
  do {
    lidos = read(aviso[0], &erro, sizeof erro);
  } while (lidos < 0 && errno == EINTR);
  close(aviso[0]);
  if (lidos == static_cast<ssize_t>(sizeof erro) && erro != 0) {
    while (waitpid(filho, nullptr, 0) < 0 && errno == EINTR) {
    }
    return erro;
  }
  pid = filho;
  // Below normal, as far as the system lets us; the run does not depend on it.
  errno = 0;
  const int atual = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  if (errno == 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(pid), atual + kAumentoNiceFilho) != 0) {
    GravarLog(4, "  setpriority(%d): %d\n", static_cast<int>(pid), errno);
  }
  return 0;
}

void EncerrarGrupoProcesso(pid_t pid) {
  if (pid > 0) kill(-pid, SIGKILL);
}

int AguardarFimProcesso(pid_t pid, std::chrono::milliseconds limite, int falhas_toleradas, bool com_mensagem) {
  const auto prazo = std::chrono::steady_clock::now() + limite;
  // The child's exit wakes the wait; only where pidfds are missing is it
  // looked at between short pauses.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int falhas = 0;
  bool encerrado = false;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT keeps the zombie, and with it the group id, until the group is killed.
    const int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) break;
    bool falhou = false;
    if (r != 0 && errno != EINTR) {
      const int erro = errno;
      falhou = true;
      if (com_mensagem) {
        const int codigo = Errno2CodigoErro(erro);
        GravarLog(0, "E#C8114: Erro em GetExitCodeProcess(): %d - %s\n", codigo, ObterTextoErro(codigo));
      }
      if (erro == ECHILD || ++falhas > falhas_toleradas) {
        EncerrarGrupoProcesso(pid);
        if (pidfd >= 0) close(pidfd);
        return -1;
      }
    }
    const auto agora = std::chrono::steady_clock::now();
    if (!encerrado && agora >= prazo) {
      GravarLog(0, "  processo %d excedeu o tempo limite; grupo encerrado\n", static_cast<int>(pid));
      EncerrarGrupoProcesso(pid);
      encerrado = true;
    }
    if (pidfd >= 0 && !falhou) {
      // Until the exit, or the limit; once killed, the exit comes at once.
      const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - agora).count();
      const int espera = encerrado ? kEsperaAposEncerrarMs
                                   : static_cast<int>(std::clamp<long long>(resta, 1, kEsperaAposEncerrarMs));
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, espera);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kIntervaloEsperaFimMs));
    }
  }
  if (pidfd >= 0) close(pidfd);
  EncerrarGrupoProcesso(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // The stragglers' SIGKILL takes effect at once but not in this instant:
  // a short bounded wait for the group to go, none when it had no others.
  for (int i = 0; i < kEsperasFimGrupo && kill(-pid, 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kIntervaloEsperaFimMs / 4));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
