/*
 * Splits an answer line into words, a checked number or the free text after the first word.
 * PalavrasResposta returns views into the caller's line, so that buffer must outlive them, and
 * LerNumeroResposta picks from them by index.
 */
#include "transfer/linha_resposta.h"

#include <charconv>

namespace {
bool EhBranco(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::string_view SemCR(std::string_view linha) {
  if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
  return linha;
}

std::vector<std::string_view> PalavrasResposta(std::string_view linha) {
  std::vector<std::string_view> palavras;
  std::size_t i = 0;
  while (i < linha.size()) {
    while (i < linha.size() && EhBranco(linha[i])) ++i;
    std::size_t inicio = i;
    while (i < linha.size() && !EhBranco(linha[i])) ++i;
    // Blanks at the end of the line leave i equal to inicio, and no empty word is added.
    if (i > inicio) palavras.push_back(linha.substr(inicio, i - inicio));
  }
  if (!palavras.empty() && palavras.front().size() > kMaxComandoResposta) {
    palavras.front() = palavras.front().substr(0, kMaxComandoResposta);
  }
  return palavras;
}

bool LerNumeroResposta(const std::vector<std::string_view>& palavras, std::size_t indice,
                       std::int64_t& numero) {
  if (indice >= palavras.size()) return false;
  std::string_view p = palavras[indice];
  std::int64_t valor = 0;
  auto [fim, erro] = std::from_chars(p.data(), p.data() + p.size(), valor);
  // "12x" parses as 12 but stops at x, so it is refused. numero changes only on success.
  if (erro != std::errc() || fim != p.data() + p.size()) return false;
  numero = valor;
  return true;
}

std::string TextoDaResposta(std::string_view linha, std::size_t maximo) {
  std::size_t i = 0;
  while (i < linha.size() && EhBranco(linha[i])) ++i;
  while (i < linha.size() && !EhBranco(linha[i])) ++i;
  if (i < linha.size()) ++i;  // the one blank after the word
  return std::string(linha.substr(i, maximo));
}
