/*
 * Records the first fault of the process as the filter of the fault handler. RecordExceptionInfo
 * drives it: it writes the text report through Relatorio, then the dump, and then starts the
 * report program unless a debugger is attached. Report lines pass from linha to buffer_relatorio
 * and on to the file, while /proc values are picked out of texto_proc; these shared buffers have
 * no lock and depend on primeira_feita.
 */
#include "support/relatorio_falha.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/log.h"
#include "support/relatorio_falha_interno.h"

using namespace relatorio_falha;

namespace {

constexpr mode_t kModoArquivosFalha = 0600;
constexpr int kFlagsArquivosFalha = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
constexpr std::uint64_t kEspacoUsuarioKb = 128ULL * 1024 * 1024 * 1024;  // 128 TiB
constexpr std::size_t kTamTextoProc = 16 * 1024;
constexpr char kNomeFimRelatorio[] = "ERRORLOG.TXT";

// Set by exchange and never cleared: of two threads that fault together one sees false and goes
// on, and the other returns 0.
std::atomic<bool> primeira_feita{false};

#if defined(__x86_64__)
constexpr int kTipoProcessador = 8664;
#else
constexpr int kTipoProcessador = 0;
#endif

// Static: only the first faulting thread gets here, and the alternate stack
// is small.
char buffer_relatorio[kTamBufferRelatorio];
char linha[kTamLinhaMaps + 512];
char texto_proc[kTamTextoProc];

std::size_t Comprimento(const char* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool ComecaCom(const char* s, const char* prefixo) {
  while (*prefixo) {
    if (*s++ != *prefixo++) return false;
  }
  return true;
}

// Reads a small /proc file whole into texto_proc. The length, or -1.
long LerTextoProc(const char* resto) {
  char caminho[kTamCaminhoFalha];
  CaminhoProc(caminho, sizeof caminho, resto);
  int fd = open(caminho, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t n = 0;
  // The file may arrive in pieces, so it reads to the end or to 16383 bytes, leaving one for the
  // zero. A read error keeps what has arrived; -1 means only that the file did not open.
  while (n + 1 < sizeof texto_proc) {
    ssize_t r = read(fd, texto_proc + n, sizeof texto_proc - 1 - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += static_cast<std::size_t>(r);
  }
  close(fd);
  texto_proc[n] = '\0';
  return static_cast<long>(n);
}

// The number behind "chave" at a line start of texto_proc (kB for meminfo).
bool ValorProc(const char* chave, unsigned long long& valor) {
  // With "MemTotal:" the line "MemTotal:   2048 kB" gives 2048: blanks are skipped and the digits
  // end at the space. When no line matches, valor is left alone, so callers set it to 0 first.
  std::size_t n = Comprimento(chave);
  for (const char* p = texto_proc; *p;) {
    if (ComecaCom(p, chave)) {
      p += n;
      while (*p == ' ' || *p == '\t') ++p;
      valor = 0;
      while (*p >= '0' && *p <= '9') valor = valor * 10 + static_cast<unsigned>(*p++ - '0');
      return true;
    }
    while (*p && *p != '\n') ++p;
    if (*p) ++p;
  }
  return false;
}

// Rounds up: 1 kB gives 1 and 1025 kB gives 2.
unsigned long long MegasArredondados(unsigned long long kb) { return (kb + 1023) / 1024; }

void EscreverRelatorio(int fd, const InfoExcecao* info, const char* rotulo) {
  const FatosFalha& f = FatosGuardaFalhas();
  Relatorio r{fd};
  char data[64];
  FormatarData(data, sizeof data, AgoraLocalSeguro());
  r.Linha("Exception handler called in %s.\r\n", rotulo ? rotulo : "");
  r.Linha("Error occurred at %s.\r\n", data);
  r.Linha("%s, run by %s.\r\n", f.caminho_programa[0] ? f.caminho_programa : "Unknown",
          f.usuario[0] ? f.usuario : "Unknown");

  // Zeroed so that a failed uname leaves sysname empty and the report says Linux 0.0.0. A release
  // of "6.8.0-45-generic" gives 6, 8, 0 and stops at the hyphen.
  struct utsname u{};
  unsigned versao[3] = {0, 0, 0};
  if (uname(&u) == 0) {
    int i = 0;
    for (const char* p = u.release; *p && i < 3; ++p) {
      if (*p >= '0' && *p <= '9') versao[i] = versao[i] * 10 + static_cast<unsigned>(*p - '0');
      else if (*p == '.') ++i;
      else break;
    }
  }
  r.Linha("Operating system:  %s (%u.%u.%u).\r\n", u.sysname[0] ? u.sysname : "Linux", versao[0],
          versao[1], versao[2]);

  unsigned long long total = 0, disponivel = 0, troca = 0, troca_livre = 0, vm = 0;
  if (LerTextoProc("meminfo") >= 0) {
    ValorProc("MemTotal:", total);
    ValorProc("MemAvailable:", disponivel);
    ValorProc("SwapTotal:", troca);
    ValorProc("SwapFree:", troca_livre);
  }
  // Reading status overwrites meminfo in texto_proc, so the four memory values must be taken
  // before.
  if (LerTextoProc("self/status") >= 0) ValorProc("VmSize:", vm);
  // With 16000 kB in total and 4000 available this is 75; a total of 0 would divide by zero.
  unsigned long long uso = total ? (total - disponivel) * 100 / total : 0;
  r.Linha("%d processor(s), type %d.\r\n", f.processadores, kTipoProcessador);
  r.Linha("%d%% memory in use.\r\n", static_cast<int>(uso));
  r.Linha("%d MBytes physical memory.\r\n", static_cast<int>(MegasArredondados(total)));
  r.Linha("%d MBytes physical memory free.\r\n", static_cast<int>(MegasArredondados(disponivel)));
  r.Linha("%d MBytes paging file.\r\n", static_cast<int>(MegasArredondados(troca)));
  r.Linha("%d MBytes paging file free.\r\n", static_cast<int>(MegasArredondados(troca_livre)));
  r.Linha("%d MBytes user address space.\r\n",
          static_cast<int>(MegasArredondados(kEspacoUsuarioKb)));
  r.Linha("%d MBytes user address space free.\r\n",
          static_cast<int>(MegasArredondados(vm < kEspacoUsuarioKb ? kEspacoUsuarioKb - vm : 0)));

  if (info && info->sinal == SIGSEGV && info->info) {
    bool escrita = false;
#if defined(__x86_64__)
    // Bit 1 of the x86-64 page-fault error code is set for a write.
    if (info->contexto) escrita = (info->contexto->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#endif
    r.Linha("%s location %08lx caused an access violation.\r\n", escrita ? "Write to" : "Read from",
            static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(info->info->si_addr)));
  }
  r.Linha("\r\n");
  r.Linha("Context:\r\n");
  r.Linha("\r\nBytes at CS:EIP:\r\n");
  EscreverModulos(r);
  r.Linha("\r\n===== [end of %s] =====\r\n", kNomeFimRelatorio);
  r.Esvaziar();
}

// "<pasta>PREFIXO_yyyymmdd-hhmmss-tid.EXT"
void NomeArquivoFalha(char* destino, std::size_t tam, const char* prefixo, const char* extensao) {
  DataCivil d = AgoraLocalSeguro();
  // No slash is inserted between folder and prefix, so pasta_programa must already end with one.
  // The time is read on each call, so report and dump may carry different seconds.
  FormatarSeguro(destino, tam, "%s%s_%04d%02d%02d-%02d%02d%02d-%d.%s",
                 FatosGuardaFalhas().pasta_programa, prefixo, d.ano, d.mes, d.dia, d.hora, d.minuto,
                 d.segundo, static_cast<int>(gettid()), extensao);
}

bool DepuradorPresente() {
  // TracerPid is 0 when no process traces this one; an unreadable status also counts as no
  // debugger.
  unsigned long long rastreador = 0;
  return LerTextoProc("self/status") >= 0 && ValorProc("TracerPid:", rastreador) &&
         rastreador != 0;
}

// Starts the crash-report program, detached: true when execve worked.
bool IniciarProgramaRelatorio() {
  const FatosFalha& f = FatosGuardaFalhas();
  if (!f.programa_relatorio[0]) return false;
  int canal[2];
  // The pipe reports how execve went. On success O_CLOEXEC closes the child's write end and the
  // parent reads 0 bytes; on failure the child sends errno and the parent reads its 4 bytes.
  if (pipe2(canal, O_CLOEXEC) != 0) return false;
  // _Fork skips the pthread_atfork handlers, which could wait for a lock held by the faulting
  // thread.
  pid_t pid = _Fork();
  if (pid < 0) {
    close(canal[0]);
    close(canal[1]);
    return false;
  }
  if (pid == 0) {
    close(canal[0]);
    setsid();
    // Lifts the pipe to 3 or above before the dup2 calls, which would overwrite it if it sat on 0
    // to 2 because the program began with those closed.
    int aviso = fcntl(canal[1], F_DUPFD_CLOEXEC, 3);
    int nulo = open("/dev/null", O_RDWR);
    if (nulo >= 0) {
      dup2(nulo, 0);
      dup2(nulo, 1);
      dup2(nulo, 2);
    }
    // With the pipe at exactly 3, one close_range from 4 up closes everything else the child
    // inherited. dup3 fails on equal descriptors, hence the test for 3.
    if (aviso >= 0 && aviso != 3) {
      dup3(aviso, 3, O_CLOEXEC);
      aviso = 3;
    }
    close_range(aviso >= 0 ? 4 : 3, ~0U, 0);
    char* argumentos[] = {const_cast<char*>(f.programa_relatorio),
                          const_cast<char*>(f.caminho_programa), nullptr};
    execve(f.programa_relatorio, argumentos, f.ambiente);
    int erro = errno;
    if (aviso >= 0) EscreverTudo(aviso, &erro, sizeof erro);
    _exit(127);
  }
  // The parent's own copy must go first, or the read below would never see the end of the pipe
  // after a successful execve.
  close(canal[1]);
  int erro = 0;
  ssize_t r;
  do {
    r = read(canal[0], &erro, sizeof erro);
  } while (r < 0 && errno == EINTR);
  close(canal[0]);
  return r == 0;  // closed by a successful execve
}

}  // namespace

namespace relatorio_falha {

// "<raiz>/<resto>" into destino.
void CaminhoProc(char* destino, std::size_t tam, const char* resto) {
  FormatarSeguro(destino, tam, "%s/%s", FatosGuardaFalhas().raiz_proc, resto);
}

void Relatorio::Acrescentar(const char* bytes, std::size_t n) {
  while (n > 0) {
    // With 7000 of the 7168 bytes used, 300 more are split: 168 fill the buffer, which is written
    // out, and 132 start it again.
    std::size_t cabe = sizeof buffer_relatorio - usado;
    std::size_t parte = n < cabe ? n : cabe;
    std::memcpy(buffer_relatorio + usado, bytes, parte);
    usado += parte;
    bytes += parte;
    n -= parte;
    if (usado == sizeof buffer_relatorio) Esvaziar();
  }
}

void Relatorio::Linha(const char* formato, ...) {
  va_list args;
  va_start(args, formato);
  std::size_t n = FormatarSeguroV(linha, sizeof linha, formato, args);
  va_end(args);
  Acrescentar(linha, n);
}

void Relatorio::Esvaziar() {
  EscreverTudo(fd, buffer_relatorio, usado);
  // Reset even when the write failed, so a full disk loses text but Acrescentar still gets room
  // and ends.
  usado = 0;
}

void FormatarData(char* destino, std::size_t tam, const DataCivil& d) {
  // Month first, and clearing the lowest bit makes the seconds even: 37 is shown as 36.
  FormatarSeguro(destino, tam, "%d/%d/%d %02d:%02d:%02d", d.mes, d.dia, d.ano, d.hora, d.minuto,
                 d.segundo & ~1);
}

}  // namespace relatorio_falha

void InstalarGuardaFalhas() {
  OpcoesGuardaFalhas opcoes;
  opcoes.filtro = RecordExceptionInfo;
  InstalarGuardaFalhas(opcoes);
}

void DumpMiniDump(int fd, const InfoExcecao* info) {
  if (info) {  // from the handler: never through the log
    EscreverErroPadrao("  DumpMiniDump: writing minidump\n");
    if (info->contexto) {
      EscreverDump(fd, *info);
      return;
    }
  } else {
    GravarLog(7, "  DumpMiniDump: writing minidump\n");
  }
  // No context given: the registers and stack of this point.
  ucontext_t contexto;
  getcontext(&contexto);
  InfoExcecao aqui;
  // Keeps the signal facts of the caller's record and replaces only the missing context, which is
  // a local and so must be used before this function returns.
  if (info) aqui = *info;
  aqui.contexto = &contexto;
  EscreverDump(fd, aqui);
}

int RecordExceptionInfo(const InfoExcecao* info, const char* rotulo) {
  EscreverErroPadrao("RecordExceptionInfo(%x, %s)\n",
                     static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(info)),
                     rotulo ? rotulo : "");
  if (primeira_feita.exchange(true)) {
    EscreverErroPadrao("  Retornando: EXCEPTION_CONTINUE_SEARCH\n");
    return 0;
  }
  char nome[kTamCaminhoFalha];
  NomeArquivoFalha(nome, sizeof nome, "ERRORLOG", "TXT");
  EscreverErroPadrao("  Gravando arquivo %s\n", nome);
  int fd = open(nome, kFlagsArquivosFalha, kModoArquivosFalha);
  // Without a report there is no dump and no report program either, and primeira_feita stays set,
  // so no later fault tries again.
  if (fd < 0) {
    EscreverErroPadrao("  RecordExceptionInfo: Error creating exception report\n");
    return 0;
  }
  fchmod(fd, kModoArquivosFalha);  // also when an earlier file was there
  EscreverRelatorio(fd, info, rotulo);
  // Its own fsync, not platform's helpers: this runs in the fault handler,
  // where only async-signal-safe calls may be made.
  fsync(fd);
  close(fd);

  NomeArquivoFalha(nome, sizeof nome, "CRASH", "DMP");
  fd = open(nome, kFlagsArquivosFalha, kModoArquivosFalha);
  if (fd >= 0) {  // a dump that cannot be created is skipped
    fchmod(fd, kModoArquivosFalha);
    DumpMiniDump(fd, info);
    fsync(fd);
    close(fd);
  }

  if (DepuradorPresente()) {
    EscreverErroPadrao("  retorno1 RecordExceptionInfo\n");
    return 0;
  }
  if (IniciarProgramaRelatorio()) {
    EscreverErroPadrao("  retorno2 RecordExceptionInfo\n");
    return 1;
  }
  EscreverErroPadrao("  retorno3 RecordExceptionInfo\n");
  return 0;
}
