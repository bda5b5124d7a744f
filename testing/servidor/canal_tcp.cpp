/*
 * Carries a connection's bytes over a plain socket that the channel owns. Fechar sets fd_ to -1
 * and the other methods check it, so a closed channel never touches a descriptor again.
 */
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "canal.h"

namespace servidor {
namespace {

class CanalTCP : public Canal {
 public:
  explicit CanalTCP(int fd) : fd_(fd) {}
  ~CanalTCP() override { Fechar(); }

  long Ler(void* destino, std::size_t n, int limite_ms) override {
    if (fd_ < 0) return kErro;
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, limite_ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return kErro;
    if (r == 0) return kEsgotado;
    for (;;) {
      ssize_t lidos = recv(fd_, destino, n, 0);
      // A 0 here is the peer's close and equals kFim, so it needs no case of its own.
      if (lidos >= 0) return static_cast<long>(lidos);
      if (errno == EINTR) continue;
      return kErro;
    }
  }

  bool Escrever(const void* bytes, std::size_t n) override {
    const char* p = static_cast<const char*>(bytes);
    while (n > 0 && fd_ >= 0) {
      ssize_t escritos = send(fd_, p, n, MSG_NOSIGNAL);
      if (escritos < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // send may take only part: if 600 of 1000 bytes go, the loop goes on with the other 400.
      p += escritos;
      n -= static_cast<std::size_t>(escritos);
    }
    return n == 0;
  }

  long Disponiveis() override {
    int n = 0;
    if (fd_ < 0 || ioctl(fd_, FIONREAD, &n) != 0) return -1;
    return n;
  }

  void MeioFechar() override {
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
  }

  void Reiniciar() override {
    if (fd_ < 0) return;
    // Lingering with a time of zero makes close drop unsent data and send a reset.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Fechar();
  }

  void Fechar() override {
    int fd = fd_;
    // Cleared first, so the destructor's call after Reiniciar finds nothing to close.
    fd_ = -1;
    if (fd >= 0) close(fd);
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<Canal> CriarCanalTCP(int socket) { return std::make_unique<CanalTCP>(socket); }

}  // namespace servidor
