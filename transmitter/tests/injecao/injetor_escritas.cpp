// injetor_escritas: runs a program and every process it starts under ptrace,
// stopped (through a seccomp filter of its own) at each file-changing system
// call, and records each such call beneath a base folder as a site: the
// process ("zuvsend", "zuvsend-Lote", "zuvcheckrun", ...), the call and its
// path(s) with the base written "<base>" and every run of digits "#". The
// n-th call of a site is the same moment of the road in every run, whatever
// the threads' order, so a point named by site and occurrence is met again
// in the next run.
//
//   injetor_escritas --base <folder> --registro <file> [--pasta <folder>]
//                    [--sitio <site> --ocorrencia <n> --acao matar|ENOSPC|EIO]
//                    -- <program> [arguments...]
//   injetor_escritas --pasta <folder> -- <program> [arguments...]
//
// --pasta: the program's working folder (alone: the program runs there
// untraced), so that a write through a relative or broken path shows.
//
// Without a point, the record has one line per call,
// "<occurrence>\t<site>\t<path(s)>". With one, it gets the line
// "ATINGIDO\t<occurrence>\t<site>" once the point is met, and the point is
// acted on:
// "matar" sends SIGKILL to the calling process before the call is made;
// ENOSPC and EIO make that one call fail with the error without running it,
// and every later call runs, no longer looked at. Exits with the program's
// status (128 + signal when a signal ended it).
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Chamada {
  int numero;
  const char* nome;
};

// The calls that change files. Opens are stopped only when they write or
// create (the filter looks at their flags).
constexpr Chamada kChamadas[] = {
    {SYS_open, "open"},       {SYS_openat, "openat"},       {SYS_creat, "creat"},
    {SYS_write, "write"},     {SYS_pwrite64, "pwrite64"},   {SYS_writev, "writev"},
    {SYS_pwritev, "pwritev"}, {SYS_pwritev2, "pwritev2"},   {SYS_rename, "rename"},
    {SYS_renameat, "renameat"}, {SYS_renameat2, "renameat2"}, {SYS_link, "link"},
    {SYS_linkat, "linkat"},   {SYS_unlink, "unlink"},       {SYS_unlinkat, "unlinkat"},
    {SYS_fsync, "fsync"},     {SYS_fdatasync, "fdatasync"}, {SYS_ftruncate, "ftruncate"},
    {SYS_truncate, "truncate"},
};
constexpr unsigned kEscrita = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;

const char* NomeChamada(long n) {
  for (const Chamada& c : kChamadas) {
    if (c.numero == n) return c.nome;
  }
  return nullptr;
}

// RET_TRACE for the calls above (opens only with a writing flag), ALLOW for
// everything else.
void InstalarFiltro() {
  std::vector<sock_filter> f;
  auto por = [&](sock_filter s) { f.push_back(s); };
  por(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  // open: flags in the second argument; openat: in the third.
  por(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 0, 3));
  por(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
  por(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kEscrita, 0, 1));
  por(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  por(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  por(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3));
  por(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
  por(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kEscrita, 0, 1));
  por(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  por(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (const Chamada& c : kChamadas) {
    if (c.numero == SYS_open || c.numero == SYS_openat) continue;
    por(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(c.numero), 0, 1));
    por(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  }
  por(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
    std::perror("injetor_escritas: seccomp");
    _exit(126);
  }
}

std::string Link(const std::string& caminho) {
  char b[4096];
  const ssize_t n = readlink(caminho.c_str(), b, sizeof b);
  return n > 0 ? std::string(b, static_cast<std::size_t>(n)) : std::string();
}

// A /proc file of a process that ends between the open and the read fails
// the read (ESRCH), which the stream throws whatever its mask: it reads as
// empty, as the file of a process already gone does.
std::string LerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  try {
    return {std::istreambuf_iterator<char>(f), {}};
  } catch (const std::exception&) {
    return {};
  }
}

// A NUL-terminated string of the tracee's memory (a path: at most 4096 bytes).
std::string LerTexto(pid_t tid, unsigned long long endereco) {
  char b[4096];
  std::size_t lidos = 0;
  while (lidos < sizeof b) {
    // Up to the end of the page, so an unmapped next page never fails the read.
    const unsigned long long a = endereco + lidos;
    const std::size_t n = std::min<std::size_t>(sizeof b - lidos, 4096 - (a & 4095));
    iovec local{b + lidos, n};
    iovec remoto{reinterpret_cast<void*>(a), n};
    const ssize_t r = process_vm_readv(tid, &local, 1, &remoto, 1, 0);
    if (r <= 0) break;
    if (std::memchr(b + lidos, '\0', static_cast<std::size_t>(r)) != nullptr) return std::string(b);
    lidos += static_cast<std::size_t>(r);
  }
  return std::string(b, lidos);
}

std::string PastaDe(pid_t tid, long dirfd) {
  if (static_cast<int>(dirfd) == AT_FDCWD) return Link("/proc/" + std::to_string(tid) + "/cwd");
  return Link("/proc/" + std::to_string(tid) + "/fd/" + std::to_string(static_cast<int>(dirfd)));
}

std::string Caminho(pid_t tid, long dirfd, unsigned long long endereco) {
  const std::string p = LerTexto(tid, endereco);
  if (p.empty() || p[0] == '/') return p;
  return PastaDe(tid, dirfd) + "/" + p;
}

std::string DoDescritor(pid_t tid, long fd) {
  return Link("/proc/" + std::to_string(tid) + "/fd/" + std::to_string(static_cast<int>(fd)));
}

class Injetor {
 public:
  std::string base, registro, sitio, acao, pasta;
  int ocorrencia = 0;

  int Executar(char** argv) {
    saida_ = std::fopen(registro.c_str(), "w");
    if (saida_ == nullptr) {
      std::perror("injetor_escritas: registro");
      return 125;
    }
    const pid_t raiz = fork();
    if (raiz < 0) return 125;
    if (raiz == 0) {
      if (!pasta.empty() && chdir(pasta.c_str()) != 0) _exit(126);
      ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      raise(SIGSTOP);
      InstalarFiltro();
      execv(argv[0], argv);
      std::perror("injetor_escritas: exec");
      _exit(127);
    }
    int st = 0;
    waitpid(raiz, &st, 0);
    ptrace(PTRACE_SETOPTIONS, raiz, nullptr,
           PTRACE_O_EXITKILL | PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
               PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC);
    vistos_.insert(raiz);
    ptrace(PTRACE_CONT, raiz, nullptr, nullptr);
    int fim = 125;
    for (;;) {
      const pid_t tid = waitpid(-1, &st, __WALL);
      if (tid < 0) {
        if (errno == EINTR) continue;
        break;  // no tracee left
      }
      if (WIFEXITED(st) || WIFSIGNALED(st)) {
        if (tid == raiz) fim = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        vistos_.erase(tid);
        processos_.erase(tid);
        continue;
      }
      if (!WIFSTOPPED(st)) continue;
      const int sinal = WSTOPSIG(st);
      const int evento = st >> 16;
      if (!vistos_.count(tid)) {
        // A new thread or process's first stop.
        vistos_.insert(tid);
        if (sinal == SIGSTOP) {
          ptrace(PTRACE_CONT, tid, nullptr, nullptr);
          continue;
        }
      }
      if (sinal == SIGTRAP && evento == PTRACE_EVENT_SECCOMP) {
        if (Chamou(tid)) ptrace(PTRACE_CONT, tid, nullptr, nullptr);
        continue;
      }
      if (sinal == SIGTRAP && evento != 0) {
        if (evento == PTRACE_EVENT_EXEC) processos_.clear();
        ptrace(PTRACE_CONT, tid, nullptr, nullptr);
        continue;
      }
      // A signal for the tracee: delivered; a group stop: let it go on.
      siginfo_t si;
      const bool entrega = ptrace(PTRACE_GETSIGINFO, tid, nullptr, &si) == 0;
      ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(entrega ? sinal : 0)));
    }
    std::fclose(saida_);
    return fim;
  }

 private:
  // The kind of process a thread belongs to: the program's name, with
  // "-Lote" for zuvsend's batch child.
  std::string Processo(pid_t tid) {
    const std::string proc = "/proc/" + std::to_string(tid);
    auto i = processos_.find(tid);
    if (i != processos_.end()) return i->second;
    std::string nome = Link(proc + "/exe");
    nome = nome.substr(nome.rfind('/') + 1);
    const std::string linha = LerArquivo(proc + "/cmdline");
    if (linha.find(std::string("-Lote") + '\0') != std::string::npos) nome += "-Lote";
    processos_[tid] = nome;
    return nome;
  }

  // The base written "<base>", the random part of a temporary name (six
  // letters and digits after a dot, but for the system's own six-letter
  // suffixes) "XXXXXX", every run of digits "#".
  std::string Normalizar(const std::string& caminho) const {
    static constexpr std::string_view kSufixosProprios[] = {"aceito"};  // the acceptance marker's
    std::string s = caminho.compare(0, base.size(), base) == 0 ? "<base>" + caminho.substr(base.size()) : caminho;
    for (std::size_t i = 0; (i = s.find('.', i)) != std::string::npos; ++i) {
      std::size_t f = i + 1;
      while (f < s.size() && std::isalnum(static_cast<unsigned char>(s[f]))) ++f;
      const std::string_view parte = std::string_view(s).substr(i + 1, f - i - 1);
      const bool proprio = std::find(std::begin(kSufixosProprios), std::end(kSufixosProprios), parte) !=
                           std::end(kSufixosProprios);
      if (parte.size() == 6 && !proprio && (f == s.size() || s[f] == '.' || s[f] == ' ')) {
        s.replace(i + 1, 6, "XXXXXX");
      }
    }
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] >= '0' && s[i] <= '9') {
        if (r.empty() || r.back() != '#') r += '#';
      } else {
        r += s[i];
      }
    }
    return r;
  }

  bool Debaixo(const std::string& caminho) const {
    return caminho.size() > base.size() && caminho.compare(0, base.size(), base) == 0 && caminho[base.size()] == '/';
  }

  // One stopped call: recorded and, at the point, acted on. False when the
  // thread must not be continued (it was killed).
  bool Chamou(pid_t tid) {
    // Past the point every call runs as it is: nothing more to count.
    if (atingido_) return true;
    user_regs_struct r{};
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &r) != 0) return true;
    const long n = static_cast<long>(r.orig_rax);
    const char* nome = NomeChamada(n);
    if (nome == nullptr) return true;
    std::string a, b;
    switch (n) {
      case SYS_open: case SYS_creat: case SYS_unlink: case SYS_truncate:
        a = Caminho(tid, AT_FDCWD, r.rdi);
        break;
      case SYS_openat: case SYS_unlinkat:
        a = Caminho(tid, static_cast<long>(r.rdi), r.rsi);
        break;
      case SYS_rename: case SYS_link:
        a = Caminho(tid, AT_FDCWD, r.rdi);
        b = Caminho(tid, AT_FDCWD, r.rsi);
        break;
      case SYS_renameat: case SYS_renameat2: case SYS_linkat:
        a = Caminho(tid, static_cast<long>(r.rdi), r.rsi);
        b = Caminho(tid, static_cast<long>(r.rdx), r.r10);
        break;
      default:  // the calls on a descriptor
        a = DoDescritor(tid, static_cast<long>(r.rdi));
        break;
    }
    if (!Debaixo(a) && !Debaixo(b)) return true;
    std::string s = Processo(tid) + " " + nome + " " + Normalizar(a);
    if (!b.empty()) s += " -> " + Normalizar(b);
    const int k = ++contagem_[s];
    if (acao.empty()) {
      std::fprintf(saida_, "%d\t%s\t%s%s%s\n", k, s.c_str(), a.c_str(), b.empty() ? "" : " -> ", b.c_str());
    }
    if (k != ocorrencia || s != sitio) return true;
    atingido_ = true;
    std::fprintf(saida_, "ATINGIDO\t%d\t%s\n", k, s.c_str());
    std::fflush(saida_);
    if (acao == "matar") {
      pid_t tgid = tid;
      const std::string status = LerArquivo("/proc/" + std::to_string(tid) + "/status");
      const auto p = status.find("\nTgid:");
      if (p != std::string::npos) tgid = static_cast<pid_t>(std::atoi(status.c_str() + p + 6));
      kill(tgid, SIGKILL);
      return false;
    }
    r.orig_rax = static_cast<unsigned long long>(-1);
    r.rax = static_cast<unsigned long long>(-(acao == "EIO" ? EIO : ENOSPC));
    ptrace(PTRACE_SETREGS, tid, nullptr, &r);
    return true;
  }

  std::FILE* saida_ = nullptr;
  bool atingido_ = false;
  std::set<pid_t> vistos_;
  std::map<pid_t, std::string> processos_;
  std::map<std::string, int> contagem_;
};

}  // namespace

int main(int argc, char** argv) {
  Injetor inj;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string o = argv[i];
    if (o == "--") break;
    if (i + 1 >= argc) return 2;
    const char* v = argv[++i];
    if (o == "--base") inj.base = v;
    else if (o == "--registro") inj.registro = v;
    else if (o == "--sitio") inj.sitio = v;
    else if (o == "--ocorrencia") inj.ocorrencia = std::atoi(v);
    else if (o == "--acao") inj.acao = v;
    else if (o == "--pasta") inj.pasta = v;
    else return 2;
  }
  if (i + 1 < argc && inj.registro.empty() && !inj.pasta.empty()) {
    if (chdir(inj.pasta.c_str()) != 0) return 126;
    execv(argv[i + 1], argv + i + 1);
    return 127;
  }
  if (i + 1 >= argc || inj.base.empty() || inj.registro.empty()) {
    std::fprintf(stderr, "uso: injetor_escritas --base P --registro R [--pasta D] [--sitio S --ocorrencia N --acao matar|ENOSPC|EIO] -- programa...\n");
    return 2;
  }
  if (!inj.acao.empty() && inj.acao != "matar" && inj.acao != "ENOSPC" && inj.acao != "EIO") return 2;
  return inj.Executar(argv + i + 1);
}
