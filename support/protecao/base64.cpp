/*
 * Converts bytes to Base64 text and back, three bytes against four characters. Encoding picks
 * characters from the alphabet by 6-bit value, and decoding uses the inverse table, built from the
 * same alphabet during compilation. Neither function reports errors, so a caller of the decoder
 * has to judge the result itself.
 */
#include "support/protecao/base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kForaDoAlfabeto = -1;
// One above the largest 6-bit value, so padding stays distinct from 'A', whose value is 0.
constexpr int kIgual = 64;

constexpr std::array<std::int8_t, 256> TabelaValores() {
  std::array<std::int8_t, 256> tabela{};
  for (auto& v : tabela) v = kForaDoAlfabeto;
  for (int i = 0; i < 64; ++i) tabela[static_cast<unsigned char>(kAlfabeto[i])] = static_cast<std::int8_t>(i);
  tabela[static_cast<unsigned char>('=')] = kIgual;
  return tabela;
}
constexpr std::array<std::int8_t, 256> kValores = TabelaValores();

}  // namespace

std::string CodificarBase64(std::string_view bytes) {
  std::string saida;
  saida.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t grupo = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
    saida += kAlfabeto[(grupo >> 18) & 63];
    saida += kAlfabeto[(grupo >> 12) & 63];
    saida += kAlfabeto[(grupo >> 6) & 63];
    saida += kAlfabeto[grupo & 63];
  }
  const std::size_t resto = bytes.size() - i;
  if (resto > 0) {
    // The missing low bytes stay zero. "M" (0x4D) gives 19 and 16, so "TQ=="; "Ma" gives "TWE=".
    std::uint32_t grupo = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (resto == 2) grupo |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    saida += kAlfabeto[(grupo >> 18) & 63];
    saida += kAlfabeto[(grupo >> 12) & 63];
    saida += resto == 2 ? kAlfabeto[(grupo >> 6) & 63] : '=';
    saida += '=';
  }
  return saida;
}

std::string DecodificarBase64(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size() / 4 * 3);
  int valores[4] = {0, 0, 0, 0};
  int lidos = 0;
  for (const char c : texto) {
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    const int valor = kValores[static_cast<unsigned char>(c)];
    if (valor == kForaDoAlfabeto) {
      lidos = 0;  // skipped at a group's start; discards a group begun
      continue;
    }
    valores[lidos++] = valor;
    if (lidos < 4) continue;
    lidos = 0;
    int bytes = 3;
    // The third place is tested first because "TQ==" has "=" in both places and must yield one
    // byte. With "=" third, the fourth character does not affect the output.
    if (valores[2] == kIgual) {
      bytes = 1;
    } else if (valores[3] == kIgual) {
      bytes = 2;
    }
    std::uint32_t grupo = 0;
    for (const int v : valores) grupo = (grupo << 6) | static_cast<std::uint32_t>(v == kIgual ? 0 : v);
    saida += static_cast<char>((grupo >> 16) & 0xFF);
    if (bytes > 1) saida += static_cast<char>((grupo >> 8) & 0xFF);
    if (bytes > 2) saida += static_cast<char>(grupo & 0xFF);
  }
  return saida;
}
