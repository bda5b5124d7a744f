/*
 * Assembles the 42-byte login block in a local buffer and copies it to the caller only once it is
 * complete. The lead-in, the name and the random bytes go in first, because the two check bytes
 * are computed from the name and then laid over two of the random bytes. The UF and password are
 * enciphered last into the tail. The layout and the tables it relies on are verified at compile
 * time.
 */
#include "transfer/credencial.h"

#include <cstdint>
#include <cstring>

#include "constantes_servidor.h"
#include "platform/aleatorio.h"
#include "support/arquivo_cripto.h"
#include "support/falha_utilitario.h"
#include "support/log.h"

namespace {

namespace k = zuv::constantes;

constexpr std::size_t kPosNome = kTamEntradaCredencial;                  // 4
constexpr std::size_t kPosAleatorio = kPosNome + kTamNomeCredencial;     // 12
constexpr std::size_t kTamAleatorio = 8;
constexpr std::size_t kPosCifrado = kPosAleatorio + kTamAleatorio;       // 20
constexpr std::size_t kTamCifrado = kTamUFCredencial + kTamSenhaCredencial;  // 22
constexpr std::size_t kPosVerificador1 = 13;
constexpr std::size_t kPosVerificador2 = 17;
constexpr std::size_t kPosMistura1 = 16;  // random byte mixed into the first check byte
constexpr std::size_t kPosMistura2 = 10;  // name byte mixed into the second
static_assert(kPosCifrado + kTamCifrado == static_cast<std::size_t>(kTamCredencial));

// A 32-bit value shifted by 32 or more is undefined in C++, so a bad constants table stops the
// build here.
constexpr bool DeslocamentosValidos() {
  int nao_zero = 0;
  for (auto d : k::DESLOCAMENTOS_CREDENCIAL) {
    if (d >= 32) return false;
    if (d != 0) ++nao_zero;
  }
  return nao_zero == 4;
}
static_assert(k::ENTRADA_CREDENCIAL.size() == kTamEntradaCredencial, "the lead-in is 4 bytes");
static_assert(k::PESOS_CREDENCIAL.size() == kTamNomeCredencial, "one weight per name byte");
static_assert(k::DESLOCAMENTOS_CREDENCIAL.size() == kTamNomeCredencial, "one shift per name byte");
static_assert(DeslocamentosValidos(), "four shifts are non-zero, each below 32");

// S = sum of W[k] * (name[k] << D[k]), mod 2^32.
std::uint32_t SomaVerificacao(const std::uint8_t* nome) {
  std::uint32_t soma = 0;
  for (std::size_t i = 0; i < kTamNomeCredencial; ++i) {
    soma += static_cast<std::uint32_t>(k::PESOS_CREDENCIAL[i]) *
            (static_cast<std::uint32_t>(nome[i]) << k::DESLOCAMENTOS_CREDENCIAL[i]);
  }
  return soma;
}

}  // namespace

void CalcularSenha(const char* arquivo, char* saida, int tamanho, const char* uf, const char* senha) {
  GravarLog(3, "CalcularSenha(%s, %x, %d, %s, %x)\n", arquivo != nullptr ? arquivo : "(null)",
            EnderecoTrace(saida), tamanho, uf != nullptr ? uf : "(null)", EnderecoTrace(senha));
  if (saida == nullptr || tamanho < kTamCredencial) {
    GravarLog(0, "E#I6100: Erro interno.\n");
    return;
  }

  std::uint8_t c[kTamCredencial] = {};
  std::memcpy(c, k::ENTRADA_CREDENCIAL.data(), kTamEntradaCredencial);
  // A name shorter than 8 bytes keeps the buffer's zeros behind it, and those zeros enter the sum
  // too.
  if (arquivo != nullptr) std::memcpy(c + kPosNome, arquivo, strnlen(arquivo, kTamNomeCredencial));
  ObterBytesAleatorios(c + kPosAleatorio, kTamAleatorio);

  std::uint32_t soma = SomaVerificacao(c + kPosNome);
  // Bytes 16 and 10 are final by now, since only 13 and 17 are overwritten. With a sum of 0x1234
  // and byte 16 at 0x0F, byte 13 becomes 0x34 ^ 0x0F = 0x3B.
  c[kPosVerificador1] = static_cast<std::uint8_t>((soma & 0xFF) ^ c[kPosMistura1]);
  c[kPosVerificador2] = static_cast<std::uint8_t>(((soma >> 8) & 0xFF) ^ c[kPosMistura2]);

  char bloco[kTamCifrado] = {};
  if (uf != nullptr) std::memcpy(bloco, uf, strnlen(uf, kTamUFCredencial));
  if (senha != nullptr) {
    std::memcpy(bloco + kTamUFCredencial, senha, strnlen(senha, kTamSenhaCredencial));
  }
  Encripto(bloco, reinterpret_cast<char*>(c + kPosCifrado), static_cast<int>(kTamCifrado));
  // The block holds the password in clear; a plain memset before return could be optimised away.
  explicit_bzero(bloco, sizeof bloco);

  std::memcpy(saida, c, sizeof c);
  explicit_bzero(c, sizeof c);
}
