// zuvclock: converts between seconds since 1970 and broken-down date and
// time, in local time (the TZ of the environment) or GMT, for scripts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

// The usual leading-digits conversions: blanks, a sign, digits; 0 without
// digits; the type's bound past it.
int LerInteiro(const char* texto);
std::int64_t LerInteiro64(const char* texto);

// "%02d/%02d/%04d %02d:%02d:%02d\n" of day, month + 1, year + 1900, hour,
// minute, second.
std::string FormatarDataHora(const std::tm& tm);

struct ConversaoLocal {
  std::int64_t segundos = -1;
  int erro = 0;          // errno when the result could not be turned back into local time
  bool achou = false;    // a local time matched the input
};

// The seconds of a local date and time: converted with the daylight-saving
// flag off and, when the result read back differs from the input, on.
ConversaoLocal ConverterHoraLocal(const std::tm& entrada);

// Options "v?" then a command: "localtime", "mktimegm" or "mktime". 0 after a
// conversion, 1 for the usage and every message.
int ExecutarZuvClock(int argc, char* argv[], std::FILE* saida, std::FILE* erros);
