#include "transmitter/validacao/processo_filho.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/codigos_erro.h"
#include "support/log.h"
#include "support/textos_erro.h"

extern char** environ;

namespace {

class AcoesArquivo {
 public:
  AcoesArquivo() { erro_ = posix_spawn_file_actions_init(&acoes_); }
  ~AcoesArquivo() {
    if (erro_ == 0) posix_spawn_file_actions_destroy(&acoes_);
  }
  AcoesArquivo(const AcoesArquivo&) = delete;
  AcoesArquivo& operator=(const AcoesArquivo&) = delete;
  int erro() const { return erro_; }
  posix_spawn_file_actions_t* get() { return &acoes_; }

 private:
  posix_spawn_file_actions_t acoes_{};
  int erro_;
};

class Atributos {
 public:
  Atributos() { erro_ = posix_spawnattr_init(&atributos_); }
  ~Atributos() {
    if (erro_ == 0) posix_spawnattr_destroy(&atributos_);
  }
  Atributos(const Atributos&) = delete;
  Atributos& operator=(const Atributos&) = delete;
  int erro() const { return erro_; }
  posix_spawnattr_t* get() { return &atributos_; }

 private:
  posix_spawnattr_t atributos_{};
  int erro_;
};

}  // namespace

int IniciarProcessoFilho(const std::vector<std::string>& argumentos, const std::string& pasta, int fd_saida,
                         int fd_erros, pid_t& pid) {
  if (argumentos.empty()) return EINVAL;
  AcoesArquivo acoes;
  Atributos atributos;
  if (acoes.erro() != 0) return acoes.erro();
  if (atributos.erro() != 0) return atributos.erro();
  int erro = posix_spawn_file_actions_addopen(acoes.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (erro == 0) erro = posix_spawn_file_actions_adddup2(acoes.get(), fd_saida, STDOUT_FILENO);
  if (erro == 0) erro = posix_spawn_file_actions_adddup2(acoes.get(), fd_erros, STDERR_FILENO);
  if (erro == 0 && !pasta.empty()) erro = posix_spawn_file_actions_addchdir_np(acoes.get(), pasta.c_str());
  // The child starts with the default signal dispositions and mask.
  sigset_t vazio, todos;
  sigemptyset(&vazio);
  sigfillset(&todos);
  if (erro == 0) erro = posix_spawnattr_setsigmask(atributos.get(), &vazio);
  if (erro == 0) erro = posix_spawnattr_setsigdefault(atributos.get(), &todos);
  if (erro == 0) erro = posix_spawnattr_setpgroup(atributos.get(), 0);
  if (erro == 0) {
    erro = posix_spawnattr_setflags(atributos.get(),
                                    POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (erro != 0) return erro;
  std::vector<char*> argv;
  argv.reserve(argumentos.size() + 1);
  for (const std::string& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  erro = posix_spawn(&pid, argv[0], acoes.get(), atributos.get(), argv.data(), environ);
  if (erro != 0) return erro;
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
  int falhas = 0;
  bool encerrado = false;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT keeps the zombie, and with it the group id, until the group is killed.
    const int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) break;
    if (r != 0 && errno != EINTR) {
      const int erro = errno;
      if (com_mensagem) {
        const int codigo = Errno2CodigoErro(erro);
        GravarLog(0, "E#C8114: Erro em GetExitCodeProcess(): %d - %s\n", codigo, ObterTextoErro(codigo));
      }
      if (erro == ECHILD || ++falhas > falhas_toleradas) {
        EncerrarGrupoProcesso(pid);
        return -1;
      }
    }
    if (!encerrado && std::chrono::steady_clock::now() >= prazo) {
      GravarLog(0, "  processo %d excedeu o tempo limite; grupo encerrado\n", static_cast<int>(pid));
      EncerrarGrupoProcesso(pid);
      encerrado = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kIntervaloEsperaFimMs));
  }
  EncerrarGrupoProcesso(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
