// Path pieces shared by the folder code. Paths are built and split at "/"
// only: "\" is an ordinary byte of a name.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

inline bool SeparadorCaminho(char c) { return c == '/'; }

// pasta + "/" + nome, without doubling a separator that pasta ends with.
inline std::string JuntarCaminho(std::string_view pasta, std::string_view nome) {
  std::string caminho(pasta);
  if (caminho.empty() || !SeparadorCaminho(caminho.back())) caminho.push_back('/');
  caminho.append(nome);
  return caminho;
}

// pasta without its trailing separators (a lone "/" stays).
inline std::string SemSeparadorFinal(std::string_view pasta) {
  while (pasta.size() > 1 && SeparadorCaminho(pasta.back())) pasta.remove_suffix(1);
  return std::string(pasta);
}

// A name that may become one part of a path: not empty, no separator, not
// "." or "..", no zero byte.
inline bool NomeSimples(std::string_view nome) {
  if (nome.empty() || nome == "." || nome == "..") return false;
  for (char c : nome) {
    if (SeparadorCaminho(c) || c == '\0') return false;
  }
  return true;
}

// The part after the last separator (all of it without one).
inline std::string_view NomeBase(std::string_view caminho) {
  auto barra = caminho.find_last_of('/');
  return barra == std::string_view::npos ? caminho : caminho.substr(barra + 1);
}

// Whether the path names anything (a link is not followed).
inline bool ExisteCaminhoPasta(const std::string& caminho) {
  struct stat st {};
  return ::lstat(caminho.c_str(), &st) == 0;
}
