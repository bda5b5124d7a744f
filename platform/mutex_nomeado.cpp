/*
 * Maps a mutex name to a lock file and holds an exclusive flock on it for as long as the
 * descriptor stays open. Criar builds the path, opens or creates the file, checks its type and
 * then locks it; fd_ is set after all of that succeeds, so Tomado reflects a lock really held. The
 * file itself is not deleted on release.
 */
#include "platform/mutex_nomeado.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr mode_t kModoTrava = 0644;
// O_NONBLOCK: a FIFO planted at the name must not hang the opening.
constexpr int kAbertura = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

bool TirarPrefixo(std::string_view& nome, std::string_view prefixo) {
  if (nome.substr(0, prefixo.size()) != prefixo) return false;
  nome.remove_prefix(prefixo.size());
  return true;
}

}  // namespace

std::string PastaTravas() {
  const char* pasta = std::getenv("ZUV_PASTA_TRAVAS");
  if (pasta != nullptr && pasta[0] != '\0') return pasta;
  return kPastaTravasPadrao;
}

std::string CaminhoTrava(std::string_view nome, std::string_view pasta) {
  // At most one prefix is dropped; a backslash left after it makes the name invalid.
  if (!TirarPrefixo(nome, "Global\\")) TirarPrefixo(nome, "Local\\");
  if (nome.empty() || nome == "." || nome == ".." ||
      nome.find_first_of("/\\") != std::string_view::npos ||
      nome.find('\0') != std::string_view::npos) {
    return {};
  }
  std::string caminho(pasta);
  if (caminho.empty() || caminho.back() != '/') caminho += '/';
  caminho += nome;
  caminho += ".lock";
  return caminho;
}

MutexNomeado::~MutexNomeado() { Liberar(); }

void MutexNomeado::Liberar() {
  if (fd_ >= 0) {
    close(fd_);  // drops the flock with the last descriptor of the open file
    fd_ = -1;
  }
}

int MutexNomeado::Criar(std::string_view nome) { return Criar(nome, PastaTravas()); }

int MutexNomeado::Criar(std::string_view nome, std::string_view pasta) {
  // Any mutex held before is given up first, even if this call then fails.
  Liberar();
  existia_ = false;
  caminho_ = CaminhoTrava(nome, pasta);
  if (caminho_.empty()) return EINVAL;

  // O_EXCL tells a file made now from one already there, which sets existia_.
  int fd = open(caminho_.c_str(), kAbertura | O_CREAT | O_EXCL, kModoTrava);
  if (fd >= 0) {
    fchmod(fd, kModoTrava);  // the umask must not keep other accounts out
  } else if (errno == EEXIST) {
    existia_ = true;
    fd = open(caminho_.c_str(), kAbertura);
  }
  if (fd < 0) {
    int erro = errno;
    struct stat st {};
    // The opening can fail for reasons other than EEXIST; lstat finds the name without following a
    // link.
    if (!existia_ && lstat(caminho_.c_str(), &st) == 0) existia_ = true;
    return erro;
  }

  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int erro = errno;
    close(fd);
    return erro;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  // LOCK_NB makes a held lock return EWOULDBLOCK at once.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int erro = errno;
    close(fd);
    return erro;
  }
  fd_ = fd;
  return 0;
}
