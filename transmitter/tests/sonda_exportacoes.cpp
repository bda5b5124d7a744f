// Preloaded into a run of zuvsend by the exports test: before the program's
// own code runs it looks each name of ZUV_SONDA_NOMES (separated by blanks)
// up with dlsym in the process's global scope and writes one line per name
// into the file ZUV_SONDA_SAIDA: the name and the file of the module that
// defines it, or the name and "-" when nothing does.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

__attribute__((constructor)) void Sondar() {
  const char* nomes = std::getenv("ZUV_SONDA_NOMES");
  const char* saida = std::getenv("ZUV_SONDA_SAIDA");
  if (nomes == nullptr || saida == nullptr) return;
  std::FILE* f = std::fopen(saida, "w");
  if (f == nullptr) return;
  std::istringstream lista(nomes);
  std::string nome;
  while (lista >> nome) {
    void* simbolo = dlsym(RTLD_DEFAULT, nome.c_str());
    Dl_info info{};
    const char* modulo = simbolo != nullptr && dladdr(simbolo, &info) != 0 && info.dli_fname != nullptr
                             ? info.dli_fname
                             : "-";
    std::fprintf(f, "%s %s\n", nome.c_str(), modulo);
  }
  std::fclose(f);
}

}  // namespace
