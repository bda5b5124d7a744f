// The transmission stamp: 310 blank-filled bytes written into a generic TEF
// document's additional information once the authority's server accepted it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "transfer/sessao_transmissao.h"
#include "transmitter/tef/cabecalho_tef.h"

using Carimbo = std::array<char, kTamCarimboTEF>;

// What the stamp says. The send thread gathers it from the session, the
// received receipt, the settings and the parameter tables.
struct FatosCarimbo {
  int tipo_processamento = 0;     // of the document's Doc entry
  std::string chave_transmissao;  // the session's key text
  std::string protocolo;          // the receipt's protocol, 1 to 13 characters
  std::string codigo_aleatorio;   // the session's random code
  std::string data_recibo;        // ddmmyyyy
  std::string hora_recibo;        // hhmmss
  std::int64_t tamanho_documento = 0;
  std::int64_t modificacao_documento = 0;  // seconds since 1970
  std::string email;                       // "E-mail do Remetente"
  std::string nome_orgao;                  // the authority's VORN name
  std::string nome_uf;                     // its DadoUF name
  std::string uf;
  std::string chave_sintegra;  // 8 characters
};

// Offsets and widths of the fields.
inline constexpr std::size_t kLimiteProtocoloLeiaute01 = 7;
inline constexpr std::int64_t kDivisorProtocoloLeiaute02 = 10000000;

// The stamp of the document (its path: the name after the last "\" or "/"
// goes in). false when the facts make no stamp: an empty protocol, a
// protocol of layout "02" that is not a number of at most 9 digits (its two
// fields hold no more), or a receipt date or time that is not 8 or 6 digits.
bool MontarCarimbo(const FatosCarimbo& fatos, const std::string& documento, Carimbo& carimbo);

// Builds the stamp and writes it into the session's package with
// GravarCarimboGenericoTEF; the outcome goes into the session message. 1 when
// no stamp applies (processing type other than 3 and 4, or the header did not
// ask for one) or the stamp cannot be built; otherwise 0.
int GravarCarimboTEF(SessaoTransmissao& sessao, const FatosCarimbo& fatos);
