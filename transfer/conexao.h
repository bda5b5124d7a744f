// Connection set-up of an exchange: the socket, the server's address, the
// direct or SOCKS connect, the SOCKS 4, 4a or 5 dialogue, and then the TLS
// handshake (when the authority asks for it) and the login.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/transporte.h"

inline constexpr int kTentativasConexao = 3;
inline constexpr int kEsperaRecusaMs = 1000;
inline constexpr int kPortaZuvServerPadrao = 8017;
inline constexpr char kServicoZuvServer[] = "ZuvServer";
inline constexpr int kLimiteNomesSocks = 1000;   // the request's bound in the Part's arithmetic
inline constexpr int kTempoSocketSegundos = 20;  // SO_RCVTIMEO / SO_SNDTIMEO
inline constexpr char kComandoSenha[] = "TX_SENHA";
inline constexpr int kAutenticacaoTLS = 0x20 | 0x40;  // TipoAutenticacao bits that ask for TLS

// Starts a connect that never blocks: the socket, connected or connecting, is
// left registered with ConseguiuConectar, and the exchange's event loop waits
// for it beside the connect alarm (60 s, FimTempoConexao: result 15). Ends
// the exchange through encerra when the connect cannot start.
void IniciarConexao(ContextoCliente& contexto, int linha, int indice_doc_vorn, const char* uf);
// Write callback of the connecting socket: the connect's outcome. A refusal
// is tried again (at most three attempts, 1000 ms apart); another failure
// ends the exchange.
void ConseguiuConectar(int linha, int socket);
// Data mode 3: the proxy's reply bytes. -1 to go on, or the result.
int TratarRespostaSOCKS(SlotConexao& slot, std::string_view dados);
// "%d.%d.%d.%d", first byte first; the text is cut to the buffer.
void FormatarIP(char* buffer, std::size_t tamanho, std::uint32_t endereco_rede);
