// MD5 digests (RFC 1321) of buffers and files, through OpenSSL's EVP.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "support/exportar.h"

inline constexpr std::size_t kTamDigestoMD5 = 16;
inline constexpr std::size_t kTamHexaMD5 = 2 * kTamDigestoMD5;
using DigestoMD5 = std::array<unsigned char, kTamDigestoMD5>;
static_assert(sizeof(DigestoMD5) == kTamDigestoMD5, "digest tables are written as raw bytes");

// A digest fed piece by piece.
class ContextoMD5 {
 public:
  ContextoMD5();
  ~ContextoMD5();
  ContextoMD5(const ContextoMD5&) = delete;
  ContextoMD5& operator=(const ContextoMD5&) = delete;

  void Atualizar(const void* bytes, std::size_t tamanho);
  // The digest of everything fed since the start or the last Finalizar; the
  // context starts over.
  DigestoMD5 Finalizar();

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};

void CalcularMD5(const void* bytes, std::size_t tamanho, DigestoMD5& digesto);

// MD5 of what the descriptor holds from its current offset to its end, read in
// pieces of 4096 bytes. 0, or 1 on a read error.
int CalcularMD5Arquivo(int fd, DigestoMD5& digesto);

// 32 lower-case hex characters.
std::string DigestoHexa(const DigestoMD5& digesto);

// The MD5 of the bytes as lower-case hex; the first min(tam, 32) characters go
// into saida, with no terminating zero byte. Result 0.
ZUV_EXPORTAR int ObterAssinaturaMD5(const void* bytes, int tamanho, char* saida, int tam);
