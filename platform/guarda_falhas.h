// Fault guards, in place of structured exception handlers.
//
// InstalarGuardaFalhas runs once at program start, before any thread: it notes
// the facts a crash report needs (so that the handler asks nothing that could
// allocate or lock) and installs the handler for SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT. Libraries never call it.
//
// A GuardaFalhas object marks a guarded region of its thread with a label such
// as "zuvsend - EnviarArquivoEncriptado". A fault inside a guard calls the
// filter once per process with the innermost label; the filter writes the
// report. Then the handler restores the default action and raises the signal
// again: the process ends by that signal, and its parent or the service
// manager sees it. A fault outside any guard takes the default action at once.
// Later faulting threads wait until the process has ended.
//
// Also here: an async-signal-safe formatter and calendar conversion.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kMaxGuardasThread = 8;        // labels kept per thread
inline constexpr std::size_t kTamRotuloGuarda = 255;
inline constexpr std::size_t kTamPilhaAlternativa = 64 * 1024;
inline constexpr std::size_t kTamCaminhoFalha = 4096;
inline constexpr std::size_t kTamNomeUsuarioFalha = 256;

// What the filter receives about a fault.
struct InfoExcecao {
  int sinal = 0;
  const siginfo_t* info = nullptr;    // null for a dump asked without a fault
  const ucontext_t* contexto = nullptr;
};

// 1 when the crash-report program was started, else 0; the handler only
// reports which.
using FiltroFalha = int (*)(const InfoExcecao* info, const char* rotulo);

// The facts noted at installation. Paths are empty when unknown.
struct FatosFalha {
  char caminho_programa[kTamCaminhoFalha];
  char pasta_programa[kTamCaminhoFalha];  // with its trailing "/"
  char raiz_proc[kTamCaminhoFalha];
  char programa_relatorio[kTamCaminhoFalha];  // "<pasta>XCrashReport"
  char usuario[kTamNomeUsuarioFalha];         // "Unknown" when it cannot be had
  int processadores;
  std::int64_t hora_fixa;  // for tests: seconds used instead of the clock; 0 = the clock
  char** ambiente;         // environ at installation
};

struct OpcoesGuardaFalhas {
  FiltroFalha filtro = nullptr;
  std::string caminho_programa;  // empty: readlink of <raiz_proc>/self/exe
  std::string pasta_programa;    // empty: the program's folder
  std::string raiz_proc = "/proc";
  std::int64_t hora_fixa = 0;
};

// Installs the handler (SA_SIGINFO | SA_ONSTACK). The zero-argument form, with
// the crash report writer as the filter, is in support/relatorio_falha.h.
void InstalarGuardaFalhas(const OpcoesGuardaFalhas& opcoes);

// The facts noted by InstalarGuardaFalhas (zeroed before it).
const FatosFalha& FatosGuardaFalhas();

// A guarded region. Copies the label into thread-local storage, notes the
// thread's stack bounds and the UTC offset, and gives the thread its
// alternate signal stack (kept for the thread's life). Not copyable; nest
// them in scope order.
class GuardaFalhas {
 public:
  explicit GuardaFalhas(const char* rotulo);
  ~GuardaFalhas();
  GuardaFalhas(const GuardaFalhas&) = delete;
  GuardaFalhas& operator=(const GuardaFalhas&) = delete;
};

// The innermost label of this thread, or null outside any guard.
const char* RotuloGuardaAtual();
// The stack of this thread as noted at guard entry: [inicio, fim). Zero
// outside any guard.
void PilhaGuardaAtual(std::uintptr_t& inicio, std::uintptr_t& fim);
// Seconds east of UTC noted at the innermost guard entry (0 outside).
long DeslocamentoUtcGuarda();

// ---- Async-signal-safe helpers ----

// snprintf for %s %c %d %i %u %x %X %ld %lu %lx %lX %lld %llu %llx %zu %%,
// with "-", "0" and a width. Always zero-terminates; gives the length written.
std::size_t FormatarSeguro(char* destino, std::size_t tam, const char* formato, ...)
    __attribute__((format(printf, 3, 4)));
std::size_t FormatarSeguroV(char* destino, std::size_t tam, const char* formato, va_list args);

// Writes the whole text to fd, retrying short writes and EINTR. 0 or -1.
int EscreverTudo(int fd, const void* bytes, std::size_t n);
// Writes a formatted line to standard error.
void EscreverErroPadrao(const char* formato, ...) __attribute__((format(printf, 1, 2)));

struct DataCivil {
  int ano, mes, dia, hora, minuto, segundo;
};
// Seconds since 1970 (already shifted to local time) to a civil date.
DataCivil Segundos2DataCivil(std::int64_t segundos);
// Now, in local time by the offset noted at guard entry (or fixed for tests).
DataCivil AgoraLocalSeguro();
