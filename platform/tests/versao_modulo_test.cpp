// The version note reader against fixture modules built with the CMake helper,
// a hand-made ELF32 file and corrupted copies made here.
#include "platform/versao_modulo.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/pasta_temporaria.h"

namespace {

const std::string kModulos = ZUV_PASTA_MODULOS;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<char> Ler(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class NotaTeste : public ::testing::Test {
 protected:
  // Writing to the same name again replaces the old content, so the corruption cases can share one
  // file.
  std::string Gravar(const std::string& nome, const std::vector<char>& bytes) {
    std::string caminho = pasta_ + "/" + nome;
    std::ofstream f(caminho, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return caminho;
  }

  // The reader works on an open descriptor, which stays the caller's: it is opened and closed here
  // around the call.
  ResultadoNota LerArquivo(const std::string& caminho, NotaVersao& nota, int& erro) {
    int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << caminho;
    ResultadoNota r = LerNotaVersao(fd, nota, erro);
    close(fd);
    return r;
  }

  PastaTemporaria temporaria_{"zuvnota"};
  const std::string pasta_ = temporaria_.Caminho();
};

TEST_F(NotaTeste, LeOsTextosDoModuloCarimbado) {
  NotaVersao nota;
  int erro = 0;
  ASSERT_EQ(LerArquivo(kModulos + "/libzuvfix_v4.so", nota, erro), ResultadoNota::Ok);
  EXPECT_STREQ(nota.versao_produto, "10.0.6.6");
  EXPECT_STREQ(nota.versao_arquivo, "10.0.6.7");
  EXPECT_STREQ(nota.descricao, "Fixture 10.0.6.6");
  EXPECT_STREQ(nota.produto, "ZUV");
  EXPECT_NE(nota.empresa[0], '\0');
  // One entry for each of the five texts checked above.
  EXPECT_EQ(nota.entradas, 5);
}

// Three ways for a well-formed module to lack a product version, each with its own result. The
// errno is ENOEXEC for them all, and the version text stays empty.
TEST_F(NotaTeste, ModulosSemNotaOuSemVersao) {
  struct Caso {
    const char* arquivo;
    ResultadoNota esperado;
  } const casos[] = {
      {"libzuvfix_semnota.so", ResultadoNota::SemNota},
      {"libzuvfix_notavazia.so", ResultadoNota::SemEntradas},
      {"libzuvfix_semversao.so", ResultadoNota::SemVersaoProduto},
  };
  for (const auto& c : casos) {
    NotaVersao nota;
    int erro = 0;
    EXPECT_EQ(LerArquivo(kModulos + "/" + c.arquivo, nota, erro), c.esperado) << c.arquivo;
    EXPECT_EQ(erro, ENOEXEC) << c.arquivo;
    EXPECT_STREQ(nota.versao_produto, "") << c.arquivo;
  }
}

// Offset of the version note's header in a module's bytes.
std::size_t PosicaoNota(const std::vector<char>& bytes) {
  // The inner zero byte ends the note's name and is part of the search. The size minus one drops
  // just the zero that the compiler adds at the end.
  static const char kMarca[] = "ZUV\0ProductVersion=";
  auto it = std::search(bytes.begin(), bytes.end(), kMarca, kMarca + sizeof kMarca - 1);
  EXPECT_NE(it, bytes.end());
  // The name follows three 4-byte words, the name size, the description size and the type, so the
  // header begins 12 bytes earlier.
  return static_cast<std::size_t>(it - bytes.begin()) - 12;
}

TEST_F(NotaTeste, CopiasCorrompidasNuncaLeemForaDoArquivo) {
  const std::vector<char> original = Ler(kModulos + "/libzuvfix_v3.so");
  ASSERT_GT(original.size(), 4096u);
  Elf64_Ehdr eh;
  std::memcpy(&eh, original.data(), sizeof eh);
  const std::size_t nota = PosicaoNota(original);

  auto cortada = [&](std::size_t n) { return std::vector<char>(original.begin(), original.begin() + n); };
  // Overwrites four bytes. In the 64-bit fields used below this is the low half, since the file is
  // little-endian, so 0x7fffff00 points far past the end of the file.
  auto com = [&](std::size_t pos, std::uint32_t valor) {
    std::vector<char> b = original;
    std::memcpy(b.data() + pos, &valor, sizeof valor);
    return b;
  };
  std::size_t ph_nota = 0;  // the PT_NOTE that holds the version note
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, original.data() + eh.e_phoff + i * eh.e_phentsize, sizeof ph);
    // A module may hold several PT_NOTE segments, such as one for the build id, so the right one
    // is the one whose byte range contains the note.
    if (ph.p_type == PT_NOTE && ph.p_offset <= nota && nota < ph.p_offset + ph.p_filesz) {
      ph_nota = eh.e_phoff + i * eh.e_phentsize;
    }
  }
  // Zero can mean "not found" because the ELF header occupies offset 0.
  ASSERT_NE(ph_nota, 0u);

  // Cut to 10 bytes, the file lacks even the 16 identification bytes and does not count as ELF;
  // cut to 40, it is a recognised ELF whose 64-byte header is incomplete, hence malformed. A size
  // of 0xfffffff0 lies close to the 32-bit limit, where adding to it or rounding it up could wrap
  // to a small number.
  struct Caso {
    const char* nome;
    std::vector<char> bytes;
    ResultadoNota esperado;
  } const casos[] = {
      {"cortado na identificacao", cortada(10), ResultadoNota::NaoElf},
      {"cortado no cabecalho", cortada(40), ResultadoNota::Malformada},
      {"cortado nos cabecalhos de programa", cortada(eh.e_phoff + 20), ResultadoNota::Malformada},
      {"cortado na nota", cortada(nota + 30), ResultadoNota::Malformada},
      {"e_phoff alem do fim", com(offsetof(Elf64_Ehdr, e_phoff), 0x7fffff00u), ResultadoNota::Malformada},
      {"p_offset alem do fim", com(ph_nota + offsetof(Elf64_Phdr, p_offset), 0x7fffff00u),
       ResultadoNota::Malformada},
      {"descsz enorme", com(nota + 4, 0xfffffff0u), ResultadoNota::Malformada},
      {"big-endian", [&] { auto b = original; b[EI_DATA] = ELFDATA2MSB; return b; }(),
       ResultadoNota::NaoElf},
      {"texto", std::vector<char>{'o', 'l', 'a', '\n'}, ResultadoNota::NaoElf},
  };
  for (const auto& c : casos) {
    NotaVersao nota_lida;
    int erro = 0;
    EXPECT_EQ(LerArquivo(Gravar("copia", c.bytes), nota_lida, erro), c.esperado) << c.nome;
    EXPECT_EQ(erro, ENOEXEC) << c.nome;
  }

  // A name size that is not a multiple of 4 throws the walk off: never Ok.
  NotaVersao nota_lida;
  int erro = 0;
  // A size of 5 rounds up to 8, so the description would be looked for four bytes late, at offset
  // 20 and not 16.
  EXPECT_NE(LerArquivo(Gravar("copia", com(nota, 5)), nota_lida, erro), ResultadoNota::Ok);
}

TEST_F(NotaTeste, LeElf32) {
  // An ELF32 header, one PT_NOTE program header and the note.
  const char desc[] = "ProductVersion=1.2.3\0FileDescription=trinta e dois";
  // 21 bytes for the first text and 30 for the second, 51 in all.
  const std::uint32_t tam_desc = sizeof desc;  // both texts and their zero bytes
  std::vector<char> b(sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr));
  Elf32_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_machine = EM_386;
  eh.e_version = EV_CURRENT;
  // The program header follows the 52-byte ELF header directly, and its own 32 bytes put the note
  // at offset 84.
  eh.e_phoff = sizeof eh;
  eh.e_ehsize = sizeof eh;
  eh.e_phentsize = sizeof(Elf32_Phdr);
  eh.e_phnum = 1;
  std::memcpy(b.data(), &eh, sizeof eh);
  // 12 header bytes, 4 for the name and the description padded to a multiple of 4: 51 becomes 52,
  // so the note takes 68 bytes.
  std::vector<char> nota(12 + 4 + ((tam_desc + 3) & ~3u));
  // The sizes are those without padding: 4 for "ZUV" with its zero byte, then the true 51.
  std::uint32_t cab[3] = {4, tam_desc, 1};
  std::memcpy(nota.data(), cab, sizeof cab);
  std::memcpy(nota.data() + 12, "ZUV", 4);
  std::memcpy(nota.data() + 16, desc, tam_desc);
  Elf32_Phdr ph{};
  ph.p_type = PT_NOTE;
  // Taken while b holds just the two headers; after the insert below, the size would point past
  // the note.
  ph.p_offset = static_cast<Elf32_Off>(b.size());
  ph.p_filesz = static_cast<Elf32_Word>(nota.size());
  ph.p_align = 4;
  std::memcpy(b.data() + sizeof eh, &ph, sizeof ph);
  b.insert(b.end(), nota.begin(), nota.end());

  NotaVersao lida;
  int erro = 0;
  ASSERT_EQ(LerArquivo(Gravar("elf32", b), lida, erro), ResultadoNota::Ok);
  EXPECT_STREQ(lida.versao_produto, "1.2.3");
  EXPECT_STREQ(lida.descricao, "trinta e dois");
}

// A folder can be opened for reading but its bytes cannot be read, so the reader meets the failure
// itself and answers NaoElf.
TEST_F(NotaTeste, PastaNaoEhElf) {
  int fd = open(pasta_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  NotaVersao nota;
  int erro = 0;
  EXPECT_EQ(LerNotaVersao(fd, nota, erro), ResultadoNota::NaoElf);
  close(fd);
}

}  // namespace
