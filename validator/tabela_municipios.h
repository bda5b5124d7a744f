// The IBGE municipality codes a run reads at start and looks up on every line
// that names a municipality: the 7-digit codes as numbers in a sorted array.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

class TabelaMunicipios {
 public:
  TabelaMunicipios() = default;
  TabelaMunicipios(std::initializer_list<std::string_view> codigos) {
    for (const std::string_view c : codigos) Incluir(c);
  }

  // A text of any other form than 7 digits is never looked up: not kept.
  void Incluir(std::string_view codigo) {
    std::uint32_t v = 0;
    if (!Numero(codigo, v)) return;
    const auto onde = std::lower_bound(codigos_.begin(), codigos_.end(), v);
    if (onde == codigos_.end() || *onde != v) codigos_.insert(onde, v);
  }
  bool Contem(std::string_view codigo) const {
    std::uint32_t v = 0;
    return Numero(codigo, v) && ContemNumero(v);
  }
  // The code as its number (the 7 digits read).
  bool ContemNumero(std::uint32_t codigo) const { return std::binary_search(codigos_.begin(), codigos_.end(), codigo); }
  std::size_t size() const { return codigos_.size(); }

 private:
  static bool Numero(std::string_view codigo, std::uint32_t& v) {
    if (codigo.size() != 7) return false;
    v = 0;
    for (const char c : codigo) {
      const unsigned d = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
      if (d > 9) return false;
      v = v * 10 + d;
    }
    return true;
  }

  std::vector<std::uint32_t> codigos_;
};
