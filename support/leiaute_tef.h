// The layout of the generic TEF header: the 895 bytes that open a generic TEF
// document. zuvsend reads and stamps it (transmitter/tef/cabecalho_tef.h); the
// packer library writes it in front of a package.
#pragma once

#include <cstddef>

// ---- Layout (offsets from 0; bytes 91 to 894 stored scrambled) ----
inline constexpr std::size_t kTamCabecalhoTEF = 895;
inline constexpr std::size_t kPosFimLinhaTEF = 89;      // CR LF
inline constexpr std::size_t kPosEmbaralhadoTEF = 91;   // scrambled from here to the end
inline constexpr std::size_t kPosMD5CorpoTEF = 91;      // 32 lower-case hex digits
inline constexpr std::size_t kPosFlagCarimboTEF = 143;  // "1": stamp after sending
inline constexpr std::size_t kPosInfoAdicionalTEF = 271;
inline constexpr std::size_t kTamInfoAdicionalTEF = 512;
inline constexpr std::size_t kPosCarimboNaInfo = 192;  // the stamp within the information
inline constexpr std::size_t kPosCarimboTEF = kPosInfoAdicionalTEF + kPosCarimboNaInfo;  // 463
inline constexpr std::size_t kTamCarimboTEF = 310;
inline constexpr std::size_t kPosTamanhoBlocoATEF = 785;  // 9 decimal characters
inline constexpr std::size_t kPosMD5BlocoATEF = 794;
inline constexpr std::size_t kPosTamanhoComprovanteTEF = 826;
inline constexpr std::size_t kPosMD5ComprovanteTEF = 835;
inline constexpr std::size_t kPosCrcTEF = 887;  // "%08x" of the CRC of bytes 0..886
inline constexpr std::size_t kTamNumeroTEF = 9;
inline constexpr std::size_t kTamHexaTEF = 32;
static_assert(kPosCarimboTEF + kTamCarimboTEF == 773);
static_assert(kPosInfoAdicionalTEF + kTamInfoAdicionalTEF == 783);
