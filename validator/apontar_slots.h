// A layout row's slots pointed at a cut line's ranges: the stores the
// reading loop makes on every prepared line, inline where it makes them.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "validator/campos_cortados.h"
#include "validator/leiautes.h"

// A slot's Posicao and Preenchido lie side by side, so that the cut and an
// install write both in one 64-bit store: Posicao in the low half,
// Preenchido in the high half.
static_assert(std::endian::native == std::endian::little);
static_assert(std::is_standard_layout_v<LeiauteCampo>);  // so offsetof holds for it
static_assert(offsetof(LeiauteCampo, Preenchido) == offsetof(LeiauteCampo, Posicao) + sizeof(std::int32_t));

inline void GravarPosicaoPreenchido(LeiauteCampo& c, std::uint64_t posicao_preenchido) {
  std::memcpy(reinterpret_cast<char*>(&c) + offsetof(LeiauteCampo, Posicao), &posicao_preenchido,
              sizeof posicao_preenchido);
}

// For each byte of a filled mask, word i: bit i of it in the high half, 1 in
// the low half. Added to a field's offset it makes the slot's column and
// Preenchido in one instruction (an offset is below 2^16: nothing carries).
inline constexpr auto kColunasPreenchidos = [] {
  std::array<std::array<std::uint64_t, 8>, 256> tabela{};
  for (unsigned mascara = 0; mascara < 256; ++mascara) {
    for (unsigned i = 0; i < 8; ++i) tabela[mascara][i] = static_cast<std::uint64_t>((mascara >> i) & 1u) << 32 | 1u;
  }
  return tabela;
}();

// The words of fields 0-7 and 8-15 for a mask of preenchidos.
struct ColunasPreenchidos {
  const std::uint64_t* Baixos;
  const std::uint64_t* Altos;
  explicit ColunasPreenchidos(unsigned preenchidos)
      : Baixos(kColunasPreenchidos[preenchidos & 0xFFu].data()),
        Altos(kColunasPreenchidos[(preenchidos >> 8) & 0xFFu].data()) {}
  std::uint64_t operator[](int i) const { return i < 8 ? Baixos[i] : Altos[i - 8]; }
};

// Slot i of campos from fatias[i]: its text in base (its size with it), its
// column and bit i of the filled mask.
inline void ApontarSlot(LeiauteCampo& c, FatiaCampo f, const char* base, const ColunasPreenchidos& colunas, int i) {
  const std::uint64_t inicio = f.Inicio;
  c.Valor.Apontar(base + inicio, f.Tamanho);
  GravarPosicaoPreenchido(c, inicio + colunas[i]);
}

// Slots [0, N) so, the loop unrolled: no counter, each slot at a fixed offset.
template <int N>
inline void ApontarSlots(LeiauteCampo* campos, const FatiaCampo* fatias, const char* base, unsigned preenchidos) {
  const ColunasPreenchidos colunas(preenchidos);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) ApontarSlot(campos[i], fatias[i], base, colunas, i);
}

// The field counts of the 1115 and 1120 lines, most of a file.
inline constexpr int kCamposDesenrolados1115 = 12;
inline constexpr int kCamposDesenrolados1120 = 14;
