// Opening request-named files beneath a served folder, one part at a time.
#include "local/abrir_servido.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/texto.h"

namespace {

// The name of an entry of pasta equal to nome ignoring case, or "".
std::string AcharSemCaixa(int pasta, const std::string& nome) {
  // Opening "." again, rather than duplicating pasta, gives the scan its own read position: a
  // duplicate would share the offset, and the next lookup would start where this one stopped.
  // closedir closes this copy and leaves pasta open.
  int copia = openat(pasta, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copia < 0) return {};
  DIR* d = fdopendir(copia);
  if (d == nullptr) {
    close(copia);
    return {};
  }
  std::string achado;
  while (dirent* e = readdir(d)) {
    if (IgualSemCaixa(e->d_name, nome)) {
      achado = e->d_name;
      break;
    }
  }
  closedir(d);
  return achado;
}

int AbrirParte(int pasta, const std::string& nome, bool ultima, bool ignorar_caixa) {
  // O_NONBLOCK on the last part keeps the open of a FIFO from waiting for a writer before
  // AbrirAbaixoDe can look at the file type.
  int modo = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (ultima ? O_NONBLOCK : O_DIRECTORY);
  int fd = openat(pasta, nome.c_str(), modo);
  if (fd < 0 && errno == ENOENT && ignorar_caixa) {
    std::string outro = AcharSemCaixa(pasta, nome);
    if (!outro.empty() && outro != "..") fd = openat(pasta, outro.c_str(), modo);
    // The folder scan may have changed errno, so "not found" is put back for the caller.
    if (fd < 0 && outro.empty()) errno = ENOENT;
  }
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) errno = EACCES;  // a link or not a folder
    return -1;
  }
  return fd;
}

}  // namespace

int AbrirAbaixoDe(int pasta, std::string_view caminho, bool ignorar_caixa) {
  std::vector<std::string> partes;
  std::string parte;
  // The index runs one past the end so that the last part is closed by the same branch as the
  // others: "a//b/./c" gives a, b and c.
  for (std::size_t i = 0; i <= caminho.size(); ++i) {
    if (i == caminho.size() || caminho[i] == '/' || caminho[i] == '\\') {
      if (parte == "..") {
        errno = EACCES;
        return -1;
      }
      if (!parte.empty() && parte != ".") partes.push_back(parte);
      parte.clear();
    } else if (caminho[i] == '\0') {
      errno = ENOENT;
      return -1;
    } else {
      parte += caminho[i];
    }
  }
  if (partes.empty()) {
    errno = ENOENT;
    return -1;
  }
  int atual = pasta;
  for (std::size_t i = 0; i < partes.size(); ++i) {
    bool ultima = i + 1 == partes.size();
    int fd = AbrirParte(atual, partes[i], ultima, ignorar_caixa);
    // close may overwrite errno, so it is kept first. The caller's own pasta is not closed here.
    int erro = errno;
    if (atual != pasta) close(atual);
    if (fd < 0) {
      errno = erro;
      return -1;
    }
    atual = fd;
  }
  // The type is read from the open descriptor, not from the name, so the file checked is the file
  // returned.
  struct stat st {};
  if (fstat(atual, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(atual);
    errno = EACCES;
    return -1;
  }
  int flags = fcntl(atual, F_GETFL);
  if (flags >= 0) fcntl(atual, F_SETFL, flags & ~O_NONBLOCK);
  return atual;
}

int AbrirPastaServida(const std::string& pasta) {
  return open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
