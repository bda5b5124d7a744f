// The file-type lookup's stand-in ("ftype"): "zuvftype jarfile" prints the
// command that opens a jar, naming the Java runtime's stand-in zuvmarkview
// beside this program, as the lookup of an installed Java prints it:
//   jarfile="<folder>/zuvmarkview" -jar "%1" %*
// Any other type: a message on standard error and status 2.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/partes_caminho.h"

namespace {

constexpr std::size_t kTamCaminho = 4096;
constexpr char kTipoJar[] = "jarfile";
constexpr char kJava[] = "zuvmarkview";

std::string PastaDestePrograma() {
  char caminho[kTamCaminho];
  const ssize_t n = readlink("/proc/self/exe", caminho, sizeof caminho - 1);
  if (n <= 0) return {};
  std::string texto(caminho, static_cast<std::size_t>(n));
  return std::string(PrefixoPasta(texto));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], kTipoJar) != 0) {
    std::fprintf(stderr, "Tipo de arquivo '%s' não encontrado ou nenhum comando de abertura associado a ele.\n",
                 argc > 1 ? argv[1] : "");
    return 2;
  }
  const std::string pasta = PastaDestePrograma();
  if (pasta.empty()) {
    std::fprintf(stderr, "Não encontrou a pasta do programa.\n");
    return 1;
  }
  std::printf("%s=\"%s%s\" -jar \"%%1\" %%*\n", kTipoJar, pasta.c_str(), kJava);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
