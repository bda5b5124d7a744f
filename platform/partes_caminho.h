// The pieces of a path. Paths are built and split at "/" only: on Linux "\"
// is an ordinary byte of a name.
#pragma once

#include <string>
#include <string_view>

inline bool SeparadorCaminho(char c) { return c == '/'; }

// The part after the last "/" (all of it without one).
inline std::string_view NomeBase(std::string_view caminho) {
  const auto barra = caminho.find_last_of('/');
  return barra == std::string_view::npos ? caminho : caminho.substr(barra + 1);
}

// The folder that holds the path's last part: "." without a "/", "/" for a
// name at the root.
inline std::string PastaDe(std::string_view caminho) {
  const auto barra = caminho.find_last_of('/');
  if (barra == std::string_view::npos) return ".";
  if (barra == 0) return "/";
  return std::string(caminho.substr(0, barra));
}

// The extension of the last part, without its dot; empty without one.
inline std::string_view ExtensaoDe(std::string_view caminho) {
  const std::string_view nome = NomeBase(caminho);
  const auto ponto = nome.find_last_of('.');
  return ponto == std::string_view::npos ? std::string_view() : nome.substr(ponto + 1);
}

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
