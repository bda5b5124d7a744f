// The generic TEF header: the 895 bytes that open a generic TEF document,
// followed by block A, an optional scrambled receipt and the body. The header
// guards itself with a CRC-32 and the three parts with MD5 digests, and holds
// the 512-byte additional information with the transmission stamp inside it.
//
// zuvsend verifies the header before sending (and extracts the receipt),
// rewrites its additional information, and stamps it after the server took
// the document. A rewritten document is written whole under a temporary name
// beside it, flushed and renamed over it: a failure leaves the document as it
// was, never with half a header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "support/exportar.h"
#include "support/documentos/cabecalho_generico.h"
#include "transfer/sessao_transmissao.h"

inline constexpr std::size_t kTamTrabalhoTEF = 30000;  // the work buffer of the original
// The header block of a generic transfer file: the envelope, the header as
// sent (89 and 90 blank) and CR LF.
inline constexpr std::size_t kTamEnvelopeTEF = 675;
inline constexpr std::size_t kTamBlocoEnviadoTEF = kTamEnvelopeTEF + kTamCabecalhoTEF + 2;  // 1572
inline constexpr std::size_t kLimiteBlocoEnviadoTEF = 70000;
inline constexpr std::size_t kTamMensagemSessao = 399;  // characters of the session message

// The stamp's layout within additional information: 1 for "01", 2 for "02",
// 0 when the stamp area holds no layout (the document was never stamped).
int LeiauteCarimboTEF(const unsigned char* info512);

// ---- Exports ----
// Each reads and writes the document named by the session's package path and
// puts the text of any failure into the session message (at most 399
// characters); every failure is also logged at level 0 behind its code.

// Verifies the document. The flags (16-bit fields of the session, or null)
// say whether it carried a receipt and whether byte 143 asks for the stamp;
// info512 (or null) receives the additional information. A receipt is
// written as a scrambled record file <pasta>/<nome_comprovante> (a bare file
// name) once the whole document verified. 0 verified; 1 failure; -1 a
// receipt line is longer than 255 characters.
ZUV_EXPORTAR int LerCabecalhoGenericoTEF(SessaoTransmissao* sessao, const char* nome_comprovante,
                                         const char* pasta, std::int16_t* tem_comprovante,
                                         std::int16_t* flag_carimbo, char* info512);

// Verifies the document and replaces its additional information with the 512
// bytes given. 0 written; 1 failure.
ZUV_EXPORTAR int GravarCabecalhoGenericoTEF(SessaoTransmissao* sessao, const char* info512);

// Checks the document against the header sent in the session's first piece
// of the transfer file and writes the 310-byte stamp. 0 written (the session's
// sent-file flag is cleared); 1 failure; 2 the document cannot be opened or
// written.
ZUV_EXPORTAR int GravarCarimboGenericoTEF(SessaoTransmissao* sessao, const char* carimbo310);
