/*
 * Measures how far a phase has come by how much the process has read since the phase began, and
 * prints that as a progress line. IniciarAcompanhamento fills one shared record and starts a
 * thread; the thread takes a first reading as its base and then reports at each interval until
 * PararAcompanhamento wakes and joins it. The record has no lock of its own: it is written only
 * while no thread runs, which is why a start stops the previous monitor first. Output has a
 * separate lock, so lines from different threads do not mix.
 */
#include "transmitter/lote/progresso_lote.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/texto_erro.h"
#include "support/log.h"
#include "transfer/progresso.h"
#include "transmitter/lote/lote.h"

namespace {

constexpr std::size_t kTamArquivoIO = 4096;

// MonitorProgresso: one per process.
struct MonitorProgresso {
  std::string fase;
  std::string arquivo;
  std::uint64_t tamanho = 0;
  std::uint64_t lidos_inicio = 0;
  ProgressoTransferencia progresso;
  int pid = 0;  // 0: this process
};

std::mutex trava_monitor;
std::condition_variable sinal_monitor;
// Guarded by trava_monitor, and the condition sinal_monitor waits on.
bool parar_monitor = false;
// Must be joined before the program ends: destroying a std::thread that is still joinable
// terminates the process.
std::thread thread_monitor;
MonitorProgresso monitor;

std::mutex trava_saida;
std::function<void(const std::string&)> saida_progresso;

void InformarProgresso(MonitorProgresso& m, bool primeiro) {
  std::uint64_t lidos = 0;
  if (const int e = LerContadorLeitura(m.pid, lidos); e != 0) {
    GravarLog(1, "E#C7922: Erro em GetProcessIoCounters(): %d - %s\n", e, TextoErroSistema(e).c_str());
    return;
  }
  GravarLog(3, "Read Transfer:   %llu\n", static_cast<unsigned long long>(lidos));
  if (primeiro) {
    m.lidos_inicio = lidos;
    m.progresso = ProgressoTransferencia{};
    return;
  }
  // The count covers everything the process read, not the document alone, so it is an estimate.
  // With a base of 5000 and 12000 now, 7000 bytes are done; a count below the base gives 0 instead
  // of wrapping round.
  const std::uint64_t feito = lidos >= m.lidos_inicio ? lidos - m.lidos_inicio : 0;
  show_progress(&m.progresso, static_cast<std::int64_t>(feito), static_cast<std::int64_t>(m.tamanho));
  EscreverLinhaProgresso(LinhaProgresso(m.fase, m.pid, m.arquivo, m.tamanho, m.progresso.texto));
}

void AcompanharProgresso() {
  InformarProgresso(monitor, true);
  std::unique_lock<std::mutex> trava(trava_monitor);
  while (!parar_monitor) {
    if (sinal_monitor.wait_for(trava, std::chrono::milliseconds(kIntervaloMonitorMs),
                               [] { return parar_monitor; })) {
      break;
    }
    // Reading and writing happen without the lock, so a stop can be asked for meanwhile. Its
    // signal would then find nobody waiting, but the loop tests the flag again once the lock is
    // back.
    trava.unlock();
    InformarProgresso(monitor, false);
    trava.lock();
  }
}

}  // namespace

int LerContadorLeitura(int pid, std::uint64_t& lidos) {
  const std::string caminho = pid == 0 ? std::string("/proc/self/io") : "/proc/" + std::to_string(pid) + "/io";
  const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char texto[kTamArquivoIO];
  ssize_t n;
  do {
    n = read(fd, texto, sizeof texto - 1);
  } while (n < 0 && errno == EINTR);
  // Kept before close, which may change errno.
  const int erro = n < 0 ? errno : 0;
  close(fd);
  if (n < 0) return erro;
  texto[n] = '\0';
  const char* rchar = std::strstr(texto, "rchar:");
  if (rchar == nullptr) return EINVAL;
  lidos = std::strtoull(rchar + 6, nullptr, 10);
  return 0;
}

void DefinirSaidaProgresso(std::function<void(const std::string& linha)> saida) {
  std::lock_guard<std::mutex> trava(trava_saida);
  saida_progresso = std::move(saida);
}

void EscreverLinhaProgresso(const std::string& linha) {
  std::lock_guard<std::mutex> trava(trava_saida);
  if (saida_progresso) {
    // Called with trava_saida held: the replacement must not write a progress line or set the
    // output itself, or it would wait on its own lock.
    saida_progresso(linha);
    return;
  }
  std::fwrite(linha.data(), 1, linha.size(), stdout);
  // Standard output on a pipe is buffered in blocks; without the flush the reader would get the
  // lines late and in bulk.
  std::fflush(stdout);
}

bool IniciarAcompanhamento(const std::string& fase, const std::string& arquivo, std::uint64_t tamanho, int& erro) {
  PararAcompanhamento();
  monitor.fase = fase;
  monitor.arquivo = arquivo;
  monitor.tamanho = tamanho;
  monitor.pid = 0;
  {
    std::lock_guard<std::mutex> trava(trava_monitor);
    parar_monitor = false;
  }
  try {
    thread_monitor = std::thread(AcompanharProgresso);
  } catch (const std::system_error& e) {
    erro = e.code().value();
    return false;
  }
  erro = 0;
  return true;
}

// Harmless when no monitor runs. It must not be called from the monitor's own thread, and so not
// from a replaced output, since a thread cannot join itself.
void PararAcompanhamento() {
  {
    std::lock_guard<std::mutex> trava(trava_monitor);
    parar_monitor = true;
  }
  sinal_monitor.notify_all();
  if (thread_monitor.joinable()) thread_monitor.join();
}

std::string LinhaProgresso(const std::string& fase, int pid, const std::string& arquivo, std::uint64_t tamanho,
                           const std::string& progresso) {
  std::string processo;
  // With pid 0 the "processo:" part is left out, which AplicarLinhaProgresso reads as a validator
  // pid of 0.
  if (pid != 0) processo = "processo: \"" + std::to_string(static_cast<unsigned>(pid)) + "\" ";
  return fase + " " + processo + "arquivo: \"" + arquivo + "\" tamanho: \"" +
         std::to_string(static_cast<unsigned long long>(tamanho)) + "\" progresso: \"" + progresso + "\"\n";
}
