#include "platform/latin1.h"

std::string Latin12Utf8(std::string_view latin1) {
  std::string saida;
  saida.reserve(latin1.size() + latin1.size() / 4);
  for (char c : latin1) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      saida.push_back(c);
    } else {
      saida.push_back(static_cast<char>(0xC0 | (b >> 6)));
      saida.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return saida;
}
