// The digests of the 1115 and 1120 duplicate keys, and the numbers the 1115
// rule set reads of its line, as plain functions of the layout rows' slots:
// whoever holds a line can compute its own part.
//
// The 1115 key is the current 1100's COD_CLIENTE and IND_COMEX, the current
// 1110's COD_MCAPT, DT_OP and CNPJ_LIQ (the group part, G) and the line's own
// NSU, COD_AUT and ID_TRANSAC (O). Its digest is P(G) XOR Q(O), P and Q being
// DigestoLista under two keys drawn independently: P changes only with the
// group rows, so it is computed once per 1100 or 1110 line, and Q once per
// 1115 line. Two different keys (G1, O1) and (G2, O2) give the same digest
// only if P(G1) XOR P(G2) = Q(O1) XOR Q(O2). With G1 = G2 that is Q(O1) =
// Q(O2) for O1 != O2, with O1 = O2 it is P(G1) = P(G2) for G1 != G2: a
// collision of one keyed hash. With both different, the right side is a
// value fixed by Q's keys alone, and the left side, for G1 != G2, is
// XOR-universal under P's: the sum of the differing blocks d_i times their
// keys k_i in GF(2^128) (digesto_chaves.h), uniform because some d_i != 0
// (the offset cancels), so it equals any value fixed beforehand with a
// chance of 2^-128 (a part past the multiplied blocks goes through SipHash
// under a key of its own, a value no one without it can predict). Every pair
// of keys thus collides with a chance of about 2^-128, as with one digest
// over the whole list, and the set's findings stay those of a set of the
// texts.
#pragma once

#include <cstdint>

#include "validator/campos_cortados.h"
#include "validator/conjunto_distintos.h"
#include "validator/leiautes.h"

// O: NSU, COD_AUT and ID_TRANSAC of a 1115 row.
Digesto128 DigestoProprio1115(const LeiauteRegistro& r1115);
// The same of a 1115 line read from its ranges (VistaCampos).
Digesto128 DigestoProprio1115(const VistaCampos& l1115);
// G: COD_CLIENTE and IND_COMEX of the 1100 row, COD_MCAPT, DT_OP and CNPJ_LIQ
// of the 1110 row.
Digesto128 DigestoGrupo1115(const LeiauteRegistro& r1100, const LeiauteRegistro& r1110);
inline Digesto128 CombinarDigestos1115(const Digesto128& grupo, const Digesto128& proprio) {
  return Digesto128{grupo.a ^ proprio.a, grupo.b ^ proprio.b};
}

// R1120_Distintos: fields 02 to 14 of a 1120 row; R1120_Pedidos: its
// CNPJ_DEST, CPF_DEST and ID_PEDIDO.
Digesto128 DigestoCampos1120(const LeiauteRegistro& r1120);
Digesto128 DigestoPedido1120(const LeiauteRegistro& r1120);
// The same of a 1120 line of all its fields read from its ranges.
Digesto128 DigestoCampos1120(const VistaCampos& l1120);
Digesto128 DigestoPedido1120(const VistaCampos& l1120);

// IND_SPLIT, NAT_OPER, VALOR (in cents) and BANDEIRA of a 1115 row, each
// read as the rule set reads it: its default when the slot is not filled
// or does not convert.
struct Numeros1115 {
  std::int64_t Split = -1;
  std::int64_t Natureza = 0;
  std::int64_t Valor = 0;
  std::int64_t Bandeira = -1;
};
// With analisados (the checks' account of this line), the numbers they read
// on the way are taken from it.
struct CamposAnalisados;
Numeros1115 LerNumeros1115(const LeiauteRegistro& r1115, const CamposAnalisados* analisados = nullptr);
// The same of a 1115 line read from its ranges, with the checks' account.
Numeros1115 LerNumeros1115(const VistaCampos& l1115, const CamposAnalisados& analisados);
