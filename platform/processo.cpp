#include "platform/processo.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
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

void EsquecerIds() { ids_thread = IdsThread{}; }

IdsThread& IdsAtuais() {
  if (ids_thread.pid < 0) {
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
    return pw.pw_name;
  }
  return std::to_string(uid);
}

std::string NomeComputador() {
  utsname u{};
  if (uname(&u) != 0) return {};
  return u.nodename;
}
