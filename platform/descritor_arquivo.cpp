/*
 * Keeps each descriptor number with a single owner: -1 marks an empty one, and move assignment
 * closes the old descriptor before taking the new.
 */
#include "platform/descritor_arquivo.h"

#include <unistd.h>

#include <cerrno>

DescritorArquivo& DescritorArquivo::operator=(DescritorArquivo&& outro) noexcept {
  if (this != &outro) {
    Fechar();
    fd_ = outro.Liberar();
  }
  return *this;
}

int DescritorArquivo::Liberar() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int DescritorArquivo::Fechar() {
  if (fd_ < 0) return 0;
  int erro = ::close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  // On Linux an interrupted close has already released the number, so it counts as success and is
  // not repeated.
  return erro == EINTR ? 0 : erro;
}
