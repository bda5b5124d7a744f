// Version texts: comparing two of them, and reading the product version of
// this program or of a module from the version note stamped into the file at
// build time (platform/versao_modulo.h). No module is ever loaded to read it.
#pragma once

#include <string>
#include <string_view>

#include "support/exportar.h"

// The Linux file names of the modules whose versions the system checks.
inline constexpr char kModuloZuvCheck[] = "libzuvcheck.so";          // "zuvcheck.dll"
inline constexpr char kModuloZuvPack[] = "libzuvpack.so";            // "ZuvPack.dll"
inline constexpr char kModuloZuvCheckFile[] = "libzuvcheckfile.so";  // earlier TEF validator
inline constexpr char kModuloZuvSend[] = "zuvsend";                  // "zuvsend.exe"

inline constexpr int kTamMaxTextoVersao = 999;  // characters of a version text compared

// 1 when a is newer than b, -1 when older, 0 when equal. Up to three decimal
// numbers separated by runs of "." and ","; missing ones count as 0, a fourth
// and later are ignored. A null text counts as empty.
int VerificarVersao(const char* a, const char* b);

// The running program's file name (after the last "/") and its product
// version; tam_saida gets the version's length. 0, or -1 with msg.
ZUV_EXPORTAR int ObterVersao(char* nome, int tam_nome, char* versao, int tam_versao, char* msg,
                             int tam, int* tam_saida);

// The product version of a module: a bare name is looked up in the program
// folder only, a name holding "/" is taken as the path; it must be a regular
// file. Both buffers start empty; the version is cut to its buffer. 0 or -1,
// with E#C2200..E#C2205 in msg and in the log.
int ObterVersaoArquivo(const char* modulo, char* versao, int tam_versao, char* msg, int tam);

// 1 when the library's version is older than minima, 0 when the same or newer,
// -1 when it cannot be read. The library's version is left in versao.
ZUV_EXPORTAR int VerificarVersaoDLL(const char* biblioteca, const char* minima, char* versao,
                                    int tam_versao, char* msg, int tam);

// The /proc root these routines read ("<raiz>/self/exe": the program, and
// through it the program folder). Tests point it at a fake tree; an empty
// view restores "/proc". Set it before threads ask.
void DefinirRaizProcVersoes(std::string_view raiz);
