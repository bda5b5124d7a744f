// Run state of the block-1 detail records 1100, 1110, 1115 and 1120 that is
// not in estado_registros.h: the keys of the duplicate sets, the monthly
// summaries, the RCAD figures these records feed, and the current group.
#pragma once

#include <array>
#include <bitset>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "validator/estado_bloco0.h"
#include "validator/estado_registros.h"
#include "validator/leiautes.h"
#include "validator/mapa_internado.h"

// The keys of the duplicate sets (ChaveDistinta, ConjuntoDistintos) are in
// conjunto_distintos.h.

// ---- Monthly summaries ----

// R1100_Resumos and R1115_Naturezas share their key: the 1100's COD_CLIENTE,
// IND_COMEX, IND_EXTEMP and the AAAAMM of its DT_INI (for 1500: its PERIODO).
// The key is one text: each part as its length (2 bytes) and its bytes.
using ChaveResumo1100 = std::string;

inline ChaveResumo1100 MontarChaveResumo1100(std::string_view cliente, std::string_view comex,
                                             std::string_view extemp, std::string_view data) {
  constexpr std::size_t kTamAnoMes = 6;
  std::string chave;
  for (const std::string_view parte : {cliente, comex, extemp, data.substr(0, kTamAnoMes)}) {
    chave += static_cast<char>(parte.size() & 0xff);
    chave += static_cast<char>((parte.size() >> 8) & 0xff);
    chave.append(parte);
  }
  return chave;
}

// NAT_OPER is a two-digit field.
inline constexpr std::size_t kQtdNaturezas = 100;

// The first 1100 of a key makes its entry, with its line and offset.
struct Resumo1100 {
  std::int64_t Posicao = 0;
  std::int64_t Linha = 0;
  // NAT_OPER values of the 1115 lines under 1100 lines of this key
  // (R1115_Naturezas); a key without 1115 lines has none.
  std::bitset<kQtdNaturezas> Naturezas;
};
using TabelaResumos1100 = MapaInternado<Resumo1100>;

// ---- RCAD figures ----

// NAT_OPER 1 to 12 (the valid ones are 1-8, 11 and 12).
inline constexpr int kMaiorNatureza = 12;

// ContadoresRCAD_I (RCAD line "I"), VALOR sums in cents.
struct SomasRCAD_I {
  std::array<SomaCentavos, kMaiorNatureza + 1> PorNatureza{};  // by valid NAT_OPER
  SomaCentavos PIXDinamico;  // IND_TP_PIX 0 outside any partner
  // NAT_OPER 6 with IND_NAT_JUR 0 or empty, 1100 without COD_IP_PAR, client with a CNPJ.
  SomaCentavos PIXPessoaJuridica;
};

// RCAD_F (line "F"): VALOR of 1110 lines by CNPJ_LIQ root; RCAD_G (line "G"):
// 1120 lines by UF_DEST.
using SomasRCAD_F = std::map<std::string, SomaCentavos, std::less<>>;
using ContagemRCAD_G = std::map<std::string, std::int64_t, std::less<>>;

// ---- 1120 tables: live from the end of one 1115 to the end of the next ----

// R1120_Distintos: fields 02 to 14 of the 1120; R1120_Pedidos: CNPJ_DEST,
// CPF_DEST and ID_PEDIDO.
inline constexpr std::size_t kCamposChave1120 = 13;
using Distintos1120 = ConjuntoDistintos;
using Pedidos1120 = ConjuntoDistintos;
