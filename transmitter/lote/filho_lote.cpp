/*
 * Starts, collects and kills the packing child of a slot, whose output a reader thread takes from
 * a pipe. A nonzero s.pid marks the slot as taken from a successful start until the child has been
 * collected or cancelled. Collection is polled and keeps an order: look without reaping, kill the
 * group, join the reader, reap. The process fields are used without a lock, so these functions
 * must not run at the same time on one slot, while s.p is shared with other threads under s.trava.
 */
#include "transmitter/lote/filho_lote.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/texto_erro.h"
#include "support/log.h"
#include "transmitter/lote/leitor_filho.h"
#include "transmitter/validacao/processo_filho.h"

namespace {

// The validator or extraction process the child started: ended with its
// group only while it is still the child's own (a pid read from the child's
// output names no other process).
void EncerrarNeto(pid_t filho, int neto) {
  // Kill treats 0 and negative numbers as groups or as all processes, and 1 is init, so none of
  // them may go further.
  if (neto <= 1 || filho <= 0) return;
  char caminho[64];
  std::snprintf(caminho, sizeof caminho, "/proc/%d/stat", neto);
  FILE* f = std::fopen(caminho, "re");
  if (f == nullptr) return;
  char texto[512] = {};
  const std::size_t n = std::fread(texto, 1, sizeof texto - 1, f);
  std::fclose(f);
  texto[n] = '\0';
  // The command name stands in parentheses and may itself hold spaces or parentheses, so the
  // fields are read after the last one. From "1234 (a (b) c) S 77 1234" come state S, parent 77
  // and group 1234.
  const char* fecha = std::strrchr(texto, ')');
  int pai = 0, grupo = 0;
  char estado = 0;
  if (fecha == nullptr || std::sscanf(fecha + 1, " %c %d %d", &estado, &pai, &grupo) != 3) return;
  if (pai != filho) return;
  // The whole group is killed only when the process leads it; otherwise the group belongs to
  // others as well.
  kill(grupo == neto ? -neto : neto, SIGKILL);
}

// The reader of a child that has ended: joined once it has seen the pipe
// close. False while it still reads and the slot's patience lasts.
bool FecharLeitor(SlotEmpacotamento& s, int indice, const std::string& uf, const std::string& tipo) {
  if (!s.leitor.joinable()) return true;
  GravarLog(6, "%s %s  Examinando thread de leitura do empacotamento ID %d\n", uf.c_str(), tipo.c_str(), indice);
  if (!s.leitor_terminou.load()) {
    // The first 11 calls that find the reader busy return false and leave the slot for a later
    // pass; the 12th tells the reader to give up and joins it.
    if (++s.erros_leitor < kFalhasLeitorToleradas) return false;
    GravarLog(1, "%s %s    THREAD %d PARECIA ENCERRADA MAS NÃO ESTAVA!\n", uf.c_str(), tipo.c_str(), indice);
    s.abandonar_leitor.store(true);
  }
  s.leitor.join();
  GravarLog(6, "%s %s  Fechando a thread de leitura do empacotamento ID %d (retornou: %d)\n", uf.c_str(),
            tipo.c_str(), indice, s.retorno_leitor.load());
  return true;
}

}  // namespace

std::vector<std::string> ArgumentosFilhoLote(const std::string& programa, const std::string& uf,
                                             const std::string& tipo, int nivel_log) {
  std::vector<std::string> a{programa, "-Lote", "-" + uf, "-" + tipo};
  // Level 8 and above passes "-L", 1 to 7 passes "-l", and 0 adds nothing.
  if (nivel_log >= 8) {
    a.emplace_back("-L");
  } else if (nivel_log >= 1) {
    a.emplace_back("-l");
  }
  return a;
}

void IniciarFilhoLote(SlotEmpacotamento& s, const std::string& programa, const std::string& uf,
                      const std::string& tipo) {
  LimparProgresso(s);
  int fds[2];
  // Close-on-exec keeps other children from inheriting the write end, which would hold the pipe
  // open after this child is gone.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    const int e = errno;
    GravarLog(1, "E#C7421: Erro em CreatePipe(): %d - %s\n", e, TextoErroSistema(e).c_str());
    return;
  }
  // The kernel rounds the size up, to 16384 bytes with 4096-byte pages. A failure is harmless: the
  // pipe keeps its default size.
  fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(kTamPipeEmpacotamento));
  const std::vector<std::string> argumentos = ArgumentosFilhoLote(programa, uf, tipo, NivelLog.load());
  std::string linha;
  for (const std::string& a : argumentos) linha += (linha.empty() ? "" : " ") + a;
  GravarLog(4, "%s %s  executando: %s\n", uf.c_str(), tipo.c_str(), linha.c_str());
  pid_t pid = 0;
  const int erro = IniciarProcessoFilho(argumentos, "", fds[1], fds[1], pid);
  // The parent's copy must be closed, or the reader would never see the end of the pipe.
  close(fds[1]);
  if (erro != 0) {
    close(fds[0]);
    GravarLog(1, "E#C7419: %s %s Erro em CreateProcess(): %d - %s\n", uf.c_str(), tipo.c_str(), erro,
              TextoErroSistema(erro).c_str());
    return;
  }
  GravarLog(3, "%s %s  processo: %d[%d] iniciado\n", uf.c_str(), tipo.c_str(), pid, pid);
  s.pid = pid;
  s.erros_leitor = 0;
  // Both flags are reset before the reader starts, since values left by the previous child would
  // mislead it or FecharLeitor.
  s.leitor_terminou.store(false);
  s.abandonar_leitor.store(false);
  {
    std::lock_guard<std::mutex> t(s.trava);
    s.p.uf = uf;
    s.p.tipo = tipo;
    s.p.pid_filho = pid;
    ++s.p.partidas;
  }
  try {
    s.leitor = std::thread(LerResultadosEmpacotamento, &s, fds[0]);
    GravarLog(6, "%s %s  Criando a thread de leitura do empacotamento com ID: %d\n", uf.c_str(), tipo.c_str(), pid);
  } catch (const std::system_error& e) {
    close(fds[0]);
    // The child stays in the slot without a reader and is collected as usual, as FecharLeitor
    // returns at once for a thread that is not joinable.
    s.leitor_terminou.store(true);
    GravarLog(0, "E#C7424: %s Erro %d em _beginthreadex: %s\n", tipo.c_str(), e.code().value(),
              TextoErroSistema(e.code().value()).c_str());
  }
}

bool ColherFilhoLote(SlotEmpacotamento& s, int indice, const std::string& uf, const std::string& tipo, int& codigo) {
  siginfo_t info{};
  bool reapado = false;  // the id may be someone else's by now: no kill, no wait
  // WNOHANG returns at once and WNOWAIT leaves an ended child unreaped. A child still running
  // leaves si_pid at 0.
  if (waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    const int e = errno;
    GravarLog(1, "E#C7418: %s %s processo %d[%d] Erro em GetExitCodeProcess(): %d - %s\n", uf.c_str(), tipo.c_str(),
              s.pid, s.pid, e, TextoErroSistema(e).c_str());
    reapado = true;
    s.abandonar_leitor.store(true);
  } else if (info.si_pid == 0) {
    GravarLog(5, "%s %s processo %d[%d] continua em execução\n", uf.c_str(), tipo.c_str(), s.pid, s.pid);
    return false;
  }
  // What is left of its group goes with it, so the pipe closes. The child
  // is not reaped yet, so its id still names it.
  if (!reapado) kill(-s.pid, SIGKILL);
  // On false the child is still unreaped and s.pid still set, so the next pass repeats these steps
  // from the top.
  if (!FecharLeitor(s, indice, uf, tipo)) return false;
  int status = 0;
  codigo = -1;
  pid_t r = -1;
  while (!reapado && (r = waitpid(s.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r == s.pid) {
    // An exit with 3 gives 3, a death by SIGKILL (9) gives 137, and a child that could not be
    // waited for keeps -1.
    codigo = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  }
  LimparProgresso(s);
  GravarLog(3, "%s %s  processo: %d[%d] encerrado com código %d\n", uf.c_str(), tipo.c_str(), s.pid, s.pid, codigo);
  s.pid = 0;
  return true;
}

void EncerrarFilhoLote(SlotEmpacotamento& s) {
  if (s.pid == 0) return;
  ProgressoEmpacotamento p;
  {
    std::lock_guard<std::mutex> t(s.trava);
    p = s.p;
  }
  // These go before the child itself: once it is dead they get another parent, and the parent test
  // in EncerrarNeto would spare them.
  EncerrarNeto(s.pid, p.pid_extracao);
  if (p.pid_extracao > 1) {
    GravarLog(3, "%s %s  Processo de extração do TXT: %d cancelado\n", p.uf.c_str(), p.tipo.c_str(), p.pid_extracao);
  }
  EncerrarNeto(s.pid, p.pid_validador);
  if (p.pid_validador > 1) {
    GravarLog(3, "%s %s  Processo de validação: %d cancelado\n", p.uf.c_str(), p.tipo.c_str(), p.pid_validador);
  }
  // ESRCH means the group is already gone, which counts as cancelled.
  if (kill(-s.pid, SIGKILL) != 0 && errno != ESRCH) {
    const int e = errno;
    GravarLog(1, "E#C7428: Erro em TerminateProcess: %d - %s\n", e, TextoErroSistema(e).c_str());
  } else {
    GravarLog(3, "%s %s  Processo de empacotamento: %d[%d] cancelado\n", p.uf.c_str(), p.tipo.c_str(), s.pid, s.pid);
  }
  int status = 0;
  while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  s.pid = 0;
  // Set before the join, so the reader is told to leave even if some process outside the killed
  // group still holds the pipe.
  s.abandonar_leitor.store(true);
  if (s.leitor.joinable()) s.leitor.join();
}
