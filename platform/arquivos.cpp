/*
 * Moves a file to a new name, refusing to replace an existing target, and returns 0 or an errno
 * value. One renameat2 call normally does it; EINVAL leads to a link followed by an unlink, and
 * EXDEV to a copy made beside the target and then placed under the same no-replace rule. An error
 * code set beforehand can stand in for that first call, so that either fallback can be exercised.
 */
#include "platform/arquivos.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/copia_arquivo.h"
#include "platform/partes_caminho.h"

namespace {

std::atomic<int> erro_forcado{0};

constexpr std::size_t kTamBlocoCopia = 65536;

// Owns a descriptor.
int RenomearSemSubstituir(const char* origem, const char* destino) {
  if (syscall(SYS_renameat2, AT_FDCWD, origem, AT_FDCWD, destino, RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

// Where renameat2 is not supported: a second name, then the old one removed.
int LigarEDesligar(const char* origem, const char* destino) {
  // link fails with EEXIST when the target exists, which keeps the no-replace rule. If the old
  // name then cannot be removed, the new one is withdrawn so that the file does not keep both.
  if (link(origem, destino) != 0) return errno;
  if (unlink(origem) != 0) {
    int erro = errno;
    unlink(destino);
    return erro;
  }
  return 0;
}

int Posicionar(const char* origem, const char* destino) {
  int r = RenomearSemSubstituir(origem, destino);
  if (r == EINVAL) r = LigarEDesligar(origem, destino);
  return r;
}

int CopiarConteudo(int de, int para) {
  std::vector<char> bloco(kTamBlocoCopia);
  for (;;) {
    ssize_t lidos = read(de, bloco.data(), bloco.size());
    if (lidos < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (lidos == 0) return 0;
    if (int erro = GravarTudo(para, bloco.data(), static_cast<std::size_t>(lidos)); erro != 0) return erro;
  }
}

// Across file systems: a full, synced copy in the target's folder is placed
// first; the source goes only once the copy is safely there.
int MoverEntreSistemas(const std::string& origem, const std::string& destino) {
  struct stat info {};
  if (lstat(origem.c_str(), &info) != 0) return errno;
  // Only regular files are copied; a folder or symbolic link keeps the EXDEV answer.
  if (!S_ISREG(info.st_mode)) return EXDEV;
  struct stat alvo {};
  // Spares a useless copy. A target that appears later is still refused by Posicionar.
  if (lstat(destino.c_str(), &alvo) == 0) return EEXIST;

  DescritorArquivo fonte(open(origem.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fonte.Valido()) return errno;
  struct stat aberto {};
  if (fstat(fonte.Fd(), &aberto) != 0) return errno;
  // The name may have come to mean another file between lstat and open; the same inode and device
  // show that it did not.
  if (!S_ISREG(aberto.st_mode) || aberto.st_ino != info.st_ino || aberto.st_dev != info.st_dev) {
    return EXDEV;
  }

  std::string pasta = PastaDe(destino);
  // A hidden name, so a folder reader never takes the copy for a document.
  std::string base(NomeBase(destino));
  std::string modelo = pasta + "/." + base + ".XXXXXX";
  std::vector<char> nome_temp(modelo.begin(), modelo.end());
  nome_temp.push_back('\0');
  DescritorArquivo temp(mkostemp(nome_temp.data(), O_CLOEXEC));
  if (!temp.Valido()) return errno;

  int erro = CopiarConteudo(fonte.Fd(), temp.Fd());
  if (erro == 0 && fsync(temp.Fd()) != 0) erro = errno;
  if (erro == 0 && fchmod(temp.Fd(), aberto.st_mode & 07777) != 0) erro = errno;
  if (erro == 0) {
    // Set after the contents, as writing would change the modification time again.
    timespec tempos[2] = {aberto.st_atim, aberto.st_mtim};
    if (futimens(temp.Fd(), tempos) != 0) erro = errno;
  }
  // Some file systems report a failed write only on close, so this error also stops the move,
  // though an earlier one takes precedence.
  if (int fechar = temp.Fechar(); fechar != 0 && erro == 0) erro = fechar;
  if (erro == 0) erro = Posicionar(nome_temp.data(), destino.c_str());
  if (erro != 0) {
    unlink(nome_temp.data());
    return erro;
  }

  DescritorArquivo dir(open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Asks for the new name to reach the disk before the source is removed.
  if (dir.Valido()) fsync(dir.Fd());
  if (unlink(origem.c_str()) != 0) {
    erro = errno;
    unlink(destino.c_str());  // back to the state before the call
    return erro;
  }
  return 0;
}

}  // namespace

void ForcarErroRenomear(int erro) { erro_forcado.store(erro, std::memory_order_relaxed); }

int MoverSemSubstituir(const std::string& origem, const std::string& destino) {
  int forcado = erro_forcado.load(std::memory_order_relaxed);
  // The forced code replaces only this first attempt: with EXDEV the copy path runs within one
  // file system, and its own placing step still does a real rename.
  int r = forcado != 0 ? forcado : RenomearSemSubstituir(origem.c_str(), destino.c_str());
  if (r == EINVAL) return LigarEDesligar(origem.c_str(), destino.c_str());
  if (r == EXDEV) return MoverEntreSistemas(origem, destino);
  return r;
}
