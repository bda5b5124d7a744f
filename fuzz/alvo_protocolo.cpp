// The answer lines of the authority's server: the first byte picks the state
// the client waits in (and whether the login was OK_SENHA3); the rest is the
// server's bytes, read by read (kSeparadorLeituras between reads): answer
// lines, received pieces and the scrambled receipt that FIM_RX checks.
#include <cstdint>
#include <string_view>

#include "fuzz/troca_fuzz.h"
#include "transfer/transporte.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho == 0) return 0;
  static constexpr std::uint8_t kEstados[] = {ESPERA_RESPOSTA_SENHA, ESPERA_PODE_TX, ESPERA_OK_TX,
                                              ESPERA_TEM_RECIBO, ESPERA_PEDACO_RX};
  InicioTroca inicio;
  inicio.tipo_operacao = kEstados[(dados[0] & 0x7F) % std::size(kEstados)];
  inicio.ok_senha3 = (dados[0] & 0x80) != 0;
  inicio.modo_dados = kModoLinhas;
  ExecutarTrocaFuzz(inicio, std::string_view(reinterpret_cast<const char*>(dados) + 1, tamanho - 1));
  return 0;
}
