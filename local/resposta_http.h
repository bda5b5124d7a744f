// What one request returns: a file of the web folder, a status file of the
// transmitter from the history folder, or a CGI run; and the error page that
// every refusal uses. The whole answer is built in memory (gzip-framed when
// the browser accepts it and the type allows) and queued as one message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "local/conexao_cliente.h"

class ServidorLocal;

struct TipoMIME {
  const char* extensao;
  const char* tipo;
  int compactar;
  int historico;
};
inline constexpr std::size_t kNumTiposMIME = 14;
extern const TipoMIME TabelaTiposMIME[kNumTiposMIME];
inline constexpr char kTipoCGI[] = "magnus-internal/cgi";

inline constexpr std::int64_t kMaxTamanhoArquivoServido = 990000;
inline constexpr std::size_t kTamPaginaErro = 2000000;
inline constexpr char kPastaWeb[] = "html_lc";  // in the parent of the program folder

// The first row whose extension ends the path (case-sensitive, no dot
// required), or nullptr.
const TipoMIME* AcharTipoMIME(std::string_view caminho);

// The web folder: "<program folder>../html_lc".
std::string PastaWeb(const std::string& pasta_programa);

// Writes valor least significant byte first into 4 bytes.
void GravarInteiro32(unsigned char* buffer, std::uint32_t valor);

// A gzip member of corpo: the 10-byte header 1F 8B 08 00 00 00 00 00 00 00,
// zlib's compress output less its 2-byte header and Adler-32 trailer, the
// CRC-32 and the length. 0, or zlib's error code.
int CompactarGzip(std::string_view corpo, std::string& saida);

// &, <, >, " and ' as HTML entities.
std::string EscaparHtml(std::string_view texto);

// Control bytes as "\xHH": what came from outside, in a history or log line.
std::string EscaparControles(std::string_view texto);

// Queues the answer of the slot's request and arms close-after-send, or
// hands a CGI request to its worker (ConcluirCgi). First refuses, with 403, a
// head that names another host or carries a foreign origin, and a cross-site
// script request. 0.
int DispararExaminarHTTP(ServidorLocal& servidor, ConexaoCliente& conexao);
// On the CGI worker: the guarded script run, then the history line and
// close-after-send.
void ConcluirCgi(ServidorLocal& servidor, ConexaoCliente& conexao);

// Queues the error page (text and detail escaped for HTML), writes the
// history line "HTTP/1.1 %d %s - %s %s" and arms close-after-send.
void Retorno_HTTP(ServidorLocal& servidor, ConexaoCliente& conexao, int codigo, const char* razao,
                  const std::string& texto, const std::string& detalhe);
