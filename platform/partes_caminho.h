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

// The part up to and including the last "/" (empty without one), so that
// PrefixoPasta(c) + NomeBase(c) == c.
inline std::string_view PrefixoPasta(std::string_view caminho) {
  const auto barra = caminho.find_last_of('/');
  return barra == std::string_view::npos ? std::string_view() : caminho.substr(0, barra + 1);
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

// The path without the last part's extension and its dot; a dot in a folder
// is never a cut, and a name without a dot stays whole.
inline std::string_view SemExtensao(std::string_view caminho) {
  const std::size_t inicio_nome = PrefixoPasta(caminho).size();
  const auto ponto = caminho.find_last_of('.');
  return ponto == std::string_view::npos || ponto < inicio_nome ? caminho : caminho.substr(0, ponto);
}

// pasta without its trailing separators (a lone "/" stays).
inline std::string SemSeparadorFinal(std::string_view pasta) {
  while (pasta.size() > 1 && SeparadorCaminho(pasta.back())) pasta.remove_suffix(1);
  return std::string(pasta);
}

// nome inside pasta, with exactly one "/" between them: pasta's trailing and
// nome's leading separators go, so a name is never read as a path of its own. An
// empty pasta stands for the root, as "/" does, so a folder the settings
// leave empty never turns into whatever folder the process runs in.
inline std::string JuntarCaminho(std::string_view pasta, std::string_view nome) {
  while (!pasta.empty() && SeparadorCaminho(pasta.back())) pasta.remove_suffix(1);
  while (!nome.empty() && SeparadorCaminho(nome.front())) nome.remove_prefix(1);
  std::string caminho;
  caminho.reserve(pasta.size() + 1 + nome.size());
  caminho.append(pasta);
  caminho.push_back('/');
  caminho.append(nome);
  return caminho;
}
