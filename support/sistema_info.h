// Facts about the program and its machine: the program's folder, and the user,
// computer, system text and disk serial that the envelope of a transmission
// carries (user 20 bytes, computer 20, system text 71, serial "%08x" 8).
//
// Results 0 or -1; on failure a Portuguese message in (msg, tam), also logged
// at level 3 behind its code.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/exportar.h"

// The folder of the running program, without a final "/", into (buffer,
// tamanho) with its length. The path is read once per process from
// /proc/self/exe and never case-changed.
ZUV_EXPORTAR int AcharCaminhoPrograma(char* buffer, int tamanho, char* msg, int tam, int* comprimento);

// User, computer, system text and disk serial ("%08x"), each cut to its buffer
// and terminated. A missing user or computer name is reported in msg and left
// empty, and the routine goes on; a failure of the system text or the serial
// fails it.
ZUV_EXPORTAR int InformacoesAdicionais(char* usuario, int tam_usuario, char* computador, int tam_computador,
                                       char* sistema, int tam_sistema, char* serie, int tam_serie, char* msg,
                                       int tam);

// Identity of the file system that holds the program's folder
// (platform/sistema.h).
int ObterNumeroSerie(std::uint32_t* serie, char* msg, int tam);

// For tests: the /proc the program path is read from ("/proc" by default);
// forgets the path read so far.
void DefinirRaizProcPrograma(std::string_view raiz);
