// The SOCKS proxy's replies: the bytes read as each kind of reply the client
// can wait for, then, with the first byte picking the state, through the
// client's SOCKS step (read by read, kSeparadorLeituras between reads) and
// on into the login when the proxy let the connection through.
#include <cstdint>
#include <string_view>

#include "fuzz/troca_fuzz.h"
#include "transfer/socks.h"
#include "transfer/transporte.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  for (auto esperada : {RespostaEsperadaSocks::Conexao4, RespostaEsperadaSocks::Metodo5,
                        RespostaEsperadaSocks::Autorizacao5, RespostaEsperadaSocks::Conexao5}) {
    for (std::size_t n = 0; n <= tamanho && n <= 32; ++n) LerRespostaSocks(esperada, dados, n);
    LerRespostaSocks(esperada, dados, tamanho);
  }
  if (tamanho == 0) return 0;
  static constexpr struct {
    std::uint8_t estado;
    int tamanho;
  } kEsperas[] = {{ESPERA_CONEXAO_SOCKS4, 6},
                  {ESPERA_RESPOSTA_METODO_V5, 2},
                  {ESPERA_AUTORIZACAO_SOCKS5, 2},
                  {ESPERA_CONEXAO_SOCKS5, 2}};
  const auto& espera = kEsperas[(dados[0] & 0x7F) % std::size(kEsperas)];
  InicioTroca inicio;
  inicio.tipo_operacao = espera.estado;
  inicio.tamanho_resposta_socks = espera.tamanho;
  inicio.modo_dados = kModoSocks;
  inicio.host_nome = (dados[0] & 0x80) != 0;
  ExecutarTrocaFuzz(inicio, std::string_view(reinterpret_cast<const char*>(dados) + 1, tamanho - 1));
  return 0;
}
