// Record tables of block 0's client, capture-means and authorisation records
// (0100-0109, 0200-0209, 0600), and the sums they carry for the RCAD summary.
// Filled by their rule sets; marked and added to by block 1; read by the end
// checks and the summary. R0300_Parceiras lives in estado_registros.h.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "validator/estado_registros.h"
#include "validator/leiautes.h"

// A money (cents) or count sum that never wraps: the first addition that
// would pass int64 leaves the value unchanged and sets Estourou.
struct SomaCentavos {
  std::int64_t Valor = 0;
  bool Estourou = false;
};

// Adds parcela; false (and the mark set) when the sum would overflow, and on
// every later call of a sum already marked.
inline bool SomarCentavos(SomaCentavos& soma, std::int64_t parcela) {
  if (soma.Estourou) return false;
  std::int64_t resultado = 0;
  if (__builtin_add_overflow(soma.Valor, parcela, &resultado)) {
    soma.Estourou = true;
    return false;
  }
  soma.Valor = resultado;
  return true;
}

// Where an earlier line is: offset and line number.
struct LocalRegistro {
  std::int64_t PosicaoNoArquivo = 0;
  std::int64_t Linha = 0;
};

// A line recorded for a later finding at it.
struct LinhaRegistrada {
  std::int64_t PosicaoNoArquivo = 0;
  std::int64_t Linha = 0;
  LeiauteRegistro* Registro = nullptr;
};

// RCAD_B: one entry per distinct beneficiary (ChaveBeneficiario).
struct BeneficiarioRCAD {
  std::string CNPJ;
  std::string CPF;
  std::string DT_CREDEN;  // AAAAMMDD, the earliest of its 0100 lines
  std::int32_t IND_SUB = 0;
  SomaCentavos SomaIntermediacao;    // VALOR of 1100 and 1500 of IND_SUB 1 clients
  std::int64_t QtdMeiosCaptura = 0;  // distinct capture means
  std::uint8_t TemR1120 = 0;
};

// R0100_Clientes, keyed by COD_CLIENTE.
struct Cliente0100 {
  std::uint32_t Id = 0;  // 1-based, in insertion order
  std::int64_t PosicaoNoArquivo = 0;
  std::int64_t Linha = 0;
  LeiauteRegistro* Registro = nullptr;  // the 0100 layout row
  CopiaCampo COD_CLIENTE;
  CopiaCampo UF;  // field 09: its text and column
  std::string CNPJ;
  std::string CPF;
  std::int32_t IND_SUB = 0;
  std::uint8_t Referenciado = 0;     // named by 0109, 0201, 1100, 1200, 1500 or 1600
  std::uint8_t ReferenciadoVAN = 0;  // a 0105 followed its 0100
  std::uint8_t Cotitular = 0;        // named by a 0201
  std::uint8_t DestinoInformado = 0;  // a 1120 gave UF_DEST
  std::string UF_DEST;
  std::uint8_t DestinoCancelamentoInformado = 0;  // a 1220 gave UF_DEST
  std::string UF_DEST_Cancelamento;
  std::uint8_t TemR1100 = 0;
  std::uint8_t TemR1500 = 0;
  BeneficiarioRCAD* RCAD_B = nullptr;  // its beneficiary's entry (map nodes do not move)
};

// The beneficiary key of RCAD_B: the CNPJ when not empty, else the CPF, else "".
// The result is one of the arguments: use it while they live.
inline const std::string& ChaveBeneficiario(const std::string& cnpj, const std::string& cpf) {
  return !cnpj.empty() ? cnpj : cpf;
}

// One half (1100 or 1500) of a CPF's figures in TransacoesComCPF.
struct MetadeTransacoesCPF {
  SomaCentavos VALOR;
  SomaCentavos QTD;
  std::vector<LinhaRegistrada> Linhas;
};

// TransacoesComCPF, keyed by CPF: created by 0100 (finalidade other than 3),
// filled by 1100-1500, read by the CPF end checks.
struct TransacoesCPF {
  std::uint8_t Isento = 0;          // 1100 limits reached, or a TIPO_TECN 1-4 capture means
  std::uint8_t IsentoConjunto = 0;  // 1100 and 1500 together reached the limits
  MetadeTransacoesCPF R1100;
  MetadeTransacoesCPF R1500;
};

// RCAD_C: the VANs of the last client with a 0105, in insertion order.
struct Van0105 {
  std::int64_t PosicaoNoArquivo = 0;
  std::int64_t Linha = 0;
  std::string CNPJ;
  std::string NOME;
  std::int64_t QTD = 0;
};
struct TabelaVans {
  std::vector<Van0105> Entradas;
  std::map<std::pair<std::string, std::string>, std::size_t> Indice;  // {CNPJ, NOME} -> entry
  void Limpar() {
    Entradas.clear();
    Indice.clear();
  }
};

// R0200_MeiosCaptura, keyed by COD_MCAPT.
struct MeioCaptura0200 {
  std::uint32_t Id = 0;  // 1-based, in insertion order
  std::int64_t PosicaoNoArquivo = 0;
  std::int64_t Linha = 0;
  LeiauteRegistro* Registro = nullptr;  // the 0200 layout row
  CopiaCampo COD_MCAPT;
  std::uint8_t Referenciado = 0;  // named by a transaction record
  std::int32_t TIPO_TECN = 0;     // 0 when not filled
  std::int32_t TERM_PROP = 0;     // 0 when not filled
  std::int32_t SmartPOS = -1;     // 0 or 1 for a TIPO_TECN 3 with SMARTPOS 0 or 1, else -1
  std::int64_t QtdCotitulares = 0;  // 0201 lines kept for it
};

// RCAD_D, keyed by TIPO_TECN;TERM_PROP;MARCA;SMARTPOS;CNPJ (its print order).
struct MeioCapturaRCAD {
  std::int32_t TIPO_TECN = 0;
  std::int32_t TERM_PROP = 0;
  std::string MARCA;
  std::string SMARTPOS;
  std::string CNPJ;
  std::int64_t Quantidade = 0;  // 0200 lines with this key
};

// RCAD_H1 (TP_AUTORIZ 1) and RCAD_H2 (2), keyed by the authorised CNPJ.
struct Autorizacao0600 {
  std::int64_t PosicaoNoArquivo = 0;
  std::int64_t Linha = 0;
  LeiauteRegistro* Registro = nullptr;  // the 0600 layout row
  CopiaCampo CNPJ;
  std::int32_t TP_TRANSAC = 0;
  std::string DT_INI_AUT;
  std::string DT_FIM_AUT;
};
