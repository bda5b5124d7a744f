// The receiving half of the protocol client: the answer file announced by
// TEM_RECIBO or TEM_ARQ, its pieces (PEDACO_RX), FIM_RX and the check and
// rewrite of a scrambled ".RCB" receipt.
//
// Each routine returns -1 to go on, or the exchange's result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/transporte.h"

inline constexpr char kArquivoRecebidoSemNome[] = "ArqRX.rx";
inline constexpr char kExtensaoRecibo[] = ".RCB";
inline constexpr std::size_t kTamMaxRecibo = 999;      // scrambled receipt bytes
inline constexpr std::size_t kTamCaudaRecibo = 5;      // "%05d" of the bytes before it
inline constexpr std::size_t kTamNomeRecebido = 200;   // "<UF>_<name>"

// TEM_RECIBO name (nome given) or TEM_ARQ (nome null): creates the file in the
// folder and queues OK_RX.
int AbrirArquivoRecebido(SlotConexao& slot, const std::string_view* nome, std::int64_t tamanho);
// PEDACO_RX j length: the next bytes are the piece's.
int IniciarPedacoRecebido(SlotConexao& slot, int numero, std::int64_t tamanho);
// Piece data: takes at most the rest of the piece, telling how many bytes it
// used; the piece complete, back to lines and OK_RX queued.
int ReceberDados(SlotConexao& slot, std::string_view bytes, std::size_t& usados);
// FIM_RX: closes the file; 0 (fim_rx_concluido set), 27 or 28.
int TerminarRecepcao(SlotConexao& slot);

// Whether the unscrambled receipt is well formed: 6 to 999 bytes whose last
// five are the decimal count of the bytes before them.
bool ReciboValido(std::string_view claro);
