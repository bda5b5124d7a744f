// The CRC-32 that guards the generic TEF header and the extended records, and
// the header CRC text that a transmission compares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/exportar.h"

// The running value after the bytes: the reflected table CRC of the IEEE 802.3
// polynomial (0xEDB88320), with no inversion at the start or the end. The
// standard CRC-32 is ~AtualizarCrc32(b, n, 0xFFFFFFFF).
std::uint32_t AtualizarCrc32(const void* bytes, std::size_t tamanho, std::uint32_t valor);

// saida (9 bytes) = "%08x" of the CRC over texto (up to its zero byte),
// started from (CRC over the bytes started from 0xFFFFFFFF) << 2 within 32
// bits. Result 0.
ZUV_EXPORTAR int CrcCabecalho(const char* texto, const void* bytes, int tamanho, char* saida);
