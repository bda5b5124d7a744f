// The opening of the files the validator reads, which are named from outside.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/copia_arquivo.h"

// Result of opening a file for reading that must be a regular file.
enum class AberturaArquivo { Ok, Falhou, NaoComum };

// Opens caminho O_RDONLY|O_NOFOLLOW|O_CLOEXEC without blocking on a FIFO, and
// requires a regular file. On Falhou, erro holds the errno.
inline AberturaArquivo AbrirArquivoComum(const char* caminho, DescritorArquivo& saida, struct stat& st,
                                         int& erro) {
  DescritorArquivo fd(open(caminho, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valido()) {
    erro = errno;
    return AberturaArquivo::Falhou;
  }
  if (fstat(fd.Fd(), &st) != 0) {
    erro = errno;
    return AberturaArquivo::Falhou;
  }
  if (!S_ISREG(st.st_mode)) return AberturaArquivo::NaoComum;
  const int flags = fcntl(fd.Fd(), F_GETFL);
  if (flags >= 0) fcntl(fd.Fd(), F_SETFL, flags & ~O_NONBLOCK);
  saida = std::move(fd);
  return AberturaArquivo::Ok;
}
