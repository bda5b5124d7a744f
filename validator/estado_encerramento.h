// Run state of the closing records of block 9: the first 9900 line per
// record type (R9900_Totais) and the place of the 9990 line.
#pragma once

#include <array>
#include <cstdint>

#include "validator/estado_registros.h"
#include "validator/leiautes.h"

// One row of TabelaRegistros: the first 9900 line that totals that type.
struct Total9900 {
  bool Presente = false;
  bool ContagemValida = true;  // false: QTD_REG_BLC beyond int64, already reported
  std::int64_t Posicao = 0;
  std::int64_t Linha = 0;
  std::int64_t QTD_REG_BLC = 0;
  LeiauteRegistro* Registro = nullptr;  // the 9900 layout row
  CopiaCampo QTD;                       // QTD_REG_BLC of that line
};

using TotaisR9900 = std::array<Total9900, kQtdRegistros>;

// The accepted 9990 line, where the block-9 count finding lands.
struct Linha9990 {
  bool Presente = false;
  std::int64_t Posicao = 0;
  std::int64_t Linha = 0;
};
