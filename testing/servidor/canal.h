// The bytes of one connection: plain TCP, or TLS (--tls-*) in the same place
// without touching the protocol code.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace servidor {

class Canal {
 public:
  static constexpr long kFim = 0;         // the peer closed its side
  static constexpr long kErro = -1;
  static constexpr long kEsgotado = -2;   // nothing within the time allowed

  virtual ~Canal() = default;
  // Up to n bytes, waiting at most limite_ms: the count, kFim, kErro or kEsgotado.
  virtual long Ler(void* destino, std::size_t n, int limite_ms) = 0;
  // All n bytes, or false.
  virtual bool Escrever(const void* bytes, std::size_t n) = 0;
  // Bytes readable now without waiting (-1 on error).
  virtual long Disponiveis() = 0;
  // No more writes from this side; reads go on.
  virtual void MeioFechar() = 0;
  // Abortive close: the peer sees a reset.
  virtual void Reiniciar() = 0;
  virtual void Fechar() = 0;
};

// Takes over the connected socket.
std::unique_ptr<Canal> CriarCanalTCP(int socket);

// The TLS server context: certificate (chain) and key files, and the CA file
// that a client certificate, required, must verify against. Null with erro.
SSL_CTX* CriarContextoTLS(const std::string& certificado, const std::string& chave, const std::string& ac,
                          std::string& erro);
// Takes over the connected socket; the handshake runs at the first use.
std::unique_ptr<Canal> CriarCanalTLS(int socket, SSL_CTX* contexto);

}  // namespace servidor
