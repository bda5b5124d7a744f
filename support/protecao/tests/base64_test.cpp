/*
 * Checks CodificarBase64 and DecodificarBase64, first with tables of pairs and then together in a
 * round trip. One table fixes the encoder's padding and alphabet; the other fixes how the decoder
 * treats blanks, foreign bytes and groups cut short.
 */
#include "support/protecao/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// std::string keeps the length, so a zero byte can be compared; the entries for it need the s
// suffix, since a plain literal would stop at the zero.
struct Par {
  std::string bytes;
  std::string texto;
};

class Codificar : public ::testing::TestWithParam<Par> {};
TEST_P(Codificar, VetoresPublicados) { EXPECT_EQ(CodificarBase64(GetParam().bytes), GetParam().texto); }
INSTANTIATE_TEST_SUITE_P(
    Rfc4648, Codificar,
    ::testing::Values(Par{"", ""}, Par{"f", "Zg=="}, Par{"fo", "Zm8="}, Par{"foo", "Zm9v"}, Par{"foob", "Zm9vYg=="},
                      Par{"fooba", "Zm9vYmE="}, Par{"foobar", "Zm9vYmFy"}, Par{"\xE7\xE3\x6F", "5+Nv"},
                      Par{"\xFF\xFE", "//4="}, Par{"\0"s, "AA=="}));

class Decodificar : public ::testing::TestWithParam<Par> {};
TEST_P(Decodificar, RegrasDeGrupo) { EXPECT_EQ(DecodificarBase64(GetParam().texto), GetParam().bytes); }
INSTANTIATE_TEST_SUITE_P(
    Grupos, Decodificar,
    ::testing::Values(Par{"foofoo", "Zm9v Zm9v"},        // a blank between groups is skipped
                      Par{"\xF6\xF6\x66", "Zm 9vZm9v"},  // a blank inside discards the group begun
                      Par{"foo", "Zm9vYg"},              // a group cut short yields nothing
                      Par{"foo", "\xE9Zm9v"},            // bytes above 127 are outside the alphabet
                      Par{"f", "Zg=x"},                  // "=" third: one byte
                      Par{"ffo", "Zg==Zm8="}, Par{"foobar", "Zm9v\r\nYmFy"}, Par{"", ""}, Par{"", "!!!!"},
                      Par{"\0"s, "===="}));

// Lengths 0, 37 and 74 leave remainders 0, 1 and 2 modulo 3, so the round trip meets each form of
// padding.
TEST(Base64, IdaEVoltaDeTodosOsBytes) {
  std::string todos;
  for (int i = 0; i < 256; ++i) todos += static_cast<char>(i);
  for (std::size_t n = 0; n <= todos.size(); n += 37) {
    const std::string parte = todos.substr(0, n);
    EXPECT_EQ(DecodificarBase64(CodificarBase64(parte)), parte) << n;
  }
}

}  // namespace
