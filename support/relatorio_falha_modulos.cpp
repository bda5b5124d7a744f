// The crash report's module list: every ELF file mapped at offset 0 of
// <proc root>/self/maps, once each, in address order, with its version note.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/versao_modulo.h"
#include "support/relatorio_falha_interno.h"

namespace relatorio_falha {

namespace {

constexpr int kMaxModulos = 1024;

// Device and inode together name a file whatever path it is mapped under, so two mappings of one
// file compare equal.
struct IdArquivo {
  dev_t dev;
  ino_t ino;
};
// Entries 0 to vistos - 1 belong to the current EscreverModulos call. Once 1024 files are held,
// further modules are still written but no longer remembered.
IdArquivo modulos_vistos[kMaxModulos];

// "a.b.c.d" of a version text, missing numbers 0.
void NumerosVersao(const char* texto, unsigned numeros[4]) {
  // Digits build the current number and a dot or comma moves to the next one; any other character
  // ends the scan. "12.3,4" gives 12, 3, 4, 0, and "1.2-rc5" gives 1, 2, 0, 0. Numbers after the
  // fourth are ignored.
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
  // The range runs from inicio up to, but not including, fim.
  std::uint64_t inicio, fim, deslocamento, inode;
  unsigned maior, menor;
  const char* caminho;
};

// Leaves p on the first character that is not a lowercase hex digit, which the caller then checks
// as the separator. With no digit at all it gives 0 and p stays put.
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

// Walks the fields in their fixed order and gives false at the first separator that does not
// match. "7f00-7f10 r-xp 00001000 08:01 77 /lib/x" gives inicio 0x7f00, deslocamento 0x1000, maior
// 8, menor 1 and inode 77; the inode is the one decimal field.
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
  // Points into texto, so it lasts until the next Proxima overwrites the line. A mapping without a
  // name leaves it at the empty string.
  l.caminho = p;
  return true;
}

// Reads self/maps line by line, without allocating.
struct LeitorMaps {
  int fd = -1;
  char dados[kTamBlocoCopia];
  // The bytes from inicio up to fim in dados are read but not yet handed out; equal values mean
  // the next read is due.
  std::size_t inicio = 0, fim = 0;
  char atual[kTamLinhaMaps];
  bool Abrir() {
    char caminho[kTamCaminhoFalha];
    CaminhoProc(caminho, sizeof caminho, "self/maps");
    fd = open(caminho, O_RDONLY | O_CLOEXEC);
    inicio = fim = 0;
    return fd >= 0;
  }
  void Fechar() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // The next line in atual, cut to its buffer; false at the end.
  bool Proxima() {
    std::size_t n = 0;
    // Tells an empty line, which is still a line, from the end of the file. A last line without a
    // newline is delivered too.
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
      // The last byte is kept for the terminator. Characters past it are consumed and dropped, so
      // the next call starts at a real line start.
      if (n + 1 < sizeof atual) atual[n++] = c;
    }
    atual[n] = '\0';
    return algum;
  }
};

// The module being gathered; fim grows as further mappings of the same file turn up.
struct Modulo {
  bool ativo = false;
  std::uint64_t base = 0, fim = 0, inode = 0;
  unsigned maior = 0, menor = 0;
  char caminho[kTamCaminhoFalha];
};

// A file that no longer opens is still listed: st and nota stay zeroed, so size and time show 0
// and both versions 0.0.0.0.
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
  // The offset is added to the seconds before they are split, so the day, month and year roll over
  // correctly too.
  FormatarData(data, sizeof data, Segundos2DataCivil(st.st_mtim.tv_sec + DeslocamentoUtcGuarda()));
  unsigned arquivo[4], produto[4];
  NumerosVersao(nota.versao_arquivo, arquivo);
  NumerosVersao(nota.versao_produto, produto);
  r.Linha("Module %d\r\n", numero);
  r.Linha("%s\r\n", m.caminho);
  // The size is the span from the first start to the highest end, gaps included: mappings
  // 0x1000-0x3000 and 0x5000-0x6000 give 0x5000.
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

// Static, as the buffers above: the alternate stack is small.
LeitorMaps maps;
Modulo pendente;

}  // namespace

// Every ELF file mapped at offset 0, once each, in address order.
void EscreverModulos(Relatorio& r) {
  // When the maps cannot be opened the list is left out and the rest of the report goes on.
  if (!maps.Abrir()) return;
  // pendente is static, so a module left from an earlier call must be dropped first.
  pendente.ativo = false;
  int vistos = 0, numero = 0;
  while (maps.Proxima()) {
    LinhaMaps l;
    if (!AnalisarLinhaMaps(maps.atual, l) || l.caminho[0] != '/' || l.inode == 0) continue;
    // Must come before the offset test: the later segments of a module usually have a nonzero
    // offset and would be skipped there without extending fim.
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
    // O_NONBLOCK keeps the handler from hanging should the path now lead to a FIFO.
    int fd = open(l.caminho, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    char magico[SELFMAG];
    // pread leaves the file position alone. A file shorter than the magic fails the length test,
    // and magico is then not compared.
    bool elf = pread(fd, magico, SELFMAG, 0) == SELFMAG && std::memcmp(magico, ELFMAG, SELFMAG) == 0;
    close(fd);
    if (!elf) continue;
    // A module is written when the next one starts, since its highest end is not known earlier.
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
  // The last module has no successor to trigger its writing.
  if (pendente.ativo) EscreverModulo(r, ++numero, pendente);
  maps.Fechar();
}

}  // namespace relatorio_falha
