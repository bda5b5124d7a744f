// Small helpers shared by the reading and the writing of zuvconfig's file.
#pragma once

#include <string>

// Overwrites the bytes (through a volatile pointer, so the stores stay) and
// empties the string: for texts that held a password.
void ApagarTexto(std::string& texto) noexcept;

// The folder of a path ("." without one, "/" for a file in the root) and its
// last component.
std::string PastaDoArquivo(const std::string& caminho);
std::string BaseDoArquivo(const std::string& caminho);
