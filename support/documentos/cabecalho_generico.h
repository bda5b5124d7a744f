// The generic TEF header: the 895 bytes that open a generic TEF document and
// a package, each offset given here once. zuvsend reads and stamps it
// (transmitter/tef), the transfer client examines it (transfer/), the
// transfer file carries it unscrambled, and the packer library writes it.
//
// As stored, bytes 91 to 894 are scrambled (Encripto); the plain header holds
// at 887 the "%08x" text of the reflected CRC-32 of bytes 0 to 886 from
// 0xFFFFFFFF, not inverted.
#pragma once

#include <array>
#include <cstddef>

// ---- The first line: 89 characters, CR LF ----
inline constexpr std::size_t kTamInicioCabecalhoTEF = 89;
inline constexpr std::size_t kPosClasseTEF = 2;
inline constexpr std::size_t kTamClasseTEF = 13;
inline constexpr std::size_t kPosTipoTEF = 15;  // the document kind
inline constexpr std::size_t kTamTipoTEF = 12;
inline constexpr std::size_t kPosFormatoTEF = 27;  // "0" or "1"
inline constexpr std::size_t kPosDescricaoTEF = 29;
inline constexpr std::size_t kTamDescricaoTEF = 14;
inline constexpr std::size_t kPosVersaoTEF = 44;  // "%02d%02d%02d"
inline constexpr std::size_t kPosUFTEF = 51;
inline constexpr std::size_t kPosCodigoTEF = 54;
inline constexpr std::size_t kPosCrcInicioTEF = 81;  // PosicaoDoCRC 82, counted from 1

// ---- The whole header (offsets from 0) ----
inline constexpr std::size_t kTamCabecalhoTEF = 895;
inline constexpr std::size_t kPosFimLinhaTEF = 89;      // CR LF
inline constexpr std::size_t kPosEmbaralhadoTEF = 91;   // scrambled from here to the end
inline constexpr std::size_t kTamEmbaralhadoTEF = kTamCabecalhoTEF - kPosEmbaralhadoTEF;
inline constexpr std::size_t kPosMD5CorpoTEF = 91;      // 32 lower-case hex digits
inline constexpr std::size_t kPosFlagCarimboTEF = 143;  // "1": stamp after sending
inline constexpr std::size_t kPosInfoAdicionalTEF = 271;
inline constexpr std::size_t kTamInfoAdicionalTEF = 512;
inline constexpr std::size_t kPosCNPJNaInfo = 6;      // 14 digits
inline constexpr std::size_t kTamCNPJTEF = 14;
inline constexpr std::size_t kPosSha256NaInfo = 39;   // 64 hex digits of a DIMP
inline constexpr std::size_t kTamSha256TEF = 64;
inline constexpr std::size_t kPosCarimboNaInfo = 192;  // the stamp within the information
inline constexpr std::size_t kPosCNPJTEF = kPosInfoAdicionalTEF + kPosCNPJNaInfo;        // 277
inline constexpr std::size_t kPosSha256TEF = kPosInfoAdicionalTEF + kPosSha256NaInfo;    // 310
inline constexpr std::size_t kPosCarimboTEF = kPosInfoAdicionalTEF + kPosCarimboNaInfo;  // 463
inline constexpr std::size_t kTamCarimboTEF = 310;
inline constexpr std::size_t kPosTamanhoBlocoATEF = 785;  // 9 decimal characters
inline constexpr std::size_t kPosMD5BlocoATEF = 794;
inline constexpr std::size_t kPosTamanhoComprovanteTEF = 826;
inline constexpr std::size_t kPosMD5ComprovanteTEF = 835;
inline constexpr std::size_t kPosCrcTEF = 887;
inline constexpr std::size_t kTamCrcTEF = 8;
inline constexpr std::size_t kTamNumeroTEF = 9;
inline constexpr std::size_t kTamHexaTEF = 32;
static_assert(kPosCNPJTEF == 277 && kPosSha256TEF == 310);
static_assert(kPosCarimboTEF + kTamCarimboTEF == 773);
static_assert(kPosInfoAdicionalTEF + kTamInfoAdicionalTEF == 783);
static_assert(kPosCrcTEF + kTamCrcTEF == kTamCabecalhoTEF);

using CabecalhoTEF = std::array<unsigned char, kTamCabecalhoTEF>;

// Bytes 91 to 894 of a stored header unscrambled in place (and back).
void DesembaralharCabecalhoTEF(unsigned char* cabecalho);
void EmbaralharCabecalhoTEF(unsigned char* cabecalho);

// The CRC text of a plain header (bytes 0 to 886).
std::array<char, kTamCrcTEF> CrcCabecalhoTEF(const unsigned char* plano);

// Reading: the stored header unscrambled in place; true when its CRC holds.
[[nodiscard]] bool DecodificarCabecalhoTEF(unsigned char* cabecalho);

// Writing: the CRC of the plain header put in place, and the header as
// stored (the plain one keeps its bytes but the CRC).
CabecalhoTEF CodificarCabecalhoTEF(unsigned char* plano);
