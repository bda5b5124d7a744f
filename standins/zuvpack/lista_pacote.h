// The file list of a package request: one "path,extension,flag;" per file.
// A path may hold "," and ";" itself: an entry ends at the first ";" after
// which what precedes reads as ",<extension>,<0|1>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/partes_caminho.h"

inline constexpr std::size_t kTamMaxExtensaoPacote = 10;

struct ArquivoPacote {
  std::string caminho;
  std::string extensao;
  char marca = '0';  // "0" or "1"; checked, otherwise not used by this packer
};

// false with the reason in erro when the list is empty or malformed.
bool LerListaPacote(std::string_view lista, std::vector<ArquivoPacote>& arquivos, std::string& erro);

// The name a file gets inside the package: its base name (after the last
// "/"), with "." and the extension added when it does not already end so
// (case-insensitive). Empty when the path has no usable base name.
std::string NomeNoPacote(const ArquivoPacote& arquivo);
