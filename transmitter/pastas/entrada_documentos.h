// The intake of dropped documents: each file lying directly in the
// to-transmit folder is probed, told apart by its name and first lines (PDF,
// DIMP or TEF records), given its destination UF and moved into
// <to-transmit>/<kind>/<UF>/, where a batch packer finds it. A file that
// cannot be taken is refused once at level 0 and then left alone.
//
// The intake runs on the packing dispatcher's thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/parametros.h"

inline constexpr std::size_t kTamLinhaEntrada = 1000;  // bytes of one line read, line end included
inline constexpr std::size_t kTamRegistroTEF = 128;    // a TEF record, line end included
inline constexpr int kLinhasTEFLidas = 3;
inline constexpr std::size_t kPosicaoUFTipo65 = 103;   // 0-based, in a third line beginning "65"

// One pass over pasta_transmitir for the (uf, tipo) pair of the dispatcher;
// tabelas tell which authorities take which kinds (a file for another UF is
// left for that UF's pass when some authority of it takes the kind).
void MoverArquivosParaSubdiretorios(std::string_view uf, std::string_view tipo, const std::string& pasta_transmitir,
                                    const TabelasParametros& tabelas);

// One of the 27 codes of the Brazilian states and the Federal District, or
// the authority's own state "JW", compared without case.
bool UFValidaEntrada(std::string_view uf);

// The paths refused so far, in name order. For tests and diagnostics.
std::vector<std::string> RecusadosNaEntrada();
// Forgets the refused paths, as a new process would. For tests only.
void ReiniciarRecusadosNaEntrada();
