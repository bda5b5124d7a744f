/*
 * Computes MD5 digests by feeding bytes to an OpenSSL EVP context. ContextoMD5 owns that context
 * through a private struct, which keeps OpenSSL out of the header, and starts it in the
 * constructor and again in Finalizar, so one object can serve several digests in turn. The buffer
 * and file functions each run a local context, and ObterAssinaturaMD5 chains the buffer digest and
 * its hex form into a caller's buffer.
 */
#include "support/md5.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kTamPedacoArquivo = 4096;

struct LiberarContexto {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

struct ContextoMD5::Estado {
  std::unique_ptr<EVP_MD_CTX, LiberarContexto> ctx;
};

namespace {
void Iniciar(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) throw std::bad_alloc();
}
}  // namespace

ContextoMD5::ContextoMD5() : estado_(std::make_unique<Estado>()) {
  estado_->ctx.reset(EVP_MD_CTX_new());
  if (!estado_->ctx) throw std::bad_alloc();
  Iniciar(estado_->ctx.get());
}

// Defined here because unique_ptr needs the complete Estado to delete it, and the header only
// declares that struct.
ContextoMD5::~ContextoMD5() = default;

void ContextoMD5::Atualizar(const void* bytes, std::size_t tamanho) {
  // The size test lets a null pointer with size 0 through, as ObterAssinaturaMD5 may pass; the
  // result is then the digest of empty input.
  if (tamanho > 0) EVP_DigestUpdate(estado_->ctx.get(), bytes, tamanho);
}

DigestoMD5 ContextoMD5::Finalizar() {
  DigestoMD5 digesto{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(estado_->ctx.get(), digesto.data(), &n);
  Iniciar(estado_->ctx.get());
  return digesto;
}

void CalcularMD5(const void* bytes, std::size_t tamanho, DigestoMD5& digesto) {
  ContextoMD5 ctx;
  ctx.Atualizar(bytes, tamanho);
  digesto = ctx.Finalizar();
}

int CalcularMD5Arquivo(int fd, DigestoMD5& digesto) {
  ContextoMD5 ctx;
  unsigned char pedaco[kTamPedacoArquivo];
  for (;;) {
    ssize_t n = ::read(fd, pedaco, sizeof pedaco);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal has consumed nothing, so it is simply repeated. On other
      // errors digesto keeps its former value.
      if (errno == EINTR) continue;
      return 1;
    }
    ctx.Atualizar(pedaco, static_cast<std::size_t>(n));
  }
  digesto = ctx.Finalizar();
  return 0;
}

std::string DigestoHexa(const DigestoMD5& digesto) {
  static constexpr char kDigitos[] = "0123456789abcdef";
  std::string hexa;
  hexa.reserve(kTamHexaMD5);
  for (unsigned char b : digesto) {
    hexa.push_back(kDigitos[b >> 4]);
    hexa.push_back(kDigitos[b & 0x0f]);
  }
  return hexa;
}

int ObterAssinaturaMD5(const void* bytes, int tamanho, char* saida, int tam) {
  DigestoMD5 digesto{};
  CalcularMD5(bytes, bytes != nullptr && tamanho > 0 ? static_cast<std::size_t>(tamanho) : 0, digesto);
  std::string hexa = DigestoHexa(digesto);
  if (saida != nullptr && tam > 0) {
    std::memcpy(saida, hexa.data(), std::min(static_cast<std::size_t>(tam), hexa.size()));
  }
  return 0;
}
