#include "support/relatorio_falha.h"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/versao_modulo.h"
#include "support/log.h"

namespace {

constexpr mode_t kModoArquivosFalha = 0600;
constexpr int kFlagsArquivosFalha = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
constexpr std::uint64_t kEspacoUsuarioKb = 128ULL * 1024 * 1024 * 1024;  // 128 TiB
constexpr std::size_t kTamLinhaMaps = kTamCaminhoFalha + 256;
constexpr std::size_t kTamTextoProc = 16 * 1024;
constexpr int kMaxModulos = 1024;
constexpr std::size_t kTamBlocoCopia = 4096;
constexpr char kNomeFimRelatorio[] = "ERRORLOG.TXT";

std::atomic<bool> primeira_feita{false};

#if defined(__x86_64__)
constexpr int kTipoProcessador = 8664;
constexpr std::uint32_t kMaquina = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kTipoProcessador = 0;
constexpr std::uint32_t kMaquina = EM_AARCH64;
#else
constexpr int kTipoProcessador = 0;
constexpr std::uint32_t kMaquina = EM_NONE;
#endif

// Static: only the first faulting thread gets here, and the alternate stack
// is small.
char buffer_relatorio[kTamBufferRelatorio];
char linha[kTamLinhaMaps + 512];
char texto_proc[kTamTextoProc];
unsigned char bloco[kTamBlocoCopia];
struct IdArquivo {
  dev_t dev;
  ino_t ino;
};
IdArquivo modulos_vistos[kMaxModulos];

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

// "<raiz>/<resto>" into destino.
void CaminhoProc(char* destino, std::size_t tam, const char* resto) {
  FormatarSeguro(destino, tam, "%s/%s", FatosGuardaFalhas().raiz_proc, resto);
}

// Reads a small /proc file whole into texto_proc. The length, or -1.
long LerTextoProc(const char* resto) {
  char caminho[kTamCaminhoFalha];
  CaminhoProc(caminho, sizeof caminho, resto);
  int fd = open(caminho, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t n = 0;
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

unsigned long long MegasArredondados(unsigned long long kb) { return (kb + 1023) / 1024; }

// The report's staging buffer: flushed when full and at the end.
struct Relatorio {
  int fd;
  std::size_t usado = 0;
  void Acrescentar(const char* bytes, std::size_t n) {
    while (n > 0) {
      std::size_t cabe = sizeof buffer_relatorio - usado;
      std::size_t parte = n < cabe ? n : cabe;
      std::memcpy(buffer_relatorio + usado, bytes, parte);
      usado += parte;
      bytes += parte;
      n -= parte;
      if (usado == sizeof buffer_relatorio) Esvaziar();
    }
  }
  void Linha(const char* formato, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, formato);
    std::size_t n = FormatarSeguroV(linha, sizeof linha, formato, args);
    va_end(args);
    Acrescentar(linha, n);
  }
  void Esvaziar() {
    EscreverTudo(fd, buffer_relatorio, usado);
    usado = 0;
  }
};

void FormatarData(char* destino, std::size_t tam, const DataCivil& d) {
  // Even seconds, as the report has always shown them.
  FormatarSeguro(destino, tam, "%d/%d/%d %02d:%02d:%02d", d.mes, d.dia, d.ano, d.hora, d.minuto,
                 d.segundo & ~1);
}

// "a.b.c.d" of a version text, missing numbers 0.
void NumerosVersao(const char* texto, unsigned numeros[4]) {
  for (int i = 0; i < 4; ++i) numeros[i] = 0;
  int i = 0;
  for (const char* p = texto; *p && i < 4; ++p) {
    if (*p >= '0' && *p <= '9') {
      numeros[i] = numeros[i] * 10 + static_cast<unsigned>(*p - '0');
    } else if (*p == '.' || *p == ',') {
      ++i;
    } else {
      break;
    }
  }
}

// A line of self/maps, split in place.
struct LinhaMaps {
  std::uint64_t inicio, fim, deslocamento, inode;
  unsigned maior, menor;
  const char* caminho;
};

std::uint64_t LerHexa(const char*& p) {
  std::uint64_t v = 0;
  for (;; ++p) {
    char c = *p;
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<unsigned>(c - 'a' + 10);
    else break;
  }
  return v;
}

bool AnalisarLinhaMaps(char* texto, LinhaMaps& l) {
  const char* p = texto;
  l.inicio = LerHexa(p);
  if (*p++ != '-') return false;
  l.fim = LerHexa(p);
  if (*p++ != ' ') return false;
  while (*p && *p != ' ') ++p;  // permissions
  if (*p++ != ' ') return false;
  l.deslocamento = LerHexa(p);
  if (*p++ != ' ') return false;
  l.maior = static_cast<unsigned>(LerHexa(p));
  if (*p++ != ':') return false;
  l.menor = static_cast<unsigned>(LerHexa(p));
  if (*p++ != ' ') return false;
  l.inode = 0;
  while (*p >= '0' && *p <= '9') l.inode = l.inode * 10 + static_cast<unsigned>(*p++ - '0');
  while (*p == ' ') ++p;
  l.caminho = p;
  return true;
}

// Reads self/maps line by line, without allocating.
struct LeitorMaps {
  int fd = -1;
  char dados[kTamBlocoCopia];
  std::size_t inicio = 0, fim = 0;
  char atual[kTamLinhaMaps];
  bool Abrir() {
    char caminho[kTamCaminhoFalha];
    CaminhoProc(caminho, sizeof caminho, "self/maps");
    fd = open(caminho, O_RDONLY | O_CLOEXEC);
    return fd >= 0;
  }
  ~LeitorMaps() {
    if (fd >= 0) close(fd);
  }
  // The next line in atual, cut to its buffer; false at the end.
  bool Proxima() {
    std::size_t n = 0;
    bool algum = false;
    for (;;) {
      if (inicio == fim) {
        ssize_t r = read(fd, dados, sizeof dados);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        inicio = 0;
        fim = static_cast<std::size_t>(r);
      }
      algum = true;
      char c = dados[inicio++];
      if (c == '\n') break;
      if (n + 1 < sizeof atual) atual[n++] = c;
    }
    atual[n] = '\0';
    return algum;
  }
};

struct Modulo {
  bool ativo = false;
  std::uint64_t base = 0, fim = 0, inode = 0;
  unsigned maior = 0, menor = 0;
  char caminho[kTamCaminhoFalha];
};

void EscreverModulo(Relatorio& r, int numero, const Modulo& m) {
  int fd = open(m.caminho, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st{};
  NotaVersao nota;
  std::memset(&nota, 0, sizeof nota);
  if (fd >= 0) {
    fstat(fd, &st);
    int erro = 0;
    LerNotaVersao(fd, nota, erro);
    close(fd);
  }
  char data[64];
  FormatarData(data, sizeof data, Segundos2DataCivil(st.st_mtim.tv_sec + DeslocamentoUtcGuarda()));
  unsigned arquivo[4], produto[4];
  NumerosVersao(nota.versao_arquivo, arquivo);
  NumerosVersao(nota.versao_produto, produto);
  r.Linha("Module %d\r\n", numero);
  r.Linha("%s\r\n", m.caminho);
  r.Linha("Image Base: 0x%08lx  Image Size: 0x%08lx\r\n", static_cast<unsigned long>(m.base),
          static_cast<unsigned long>(m.fim - m.base));
  r.Linha("Checksum:   0x%08x  Time Stamp: 0x%08lx\r\n", 0u,
          static_cast<unsigned long>(st.st_mtim.tv_sec));
  r.Linha("File Size:  %-10ld  File Time:  %s\r\n", static_cast<long>(st.st_size), data);
  r.Linha("Version Information:\r\n");
  r.Linha("   Company:    %s\r\n", nota.empresa);
  r.Linha("   Product:    %s\r\n", nota.produto);
  r.Linha("   FileDesc:   %s\r\n", nota.descricao);
  r.Linha("   FileVer:    %u.%u.%u.%u\r\n", arquivo[0], arquivo[1], arquivo[2], arquivo[3]);
  r.Linha("   ProdVer:    %u.%u.%u.%u\r\n", produto[0], produto[1], produto[2], produto[3]);
  r.Linha("\r\n");
}

// Every ELF file mapped at offset 0, once each, in address order.
void EscreverModulos(Relatorio& r) {
  LeitorMaps maps;
  if (!maps.Abrir()) return;
  static Modulo pendente;
  pendente.ativo = false;
  int vistos = 0, numero = 0;
  while (maps.Proxima()) {
    LinhaMaps l;
    if (!AnalisarLinhaMaps(maps.atual, l) || l.caminho[0] != '/' || l.inode == 0) continue;
    if (pendente.ativo && l.inode == pendente.inode && l.maior == pendente.maior &&
        l.menor == pendente.menor) {
      if (l.fim > pendente.fim) pendente.fim = l.fim;
      continue;
    }
    if (l.deslocamento != 0) continue;
    bool repetido = false;
    for (int i = 0; i < vistos; ++i) {
      if (modulos_vistos[i].ino == l.inode && modulos_vistos[i].dev == makedev(l.maior, l.menor)) {
        repetido = true;
      }
    }
    if (repetido) continue;
    int fd = open(l.caminho, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    char magico[SELFMAG];
    bool elf = pread(fd, magico, SELFMAG, 0) == SELFMAG && std::memcmp(magico, ELFMAG, SELFMAG) == 0;
    close(fd);
    if (!elf) continue;
    if (pendente.ativo) EscreverModulo(r, ++numero, pendente);
    if (vistos < kMaxModulos) modulos_vistos[vistos++] = {makedev(l.maior, l.menor), l.inode};
    pendente.ativo = true;
    pendente.base = l.inicio;
    pendente.fim = l.fim;
    pendente.inode = l.inode;
    pendente.maior = l.maior;
    pendente.menor = l.menor;
    FormatarSeguro(pendente.caminho, sizeof pendente.caminho, "%s", l.caminho);
  }
  if (pendente.ativo) EscreverModulo(r, ++numero, pendente);
}

void EscreverRelatorio(int fd, const InfoExcecao* info, const char* rotulo) {
  const FatosFalha& f = FatosGuardaFalhas();
  Relatorio r{fd};
  char data[64];
  FormatarData(data, sizeof data, AgoraLocalSeguro());
  r.Linha("Exception handler called in %s.\r\n", rotulo ? rotulo : "");
  r.Linha("Error occurred at %s.\r\n", data);
  r.Linha("%s, run by %s.\r\n", f.caminho_programa[0] ? f.caminho_programa : "Unknown",
          f.usuario[0] ? f.usuario : "Unknown");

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
  if (LerTextoProc("self/status") >= 0) ValorProc("VmSize:", vm);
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
  FormatarSeguro(destino, tam, "%s%s_%04d%02d%02d-%02d%02d%02d-%d.%s",
                 FatosGuardaFalhas().pasta_programa, prefixo, d.ano, d.mes, d.dia, d.hora, d.minuto,
                 d.segundo, static_cast<int>(gettid()), extensao);
}

bool DepuradorPresente() {
  unsigned long long rastreador = 0;
  return LerTextoProc("self/status") >= 0 && ValorProc("TracerPid:", rastreador) &&
         rastreador != 0;
}

// Starts the crash-report program, detached: true when execve worked.
bool IniciarProgramaRelatorio() {
  const FatosFalha& f = FatosGuardaFalhas();
  if (!f.programa_relatorio[0]) return false;
  int canal[2];
  if (pipe2(canal, O_CLOEXEC) != 0) return false;
  pid_t pid = _Fork();
  if (pid < 0) {
    close(canal[0]);
    close(canal[1]);
    return false;
  }
  if (pid == 0) {
    close(canal[0]);
    setsid();
    int aviso = fcntl(canal[1], F_DUPFD_CLOEXEC, 3);
    int nulo = open("/dev/null", O_RDWR);
    if (nulo >= 0) {
      dup2(nulo, 0);
      dup2(nulo, 1);
      dup2(nulo, 2);
    }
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
  close(canal[1]);
  int erro = 0;
  ssize_t r;
  do {
    r = read(canal[0], &erro, sizeof erro);
  } while (r < 0 && errno == EINTR);
  close(canal[0]);
  return r == 0;  // closed by a successful execve
}

// Copies memory a byte at a time: stack bytes lie between the sanitizer's
// poisoned zones, which a checked copy would report.
__attribute__((no_sanitize("address"))) void CopiarMemoria(unsigned char* destino,
                                                           std::uintptr_t origem, std::size_t n) {
  const volatile unsigned char* p = reinterpret_cast<const volatile unsigned char*>(origem);
  for (std::size_t i = 0; i < n; ++i) destino[i] = p[i];
}

void Escreve32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Escreve64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void CabecalhoSecao(int fd, const char* tag, std::uint32_t tamanho) {
  unsigned char cab[8];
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

void EscreverDump(int fd, const InfoExcecao& ex) {
  EscreverTudo(fd, kMagicoDump, sizeof kMagicoDump - 1);

  unsigned char info[40] = {};
  Escreve32(info, static_cast<std::uint32_t>(ex.sinal));
  Escreve32(info + 4, static_cast<std::uint32_t>(ex.info ? ex.info->si_code : 0));
  Escreve64(info + 8, ex.info ? reinterpret_cast<std::uintptr_t>(ex.info->si_addr) : 0);
  Escreve32(info + 16, static_cast<std::uint32_t>(getpid()));
  Escreve32(info + 20, static_cast<std::uint32_t>(gettid()));
  struct timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::int64_t segundos = FatosGuardaFalhas().hora_fixa ? FatosGuardaFalhas().hora_fixa : ts.tv_sec;
  Escreve64(info + 24, static_cast<std::uint64_t>(segundos));
  Escreve32(info + 32, kMaquina);
  CabecalhoSecao(fd, "INFO", sizeof info);
  EscreverTudo(fd, info, sizeof info);

  CabecalhoSecao(fd, "REGS", sizeof ex.contexto->uc_mcontext);
  EscreverTudo(fd, &ex.contexto->uc_mcontext, sizeof ex.contexto->uc_mcontext);

  // Up to 64 KiB from the stack pointer, within the stack noted at guard entry.
  std::uintptr_t sp = PonteiroPilha(ex.contexto), inicio = 0, fim = 0;
  PilhaGuardaAtual(inicio, fim);
  std::size_t n = 0;
  if (sp >= inicio && sp < fim) n = fim - sp < kTamPilhaDump ? fim - sp : kTamPilhaDump;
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
    lseek(fd, pos_secao + 4, SEEK_SET);
    EscreverTudo(fd, tamanho, sizeof tamanho);
    lseek(fd, 0, SEEK_END);
  }

  void* quadros[kMaxQuadrosDump];
  int q = backtrace(quadros, kMaxQuadrosDump);
  if (q < 0) q = 0;
  CabecalhoSecao(fd, "BTRC", static_cast<std::uint32_t>(q * 8));
  for (int i = 0; i < q; ++i) {
    unsigned char e[8];
    Escreve64(e, reinterpret_cast<std::uintptr_t>(quadros[i]));
    EscreverTudo(fd, e, sizeof e);
  }
  CabecalhoSecao(fd, "FIM ", 0);
}

}  // namespace

void InstalarGuardaFalhas() {
  OpcoesGuardaFalhas opcoes;
  opcoes.filtro = RecordExceptionInfo;
  InstalarGuardaFalhas(opcoes);
}

void DumpMiniDump(int fd, const InfoExcecao* info) {
  if (info) {
    EscreverErroPadrao("  DumpMiniDump: writing minidump\n");
    EscreverDump(fd, *info);
    return;
  }
  GravarLog(7, "  DumpMiniDump: writing minidump\n");
  ucontext_t contexto;
  getcontext(&contexto);
  InfoExcecao aqui;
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
  if (fd < 0) {
    EscreverErroPadrao("  RecordExceptionInfo: Error creating exception report\n");
    return 0;
  }
  EscreverRelatorio(fd, info, rotulo);
  fsync(fd);
  close(fd);

  NomeArquivoFalha(nome, sizeof nome, "CRASH", "DMP");
  fd = open(nome, kFlagsArquivosFalha, kModoArquivosFalha);
  if (fd >= 0) {  // a dump that cannot be created is skipped
    if (info && info->contexto) DumpMiniDump(fd, info);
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
