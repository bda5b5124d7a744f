// TEF files for the validation tests: records of 128 bytes ending in CR LF.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tef_teste {

// A record of the type, with texts placed at positions (counted from 1).
inline std::string Registro(const std::string& tipo, std::vector<std::pair<int, std::string>> campos = {}) {
  std::string r(128, ' ');
  r.replace(0, 2, tipo);
  for (const auto& [posicao, texto] : campos) r.replace(static_cast<std::size_t>(posicao - 1), texto.size(), texto);
  r[126] = '\r';
  r[127] = '\n';
  return r;
}

inline std::string Cabecalho() { return Registro("10", {{3, "12345678000195"}, {64, "03"}}); }

// The closing record counting n records (positions 61-72).
inline std::string Fechamento(unsigned long long n) {
  char contagem[16];
  std::snprintf(contagem, sizeof contagem, "%012llu", n);
  return Registro("90", {{33, "000000000000"}, {47, "000000000000"}, {61, contagem}});
}

// 10, 11, the middle records, and a 90 that counts them all.
inline std::string Arquivo(const std::vector<std::string>& meio = {}) {
  std::string texto = Cabecalho() + Registro("11");
  for (const std::string& r : meio) texto += r;
  return texto + Fechamento(meio.size() + 3);
}

inline std::string Registro65(const std::string& uf) { return Registro("65", {{104, uf}}); }

}  // namespace tef_teste
