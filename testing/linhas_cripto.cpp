/*
 * Collects records through LeitorCripto until Ler returns non-zero, taking each by its reported
 * length, so zero bytes inside a record are kept.
 */
#include "testing/linhas_cripto.h"

#include <cstddef>

#include "support/arquivo_cripto.h"

std::vector<std::string> LinhasCripto(const std::string& caminho, std::string& erro) {
  std::vector<std::string> linhas;
  LeitorCripto leitor;
  erro.clear();
  if (leitor.Abrir(caminho, erro) != 0) return linhas;
  char registro[300];
  int n = 0;
  while (leitor.Ler(registro, sizeof registro, erro, n) == 0) linhas.emplace_back(registro, static_cast<std::size_t>(n));
  return linhas;
}
