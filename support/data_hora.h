// Time conversions.
#pragma once

#include <cstdint>

// Windows file time (100 ns units since 1601, as two 32-bit halves) to
// seconds since 1970, in signed 64-bit arithmetic.
std::int64_t FileTime2Segundos(std::uint32_t alto, std::uint32_t baixo);

// Local time (localtime_r, TZ as the process has it) as the decimal number
// DDMMYYhhmmss, the year less 2000; 0 for time 0 or a time with no local form.
std::int64_t DataHora2Numero(std::int64_t segundos);
