// The sending half of the protocol client: the login accepted (the file and
// its block digests opened, the announcement queued), one piece per call,
// the resume asked by PODE_TX3.
//
// Each routine returns -1 to go on, or the exchange's result; the caller
// ends the exchange with it.
#pragma once

#include <cstdint>

#include "transfer/transporte.h"

inline constexpr int kTamMaxPedacoTX = 10000;
inline constexpr int kTamEnchimentoAnuncio = 40;
inline constexpr int kTamDigestoAnuncio = 16;
inline constexpr int kSegundosBaseAnuncio = 600;       // after TX_ARQ3
inline constexpr std::int64_t kBytesPorMinutoAnuncio = 1000000000;
inline constexpr int kSegundosMinimosRecibo = 300;      // after FIM_TX
inline constexpr std::int64_t kBytesPorSegundoRecibo = 7340032;

// OK_SENHA3 (senha3) or OK_SENHA in ESPERA_RESPOSTA_SENHA.
int AceitarLogin(SlotConexao& slot, bool senha3);
// Queues the next piece, or FIM_TX when nothing remains.
int TransmitirDados(SlotConexao& slot);
// PODE_TX3 offset remaining, in ESPERA_PODE_TX or ESPERA_OK_TX.
int RetomarTransmissao(SlotConexao& slot, std::int64_t offset, std::int64_t restante);
// Counts a refusal for an ending of the protocol states and returns codigo.
int RecusarTroca(SlotConexao& slot, int codigo);
// "<path of the file to send>.ass".
std::string CaminhoAssinatura(const SlotConexao& slot);
