/*
 * Checks the CRC-32 step against known values and against zlib, and then the eight-digit header
 * text built from it. AtualizarCrc32 takes and returns the raw register without inverting it, so a
 * result can be passed straight on to the next block.
 */
#include "support/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(Crc32, ValoresConhecidos) {
  const char* digitos = "123456789";
  EXPECT_EQ(AtualizarCrc32(digitos, 9, 0xFFFFFFFFu), 0x340BC6D9u);
  EXPECT_EQ(~AtualizarCrc32(digitos, 9, 0xFFFFFFFFu), 0xCBF43926u);  // the standard check value
  EXPECT_EQ(AtualizarCrc32(digitos, 9, 0), 0x2DFD2D88u);
  EXPECT_EQ(AtualizarCrc32(digitos, 0, 0x12345678u), 0x12345678u);
  EXPECT_EQ(AtualizarCrc32(nullptr, 0, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

// zlib's crc32 inverts at both ends: AtualizarCrc32(b, v) == ~crc32(~v, b).
TEST(Crc32, ConfereComOZlibEmQualquerCorte) {
  // The fixed seed gives the same blocks, start values and cuts on each run, so a failing round
  // can be repeated.
  std::mt19937 gerador(20261216);
  for (int rodada = 0; rodada < 200; ++rodada) {
    std::vector<unsigned char> bytes(gerador() % 5000);
    for (auto& b : bytes) b = static_cast<unsigned char>(gerador());
    const std::uint32_t inicial = gerador();
    const auto zlib_crc = static_cast<std::uint32_t>(
        ~::crc32(~inicial & 0xFFFFFFFFu, bytes.data(), static_cast<uInt>(bytes.size())));
    const std::uint32_t inteiro = AtualizarCrc32(bytes.data(), bytes.size(), inicial);
    ASSERT_EQ(inteiro, zlib_crc) << "rodada " << rodada;
    // The cut lies below the block size; an empty block takes 0, as a remainder by zero is
    // undefined.
    const std::size_t corte = bytes.empty() ? 0 : gerador() % bytes.size();
    const std::uint32_t metade = AtualizarCrc32(bytes.data(), corte, inicial);
    ASSERT_EQ(AtualizarCrc32(bytes.data() + corte, bytes.size() - corte, metade), inteiro);
  }
}

TEST(CrcCabecalho, TextoSobreOCrcDosBytesDeslocado) {
  char saida[12];
  // The filler shows overruns: eight digits and the terminator use positions 0 to 8, so position 9
  // must still be '#'.
  std::memset(saida, '#', sizeof saida);
  EXPECT_EQ(CrcCabecalho("ABC", "123456789", 9, saida), 0);
  EXPECT_STREQ(saida, "11fb4fb5");
  EXPECT_EQ(saida[9], '#');
  // With no text only the shifted CRC of the bytes is left: 0x340BC6D9 << 2 is 0xD02F1B64 in 32
  // bits.
  EXPECT_EQ(CrcCabecalho("", "123456789", 9, saida), 0);
  EXPECT_STREQ(saida, "d02f1b64");
  // The same from the parts: text over (bytes' CRC << 2).
  const std::uint32_t v = AtualizarCrc32("123456789", 9, 0xFFFFFFFFu) << 2;
  char esperado[9];
  std::snprintf(esperado, sizeof esperado, "%08x", AtualizarCrc32("ABC", 3, v));
  EXPECT_EQ(CrcCabecalho("ABC", "123456789", 9, saida), 0);
  EXPECT_STREQ(saida, esperado);
}

}  // namespace
