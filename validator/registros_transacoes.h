// Rule sets of the transaction records of block 1: 1115 (one payment of the
// current 1110) and 1120 (destination, order and origin of the goods or
// service of the 1115 before it). They read the current group of the 1100 and
// 1110 rule sets and add to the group sums and the RCAD figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "validator/execucao.h"
#include "validator/regras.h"

void ValidarRegistro_1115(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_1120(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);

// NAT_OPER 1-12 texts ("6 - PIX"), IND_TP_PIX 0-1 texts ("0 - PIX Dinâmico");
// "" for 0 and out of range.
const char* TextoNaturezaOperacao(std::int64_t codigo);
const char* TextoTipoPIX(std::int64_t codigo);
// NAT_OPER 1 to 8, 11 or 12.
bool NaturezaValida(std::int64_t natureza);

// The IND_TP_PIX and IND_NAT_JUR findings of a transaction line, by the
// 0-based indices of those fields and of NAT_OPER in the call's layout
// (1115: 11, 10, 8). natureza is NAT_OPER as a number (0 when not filled).
// Findings only: a rule set that sums PIX amounts does so itself.
struct IndicadoresPIX {
  std::int64_t TipoPIX = -1;         // IND_TP_PIX, -1 when not filled
  std::int64_t NaturezaJuridica = 0;  // IND_NAT_JUR, 0 when not filled
};
IndicadoresPIX VerificarIndicadoresPreenchidos(ExecucaoValidacao& execucao, const ChamadaRegra& chamada,
                                              int campoTipoPIX, int campoNaturezaJuridica, int campoNatureza,
                                              std::int64_t natureza, std::size_t tamBuffer);
// Most lines are no PIX and fill neither field: nothing to read or find.
inline IndicadoresPIX VerificarIndicadoresPIX(ExecucaoValidacao& execucao, const ChamadaRegra& chamada,
                                              int campoTipoPIX, int campoNaturezaJuridica, int campoNatureza,
                                              std::int64_t natureza, std::size_t tamBuffer) {
  const LeiauteRegistro& r = *chamada.Registro;
  if (r.Campos[static_cast<std::size_t>(campoTipoPIX)].Preenchido == 0 &&
      r.Campos[static_cast<std::size_t>(campoNaturezaJuridica)].Preenchido == 0 && natureza != 6 && natureza != 12) {
    return {};
  }
  return VerificarIndicadoresPreenchidos(execucao, chamada, campoTipoPIX, campoNaturezaJuridica, campoNatureza,
                                         natureza, tamBuffer);
}

// GEO: "latitude,longitude", each a decimal number with a point (leading
// blanks, a sign, digits with an optional fraction, an optional exponent and
// nothing after), read the same in every locale. Empty when the pair is
// valid, else the text of the finding.
std::string_view LerGeorreferenciamento(std::string_view geo);

void InstalarRegrasTransacoes(RegrasValidacao& regras);  // 1115, 1120
