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

// ---- Keys of the duplicate sets (R1100_Distintos, R1110_Distintos,
// R1115_Distintos) ----
//
// A key is a list of texts, each written as its length, ':' and its bytes, and
// closed by '|'. Free texts may hold any byte (';' included), and the length
// prefixes keep two different lists apart, where texts joined by ';' would
// not ("1;2" + "3" against "1" + "2;3"). An element of the set is the key
// followed by the first record's data (ints separated by ';'), so the set
// alone answers "já foi encontrado na linha %s e posição %s": no key is the
// start of another key's element.
class ChaveDistinta {
 public:
  ChaveDistinta& operator<<(std::string_view parte) {
    texto_ += std::to_string(parte.size());
    texto_ += ':';
    texto_.append(parte);
    return *this;
  }
  std::string Texto() const { return texto_ + '|'; }

 private:
  std::string texto_;
};

// The first record of a key: its line, offset and one value of its own
// (IND_SPLIT for 1115, -1 when not filled; 0 elsewhere).
struct PrimeiroDistinto {
  std::int64_t Linha = 0;
  std::int64_t Posicao = 0;
  std::int64_t Extra = 0;
};

inline std::optional<PrimeiroDistinto> ProcurarDistinto(const ConjuntoDistintos& conjunto,
                                                        const ChaveDistinta& chave) {
  const std::string prefixo = chave.Texto();
  const auto it = conjunto.lower_bound(prefixo);
  if (it == conjunto.end() || it->compare(0, prefixo.size(), prefixo) != 0) return std::nullopt;
  PrimeiroDistinto p;
  const char* cursor = it->data() + prefixo.size();
  const char* fim = it->data() + it->size();
  for (std::int64_t* destino : {&p.Linha, &p.Posicao, &p.Extra}) {
    const auto [proximo, erro] = std::from_chars(cursor, fim, *destino);
    cursor = proximo < fim ? proximo + 1 : fim;  // skip the ';'
    if (erro != std::errc()) break;
  }
  return p;
}

inline void InserirDistinto(ConjuntoDistintos& conjunto, const ChaveDistinta& chave, const PrimeiroDistinto& p) {
  conjunto.insert(chave.Texto() + std::to_string(p.Linha) + ';' + std::to_string(p.Posicao) + ';' +
                  std::to_string(p.Extra));
}

// ---- Monthly summaries ----

// R1100_Resumos and R1115_Naturezas share their key: the 1100's COD_CLIENTE,
// IND_COMEX, IND_EXTEMP and the AAAAMM of its DT_INI (for 1500: its PERIODO).
using ChaveResumo1100 = std::tuple<std::string, std::string, std::string, std::string>;

inline ChaveResumo1100 MontarChaveResumo1100(std::string_view cliente, std::string_view comex,
                                             std::string_view extemp, std::string_view data) {
  constexpr std::size_t kTamAnoMes = 6;
  return {std::string(cliente), std::string(comex), std::string(extemp), std::string(data.substr(0, kTamAnoMes))};
}

// NAT_OPER is a two-digit field.
inline constexpr std::size_t kQtdNaturezas = 100;

struct Resumo1100 {
  // The first 1100 of the key (R1100_Resumos).
  std::int64_t Posicao = 0;
  std::int64_t Linha = 0;
  LeiauteRegistro* Registro = nullptr;
  CopiaCampo REG;
  // NAT_OPER values of the 1115 lines under 1100 lines of this key
  // (R1115_Naturezas); a key without 1115 lines has none.
  std::bitset<kQtdNaturezas> Naturezas;
};
using TabelaResumos1100 = std::map<ChaveResumo1100, Resumo1100>;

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

struct Primeiro1120 {
  std::int64_t Posicao = 0;
  std::int64_t Linha = 0;
};
// R1120_Distintos: fields 02 to 14 of the 1120; R1120_Pedidos: CNPJ_DEST,
// CPF_DEST and ID_PEDIDO. The texts themselves are the key.
inline constexpr std::size_t kCamposChave1120 = 13;
using Distintos1120 = std::map<std::array<std::string, kCamposChave1120>, Primeiro1120>;
using Pedidos1120 = std::map<std::array<std::string, 3>, Primeiro1120>;
