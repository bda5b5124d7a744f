#include "support/data_hora.h"

#include <ctime>

namespace {
// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr std::uint64_t kFileTime1970 = 116444736000000000ULL;
constexpr std::int64_t kUnidadesPorSegundo = 10000000;
}  // namespace

std::int64_t FileTime2Segundos(std::uint32_t alto, std::uint32_t baixo) {
  const std::uint64_t file_time = (static_cast<std::uint64_t>(alto) << 32) | baixo;
  // The difference taken modulo 2^64 and read as signed: the signed result
  // without the overflow of a signed subtraction.
  const auto desde_1970 = static_cast<std::int64_t>(file_time - kFileTime1970);
  return desde_1970 / kUnidadesPorSegundo;
}

std::int64_t DataHora2Numero(std::int64_t segundos) {
  if (segundos == 0) return 0;
  const auto t = static_cast<std::time_t>(segundos);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  const std::int64_t ano = tm.tm_year + 1900 - 2000;
  return ((((static_cast<std::int64_t>(tm.tm_mday) * 100 + (tm.tm_mon + 1)) * 100 + ano) * 100 +
           tm.tm_hour) * 100 + tm.tm_min) * 100 + tm.tm_sec;
}
