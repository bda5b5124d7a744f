/*
 * Formats printf-style into a fixed stack buffer, so an overlong cause is cut, not overrun.
 */
#include "transmitter/validacao/causa_validacao.h"

#include <cstdarg>
#include <cstdio>

std::string FormatarCausa(const char* formato, ...) {
  char buffer[kTamCausa];
  va_list args;
  va_start(args, formato);
  std::vsnprintf(buffer, sizeof buffer, formato, args);
  va_end(args);
  return buffer;
}
