/*
 * Checks that Latin12Utf8 keeps bytes below 0x80 and turns each higher one into two, as 0xE3
 * becomes C3 A3.
 */
#include "platform/latin1.h"

#include <gtest/gtest.h>

namespace {

TEST(Latin12Utf8, ConverteCadaByte) {
  struct Caso {
    std::string latin1;
    std::string utf8;
  };
  // The last case passes explicit lengths, since its embedded NUL would otherwise end the string
  // early.
  const Caso casos[] = {
      {"", ""},
      {"abc 123\r\n", "abc 123\r\n"},
      {"Não", "N\xC3\xA3o"},                        // the literal is Latin-1 in memory
      {"ATENÇÃO", "ATEN\xC3\x87\xC3\x83O"},
      {std::string("\x80\xFF\x00z", 4), std::string("\xC2\x80\xC3\xBF\x00z", 6)},
  };
  for (const Caso& c : casos) EXPECT_EQ(Latin12Utf8(c.latin1), c.utf8) << c.latin1;
}

}  // namespace
