// The fault handler's own formatter and calendar, against snprintf and gmtime_r.
#include "platform/guarda_falhas.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

TEST(FormatarSeguro, ComoSnprintf) {
  char nosso[128], libc[128];
// Compares text and length together. The lengths agree only while the output fits in 128 bytes,
// because snprintf returns the untruncated length and FormatarSeguro the count it stored.
#define CONFERIR(...)                                          \
  do {                                                         \
    std::size_t n = FormatarSeguro(nosso, sizeof nosso, __VA_ARGS__); \
    int m = std::snprintf(libc, sizeof libc, __VA_ARGS__);     \
    EXPECT_STREQ(nosso, libc);                                 \
    EXPECT_EQ(n, static_cast<std::size_t>(m));                 \
  } while (0)
  CONFERIR("Module %d\r\n", 12);
  CONFERIR("%d/%d/%d %02d:%02d:%02d", 2, 9, 2024, 7, 5, 0);
  CONFERIR("0x%08lx  0x%08lx", 0x7f2b1013e000UL, 0x1000UL);
  CONFERIR("%08x|%X|%u|%i", 0xdeadu, 0xbeefu, 4000000000u, -7);
  CONFERIR("%-10ld|%10ld|%5s|%-5s|", 1576040L, -3L, "ab", "cd");
  CONFERIR("%lld %llu %zu %c %%", -9000000000LL, 18446744073709551615ULL, static_cast<std::size_t>(42), 'z');
  // The smallest int has no positive counterpart, so negating it as an int before extracting
  // digits would overflow.
  CONFERIR("%d", -2147483647 - 1);
  CONFERIR("%s", "");
#undef CONFERIR
}

TEST(FormatarSeguro, CortaNoTamanho) {
  char b[8];
  // The full text has 12 characters, but 8 bytes hold "abcdef-" and the terminator, so the result
  // is 7 where snprintf would return 12.
  EXPECT_EQ(FormatarSeguro(b, sizeof b, "%s-%d", "abcdef", 12345), 7u);
  EXPECT_STREQ(b, "abcdef-");
  // A size of 1 leaves room for the terminator alone.
  EXPECT_EQ(FormatarSeguro(b, 1, "xyz"), 0u);
  EXPECT_STREQ(b, "");
}

TEST(Segundos2DataCivil, ComoGmtime) {
  // Negative seconds must round down to the day: -86401 is -2 days plus 86399 seconds, which is
  // 30/12/1969 23:59:59.
  for (std::int64_t s : {0LL, 951782400LL /* 29/02/2000 */, 1700000000LL, 4107542399LL /* 2100 */,
                         -86401LL, 1709164800LL /* 29/02/2024 */}) {
    std::time_t t = static_cast<std::time_t>(s);
    std::tm tm{};
    gmtime_r(&t, &tm);
    DataCivil d = Segundos2DataCivil(s);
    EXPECT_EQ(d.ano, tm.tm_year + 1900) << s;
    EXPECT_EQ(d.mes, tm.tm_mon + 1) << s;
    EXPECT_EQ(d.dia, tm.tm_mday) << s;
    EXPECT_EQ(d.hora, tm.tm_hour) << s;
    EXPECT_EQ(d.minuto, tm.tm_min) << s;
    EXPECT_EQ(d.segundo, tm.tm_sec) << s;
  }
}

TEST(GuardaFalhas, RotulosAninhados) {
  EXPECT_EQ(RotuloGuardaAtual(), nullptr);
  {
    GuardaFalhas externa("zuvsend - Externa");
    EXPECT_STREQ(RotuloGuardaAtual(), "zuvsend - Externa");
    std::uintptr_t inicio = 0, fim = 0;
    PilhaGuardaAtual(inicio, fim);
    // The address of a local in this frame must fall inside the reported stack range, whose end is
    // exclusive.
    auto aqui = reinterpret_cast<std::uintptr_t>(&inicio);
    EXPECT_LE(inicio, aqui);
    EXPECT_LT(aqui, fim);
    {
      const std::string longo(400, 'r');
      GuardaFalhas interna(longo.c_str());
      // The label reads back as at most the first kTamRotuloGuarda characters of the text given.
      EXPECT_EQ(std::string(RotuloGuardaAtual()), longo.substr(0, kTamRotuloGuarda));
    }
    EXPECT_STREQ(RotuloGuardaAtual(), "zuvsend - Externa");
  }
  EXPECT_EQ(RotuloGuardaAtual(), nullptr);
}

}  // namespace
