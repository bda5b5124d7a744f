/*
 * Checks the MD5 functions against the digests published in RFC 1321 and then against each other.
 * The one-shot calculation, wrapped by Hexa, is pinned to known values and serves as the reference
 * for the incremental context and for reading from a descriptor. The last tests cover reads that
 * fail and the copy of the digits into a caller's buffer.
 */
#include "support/md5.h"
#include "testing/pasta_temporaria.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Hexa(const std::string& texto) {
  DigestoMD5 d{};
  CalcularMD5(texto.data(), texto.size(), d);
  return DigestoHexa(d);
}

TEST(MD5, SuiteDoRfc1321) {
  struct Caso {
    const char* texto;
    const char* digesto;
  };
  const Caso casos[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Caso& c : casos) EXPECT_EQ(Hexa(c.texto), c.digesto) << '"' << c.texto << '"';
}

TEST(MD5, ContextoEmPedacosIgualAoInteiro) {
  // In steps of 777, 100003 bytes make 128 full pieces and a last one of 547. As 777 is 12 * 64 +
  // 9, the pieces start at shifting offsets inside MD5's 64-byte block.
  const std::string texto(100003, 'x');
  ContextoMD5 ctx;
  for (std::size_t i = 0; i < texto.size(); i += 777)
    ctx.Atualizar(texto.data() + i, std::min<std::size_t>(777, texto.size() - i));
  EXPECT_EQ(DigestoHexa(ctx.Finalizar()), Hexa(texto));
  // Finalizar starts the context over.
  ctx.Atualizar("abc", 3);
  EXPECT_EQ(DigestoHexa(ctx.Finalizar()), "900150983cd24fb0d6963f7d28e17f72");
}

class MD5ArquivoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the X's in place, so it needs a writable string. The name is removed at
    // once and the file lives on through fd_.
    std::string modelo = ModeloTemporario("md5_XXXXXX");
    fd_ = ::mkstemp(modelo.data());
    ASSERT_GE(fd_, 0);
    ::unlink(modelo.c_str());
  }
  void TearDown() override { ::close(fd_); }
  int fd_ = -1;
};

TEST_F(MD5ArquivoTest, ArquivoEmPedacosDe4096APartirDaPosicao) {
  std::string conteudo;
  // Sizes around 4096, plus an empty file and several blocks with a remainder. The last content,
  // 12293 bytes, is used again after the loop.
  for (std::size_t tamanho : {0u, 4095u, 4096u, 4097u, 3u * 4096u + 5u}) {
    SCOPED_TRACE(tamanho);
    conteudo.assign(tamanho, '\0');
    for (std::size_t i = 0; i < tamanho; ++i) conteudo[i] = static_cast<char>(i * 7 + 1);
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ASSERT_EQ(::pwrite(fd_, conteudo.data(), conteudo.size(), 0), static_cast<ssize_t>(conteudo.size()));
    // pwrite does not move the file offset and the digest starts at that offset, so each round
    // must set it to 0.
    ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
    DigestoMD5 d{};
    ASSERT_EQ(CalcularMD5Arquivo(fd_, d), 0);
    EXPECT_EQ(DigestoHexa(d), Hexa(conteudo));
  }
  // From a descriptor positioned mid-file: the rest only.
  ASSERT_EQ(::lseek(fd_, 1000, SEEK_SET), 1000);
  DigestoMD5 d{};
  ASSERT_EQ(CalcularMD5Arquivo(fd_, d), 0);
  EXPECT_EQ(DigestoHexa(d), Hexa(conteudo.substr(1000)));
}

TEST(MD5Arquivo, ErroDeLeituraDa1) {
  int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);  // reading offset 0 fails with EIO
  ASSERT_GE(fd, 0);
  DigestoMD5 d{};
  EXPECT_EQ(CalcularMD5Arquivo(fd, d), 1);
  ::close(fd);
  // A folder can be opened for reading, but read on it fails with EISDIR.
  int pasta = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(CalcularMD5Arquivo(pasta, d), 1);
  ::close(pasta);
}

TEST(ObterAssinaturaMD5, CopiaSoOQueCabeSemTerminador) {
  char saida[40];
  struct Caso {
    int tam;
    const char* esperado;
  };
  for (const Caso& c : {Caso{10, "900150983c"}, Caso{32, "900150983cd24fb0d6963f7d28e17f72"},
                        Caso{40, "900150983cd24fb0d6963f7d28e17f72"}, Caso{0, ""}}) {
    std::memset(saida, '#', sizeof saida);
    EXPECT_EQ(ObterAssinaturaMD5("abc", 3, saida, c.tam), 0);
    const std::size_t n = std::strlen(c.esperado);
    EXPECT_EQ(std::string(saida, n), c.esperado);
    // The byte after the last copied digit must still be the filler: with tam 40 only 32 digits
    // are written and saida[32] stays '#'.
    EXPECT_EQ(saida[n], '#') << "tam " << c.tam;
  }
}

}  // namespace
