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

// The fields of a cut line, field i from its range. The cut leaves them one
// after the other: field i + 1 starts one byte past field i's end, a NUL, so
// a run of fields is one run of bytes of the line (the key digests read it
// as it lies: DigestoFaixaCampos).
struct VistaCampos {
  const char* Base;          // the cut copy
  const FatiaCampo* Fatias;  // the ranges, the code's first
  // Every byte of the line printable ASCII (0x20 to 0x7E) and no field
  // starting or ending with a blank, as the short cut finds most lines: a
  // field's text is then clean as a text without a look at its bytes.
  bool TextosLimpos = false;
  std::string_view operator[](std::size_t i) const { return {Base + Fatias[i].Inicio, Fatias[i].Tamanho}; }
};
