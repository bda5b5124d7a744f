// The transfer file: what a package becomes before it travels to the
// authority's server.
//
//   "DOCUMENTO;" check value (8 digits) code (5 digits) ";"      24 bytes
//   L0 (2 bytes, big-endian), L0 bytes: the plain header block compressed
//     (zlib's compress, default level) and scrambled (Encripto) in one pass
//   data blocks to the end: Li (2 bytes, big-endian), Li bytes: the next piece
//     of at most 50000 input bytes compressed, then enciphered with DES-CFB64;
//     all data blocks are one cipher stream
//
// The plain header block is the caller's header text, in mode 1 the input's
// 895-byte generic TEF header (bytes 91 to 894 unscrambled, 89 and 90 blanks),
// then CR LF. The DES key is DES_string_to_key of the plain header block up
// to its first zero byte; the initialisation vector and the check weights are
// shared with the server (the constants file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/exportar.h"

inline constexpr std::size_t kTamCabecalhoDocumento = 24;  // "DOCUMENTO;" 8 + 5 digits ";"
inline constexpr char kPrefixoDocumento[] = "DOCUMENTO";
inline constexpr std::size_t kTamPedacoEntrada = 50000;        // input bytes per data block
// The 2-byte length field bounds the scrambled header block.
inline constexpr std::size_t kTamMaximoBlocoCabecalho = 65535;
inline constexpr char kMarcaPKCS7[] = "SBRCAAEPDR";
inline constexpr std::size_t kJanelaMarcaPKCS7 = 49999;        // the marker is looked for here
inline constexpr std::size_t kMaximoAnalisadoDocumento = 199;  // EhArquivoDocumento reads this much

inline constexpr int kModoPlano = 0;
inline constexpr int kModoTEFGenerico = 1;
inline constexpr int kModoAssinado = 2;

// Packs entrada into the transfer file saida. modo 1: a TEF document with a
// generic header; 2: a document with an appended PKCS#7 signature; other
// values: plain. 0 when saida is complete; -1 with the message (its code at
// the start of the text) in (msg, tam) and in the log at level 3. saida is
// written under a temporary name in its folder, flushed and renamed into
// place: a failure leaves no half-written transfer file (an earlier file of
// that name stays as it was).
ZUV_EXPORTAR int Encriptar(int modo, const char* cabecalho, int tamanho, const char* entrada,
                           const char* saida, char* msg, int tam);

// The length of a valid "DOCUMENTO;" text header at the start of the bytes
// (24 for the packer's own), or 0.
int EhArquivoDocumento(const void* bytes, std::size_t tamanho);

// Where the first full occurrence of texto starts within the bytes; none for
// an empty text.
std::optional<std::size_t> AcharTexto(const void* bytes, std::size_t tamanho, std::string_view texto);

// ---- Pieces shared with the readers of transfer files and the tests ----

// The zlib check: 0 when the library can be used (msg then holds the E#C5412
// notice when its version differs from the headers the program was built
// with), -1 with E#C5411 when its major release is not that of "1.2.3".
int ConferirVersaoZlib(const char* carregada, std::string& msg);

// The code of a transfer file made at that second: the generator seeded with
// the time, so two files packed in the same second share their code.
int SortearCodigoDocumento(std::int64_t segundos);
// The weighted sum of the character codes of the code's five characters.
int CalcularValorConferencia(std::string_view cinco);
// "DOCUMENTO;" "%08d" "%05d" ";" for a code 0..99999.
std::string MontarCabecalhoDocumento(int codigo);

// The plain header block behind a text header of comprimento bytes at the
// start of bytes: the length, then the scrambled zlib stream, unscrambled
// and inflated into at most limite bytes. Z_OK with the block, or the zlib
// result (Z_BUF_ERROR when the bytes end early).
int LerBlocoCabecalhoDocumento(const void* bytes, std::size_t tamanho, std::size_t comprimento,
                               std::size_t limite, std::vector<unsigned char>& plano);
