// Record maps and group figures a run keeps across lines: the header maps
// filled by the opening rule sets, the partner map, and the group state of
// block 1 that the record-order step clears.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "validator/conjunto_distintos.h"
#include "validator/leiautes.h"

// A field of an earlier line, copied: the next line of the same type
// overwrites the slots, and a finding reported later at that line rebuilds the
// field from this copy.
struct CopiaCampo {
  std::int32_t Indice = 0;
  std::int32_t Posicao = 0;  // 1-based column
  std::int32_t Tamanho = 0;
  std::string Valor;
};

inline CopiaCampo CopiarCampo(const LeiauteCampo& campo) {
  return CopiaCampo{campo.Indice, campo.Posicao, campo.Tamanho(), campo.Valor};
}

// R0002_Liquidantes, keyed by the CNPJ root (first 8 characters of LIQ_TERC).
struct Liquidante0002 {
  std::int64_t posicao = 0;
  std::int64_t linha = 0;
  LeiauteRegistro* Registro = nullptr;  // the 0002 layout row
  CopiaCampo LIQ_TERC;
  std::uint8_t Referenciado = 0;
  std::int32_t TP_REL = -1;       // -1: not filled
  std::int32_t INFO_SELLER = -1;  // -1: not filled
};

// R0006_Tecnicos, keyed by NOME_TEC: the first 0006 line with that name.
struct Tecnico0006 {
  std::int64_t posicao = 0;
  std::int64_t linha = 0;
  LeiauteRegistro* Registro = nullptr;
  CopiaCampo NOME_TEC;
};

// R0300_Parceiras, keyed by COD_IP_PAR (filled by the 0300 rule set).
inline constexpr std::size_t kQtdSomasParceira = 20;
struct Parceira0300 {
  std::int64_t PosicaoNoArquivo = 0;
  std::int64_t Linha = 0;
  LeiauteRegistro* Registro = nullptr;
  CopiaCampo COD_IP_PAR;
  std::uint8_t Referenciado = 0;
  std::string CNPJ, NOME, NOME_RESP, FONE_CONT, EMAIL_CONT;
  std::array<std::int64_t, kQtdSomasParceira> Somas{};  // VALOR by NAT_OPER (index = NAT_OPER)
  std::int64_t SomaPIX = 0;  // VALOR of its PIX with IND_TP_PIX 0 (1115)
};

// A number read from a field, with the field's text and place.
struct ValorCampo {
  std::int64_t Valor = 0;  // cents for money fields
  std::string Texto;
  std::int32_t Posicao = 0;
  std::int32_t Tamanho = 0;
};

// ContadoresR1100: the current 1100. Empty (all 0) when there is none.
struct ContadoresGrupo1100 {
  bool Presente = false;
  std::int64_t Posicao = 0;
  std::int64_t Linha = 0;
  LeiauteRegistro* Registro = nullptr;
  ValorCampo VALOR;
  ValorCampo QTD;
};

// ContadoresR1110: the current 1110, and the running sums of the 1110 lines
// of the current 1100.
struct ContadoresGrupo1110 {
  bool Presente = false;
  std::int64_t Posicao = 0;
  std::int64_t Linha = 0;
  LeiauteRegistro* Registro = nullptr;
  ValorCampo VALOR;
  ValorCampo QTD;
  std::int64_t SomaVALOR = 0;
  std::int64_t SomaQTD = 0;
  std::int64_t Quantidade = 0;
};

// ContadoresR1115: the running sums of the 1115 lines of the current 1110.
struct ContadoresGrupo1115 {
  std::int64_t SomaVALOR = 0;
  std::int64_t Quantidade = 0;
};


