// A line cut into ranges: its cut copy, each field followed by a NUL, and
// each field's offset and size in it. The preparation reads the fields of
// the common lines from these, without putting them into a row's slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A field of a cut line: its offset in the line's text and its size.
struct FatiaCampo {
  std::uint16_t Inicio;
  std::uint16_t Tamanho;
};

// The fields of a cut line, field i from its range.
struct VistaCampos {
  const char* Base;          // the cut copy
  const FatiaCampo* Fatias;  // the ranges, the code's first
  std::string_view operator[](std::size_t i) const { return {Base + Fatias[i].Inicio, Fatias[i].Tamanho}; }
};
