// The crash dump: "ZUVDMP01", then sections of a 4-byte tag, a uint32
// little-endian length and the bytes (INFO, REGS, STAK, MAPS, BTRC, "FIM ").
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "support/relatorio_falha.h"
#include "support/relatorio_falha_interno.h"

namespace relatorio_falha {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kMaquina = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kMaquina = EM_AARCH64;
#else
constexpr std::uint32_t kMaquina = EM_NONE;
#endif

// Static, so the buffer takes no room on the stack during the dump; the stack copy and the maps
// copy use it one after the other.
unsigned char bloco[kTamBlocoCopia];

// Copies memory a byte at a time: stack bytes lie between the sanitizer's
// poisoned zones, which a checked copy would report.
__attribute__((no_sanitize("address"))) void CopiarMemoria(unsigned char* destino,
                                                           std::uintptr_t origem, std::size_t n) {
  // volatile forces a real load for each byte, so the loop cannot be turned into a memcpy call,
  // which the sanitizer would check.
  const volatile unsigned char* p = reinterpret_cast<const volatile unsigned char*>(origem);
  for (std::size_t i = 0; i < n; ++i) destino[i] = p[i];
}

void Escreve32(unsigned char* p, std::uint32_t v) {
  // Shifting fixes the byte order whatever the host's: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Escreve64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void CabecalhoSecao(int fd, const char* tag, std::uint32_t tamanho) {
  unsigned char cab[8];
  // Takes exactly four characters and no terminator, which is why "FIM " carries a trailing space.
  std::memcpy(cab, tag, 4);
  Escreve32(cab + 4, tamanho);
  EscreverTudo(fd, cab, sizeof cab);
}

std::uintptr_t PonteiroPilha(const ucontext_t* uc) {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#else
  (void)uc;
  return 0;
#endif
}

}  // namespace

void EscreverDump(int fd, const InfoExcecao& ex) {
  EscreverTudo(fd, kMagicoDump, sizeof kMagicoDump - 1);

  // Offsets: signal 0, code 4, fault address 8, process 16, thread 20, seconds 24, machine 32. The
  // last four bytes stay zero from the initialiser.
  unsigned char info[40] = {};
  Escreve32(info, static_cast<std::uint32_t>(ex.sinal));
  Escreve32(info + 4, static_cast<std::uint32_t>(ex.info ? ex.info->si_code : 0));
  Escreve64(info + 8, ex.info ? reinterpret_cast<std::uintptr_t>(ex.info->si_addr) : 0);
  Escreve32(info + 16, static_cast<std::uint32_t>(getpid()));
  Escreve32(info + 20, static_cast<std::uint32_t>(gettid()));
  struct timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // A nonzero hora_fixa replaces the clock, which makes the recorded time repeatable.
  std::int64_t segundos = FatosGuardaFalhas().hora_fixa ? FatosGuardaFalhas().hora_fixa : ts.tv_sec;
  Escreve64(info + 24, static_cast<std::uint64_t>(segundos));
  Escreve32(info + 32, kMaquina);
  CabecalhoSecao(fd, "INFO", sizeof info);
  EscreverTudo(fd, info, sizeof info);

  // The raw register layout differs by architecture; a reader needs the machine value in INFO to
  // interpret it.
  CabecalhoSecao(fd, "REGS", sizeof ex.contexto->uc_mcontext);
  EscreverTudo(fd, &ex.contexto->uc_mcontext, sizeof ex.contexto->uc_mcontext);

  // Up to 64 KiB from the stack pointer, within the stack noted at guard entry.
  std::uintptr_t sp = PonteiroPilha(ex.contexto), inicio = 0, fim = 0;
  PilhaGuardaAtual(inicio, fim);
  std::size_t n = 0;
  // n stays 0 when sp is outside the noted stack, so nothing is read through a bad pointer. With
  // 10,000 bytes between sp and fim all are taken; with 100,000 only 65,536 are.
  if (sp >= inicio && sp < fim) n = fim - sp < kTamPilhaDump ? fim - sp : kTamPilhaDump;
  // The 8 is the stack address written ahead of the bytes, present even when n is 0.
  CabecalhoSecao(fd, "STAK", static_cast<std::uint32_t>(8 + n));
  unsigned char endereco[8];
  Escreve64(endereco, sp);
  EscreverTudo(fd, endereco, sizeof endereco);
  for (std::size_t feito = 0; feito < n;) {
    std::size_t parte = n - feito < sizeof bloco ? n - feito : sizeof bloco;
    CopiarMemoria(bloco, sp + feito, parte);
    EscreverTudo(fd, bloco, parte);
    feito += parte;
  }

  // The maps: the length is known only at the end, and written back then.
  off_t pos_secao = lseek(fd, 0, SEEK_CUR);
  CabecalhoSecao(fd, "MAPS", 0);
  std::uint32_t copiados = 0;
  char caminho[kTamCaminhoFalha];
  CaminhoProc(caminho, sizeof caminho, "self/maps");
  int maps = open(caminho, O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    for (;;) {
      ssize_t r = read(maps, bloco, sizeof bloco);
      // An interrupted read delivered nothing, so it is retried; other errors end the copy and
      // keep what was already written.
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      EscreverTudo(fd, bloco, static_cast<std::size_t>(r));
      copiados += static_cast<std::uint32_t>(r);
    }
    close(maps);
  }
  if (pos_secao >= 0 && copiados > 0) {
    unsigned char tamanho[4];
    Escreve32(tamanho, copiados);
    // Skips the 4-byte tag to overwrite only the length. The later seek to the end is needed, or
    // BTRC would overwrite the maps text.
    lseek(fd, pos_secao + 4, SEEK_SET);
    EscreverTudo(fd, tamanho, sizeof tamanho);
    lseek(fd, 0, SEEK_END);
  }

  void* quadros[kMaxQuadrosDump];
  int q = backtrace(quadros, kMaxQuadrosDump);
  if (q < 0) q = 0;
  // Each address takes 8 bytes whatever the pointer width, so 12 frames give a length of 96.
  CabecalhoSecao(fd, "BTRC", static_cast<std::uint32_t>(q * 8));
  for (int i = 0; i < q; ++i) {
    unsigned char e[8];
    Escreve64(e, reinterpret_cast<std::uintptr_t>(quadros[i]));
    EscreverTudo(fd, e, sizeof e);
  }
  // Written last and empty, so a dump lacking it was cut short.
  CabecalhoSecao(fd, "FIM ", 0);
}

}  // namespace relatorio_falha
