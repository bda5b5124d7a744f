// An owned file descriptor, and the opening of files named from outside.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

class Descritor {
 public:
  Descritor() = default;
  explicit Descritor(int fd) : fd_(fd) {}
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;
  Descritor(Descritor&& outro) noexcept : fd_(outro.Soltar()) {}
  Descritor& operator=(Descritor&& outro) noexcept {
    if (this != &outro) {
      Fechar();
      fd_ = outro.Soltar();
    }
    return *this;
  }
  ~Descritor() { Fechar(); }

  bool Valido() const { return fd_ >= 0; }
  int Obter() const { return fd_; }
  int Soltar() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // close(2)'s result, 0 when nothing was open.
  int Fechar() {
    if (fd_ < 0) return 0;
    const int r = close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_ = -1;
};

// Result of opening a file for reading that must be a regular file.
enum class AberturaArquivo { Ok, Falhou, NaoComum };

// Opens caminho O_RDONLY|O_NOFOLLOW|O_CLOEXEC without blocking on a FIFO, and
// requires a regular file. On Falhou, erro holds the errno.
inline AberturaArquivo AbrirArquivoComum(const char* caminho, Descritor& saida, struct stat& st,
                                         int& erro) {
  Descritor fd(open(caminho, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valido()) {
    erro = errno;
    return AberturaArquivo::Falhou;
  }
  if (fstat(fd.Obter(), &st) != 0) {
    erro = errno;
    return AberturaArquivo::Falhou;
  }
  if (!S_ISREG(st.st_mode)) return AberturaArquivo::NaoComum;
  const int flags = fcntl(fd.Obter(), F_GETFL);
  if (flags >= 0) fcntl(fd.Obter(), F_SETFL, flags & ~O_NONBLOCK);
  saida = std::move(fd);
  return AberturaArquivo::Ok;
}
