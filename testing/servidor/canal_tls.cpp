// The TLS channel of the double: the server's side of the handshake, with a
// client certificate required and verified against the CA file, done on the
// connection's own thread at its first read or write. The socket is
// non-blocking underneath so that every wait keeps its time limit.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "canal.h"

namespace servidor {
namespace {

constexpr int kLimiteHandshakeMs = 20000;
constexpr int kLimiteEscritaMs = 60000;
constexpr int kTentativasShutdown = 2;

using Relogio = std::chrono::steady_clock;

// Never negative, because poll takes a negative time as no limit. A deadline already passed gives
// 0, a check without waiting.
int Restante(Relogio::time_point prazo) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Relogio::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// Waits for the direction the library asked for: 1 ready, 0 time out, -1 error.
int Esperar(int fd, int erro_ssl, Relogio::time_point prazo) {
  // TLS may need to write in the middle of a read and the reverse, so the direction comes from the
  // library's error and not from the caller's operation.
  pollfd p{fd, static_cast<short>(erro_ssl == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
  for (;;) {
    const int r = poll(&p, 1, Restante(prazo));
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : (r == 0 ? 0 : 1);
  }
}

// Owns the socket and the SSL object over it. Ler and Escrever go through Aceitar first, so no
// application byte moves before the handshake has succeeded.
class CanalTLS : public Canal {
 public:
  CanalTLS(int fd, SSL_CTX* contexto) : fd_(fd), ssl_(SSL_new(contexto)) {
    const int flags = fcntl(fd_, F_GETFL);
    if (ssl_ == nullptr || flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0 || SSL_set_fd(ssl_, fd_) != 1) {
      // Makes Aceitar refuse from the start, so a null ssl_ is not used for reading or writing.
      estado_ = -1;
    }
  }
  ~CanalTLS() override { Fechar(); }

  long Ler(void* destino, std::size_t n, int limite_ms) override {
    // Fixed before the handshake, which has its own limit: if that takes 3 s and limite_ms is
    // 1000, SSL_read is still tried once and then the wait is 0.
    const auto prazo = Relogio::now() + std::chrono::milliseconds(limite_ms < 0 ? 0 : limite_ms);
    if (!Aceitar()) return kErro;
    for (;;) {
      // SSL_get_error also looks at the thread's error queue, so an old entry could make this call
      // look failed.
      ERR_clear_error();
      const int r = SSL_read(ssl_, destino, static_cast<int>(n));
      if (r > 0) return r;
      const int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_ZERO_RETURN) return kFim;
      if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return kFim;  // closed without close_notify
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return kErro;
      const int w = Esperar(fd_, e, prazo);
      if (w == 0) return kEsgotado;
      if (w < 0) return kErro;
    }
  }

  bool Escrever(const void* bytes, std::size_t n) override {
    if (!Aceitar()) return false;
    // One deadline covers all n bytes; progress does not renew it.
    const auto prazo = Relogio::now() + std::chrono::milliseconds(kLimiteEscritaMs);
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
      ERR_clear_error();
      const int r = SSL_write(ssl_, p, static_cast<int>(n));
      if (r > 0) {
        p += r;
        n -= static_cast<std::size_t>(r);
        continue;
      }
      const int e = SSL_get_error(ssl_, r);
      // After a wait the loop repeats SSL_write with the same p and n, as OpenSSL requires of a
      // retried write.
      if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || Esperar(fd_, e, prazo) <= 0) return false;
    }
    return true;
  }

  // Application bytes already decrypted or still in the socket.
  long Disponiveis() override {
    if (ssl_ == nullptr || fd_ < 0) return -1;
    // Bytes already decrypted no longer show on the socket, so they are looked for first.
    if (SSL_pending(ssl_) > 0) return SSL_pending(ssl_);
    char c;
    const ssize_t r = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    // The socket holds encrypted records, whose plain length is not known yet, so 1 means only
    // that something has arrived. The peek leaves it there for OpenSSL.
    return r > 0 ? 1 : 0;
  }

  void MeioFechar() override {
    if (ssl_ != nullptr && estado_ == 1) {
      // SSL_shutdown returns 0 when our close_notify is out and the peer's has not come; the
      // second call looks for it, without waiting on this non-blocking socket.
      for (int i = 0; i < kTentativasShutdown && SSL_shutdown(ssl_) == 0; ++i) {
      }
    }
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
  }

  void Reiniciar() override {
    if (fd_ < 0) return;
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Fechar();
  }

  // SSL_free sends no close_notify, so the peer gets one only if MeioFechar ran before. It does
  // not close the socket either, hence the close below. A second call finds both already cleared.
  void Fechar() override {
    if (ssl_ != nullptr) {
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0) close(fd);
  }

 private:
  bool Aceitar() {
    // The outcome is final: after a failure later calls return false at once, without a new
    // attempt.
    if (estado_ != 0) return estado_ == 1;
    const auto prazo = Relogio::now() + std::chrono::milliseconds(kLimiteHandshakeMs);
    for (;;) {
      ERR_clear_error();
      const int r = SSL_accept(ssl_);
      if (r == 1) {
        estado_ = 1;
        break;
      }
      const int e = SSL_get_error(ssl_, r);
      if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || Esperar(fd_, e, prazo) <= 0) {
        estado_ = -1;
        break;
      }
    }
    return estado_ == 1;
  }

  int fd_;
  SSL* ssl_;
  int estado_ = 0;  // 0 before the handshake, 1 secured, -1 failed
};

}  // namespace

SSL_CTX* CriarContextoTLS(const std::string& certificado, const std::string& chave, const std::string& ac,
                          std::string& erro) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // Puts the step and the oldest queued OpenSSL error into erro and frees ctx. SSL_CTX_free
  // accepts null, so this also serves when SSL_CTX_new fails.
  auto falha = [&](const char* passo) {
    char texto[256];
    ERR_error_string_n(ERR_get_error(), texto, sizeof texto);
    erro = std::string(passo) + ": " + texto;
    SSL_CTX_free(ctx);
    return nullptr;
  };
  if (ctx == nullptr) return falha("SSL_CTX_new");
  if (SSL_CTX_use_certificate_chain_file(ctx, certificado.c_str()) != 1) return falha("certificado");
  // Loaded after the certificate, so a key that does not belong to it is refused here.
  if (SSL_CTX_use_PrivateKey_file(ctx, chave.c_str(), SSL_FILETYPE_PEM) != 1) return falha("chave");
  if (SSL_CTX_load_verify_locations(ctx, ac.c_str(), nullptr) != 1) return falha("AC");
  // SSL_VERIFY_PEER alone would only ask; the second flag ends the handshake when the client sends
  // no certificate.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // Resumed sessions of a verified client need the context's id.
  static const unsigned char kIdSessao[] = "servidor_zuv";
  SSL_CTX_set_session_id_context(ctx, kIdSessao, sizeof kIdSessao - 1);
  // These names are sent to the client to help it choose a certificate; the check itself uses the
  // locations loaded above. ctx takes over the list.
  SSL_CTX_set_client_CA_list(ctx, SSL_load_client_CA_file(ac.c_str()));
  return ctx;
}

std::unique_ptr<Canal> CriarCanalTLS(int socket, SSL_CTX* contexto) {
  return std::make_unique<CanalTLS>(socket, contexto);
}

}  // namespace servidor
