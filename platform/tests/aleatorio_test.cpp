/*
 * Checks that two calls give different random bytes, and that an injected source fills the buffer
 * until an empty function takes it away.
 */
#include "platform/aleatorio.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

TEST(Aleatorio, ChamadasSeguidasDaoBytesDiferentes) {
  std::array<std::uint8_t, 32> a{}, b{};
  ObterBytesAleatorios(a.data(), a.size());
  ObterBytesAleatorios(b.data(), b.size());
  EXPECT_NE(a, b);
}

TEST(Aleatorio, FonteInjetadaEDepoisONucleo) {
  DefinirFonteAleatoria([](std::uint8_t* d, std::size_t n) { std::memset(d, 0xAB, n); });
  std::array<std::uint8_t, 8> a{};
  ObterBytesAleatorios(a.data(), a.size());
  std::array<std::uint8_t, 8> esperado;
  esperado.fill(0xAB);
  EXPECT_EQ(a, esperado);
  // An empty function withdraws the injected source; if it stayed, both arrays would hold 0xAB and
  // be equal.
  DefinirFonteAleatoria({});
  std::array<std::uint8_t, 32> b{}, c{};
  ObterBytesAleatorios(b.data(), b.size());
  ObterBytesAleatorios(c.data(), c.size());
  EXPECT_NE(b, c);
}

}  // namespace
