/*
 * Puts a failure into words for two readers: the caller's fixed buffer, where the text may be cut,
 * and the log, which is handed the full text behind its code.
 */
#include "support/falha_utilitario.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "support/log.h"

int CopiarTextoCortado(char* destino, int tamanho, std::string_view texto) {
  if (destino == nullptr || tamanho <= 0) return 0;
  // One byte is kept for the zero: tamanho 5 takes at most 4 characters.
  std::size_t n = std::min(texto.size(), static_cast<std::size_t>(tamanho) - 1);
  std::memcpy(destino, texto.data(), n);
  destino[n] = '\0';
  return static_cast<int>(n);
}

std::string FormatarTexto(const char* formato, ...) {
  va_list args;
  va_start(args, formato);
  // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
  // second pass.
  va_list copia;
  va_copy(copia, args);
  int n = std::vsnprintf(nullptr, 0, formato, copia);
  va_end(copia);
  std::string texto;
  if (n > 0) {
    texto.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(texto.data(), texto.size(), formato, args);
    texto.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  return texto;
}

void RelatarFalhaUtilitario(char* msg, int tam, int nivel, const char* codigo, const std::string& texto) {
  CopiarTextoCortado(msg, tam, texto);
  bool com_quebra = !texto.empty() && texto.back() == '\n';
  GravarLog(nivel, "%s: %s%s", codigo, texto.c_str(), com_quebra ? "" : "\n");
}
