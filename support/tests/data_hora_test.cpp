#include "support/data_hora.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>

namespace {

TEST(FileTime2Segundos, ContaDesde1970) {
  // 116444736000000000 = 0x019DB1DE_D53E8000, the file time of 1970-01-01.
  EXPECT_EQ(FileTime2Segundos(0x019DB1DE, 0xD53E8000), 0);
  const std::uint64_t ft = 116444736000000000ULL + 1700000000ULL * 10000000ULL + 9999999;
  EXPECT_EQ(FileTime2Segundos(static_cast<std::uint32_t>(ft >> 32), static_cast<std::uint32_t>(ft)), 1700000000);
  // Before 1970, in signed arithmetic.
  EXPECT_EQ(FileTime2Segundos(0, 0), -11644473600);
  // The largest file time does not overflow.
  EXPECT_EQ(FileTime2Segundos(0xFFFFFFFF, 0xFFFFFFFF), (-1 - 116444736000000000LL) / 10000000);
}

class FusoHorario : public ::testing::Test {
 protected:
  void Definir(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override { Definir("UTC"); }
};

TEST_F(FusoHorario, NumeroDaHoraLocal) {
  Definir("<-03>3");  // three hours behind, no tzdata needed
  // 2025-01-01 02:59:58 UTC = 31/12/2024 23:59:58 local.
  EXPECT_EQ(DataHora2Numero(1735700398), 311224235958);
  EXPECT_EQ(DataHora2Numero(0), 0);
  Definir("UTC");
  EXPECT_EQ(DataHora2Numero(1735700398), 10125025958);
}

}  // namespace
