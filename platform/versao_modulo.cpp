/*
 * Finds the version note in an ELF file and copies its known values into fixed buffers.
 * LerNotaVersao checks the file header, walks the program headers and hands each PT_NOTE segment
 * to PercorrerNotas, which looks for the note by owner and type and gives its description to
 * LerEntradas. The file's contents come in through LerExato, whose pread calls take explicit
 * offsets, so the descriptor's own position is neither used nor moved. SemNota from one segment
 * lets the search go on to the next; any other result ends it and goes back to the caller.
 */
#include "platform/versao_modulo.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// phnum is a 16-bit field, so a header could announce up to 65535 entries, each costing at least
// one pread; this caps the loop.
constexpr std::uint32_t kMaxCabecalhosPrograma = 4096;
constexpr char kDonoNota[] = "ZUV";
constexpr std::uint32_t kTamDonoNota = sizeof kDonoNota;  // "ZUV" and its zero byte

// Reads exactly n bytes at off, within the file's size.
ResultadoNota LerExato(int fd, std::uint64_t tamanho, std::uint64_t off, void* destino,
                       std::size_t n, int& erro) {
  // Written as a subtraction because off + n could wrap for a huge off. With tamanho 100, off 90
  // and n 12, only 10 bytes remain and the read is refused.
  if (off > tamanho || n > tamanho - off) {
    erro = ENOEXEC;
    return ResultadoNota::Malformada;
  }
  auto* p = static_cast<unsigned char*>(destino);
  std::size_t lidos = 0;
  // pread may return fewer bytes than asked, so each pass continues at off + lidos.
  while (lidos < n) {
    ssize_t r = pread(fd, p + lidos, n - lidos, static_cast<off_t>(off + lidos));
    if (r < 0) {
      if (errno == EINTR) continue;
      erro = errno;
      return ResultadoNota::Ilegivel;
    }
    if (r == 0) {  // the file shrank under us
      erro = ENOEXEC;
      return ResultadoNota::Malformada;
    }
    lidos += static_cast<std::size_t>(r);
  }
  return ResultadoNota::Ok;
}

// Built byte by byte, so p needs no alignment and the host's byte order does not matter: 04 00 00
// 00 gives 4. The casts come before the shifts because a byte of 0x80 or more shifted by 24 would
// not fit a signed int.
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}
std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// destino must have room for kTamTextoNota bytes. A value of 300 characters keeps its first 255,
// then the zero byte.
void CopiarValor(char* destino, const char* valor, std::size_t n) {
  if (n > kTamTextoNota - 1) n = kTamTextoNota - 1;
  std::memcpy(destino, valor, n);
  destino[n] = '\0';
}

// Splits the description into its entries.
ResultadoNota LerEntradas(const unsigned char* desc, std::size_t n, NotaVersao& nota, int& erro) {
  bool tem_versao = false;
  std::size_t i = 0;
  while (i < n) {
    const char* texto = reinterpret_cast<const char*>(desc + i);
    const void* fim = std::memchr(texto, '\0', n - i);
    // A last text without its zero byte runs to the end of the description; i then becomes n + 1
    // and the loop ends. For "FileVersion=1.2", tam is 15, the key takes 11 and the value 3.
    std::size_t tam = fim ? static_cast<const char*>(fim) - texto : n - i;
    i += tam + 1;
    // Zero bytes used as padding give empty texts, which do not count as entries.
    if (tam == 0) continue;
    ++nota.entradas;
    const char* igual = static_cast<const char*>(std::memchr(texto, '=', tam));
    // Counted in entradas all the same, though nothing is stored.
    if (!igual) continue;
    std::size_t tam_chave = static_cast<std::size_t>(igual - texto);
    const char* valor = igual + 1;
    std::size_t tam_valor = tam - tam_chave - 1;
    struct {
      const char* chave;
      char* destino;
    } const campos[] = {
        {"ProductVersion", nota.versao_produto}, {"FileVersion", nota.versao_arquivo},
        {"CompanyName", nota.empresa},           {"ProductName", nota.produto},
        {"FileDescription", nota.descricao},
    };
    for (const auto& c : campos) {
      // The lengths must match first, so a key that merely begins like a known one is not taken.
      // When a key is repeated, the last value stays.
      if (std::strlen(c.chave) == tam_chave && std::memcmp(c.chave, texto, tam_chave) == 0) {
        CopiarValor(c.destino, valor, tam_valor);
        if (c.destino == nota.versao_produto) tem_versao = true;
      }
    }
  }
  // Set on Ok too, so callers must go by the result and not by erro.
  erro = ENOEXEC;
  if (nota.entradas == 0) return ResultadoNota::SemEntradas;
  if (!tem_versao) return ResultadoNota::SemVersaoProduto;
  return ResultadoNota::Ok;
}

// a must be a power of two for the mask to work. With a = 4, 17 becomes 20 and 16 stays 16.
std::uint64_t Alinhar(std::uint64_t v, std::uint64_t a) { return (v + a - 1) & ~(a - 1); }

// Walks the notes of one PT_NOTE segment. Ok: the version note was found and read.
ResultadoNota PercorrerNotas(int fd, std::uint64_t tamanho, std::uint64_t inicio,
                             std::uint64_t tam_segmento, std::uint64_t alinhamento,
                             NotaVersao& nota, int& erro) {
  if (inicio > tamanho || tam_segmento > tamanho - inicio) {
    erro = ENOEXEC;
    return ResultadoNota::Malformada;
  }
  // Offsets within the segment; the name and the description each start at
  // the segment's alignment.
  std::uint64_t pos = 0;
  while (tam_segmento - pos >= 12) {
    unsigned char cab[12];
    ResultadoNota r = LerExato(fd, tamanho, inicio + pos, cab, sizeof cab, erro);
    if (r != ResultadoNota::Ok) return r;
    // Held in 64 bits so that adding a 32-bit size from the file to a position does not wrap.
    const std::uint64_t tam_nome = Le32(cab), tam_desc = Le32(cab + 4);
    const std::uint32_t tipo = Le32(cab + 8);
    const std::uint64_t pos_nome = pos + 12;
    if (tam_nome > tam_segmento - pos_nome) {
      erro = ENOEXEC;
      return ResultadoNota::Malformada;
    }
    // With pos 0 and a name of 5 bytes, the name ends at 17, so the description starts at 20 for
    // alignment 4 and at 24 for alignment 8.
    const std::uint64_t pos_desc = Alinhar(pos_nome + tam_nome, alinhamento);
    if (pos_desc > tam_segmento || tam_desc > tam_segmento - pos_desc) {
      erro = ENOEXEC;
      return ResultadoNota::Malformada;
    }
    // Size and type are compared first, so other owners' notes seldom cost a read of their name.
    if (tam_nome == kTamDonoNota && tipo == kTipoNotaVersao) {
      char nome[kTamDonoNota];
      r = LerExato(fd, tamanho, inicio + pos_nome, nome, sizeof nome, erro);
      if (r != ResultadoNota::Ok) return r;
      if (std::memcmp(nome, kDonoNota, kTamDonoNota) == 0) {
        // Keeps the read below within desc, which lives on the stack.
        if (tam_desc > kTamMaxDescricaoNota) {
          erro = ENOEXEC;
          return ResultadoNota::Malformada;
        }
        unsigned char desc[kTamMaxDescricaoNota];
        r = LerExato(fd, tamanho, inicio + pos_desc, desc, tam_desc, erro);
        if (r != ResultadoNota::Ok) return r;
        return LerEntradas(desc, tam_desc, nota, erro);
      }
    }
    pos = Alinhar(pos_desc + tam_desc, alinhamento);
  }
  erro = ENOEXEC;
  return ResultadoNota::SemNota;
}

}  // namespace

ResultadoNota LerNotaVersao(int fd, NotaVersao& nota, int& erro) {
  // Every value is an empty string from here on, whichever return is taken.
  std::memset(&nota, 0, sizeof nota);
  erro = ENOEXEC;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    erro = errno;
    return ResultadoNota::Ilegivel;
  }
  if (!S_ISREG(st.st_mode)) return ResultadoNota::NaoElf;
  const auto tamanho = static_cast<std::uint64_t>(st.st_size);

  unsigned char cab[sizeof(Elf64_Ehdr)];
  if (tamanho < EI_NIDENT) return ResultadoNota::NaoElf;
  // The identification bytes alone come first, because the class in them decides how long the
  // whole header is. A file that ends between the two reads is Malformada, not NaoElf.
  ResultadoNota r = LerExato(fd, tamanho, 0, cab, EI_NIDENT, erro);
  if (r != ResultadoNota::Ok) return r;
  if (std::memcmp(cab, ELFMAG, SELFMAG) != 0 || cab[EI_DATA] != ELFDATA2LSB ||
      (cab[EI_CLASS] != ELFCLASS32 && cab[EI_CLASS] != ELFCLASS64)) {
    return ResultadoNota::NaoElf;
  }
  const bool elf64 = cab[EI_CLASS] == ELFCLASS64;
  const std::size_t tam_cab = elf64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  r = LerExato(fd, tamanho, 0, cab, tam_cab, erro);
  if (r != ResultadoNota::Ok) return r;

  std::uint64_t phoff;
  std::uint16_t phentsize, phnum;
  if (elf64) {
    phoff = Le64(cab + offsetof(Elf64_Ehdr, e_phoff));
    phentsize = Le16(cab + offsetof(Elf64_Ehdr, e_phentsize));
    phnum = Le16(cab + offsetof(Elf64_Ehdr, e_phnum));
  } else {
    phoff = Le32(cab + offsetof(Elf32_Ehdr, e_phoff));
    phentsize = Le16(cab + offsetof(Elf32_Ehdr, e_phentsize));
    phnum = Le16(cab + offsetof(Elf32_Ehdr, e_phnum));
  }
  const std::size_t tam_ph = elf64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  if (phnum == 0) return ResultadoNota::SemNota;
  // Entries longer than the known structure are accepted: the loop steps by phentsize but reads
  // only tam_ph bytes of each.
  if (phentsize < tam_ph || phnum > kMaxCabecalhosPrograma || phoff > tamanho ||
      static_cast<std::uint64_t>(phentsize) * phnum > tamanho - phoff) {
    erro = ENOEXEC;
    return ResultadoNota::Malformada;
  }

  for (std::uint32_t i = 0; i < phnum; ++i) {
    unsigned char ph[sizeof(Elf64_Phdr)];
    r = LerExato(fd, tamanho, phoff + static_cast<std::uint64_t>(i) * phentsize, ph, tam_ph, erro);
    if (r != ResultadoNota::Ok) return r;
    // The type is the first field in both classes, so it needs no offset.
    std::uint32_t tipo = Le32(ph);
    if (tipo != PT_NOTE) continue;
    std::uint64_t off, tam, alinhamento;
    if (elf64) {
      off = Le64(ph + offsetof(Elf64_Phdr, p_offset));
      tam = Le64(ph + offsetof(Elf64_Phdr, p_filesz));
      alinhamento = Le64(ph + offsetof(Elf64_Phdr, p_align));
    } else {
      off = Le32(ph + offsetof(Elf32_Phdr, p_offset));
      tam = Le32(ph + offsetof(Elf32_Phdr, p_filesz));
      alinhamento = Le32(ph + offsetof(Elf32_Phdr, p_align));
    }
    // Any value other than 8, 0 and 1 included, counts as 4, which also gives Alinhar the power of
    // two it needs.
    alinhamento = alinhamento == 8 ? 8 : 4;
    r = PercorrerNotas(fd, tamanho, off, tam, alinhamento, nota, erro);
    if (r != ResultadoNota::SemNota) return r;
  }
  erro = ENOEXEC;
  return ResultadoNota::SemNota;
}
