/*
 * Spawns one child and polls its two output pipes, plus a pidfd where the kernel gives one, until
 * the child is reaped or the time limit kills it. Whatever is left in the pipes is then drained
 * without blocking, and the wait status is turned into an exit status or a signal. A failure to
 * start comes back in erro_partida, not as an exception. The functions that take a pid look at
 * /proc and work for processes that are not children of the caller.
 */
#include "testing/executar_processo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace {

using Relogio = std::chrono::steady_clock;

// Owns a descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Fechar(); }
  // A copy would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Fechar() {
    if (fd_ >= 0) close(fd_);
    // Marks it as closed, so the destructor does not close a number that the system may have given
    // out again.
    fd_ = -1;
  }
  void Trocar(int fd) {
    Fechar();
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Gathers the variables the test sets, then copies the inherited environment without those names
// and appends the new values.
std::vector<std::string> MontarAmbiente(const PedidoProcesso& p) {
  // These two are listed even when empty, which is what lets an empty value remove them.
  std::vector<std::pair<std::string, std::string>> definidas = {{"ZUV_PASTA_TRAVAS", p.pasta_travas}, {"TZ", p.tz}};
  // Without a folder of the test's own, the child keeps the test's (which
  // ctest points into the build folder), never the machine's /var/tmp or /tmp.
  if (!p.dirlog.empty()) definidas.emplace_back("DIRLOG", p.dirlog);
  if (!p.tmpdir.empty()) definidas.emplace_back("TMPDIR", p.tmpdir);
  for (const auto& v : p.outras_variaveis) definidas.push_back(v);
  std::set<std::string> nomes;
  for (const auto& [nome, valor] : definidas) nomes.insert(nome);
  // A program under test never reaches the machine's service manager, unit
  // folder or key store: what the test does not name points nowhere real.
  const std::string isolado = (p.tmpdir.empty() ? std::string("/nonexistent") : p.tmpdir) + "/zuv-sem-sistema";
  for (const char* nome : {"ZUV_RAIZ_REGISTRO", "ZUV_PASTA_UNIDADES", "ZUV_SYSTEMCTL"}) {
    // insert reports true only for a name the test did not give. With tmpdir "/t/x" the last one
    // becomes "/t/x/zuv-sem-sistema/ZUV_SYSTEMCTL".
    if (nomes.insert(nome).second) definidas.emplace_back(nome, isolado + "/" + nome);
  }

  std::vector<std::string> ambiente;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entrada(*e);
    auto igual = entrada.find('=');
    if (igual != std::string::npos && nomes.count(entrada.substr(0, igual)) != 0) continue;
    ambiente.push_back(std::move(entrada));
  }
  for (const auto& [nome, valor] : definidas) {
    // The inherited entry was dropped above, so skipping an empty value here removes the variable.
    if (!valor.empty()) ambiente.push_back(nome + "=" + valor);
  }
  return ambiente;
}

// The pointers lead into textos, which must stay alive and unchanged until the spawn. The closing
// null ends the list, as exec requires.
std::vector<char*> Vetor(std::vector<std::string>& textos) {
  std::vector<char*> v;
  for (auto& t : textos) v.push_back(t.data());
  v.push_back(nullptr);
  return v;
}

// Calls the kernel directly. -1 means no pidfd, whether the headers or the running kernel lack it,
// and the caller then falls back to short waits.
int AbrirPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Reads what is there; false at end of file or error.
bool Ler(int fd, std::string& destino) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      destino.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Only one of the two applies; the other field keeps its default of -1 or 0.
void GuardarStatus(int wstatus, ResultadoProcesso& r) {
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.sinal = WTERMSIG(wstatus);
}

}  // namespace

ResultadoProcesso ExecutarProcesso(const PedidoProcesso& pedido) {
  ResultadoProcesso r;
  int p_saida[2];
  int p_erros[2];
  // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 onto 1
  // and 2 do not carry the flag.
  if (pipe2(p_saida, O_CLOEXEC) != 0) {
    r.erro_partida = errno;
    return r;
  }
  // Owned at once, so a failure of the second pipe still closes the first pair.
  Fd saida_leitura(p_saida[0]), saida_escrita(p_saida[1]);
  if (pipe2(p_erros, O_CLOEXEC) != 0) {
    r.erro_partida = errno;
    return r;
  }
  Fd erros_leitura(p_erros[0]), erros_escrita(p_erros[1]);

  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acoes, saida_escrita.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&acoes, erros_escrita.get(), STDERR_FILENO);
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  // Group 0 gives the child a group of its own, numbered as its pid. The empty mask and the
  // default SIGPIPE undo what the test process may have blocked or ignored, since both would
  // survive the exec.
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                           POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&atributos, 0);
  sigset_t vazio, padrao;
  sigemptyset(&vazio);
  posix_spawnattr_setsigmask(&atributos, &vazio);
  sigemptyset(&padrao);
  sigaddset(&padrao, SIGPIPE);
  posix_spawnattr_setsigdefault(&atributos, &padrao);

  std::vector<std::string> args;
  args.push_back(pedido.programa);
  for (const auto& a : pedido.argumentos) args.push_back(a);
  std::vector<std::string> ambiente = MontarAmbiente(pedido);
  std::vector<char*> argv = Vetor(args);
  std::vector<char*> envp = Vetor(ambiente);

  pid_t pid = -1;
  // Returns the error number instead of setting errno, and does not search PATH.
  int erro = posix_spawn(&pid, pedido.programa.c_str(), &acoes, &atributos, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acoes);
  posix_spawnattr_destroy(&atributos);
  // While the parent holds a write end, the pipe never reaches end of file.
  saida_escrita.Fechar();
  erros_escrita.Fechar();
  if (erro != 0) {
    r.erro_partida = erro;
    return r;
  }
  r.pid = pid;

  // The child has not been reaped, so its pid cannot have passed to another process.
  Fd pidfd(AbrirPidfd(pid));
  const auto prazo = Relogio::now() + pedido.limite;
  bool colhido = false;
  int wstatus = 0;
  for (;;) {
    if (!colhido && pidfd.get() < 0 && waitpid(pid, &wstatus, WNOHANG) == pid) colhido = true;
    if (colhido) break;
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Relogio::now());
    if (resta.count() <= 0) {
      kill(pid, SIGKILL);  // not yet reaped, so the pid is still the child's
      r.esgotado = true;
      // The blocking wait reaps the killed child, so it leaves no zombie and wstatus holds the
      // SIGKILL.
      while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    // A pipe already closed is left out; its hang-up would otherwise wake poll at once on every
    // turn.
    if (saida_leitura.get() >= 0) fds[n++] = {saida_leitura.get(), POLLIN, 0};
    if (erros_leitura.get() >= 0) fds[n++] = {erros_leitura.get(), POLLIN, 0};
    if (pidfd.get() >= 0) fds[n++] = {pidfd.get(), POLLIN, 0};
    // Without a pidfd the child is looked at between short waits.
    long espera = pidfd.get() >= 0 ? resta.count() : std::min<long>(resta.count(), 20);
    if (poll(fds, n, static_cast<int>(espera)) < 0) continue;  // EINTR
    for (nfds_t i = 0; i < n; ++i) {
      // Tests for any event, because a closed write end may report only a hang-up, without POLLIN.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == saida_leitura.get()) {
        if (!Ler(fds[i].fd, r.saida)) saida_leitura.Fechar();
      } else if (fds[i].fd == erros_leitura.get()) {
        if (!Ler(fds[i].fd, r.erros)) erros_leitura.Fechar();
      } else if (fds[i].fd == pidfd.get()) {
        // A readable pidfd means the child has ended, so this wait returns without delay. The loop
        // stops at the top of the next turn.
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        colhido = true;
      }
    }
  }
  // What the child wrote before it ended is in the pipes; a descendant that
  // still holds them is not waited for.
  for (Fd* f : {&saida_leitura, &erros_leitura}) {
    if (f->get() < 0) continue;
    // If a descendant still holds the write end, a blocking read would hang here past the time
    // limit.
    fcntl(f->get(), F_SETFL, fcntl(f->get(), F_GETFL) | O_NONBLOCK);
    std::string& destino = f == &saida_leitura ? r.saida : r.erros;
    while (Ler(f->get(), destino)) {
    }
  }
  GuardarStatus(wstatus, r);
  return r;
}

// The state follows the last ')', since the program name may itself hold parentheses: in "42 (a)
// b) Z 1" that is position 8 and the state is at 10. A line that cannot be parsed counts as alive.
bool ProcessoVivo(int pid) {
  std::ifstream arquivo("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(arquivo, stat)) return false;
  const std::size_t fim = stat.rfind(')');
  return fim == std::string::npos || fim + 2 >= stat.size() || stat[fim + 2] != 'Z';
}

bool SobreviveAoFim(int pid) {
  // Up to 100 waits of 50 ms, about five seconds, cut short once the process is gone.
  for (int i = 0; i < 100 && ProcessoVivo(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ProcessoVivo(pid);
}
