/*
 * Computes a table-driven CRC-32 whose running value the caller supplies and gets back, so data
 * can be fed in pieces. CrcCabecalho chains two such runs, first the bytes and then the text, and
 * writes the result as hex.
 */
#include "support/crc32.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "support/falha_utilitario.h"
#include "support/log.h"

namespace {

constexpr std::uint32_t kPolinomio = 0xEDB88320u;
constexpr std::uint32_t kValorInicialCabecalho = 0xFFFFFFFFu;

constexpr std::array<std::uint32_t, 256> MontarTabela() {
  std::array<std::uint32_t, 256> tabela{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // One step per bit, lowest first. Entry 128 shifts down to 1 in seven steps, and the eighth
    // makes it 0xEDB88320.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ kPolinomio : c >> 1;
    tabela[i] = c;
  }
  return tabela;
}

constexpr std::array<std::uint32_t, 256> kTabelaCrc = MontarTabela();

}  // namespace

std::uint32_t AtualizarCrc32(const void* bytes, std::size_t tamanho, std::uint32_t valor) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < tamanho; ++i) valor = kTabelaCrc[(valor ^ p[i]) & 0xFFu] ^ (valor >> 8);
  return valor;
}

int CrcCabecalho(const char* texto, const void* bytes, int tamanho, char* saida) {
  GravarLog(3, "CrcCabecalho(%s, %x, %d, %x)\n", texto != nullptr ? texto : "", EnderecoTrace(bytes), tamanho,
            EnderecoTrace(saida));
  std::size_t n = bytes != nullptr && tamanho > 0 ? static_cast<std::size_t>(tamanho) : 0;
  // The shift drops the top two bits. With null bytes or a size of 0 or less the run is empty, and
  // the text starts from 0xFFFFFFFC.
  std::uint32_t valor = AtualizarCrc32(bytes, n, kValorInicialCabecalho) << 2;
  if (texto != nullptr) valor = AtualizarCrc32(texto, std::strlen(texto), valor);
  if (saida != nullptr) std::snprintf(saida, 9, "%08x", valor);
  return 0;
}
