// Named mutex: an flock(2) on a lock file in the lock folder. The lock goes
// with the descriptor, so a file left behind by a dead process blocks nobody.
#pragma once

#include <string>
#include <string_view>

inline constexpr char kPastaTravasPadrao[] = "/run/lock";

// The lock folder: $ZUV_PASTA_TRAVAS when set and not empty, else /run/lock.
std::string PastaTravas();

// Lock file of a mutex name: a "Global\" or "Local\" prefix dropped and ".lock"
// appended, in pasta. Empty when what is left is not a bare file name.
std::string CaminhoTrava(std::string_view nome, std::string_view pasta);

class MutexNomeado {
 public:
  MutexNomeado() = default;
  ~MutexNomeado();
  MutexNomeado(const MutexNomeado&) = delete;
  MutexNomeado& operator=(const MutexNomeado&) = delete;

  // Takes the mutex without waiting: opens (or creates, mode 0644 whatever the
  // umask) the lock file with O_NOFOLLOW, which must be a regular file, and
  // locks it exclusively. Returns 0 when taken; EWOULDBLOCK when another open
  // file holds it; else the errno of the failing step (EISDIR or EINVAL for
  // something that is not a regular file, EINVAL for a bad name).
  int Criar(std::string_view nome);                         // in PastaTravas()
  int Criar(std::string_view nome, std::string_view pasta);

  // Releases the mutex; also done by the destructor.
  void Liberar();

  bool Tomado() const { return fd_ >= 0; }
  // The lock file was there before the last Criar (even when it could not be
  // opened): for telling "owned by another account" from "cannot be made".
  bool ExistiaAntes() const { return existia_; }
  const std::string& Caminho() const { return caminho_; }

 private:
  int fd_ = -1;
  bool existia_ = false;
  std::string caminho_;
};
