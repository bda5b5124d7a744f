// Path checks of the folder code; the pieces themselves are platform's
// (platform/partes_caminho.h).
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/partes_caminho.h"

// A name that may become one part of a path: not empty, no separator, not
// "." or "..", no zero byte.
inline bool NomeSimples(std::string_view nome) {
  if (nome.empty() || nome == "." || nome == "..") return false;
  for (char c : nome) {
    if (SeparadorCaminho(c) || c == '\0') return false;
  }
  return true;
}

// Whether the path names anything (a link is not followed).
inline bool ExisteCaminhoPasta(const std::string& caminho) {
  struct stat st {};
  return ::lstat(caminho.c_str(), &st) == 0;
}
