/*
 * Runs a command as a child process and collects its standard output and standard error in two
 * texts, each up to its own size. ExecutarComando creates a pipe for each stream, starts the child
 * and hands each read end to a thread running LerPipe. Both pipes are drained at once, so a child
 * that fills one cannot block while the other is being read. The caller waits on Sinal, ends the
 * process group at the time limit and, if that is not enough, tells the readers to stop. Started
 * threads are joined before returning, since they use its locals.
 */
#include "transmitter/validacao/execucao_comando.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/codigos_erro.h"
#include "platform/copia_arquivo.h"
#include "platform/processo.h"
#include "support/log.h"
#include "platform/textos_erro.h"
#include "transmitter/validacao/processo_filho.h"

namespace {

constexpr std::size_t kTamDescarte = 4096;

bool CriarPipe(DescritorArquivo& leitura, DescritorArquivo& escrita) {
  int fds[2];
  // Without O_CLOEXEC, another child started meanwhile could inherit a write end and hold the pipe
  // open, so its reader would not see the end.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  leitura = DescritorArquivo(fds[0]);
  escrita = DescritorArquivo(fds[1]);
  return true;
}

// The end of a reader, signalled to the waiting caller.
struct Sinal {
  std::mutex trava;
  std::condition_variable cv;
};

}  // namespace

int LerPipe(LeituraPipe& r) {
  GravarLog(7, "LerPipe(0x%08x)\n", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&r)));
  // Kept for the waiting caller, which names the thread in its log lines.
  r.thread = IdThread();
  char descarte[kTamDescarte];
  while (r.fd >= 0 && !r.parar.load()) {
    pollfd p{r.fd, POLLIN, 0};
    // The timeout lets the loop look at parar even when the child writes nothing. A poll failure
    // other than EINTR falls through to read, which reports the problem.
    const int pronto = poll(&p, 1, kEsperaLeituraPipeMs);
    if (pronto < 0 && errno == EINTR) continue;
    if (pronto == 0) continue;
    // At most tamanho - 1 bytes are kept. With tamanho 10 and 4 bytes read, 5 remain; at 9 read,
    // none. Comparing first avoids wrapping below zero when tamanho is 0.
    const std::size_t livre = r.tamanho > r.lidos + 1 ? r.tamanho - 1 - r.lidos : 0;
    ssize_t n;
    if (livre > 0) {
      const std::size_t antes = r.buffer->size();
      r.buffer->resize(antes + livre);
      n = read(r.fd, r.buffer->data() + antes, livre);
      // The buffer was grown so that read could write straight into it; this cuts it back to what
      // arrived, or to its old size at the end or on an error.
      r.buffer->resize(antes + (n > 0 ? static_cast<std::size_t>(n) : 0));
      if (n > 0) {
        r.lidos += static_cast<std::size_t>(n);
        GravarLog(7, "    leu %d bytes\n", static_cast<int>(n));
        GravarLogHexa(7, r.buffer->data() + antes, static_cast<int>(n));
      }
    } else {
      // Drained and dropped: only the buffer's contents are used.
      n = read(r.fd, descarte, sizeof descarte);
    }
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      const int codigo = Errno2CodigoErro(errno);
      GravarLog(0, "E#C8126: Falhou ReadFile(%d) com erro: %d\n%s\n", r.fd, codigo, ObterTextoErro(codigo));
      break;
    }
  }
  // The reader owns the descriptor it was given and closes it here, also when stopped by parar.
  if (r.fd >= 0) close(r.fd);
  r.fd = -1;
  return 0;
}

std::string TextoLinhaComando(const std::vector<std::string>& argumentos) {
  std::string linha;
  for (const std::string& a : argumentos) {
    if (!linha.empty()) linha += ' ';
    // Quotes make empty arguments and those with blanks visible: a, "b c" and an empty one give a
    // "b c" "". The text serves the log; the child is started from the argument list itself.
    if (a.empty() || a.find_first_of(" \t\"") != std::string::npos) {
      linha += '"' + a + '"';
    } else {
      linha += a;
    }
  }
  return linha;
}

long ExecutarComando(const std::string& nome, const std::vector<std::string>& argumentos, std::string& saida,
                     std::size_t tam_saida, std::string& erros, std::size_t tam_erros, const OpcoesComando& opcoes) {
  const std::string linha = TextoLinhaComando(argumentos);
  GravarLog(5, "ExecutarComando(%s, %s, %x, %d, %x, %d)\n", nome.c_str(), linha.c_str(),
            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&saida)), static_cast<int>(tam_saida),
            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&erros)), static_cast<int>(tam_erros));
  saida.clear();
  erros.clear();
  DescritorArquivo le_saida, escreve_saida, le_erros, escreve_erros;
  if (!CriarPipe(le_saida, escreve_saida)) {
    GravarLog(0, "E#C8128: Nao conseguiu criar pipe de saida.\n");
    return -1;
  }
  if (!CriarPipe(le_erros, escreve_erros)) {
    GravarLog(0, "E#C8129: Nao conseguiu criar pipe de saida.\n");
    return -1;
  }
  pid_t pid = -1;
  const int erro = IniciarProcessoFilho(argumentos, opcoes.pasta, escreve_saida.Fd(), escreve_erros.Fd(), pid);
  if (erro != 0) {
    const int codigo = Errno2CodigoErro(erro);
    GravarLog(0, "E#C8130: Falhou CreateProcess() com erro: %d - %s\n", codigo, ObterTextoErro(codigo));
    return -1;
  }
  GravarLog(5, "  executando: %s\n", linha.c_str());
  GravarLog(5, "  PID: %d\n", static_cast<int>(pid));
  if (opcoes.anuncio != nullptr) {
    // Flushed at once so that the PID can be read while the command is still running.
    std::fprintf(opcoes.anuncio, "processo_%s: \"%u\"\n", nome.c_str(), static_cast<unsigned>(pid));
    std::fflush(opcoes.anuncio);
  }
  // The parent must give up its write ends: a pipe reports its end only when no writer is left,
  // and both readers would otherwise wait until stopped.
  escreve_saida.Fechar();
  escreve_erros.Fechar();

  LeituraPipe leitura_saida, leitura_erros;
  // Liberar passes ownership to LerPipe, so the descriptor is not closed twice.
  leitura_saida.fd = le_saida.Liberar();
  leitura_saida.buffer = &saida;
  leitura_saida.tamanho = tam_saida;
  leitura_erros.fd = le_erros.Liberar();
  leitura_erros.buffer = &erros;
  leitura_erros.tamanho = tam_erros;
  Sinal sinal;
  const auto leitor = [&sinal](LeituraPipe& r) {
    LerPipe(r);
    // terminou is set under the lock, so the caller cannot miss the signal between testing it and
    // starting to wait.
    std::lock_guard<std::mutex> trava(sinal.trava);
    r.terminou = true;
    sinal.cv.notify_all();
  };
  std::thread thread_saida, thread_erros;
  try {
    thread_saida = std::thread(leitor, std::ref(leitura_saida));
  } catch (const std::system_error& e) {
    GravarLog(0, "E#C8132: Erro %d em _beginthreadex: %s\n", e.code().value(), e.what());
    close(leitura_saida.fd);
    close(leitura_erros.fd);
    // The child is already running, so it is ended here; with no readers it could block on a full
    // pipe.
    EncerrarGrupoProcesso(pid);
    AguardarFimProcesso(pid, kLimiteFimComando, 0, false);
    return -1;
  }
  try {
    thread_erros = std::thread(leitor, std::ref(leitura_erros));
  } catch (const std::system_error& e) {
    GravarLog(0, "E#C8131: Erro %d em _beginthreadex: %s\n", e.code().value(), e.what());
    // Only the stderr end is closed here, because the running reader owns the other. The group is
    // ended before the join, as that reader finishes only when its pipe does.
    close(leitura_erros.fd);
    EncerrarGrupoProcesso(pid);
    thread_saida.join();
    AguardarFimProcesso(pid, kLimiteFimComando, 0, false);
    return -1;
  }

  const auto prazo = std::chrono::steady_clock::now() + opcoes.limite;
  bool encerrado = false;
  {
    std::unique_lock<std::mutex> trava(sinal.trava);
    while (!(leitura_saida.terminou && leitura_erros.terminou)) {
      // Waking early does no harm, since the loop tests both flags again. The interval also bounds
      // how late the time limit is noticed.
      sinal.cv.wait_for(trava, std::chrono::milliseconds(kIntervaloLeitoresMs));
      if (!leitura_erros.terminou) {
        GravarLog(1, "A thread %d de leitura da STDERR continua em execução.\n", leitura_erros.thread.load());
      }
      if (!leitura_saida.terminou) {
        GravarLog(1, "A thread %d de leitura da STDOUT continua em execução.\n", leitura_saida.thread.load());
      }
      const auto agora = std::chrono::steady_clock::now();
      // The group is ended just once. With a limit of 60 s that happens at about 60 s, and parar
      // is set only after a further kLimiteFimComando with a reader still active.
      if (!encerrado && agora >= prazo) {
        GravarLog(0, "  %s (processo %d) excedeu o tempo limite; grupo encerrado\n", nome.c_str(),
                  static_cast<int>(pid));
        EncerrarGrupoProcesso(pid);
        encerrado = true;
      } else if (encerrado && agora >= prazo + kLimiteFimComando) {
        // A process outside the group still holds a pipe: stop reading it.
        leitura_saida.parar = true;
        leitura_erros.parar = true;
      }
    }
  }
  thread_saida.join();
  thread_erros.join();
  AguardarFimProcesso(pid, kLimiteFimComando, 0, false);
  // Counts the bytes kept in both buffers, not those dropped. A silent command gives 0, and one
  // ended at the time limit also returns its count; -1 is kept for failures to start.
  const long total = static_cast<long>(leitura_saida.lidos + leitura_erros.lidos);
  GravarLog(5, "retorno ExecutarComando: %ld\n", total);
  return total;
}
