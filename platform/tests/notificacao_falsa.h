// The service manager's notify socket for tests: a datagram socket bound at a
// path of the test's own, which a program started with NOTIFY_SOCKET naming
// it reports READY=1 and STOPPING=1 to. A receive waits 60 s at the most,
// which bounds a broken run and never decides a result.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

class NotificacaoFalsa {
 public:
  NotificacaoFalsa() = default;
  ~NotificacaoFalsa() {
    if (fd_ >= 0) close(fd_);
  }
  NotificacaoFalsa(const NotificacaoFalsa&) = delete;
  NotificacaoFalsa& operator=(const NotificacaoFalsa&) = delete;

  // Binds the socket at caminho; call it through ASSERT_NO_FATAL_FAILURE.
  void Abrir(const std::string& caminho) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd_, 0);
    sockaddr_un e{};
    e.sun_family = AF_UNIX;
    ASSERT_LT(caminho.size(), sizeof e.sun_path);
    std::memcpy(e.sun_path, caminho.data(), caminho.size());
    ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&e), sizeof e), 0);
    timeval limite{60, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
  }
  // The next datagram; without esperar only one already there.
  std::string Receber(bool esperar = true) {
    char b[512];
    ssize_t n = recv(fd_, b, sizeof b, esperar ? 0 : MSG_DONTWAIT);
    return n > 0 ? std::string(b, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
};
