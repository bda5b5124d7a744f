// A marker library: if it is ever loaded, its constructor leaves
// "<library>.carregado" beside it. Reading its version must not load it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

extern "C" __attribute__((visibility("default"))) int Marcador() { return 1; }

__attribute__((constructor)) static void AoCarregar() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&Marcador), &info) == 0 || !info.dli_fname) return;
  std::string marca = std::string(info.dli_fname) + ".carregado";
  int fd = open(marca.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}
