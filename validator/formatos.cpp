/*
 * Turns numbers and raw text into the strings that messages and the report show. Signed values
 * pass through Absoluto, so the sign is written apart from the digits. Grupos then adds the
 * thousands dots for FormatarMilhar and FormatarValor, while FormatarCentavos writes into the
 * caller's buffer without them.
 */
#include "validator/formatos.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

std::string Formatar(const char* formato, ...) {
  char pequeno[512];
  va_list args;
  va_start(args, formato);
  va_list copia;
  // The first vsnprintf uses up args, so the second pass for a long text needs its own copy.
  va_copy(copia, args);
  const int n = std::vsnprintf(pequeno, sizeof pequeno, formato, args);
  va_end(args);
  std::string saida;
  if (n < 0) {
    va_end(copia);
    return saida;
  }
  if (static_cast<std::size_t>(n) < sizeof pequeno) {
    saida.assign(pequeno, static_cast<std::size_t>(n));
  } else {
    // One byte more than the text, for the NUL that vsnprintf writes; the next resize drops it.
    saida.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(saida.data(), saida.size(), formato, copia);
    saida.resize(static_cast<std::size_t>(n));
  }
  va_end(copia);
  return saida;
}

std::string SubstituirTodos(std::string_view texto, std::string_view de, std::string_view para) {
  // An empty de would be found at every position without moving inicio, and the loop would never
  // end.
  if (de.empty()) return std::string(texto);
  std::string saida;
  saida.reserve(texto.size());
  std::size_t inicio = 0;
  for (;;) {
    const std::size_t achou = texto.find(de, inicio);
    if (achou == std::string_view::npos) break;
    saida.append(texto.substr(inicio, achou - inicio));
    saida.append(para);
    inicio = achou + de.size();
  }
  saida.append(texto.substr(inicio));
  return saida;
}

std::string EscaparXML(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size() + 16);
  static constexpr char kHexa[] = "0123456789ABCDEF";
  for (const char c : texto) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '&': saida += "&amp;"; break;
      case '<': saida += "&lt;"; break;
      case '>': saida += "&gt;"; break;
      default:
        // Tested on the unsigned byte: where char is signed, UTF-8 bytes from 0x80 up would be
        // negative and pass as controls.
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
          saida += "\\x";
          saida += kHexa[b >> 4];
          saida += kHexa[b & 0x0F];
        } else {
          saida += c;
        }
    }
  }
  return saida;
}

namespace {

// Absolute value of v as unsigned, safe for INT64_MIN.
std::uint64_t Absoluto(std::int64_t v) {
  // For INT64_MIN, v + 1 negates to INT64_MAX without overflow, and the last 1 is added as
  // unsigned.
  return v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
}

std::string Grupos(std::uint64_t v) {
  std::string digitos = std::to_string(v);
  std::string saida;
  const std::size_t n = digitos.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A dot goes where the digits left are a multiple of 3: for 1234567, before i = 1 and i = 4.
    if (i > 0 && (n - i) % 3 == 0) saida += '.';
    saida += digitos[i];
  }
  return saida;
}

}  // namespace

std::string FormatarMilhar(std::int64_t valor) {
  return (valor < 0 ? "-" : "") + Grupos(Absoluto(valor));
}

std::string FormatarValor(std::int64_t centavos) {
  const std::uint64_t a = Absoluto(centavos);
  // The sign comes from centavos, not from the quotient, so -5 gives "-0,05".
  return Formatar("%s%s,%02u", centavos < 0 ? "-" : "", Grupos(a / 100).c_str(),
                  static_cast<unsigned>(a % 100));
}

int FormatarCentavos(std::int64_t centavos, char* buffer, std::size_t tamanho) {
  if (buffer == nullptr || tamanho == 0) return 0;
  const std::uint64_t a = Absoluto(centavos);
  const int n = std::snprintf(buffer, tamanho, "%s%" PRIu64 ",%02u", centavos < 0 ? "-" : "",
                              a / 100, static_cast<unsigned>(a % 100));
  if (n < 0) return 0;
  // snprintf returns the length the whole text needed, which may exceed what was stored.
  return static_cast<std::size_t>(n) < tamanho ? n : static_cast<int>(tamanho - 1);
}

// "1234,56" becomes "123456", but "10,5" becomes "105": the result is in cents only when the text
// has two decimals.
std::string RetirarVirgula(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  for (const char c : texto) {
    if (c != ',') saida += c;
  }
  return saida;
}
