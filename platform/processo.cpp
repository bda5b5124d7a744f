/*
 * Answers questions about processes: the caller's own ids, the effective user, the host name, and
 * whether another pid has ended. The two id functions look first at process-wide overrides and
 * then at a per-thread cache, which is filled on first need and emptied in a forked child. The
 * other functions keep no state and ask the system at each call.
 */
#include "platform/processo.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace {
std::atomic<int> pid_fixo{-1};
std::atomic<int> tid_fixo{-1};

// Asked once per thread (every log line names both); a forked child asks again.
struct IdsThread {
  int pid = -1;
  int tid = -1;
};
thread_local IdsThread ids_thread;

// Runs in the child on the thread that called fork, whose copied cache still holds the parent's
// ids.
void EsquecerIds() { ids_thread = IdsThread{}; }

IdsThread& IdsAtuais() {
  if (ids_thread.pid < 0) {
    // The static registers the handler once per process, whichever thread asks first.
    static const bool registrado = pthread_atfork(nullptr, nullptr, EsquecerIds) == 0;
    (void)registrado;
    ids_thread.pid = static_cast<int>(getpid());
    ids_thread.tid = static_cast<int>(gettid());
  }
  return ids_thread;
}
}  // namespace

int IdProcesso() {
  int fixo = pid_fixo.load(std::memory_order_relaxed);
  return fixo >= 0 ? fixo : IdsAtuais().pid;
}

int IdThread() {
  int fixo = tid_fixo.load(std::memory_order_relaxed);
  return fixo >= 0 ? fixo : IdsAtuais().tid;
}

void FixarIdsProcesso(int pid, int tid) {
  pid_fixo.store(pid, std::memory_order_relaxed);
  tid_fixo.store(tid, std::memory_order_relaxed);
}

std::string NomeUsuario() {
  uid_t uid = geteuid();
  long sugerido = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(sugerido > 0 ? static_cast<size_t>(sugerido) : 16384);
  passwd pw{};
  passwd* resultado = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &resultado) == 0 && resultado != nullptr &&
      pw.pw_name != nullptr && pw.pw_name[0] != '\0') {
    // pw_name points into buf, so the name is copied out before buf goes away.
    return pw.pw_name;
  }
  return std::to_string(uid);
}

std::string NomeComputador() {
  utsname u{};
  if (uname(&u) != 0) return {};
  return u.nodename;
}

bool ProcessoEncerrado(int pid) {
  if (pid <= 0) return false;
  // Signal 0 only tests for existence. EPERM means a process of another user, which still runs, so
  // ESRCH alone counts as ended.
  if (kill(pid, 0) != 0) return errno == ESRCH;
  // It still answers: a zombie too, until its parent collects it. The state
  // is the field after the command name, which ends at the line's last ')'.
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  // The process may vanish between kill and open; its missing entry then means it has ended.
  if (fd < 0) return errno == ENOENT;
  char buffer[512];
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return false;
  const std::string_view linha(buffer, static_cast<std::size_t>(n));
  const std::size_t fecha = linha.rfind(')');
  // In "42 (a) b) Z 1" the last ')' is at index 8 and the state letter at 10.
  return fecha != std::string_view::npos && fecha + 2 < linha.size() && linha[fecha + 2] == 'Z';
}
