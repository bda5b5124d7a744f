// Installs a parameter file received packed from the authority's server.
//
// The received file is "VERSAO;" and four fields, the unpacked size and ";",
// then a zlib stream (compress) of the whole new parameter file. The new file
// is written to "<destino>.NOVO" with the destination's mode, synced, read as
// a parameter file, and only then renamed over the destination in one step:
// after any failure the destination is byte for byte what it was.
#pragma once

#include <cstddef>

#include "support/exportar.h"

inline constexpr std::size_t kTamMaximoPacoteParametros = 100000;
inline constexpr std::size_t kTamMaximoParametrosDescomprimidos = 200000;
inline constexpr int kCamposCabecalhoPacote = 6;  // "VERSAO", four fields, the size
inline constexpr unsigned kModoNovoArquivoParametros = 0640;  // when there is no destination

// 0 when the destination now holds the new parameter file; -1 with the
// message in (msg, tam), also logged at level 3 behind its code.
ZUV_EXPORTAR int ReceberNovosParametros(const char* recebido, const char* destino, char* msg,
                                        int tam);
