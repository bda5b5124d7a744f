/*
 * Scrambles and unscrambles bytes with a 16-bit running state, checks a 42-byte credential and
 * computes MD5 digests. Both scrambling directions start from the same seed and step the state
 * through Proximo with the scrambled byte, which keeps them in lockstep. ConferirCredencial
 * unscrambles the credential's tail to compare it with the expected UF and password, while
 * NomeConfere checks the name bytes separately. No state survives a call.
 */
#include "cripto_servidor.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "constantes_servidor.h"

namespace servidor {
namespace {

namespace k = zuv::constantes;

constexpr std::uint32_t kMascara = 0xFFFF;
constexpr std::uint32_t kSemente = static_cast<std::uint32_t>(k::SEMENTE_CRIPTO) & kMascara;
constexpr std::uint32_t kSoma = static_cast<std::uint32_t>(k::SOMA_CRIPTO) & kMascara;
constexpr std::uint32_t kMult = static_cast<std::uint32_t>(k::MULTIPLICADOR_CRIPTO) & kMascara;

constexpr std::size_t kPosNome = 4;
constexpr std::size_t kTamNome = 8;
constexpr std::size_t kPosCifrado = 20;
constexpr std::size_t kTamUF = 2;
constexpr std::size_t kTamSenha = 20;
static_assert(k::ENTRADA_CREDENCIAL.size() == kPosNome);
static_assert(k::PESOS_CREDENCIAL.size() == kTamNome && k::DESLOCAMENTOS_CREDENCIAL.size() == kTamNome);

// The product can pass 32 bits and the subtraction can go below zero; unsigned wraparound followed
// by the mask still gives the right value modulo 65536.
std::uint32_t Proximo(std::uint32_t estado, std::uint8_t embaralhado) {
  return (kSoma - (estado + embaralhado) * kMult) & kMascara;
}

}  // namespace

std::string Embaralhar(std::string_view claro) {
  std::string saida(claro.size(), '\0');
  std::uint32_t estado = kSemente;
  for (std::size_t i = 0; i < claro.size(); ++i) {
    // XORs in the state's high byte, then advances on the result s, which is the byte
    // Desembaralhar reads back.
    auto s = static_cast<std::uint8_t>(static_cast<std::uint8_t>(claro[i]) ^ (estado >> 8));
    saida[i] = static_cast<char>(s);
    estado = Proximo(estado, s);
  }
  return saida;
}

std::string Desembaralhar(std::string_view embaralhado) {
  std::string saida(embaralhado.size(), '\0');
  std::uint32_t estado = kSemente;
  for (std::size_t i = 0; i < embaralhado.size(); ++i) {
    auto s = static_cast<std::uint8_t>(embaralhado[i]);
    saida[i] = static_cast<char>(s ^ (estado >> 8));
    estado = Proximo(estado, s);
  }
  return saida;
}

std::string Enchimento() { return Embaralhar(std::string(kTamEnchimento, ' ')); }

// c must point to 42 readable bytes. Checks run from the fixed prefix to the secret part, and the
// first failure is the one reported.
std::string ConferirCredencial(const std::uint8_t* c, std::string_view uf, std::string_view senha) {
  if (std::memcmp(c, k::ENTRADA_CREDENCIAL.data(), kPosNome) != 0) {
    return "credencial: bytes 0-3 não são a entrada";
  }
  std::uint32_t soma = 0;
  for (std::size_t i = 0; i < kTamNome; ++i) {
    soma += static_cast<std::uint32_t>(k::PESOS_CREDENCIAL[i]) *
            (static_cast<std::uint32_t>(c[kPosNome + i]) << k::DESLOCAMENTOS_CREDENCIAL[i]);
  }
  if (c[13] != static_cast<std::uint8_t>((soma & 0xFF) ^ c[16]) ||
      c[17] != static_cast<std::uint8_t>(((soma >> 8) & 0xFF) ^ c[10])) {
    return "credencial: bytes de verificação 13/17 errados";
  }
  // Short values stay padded with NULs: a 5-byte password leaves 15 zero bytes, which the
  // credential must also carry. Longer values are cut.
  std::string esperado(kTamUF + kTamSenha, '\0');
  esperado.replace(0, std::min(uf.size(), kTamUF), uf.substr(0, kTamUF));
  esperado.replace(kTamUF, std::min(senha.size(), kTamSenha), senha.substr(0, kTamSenha));
  std::string claro = Desembaralhar(
      std::string_view(reinterpret_cast<const char*>(c + kPosCifrado), kTamUF + kTamSenha));
  // Compared before the fills below, which overwrite both strings.
  bool igual = claro == esperado;
  std::fill(claro.begin(), claro.end(), '\0');
  std::fill(esperado.begin(), esperado.end(), '\0');
  if (!igual) return "credencial: bytes 20-41 não conferem com UF e senha";
  return "";
}

bool NomeConfere(const std::uint8_t* c, std::string_view nome) {
  for (std::size_t i = 0; i < kTamNome; ++i) {
    // Names under 8 bytes are padded with zeros; bytes past the eighth are ignored.
    auto esperado = i < nome.size() ? static_cast<std::uint8_t>(nome[i]) : std::uint8_t{0};
    if (c[kPosNome + i] != esperado) return false;
  }
  return true;
}

std::array<std::uint8_t, kTamDigesto> MD5(const void* bytes, std::size_t n) {
  std::array<std::uint8_t, kTamDigesto> d{};
  unsigned int tam = 0;
  if (EVP_Digest(bytes, n, d.data(), &tam, EVP_md5(), nullptr) != 1 || tam != kTamDigesto) {
    throw std::runtime_error("EVP_Digest(MD5) falhou");
  }
  return d;
}

}  // namespace servidor
