// The IBGE municipality codes a run reads at start and looks up on every line
// that names a municipality: a bit a code, in blocks of 2^16 codes, one
// only where a code is (the country's take about 520 KB).
#pragma once

#include <array>
#include <cstddef>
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
    std::vector<std::uint64_t>& bloco = blocos_[v >> kBitsBloco];
    if (bloco.empty()) bloco.assign(kPalavrasBloco, 0);
    std::uint64_t& palavra = bloco[(v & kRestoBloco) / 64];
    const std::uint64_t bit = std::uint64_t{1} << (v % 64);
    qtd_ += (palavra & bit) == 0;
    palavra |= bit;
  }
  bool Contem(std::string_view codigo) const {
    std::uint32_t v = 0;
    return Numero(codigo, v) && ContemNumero(v);
  }
  // The code as its number (the 7 digits read).
  bool ContemNumero(std::uint32_t codigo) const {
    if (codigo >= kLimite) return false;
    const std::vector<std::uint64_t>& bloco = blocos_[codigo >> kBitsBloco];
    return !bloco.empty() && (bloco[(codigo & kRestoBloco) / 64] >> (codigo % 64) & 1) != 0;
  }
  std::size_t size() const { return qtd_; }

 private:
  static constexpr std::uint32_t kLimite = 10000000;  // 7 digits
  static constexpr unsigned kBitsBloco = 16;
  static constexpr std::uint32_t kRestoBloco = (1u << kBitsBloco) - 1;
  static constexpr std::size_t kPalavrasBloco = (kRestoBloco + 1) / 64;
  static constexpr std::size_t kQtdBlocos = ((kLimite - 1) >> kBitsBloco) + 1;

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

  std::array<std::vector<std::uint64_t>, kQtdBlocos> blocos_;
  std::size_t qtd_ = 0;
};
