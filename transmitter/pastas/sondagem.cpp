#include "transmitter/pastas/sondagem.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdint>

#include "platform/copia_arquivo.h"
#include "support/log.h"

namespace {

constexpr off_t kTamanhoTrava = static_cast<off_t>(std::int64_t{1} << 32);

// True when nobody else holds a lock on the file: ours by flock, and no
// POSIX or OFD write or read lock over the range.
bool Travavel(int fd) {
  int r;
  do {
    r = flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return false;
  struct flock consulta {};
  consulta.l_type = F_WRLCK;
  consulta.l_whence = SEEK_SET;
  consulta.l_start = 0;
  consulta.l_len = kTamanhoTrava;
  if (fcntl(fd, F_OFD_GETLK, &consulta) != 0) return false;
  return consulta.l_type == F_UNLCK;
}

}  // namespace

bool SondarArquivo(std::string_view uf_v, std::string_view tipo_v, const std::string& caminho) {
  const std::string uf(uf_v), tipo(tipo_v);
  DescritorArquivo arquivo;
  if (AbrirArquivoRegular(caminho, arquivo) != 0) {
    GravarLog(5, "%s %s  Não conseguiu abrir %s: deve estar sendo usado!\n", uf.c_str(), tipo.c_str(),
              caminho.c_str());
    return false;
  }
  if (!Travavel(arquivo.Fd())) {
    GravarLog(5, "%s %s  Não conseguiu bloquear %s: deve estar sendo usado!\n", uf.c_str(), tipo.c_str(),
              caminho.c_str());
    return false;
  }
  return true;  // closing the descriptor drops the flock
}
