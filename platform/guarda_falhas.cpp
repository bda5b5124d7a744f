/*
 * Turns a fatal signal into one report and then the signal's default death. Installation copies
 * what the handler will need into plain static storage, and a guard's constructor does the same
 * per thread, so that Tratador reads memory already in place. The guard depth decides whether a
 * fault reaches the filter, and the label it receives is the one at that depth. The formatter, the
 * writer and the date conversion at the end work on caller or stack buffers, so the filter can use
 * them while the process is broken.
 */
#include "platform/guarda_falhas.h"

#include <execinfo.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/processo.h"
#include "platform/programa.h"

extern char** environ;

namespace {

constexpr int kSinaisGuardados[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr char kProgramaRelatorio[] = "XCrashReport";
constexpr char kUsuarioDesconhecido[] = "Unknown";

FatosFalha fatos;  // written once at installation, before any thread
std::atomic<FiltroFalha> filtro{nullptr};
// Set by the first guarded fault and never cleared, which is what limits the filter to one call
// per process.
std::atomic<bool> em_falha{false};

// Plain data only, so the handler reads it without any lazy set-up.
struct EstadoGuardas {
  // Counts nested guards, even those beyond kMaxGuardasThread whose labels are not kept, so that
  // constructors and destructors stay in balance.
  int profundidade;
  char rotulos[kMaxGuardasThread][kTamRotuloGuarda + 1];
  std::uintptr_t pilha_inicio, pilha_fim;
  long deslocamento_utc;
};
// With initial-exec the variable sits at a fixed offset from the thread pointer; the dynamic model
// may allocate on first access, which a signal handler must not do.
thread_local EstadoGuardas estado __attribute__((tls_model("initial-exec")));

// The thread's alternate signal stack, released when the thread ends.
struct PilhaAlternativa {
  void* base = nullptr;
  ~PilhaAlternativa() {
    if (!base) return;
    stack_t ss{};
    // The stack is disabled before it is unmapped; in the other order a signal arriving in between
    // would run on memory that is gone.
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(base, kTamPilhaAlternativa);
  }
  void Garantir() {
    if (base) return;
    void* p = mmap(nullptr, kTamPilhaAlternativa, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    // A failure leaves base null, so the guard still works without an alternate stack and the next
    // guard on this thread tries again. Without that stack a stack overflow leaves the handler no
    // room to run.
    if (p == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = p;
    ss.ss_size = kTamPilhaAlternativa;
    if (sigaltstack(&ss, nullptr) != 0) {
      munmap(p, kTamPilhaAlternativa);
      return;
    }
    base = p;
  }
};
thread_local PilhaAlternativa pilha_alternativa;

// Needs tam of at least 1. A null texto gives an empty string and a longer one is cut: with tam 4,
// "abcdef" becomes "abc".
void CopiarTexto(char* destino, std::size_t tam, const char* texto) {
  std::size_t n = 0;
  if (texto) {
    for (; texto[n] && n + 1 < tam; ++n) destino[n] = texto[n];
  }
  destino[n] = '\0';
}

void ReemitirPadrao(int sinal) {
  struct sigaction sa{};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sinal, &sa, nullptr);
  raise(sinal);  // blocked until the handler returns, then the default action
}

void Tratador(int sinal, siginfo_t* info, void* contexto) {
  FiltroFalha f = filtro.load();
  // A depth of zero means the fault is outside any guard, and a null filter leaves nobody to
  // report it; both go straight to the default action.
  if (estado.profundidade == 0 || f == nullptr) {
    ReemitirPadrao(sinal);
    return;
  }
  if (em_falha.exchange(true)) {
    // Another thread is writing the report; the process ends with it.
    sigset_t todos;
    sigfillset(&todos);
    // With the signals blocked this waits without using the processor; returning would run the
    // faulting instruction again.
    for (;;) sigsuspend(&todos);
  }
  InfoExcecao ex;
  ex.sinal = sinal;
  ex.info = info;
  ex.contexto = static_cast<const ucontext_t*>(contexto);
  // The filter's result changes nothing here: the process ends by the signal either way.
  f(&ex, RotuloGuardaAtual());
  ReemitirPadrao(sinal);
}

// Writes one number in the given base, right-aligned in largura.
std::size_t FormatarNumero(char* destino, std::size_t livre, unsigned long long valor, bool negativo,
                           unsigned base, bool maiusculas, int largura, bool zeros, bool esquerda) {
  char digitos[32];
  int n = 0;
  const char* tabela = maiusculas ? "0123456789ABCDEF" : "0123456789abcdef";
  // The test comes after the first digit so that zero prints as "0". Digits come out lowest first
  // and are written back in reverse.
  do {
    digitos[n++] = tabela[valor % base];
    valor /= base;
  } while (valor && n < 31);
  // The sign counts towards the width: -42 in width 6 has total 3 and preencher 3, giving "
  // -42", or "-00042" with zeros.
  int total = n + (negativo ? 1 : 0);
  int preencher = largura > total ? largura - total : 0;
  std::size_t pos = 0;
  auto por = [&](char c) {
    if (pos + 1 < livre) destino[pos] = c;
    ++pos;
  };
  if (!esquerda && !zeros) while (preencher-- > 0) por(' ');
  if (negativo) por('-');
  if (!esquerda && zeros) while (preencher-- > 0) por('0');
  while (n > 0) por(digitos[--n]);
  if (esquerda) while (preencher-- > 0) por(' ');
  // Counts the characters that did not fit too, so the caller can tell that the text was cut.
  return pos;
}

}  // namespace

// ---- Installation and guards ----

const FatosFalha& FatosGuardaFalhas() { return fatos; }

void InstalarGuardaFalhas(const OpcoesGuardaFalhas& opcoes) {
  // Zeroed first, so that a path that cannot be found stays an empty string.
  std::memset(&fatos, 0, sizeof fatos);
  std::string caminho = opcoes.caminho_programa;
  if (caminho.empty()) CaminhoPrograma(caminho, opcoes.raiz_proc);
  std::string pasta = opcoes.pasta_programa.empty() ? PastaPrograma(caminho) : opcoes.pasta_programa;
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  CopiarTexto(fatos.caminho_programa, sizeof fatos.caminho_programa, caminho.c_str());
  CopiarTexto(fatos.pasta_programa, sizeof fatos.pasta_programa, pasta.c_str());
  CopiarTexto(fatos.raiz_proc, sizeof fatos.raiz_proc, opcoes.raiz_proc.c_str());
  if (!pasta.empty()) {
    std::string relatorio = pasta + kProgramaRelatorio;
    CopiarTexto(fatos.programa_relatorio, sizeof fatos.programa_relatorio, relatorio.c_str());
  }
  std::string usuario = NomeUsuario();
  CopiarTexto(fatos.usuario, sizeof fatos.usuario,
              usuario.empty() ? kUsuarioDesconhecido : usuario.c_str());
  long processadores = sysconf(_SC_NPROCESSORS_ONLN);
  fatos.processadores = processadores > 0 ? static_cast<int>(processadores) : 1;
  fatos.hora_fixa = opcoes.hora_fixa;
  fatos.ambiente = environ;

  // backtrace loads its unwinder on first use; do that here, not in the handler.
  void* quadros[4];
  backtrace(quadros, 4);

  // The facts and the filter are stored before the handler is installed, so a fault right after
  // sigaction finds both ready.
  filtro.store(opcoes.filtro);
  struct sigaction sa{};
  sa.sa_sigaction = Tratador;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // Blocks the other signals while the handler runs, so that they do not interrupt the report.
  sigfillset(&sa.sa_mask);
  for (int sinal : kSinaisGuardados) sigaction(sinal, &sa, nullptr);
}

GuardaFalhas::GuardaFalhas(const char* rotulo) {
  pilha_alternativa.Garantir();
  // Nested guards share the thread's stack, so its bounds are read at the outermost one. If the
  // query fails they stay zero.
  if (estado.profundidade == 0) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      std::size_t tamanho = 0;
      if (pthread_attr_getstack(&attr, &base, &tamanho) == 0) {
        estado.pilha_inicio = reinterpret_cast<std::uintptr_t>(base);
        estado.pilha_fim = estado.pilha_inicio + tamanho;
      }
      pthread_attr_destroy(&attr);
    }
  }
  // The time zone is worked out here because localtime_r may lock and allocate; the handler then
  // just adds the offset.
  std::time_t agora = std::time(nullptr);
  std::tm local{};
  localtime_r(&agora, &local);
  estado.deslocamento_utc = local.tm_gmtoff;
  if (estado.profundidade < kMaxGuardasThread) {
    CopiarTexto(estado.rotulos[estado.profundidade], sizeof estado.rotulos[0], rotulo);
  }
  // The label is in place before the depth that makes it visible.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ++estado.profundidade;
}

GuardaFalhas::~GuardaFalhas() {
  --estado.profundidade;
  if (estado.profundidade == 0) {
    estado.pilha_inicio = estado.pilha_fim = 0;
  }
}

const char* RotuloGuardaAtual() {
  int p = estado.profundidade;
  if (p <= 0) return nullptr;
  // Guards nested deeper than the table report the last label kept: at depth 10, p becomes 8 and
  // rotulos[7] is returned.
  if (p > kMaxGuardasThread) p = kMaxGuardasThread;
  return estado.rotulos[p - 1];
}

void PilhaGuardaAtual(std::uintptr_t& inicio, std::uintptr_t& fim) {
  inicio = estado.pilha_inicio;
  fim = estado.pilha_fim;
}

long DeslocamentoUtcGuarda() { return estado.profundidade > 0 ? estado.deslocamento_utc : 0; }

// ---- Async-signal-safe helpers ----

std::size_t FormatarSeguroV(char* destino, std::size_t tam, const char* formato, va_list args) {
  if (tam == 0) return 0;
  // pos keeps counting past the end of the buffer while por stops storing, leaving the last byte
  // for the terminator.
  std::size_t pos = 0;
  auto livre = [&]() { return pos < tam ? tam - pos : 0; };
  auto por = [&](char c) {
    if (pos + 1 < tam) destino[pos] = c;
    ++pos;
  };
  for (const char* p = formato; *p; ++p) {
    if (*p != '%') {
      por(*p);
      continue;
    }
    ++p;
    bool esquerda = false, zeros = false;
    // A leading 0 is taken as a flag before the width is read: "%08lx" gives zeros, largura 8 and
    // longo 1.
    for (;; ++p) {
      if (*p == '-') esquerda = true;
      else if (*p == '0') zeros = true;
      else break;
    }
    int largura = 0;
    while (*p >= '0' && *p <= '9') largura = largura * 10 + (*p++ - '0');
    int longo = 0;
    bool tamanho_z = false;
    while (*p == 'l') {
      ++longo;
      ++p;
    }
    if (*p == 'z') {
      tamanho_z = true;
      ++p;
    }
    switch (*p) {
      case '%':
        por('%');
        break;
      case 'c':
        por(static_cast<char>(va_arg(args, int)));
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        std::size_t n = 0;
        while (s[n]) ++n;
        std::size_t preencher = largura > static_cast<int>(n) ? largura - n : 0;
        if (!esquerda) while (preencher > 0) { por(' '); --preencher; }
        for (std::size_t i = 0; i < n; ++i) por(s[i]);
        // Pads on the right for "-"; otherwise the loop before the text has already brought
        // preencher to zero.
        while (preencher > 0) { por(' '); --preencher; }
        break;
      }
      case 'd':
      case 'i': {
        long long v = longo >= 2 ? va_arg(args, long long)
                      : longo == 1 || tamanho_z ? va_arg(args, long)
                                                : va_arg(args, int);
        bool negativo = v < 0;
        // Negating in unsigned arithmetic also gives the right magnitude for the lowest long long,
        // where -v would overflow.
        unsigned long long u = negativo ? 0ULL - static_cast<unsigned long long>(v)
                                        : static_cast<unsigned long long>(v);
        // Once the buffer is full the pointer is held at its last byte and livre() is 0, so the
        // number is counted but not stored.
        char* d = pos < tam ? destino + pos : destino + tam - 1;
        pos += FormatarNumero(d, livre(), u, negativo, 10, false, largura, zeros, esquerda);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        unsigned long long u = longo >= 2 ? va_arg(args, unsigned long long)
                               : longo == 1 || tamanho_z ? va_arg(args, unsigned long)
                                                         : va_arg(args, unsigned);
        char* d = pos < tam ? destino + pos : destino + tam - 1;
        pos += FormatarNumero(d, livre(), u, false, *p == 'u' ? 10 : 16, *p == 'X', largura, zeros,
                              esquerda);
        break;
      }
      default:  // unknown: copied as it is
        por('%');
        // A "%" at the end of the format steps p back, so that the loop's ++p lands on the
        // terminator and not beyond it: "50%" prints as "50%".
        if (*p) por(*p);
        else --p;
        break;
    }
  }
  std::size_t fim = pos < tam ? pos : tam - 1;
  destino[fim] = '\0';
  return fim;
}

std::size_t FormatarSeguro(char* destino, std::size_t tam, const char* formato, ...) {
  va_list args;
  va_start(args, formato);
  std::size_t n = FormatarSeguroV(destino, tam, formato, args);
  va_end(args);
  return n;
}

int EscreverTudo(int fd, const void* bytes, std::size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t r = write(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Taken as a failure, since retrying a write that makes no progress could loop forever.
    if (r == 0) return -1;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return 0;
}

void EscreverErroPadrao(const char* formato, ...) {
  // On the stack, so nothing is allocated; a longer line is cut to fit.
  char linha[kTamCaminhoFalha + 256];
  va_list args;
  va_start(args, formato);
  std::size_t n = FormatarSeguroV(linha, sizeof linha, formato, args);
  va_end(args);
  EscreverTudo(STDERR_FILENO, linha, n);
}

DataCivil Segundos2DataCivil(std::int64_t segundos) {
  std::int64_t dias = segundos / 86400;
  std::int64_t resto = segundos % 86400;
  // Division truncates towards zero, so times before 1970 need a floor: -1 gives day -1 and 86399,
  // which is 1969-12-31 23:59:59.
  if (resto < 0) {
    resto += 86400;
    --dias;
  }
  // Days since 1970-01-01 to year, month, day (proleptic Gregorian).
  std::int64_t z = dias + 719468;
  // Years are counted from March, which puts the leap day last. Day 0 gives z 719468, era 4, doe
  // 135080, yoe 369, doy 306 and mp 10: January 1, and 369 + 1600 + 1 = 1970.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  DataCivil d;
  d.dia = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  d.mes = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  d.ano = static_cast<int>(yoe + era * 400 + (d.mes <= 2 ? 1 : 0));
  d.hora = static_cast<int>(resto / 3600);
  d.minuto = static_cast<int>(resto / 60 % 60);
  d.segundo = static_cast<int>(resto % 60);
  return d;
}

DataCivil AgoraLocalSeguro() {
  // The fixed time is also shifted by the guard's offset, so outside a guard the result is in UTC.
  std::int64_t segundos = fatos.hora_fixa;
  if (segundos == 0) {
    struct timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    segundos = ts.tv_sec;
  }
  return Segundos2DataCivil(segundos + DeslocamentoUtcGuarda());
}
