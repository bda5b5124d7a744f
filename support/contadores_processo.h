// The process's own resource figures, read from /proc, logged under a
// caller's label and given back in a ContadoresProcesso record.
//
// One LeitorContadores holds the state of the readings (first-call flag, time
// of the last reading, previous sample, program name) under a mutex; the
// process has one (LeitorContadoresProcesso), and tests build their own over
// a fixture /proc root and a fake clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/amostra_processo.h"
#include "platform/relogio.h"

// Twelve figures, in this order.
struct ContadoresProcesso {
  std::int64_t PercentualProcessador = 0;   // % Processor Time (not capped at 100)
  std::int64_t PercentualPrivilegiado = 0;  // % Privileged Time
  std::int64_t PercentualUsuario = 0;       // % User Time
  std::int64_t TempoDecorrido = 0;          // Elapsed Time, seconds
  std::int64_t NumeroHandles = 0;           // Handle Count: open descriptors
  std::int64_t BytesPrivados = 0;           // Private Bytes: (RssAnon + VmSwap) * 1024
  std::int64_t PicoBytesPrivados = 0;       // highest Private Bytes seen in this record
  std::int64_t HoraPicoBytesPrivados = 0;   // seconds since 1970 when the peak was raised
  std::int64_t NumeroThreads = 0;           // Thread Count
  std::int64_t BytesVirtuais = 0;           // Virtual Bytes: VmSize * 1024
  std::int64_t ConjuntoTrabalho = 0;        // Working Set: VmRSS * 1024
  std::int64_t DataHoraLeitura = 0;         // local time as DDMMYYhhmmss
};
static_assert(sizeof(ContadoresProcesso) == 12 * sizeof(std::int64_t));

// Modes of LerContadores.
inline constexpr int kModoContadoresNenhum = 0;    // reads nothing
inline constexpr int kModoContadoresIntervalo = 1;  // at most once per interval
inline constexpr std::int64_t kIntervaloContadoresMs = 10000;

// Counters a host keeps of its connections (zuvlocal the first); they are
// shown on the Private Bytes line and stay 0 where nobody counts.
extern std::atomic<int> ConexoesAbertas;
extern std::atomic<int> ConexoesTLS;

class LeitorContadores {
 public:
  struct Opcoes {
    std::string raiz_proc = "/proc";
    std::function<Instante()> relogio;  // empty: Agora()
    long ticks_por_segundo = 0;         // 0: sysconf(_SC_CLK_TCK)
  };

  LeitorContadores();
  explicit LeitorContadores(Opcoes opcoes);

  // Mode 0 reads nothing and touches nothing; mode 1 reads only when
  // kIntervaloContadoresMs have passed since the last reading; any other
  // mode reads at once. The first reading primes the rates and gives 0.
  // Returns Private Bytes / 1024 after a reading, else 0. registro may be
  // null; it is filled only by a reading that returns a figure.
  std::int64_t Ler(std::string_view rotulo, int modo, ContadoresProcesso* registro);

 private:
  Instante Agora_() const;

  const AmostradorProcesso amostrador_;
  const std::function<Instante()> relogio_;
  const long ticks_;

  std::mutex trava_;
  bool primeira_ = true;
  bool leu_alguma_vez_ = false;
  std::int64_t ultima_leitura_ms_ = 0;
  AmostraProcesso anterior_;
  std::string nome_instancia_;
};

// The process's reader (real /proc, the process clock).
LeitorContadores& LeitorContadoresProcesso();

// LeitorContadoresProcesso().Ler(rotulo, modo, registro).
std::int64_t LerContadores(const char* rotulo, int modo, ContadoresProcesso* registro);

// Private bytes for the memory guard, read straight from the sampler (no
// interval gate). Gives the figure in KB, or 0 when the reading failed; a
// failure is logged at level 0 once, and again only after a reading has
// succeeded.
class LeitorMemoriaPrivada {
 public:
  explicit LeitorMemoriaPrivada(std::string raiz_proc = "/proc");
  std::int64_t LerKB();

 private:
  const AmostradorProcesso amostrador_;
  std::mutex trava_;
  bool falha_registrada_ = false;
};
