// The RCAD summary of a file that passed without errors: one identification
// line (A), the aggregated figures the rule sets collected (B to J) and the
// line counts (Z), beside the input as "<input without extension>.rcad.txt".
// The transmitter packs it with the document and reads line A for the receipt.
//
// It is written as "<summary>.temp" (O_NOFOLLOW, regular files only, 0640),
// every write, the fsync and the close checked, and published by a rename
// that never replaces a file. On any failure the temporary file is removed
// and nothing is published.
#pragma once

#include <string>
#include <string_view>

#include "validator/execucao.h"

inline constexpr const char* kSufixoRCAD = ".rcad.txt";
inline constexpr const char* kSufixoTemporarioRCAD = ".temp";

// "<arquivo without extension>.rcad.txt": from the input's name, never cut.
std::string NomeArquivoRCAD(std::string_view nomeArquivo);

// Writes the summary of execucao's input. 1 when it was published; 0 when it
// could not be (logged as E#C9107 with the errno and its text).
int GerarArquivoRCAD(ExecucaoValidacao& execucao);

// Removes a summary of nomeArquivo left by an earlier run (never a folder),
// so that no older summary stands beside a new verdict.
void RemoverArquivoRCADAnterior(std::string_view nomeArquivo);
