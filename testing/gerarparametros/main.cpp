// gerarparametros <text file> <parameter file>: writes a parameter file from a
// readable text, one record per line (empty lines and lines beginning with "#"
// skipped), with the record writer and the build's constants. The text's bytes
// are stored as they are, so a Latin-1 text gives a Latin-1 file. Used by
// scripts/demo; not a deliverable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/copia_arquivo.h"
#include "platform/latin1.h"
#include "platform/texto_erro.h"
#include "testing/arquivo_parametros_builder.h"

namespace {

// A demo's text is a few lines; anything larger is refused, not read.
constexpr off_t kTamanhoMaximoTexto = 1 << 20;

// The whole text file, or false with errno set.
bool LerTexto(const char* caminho, std::string& texto) {
  DescritorArquivo fd(open(caminho, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valido()) return false;
  struct stat st {};
  int erro = 0;
  if (fstat(fd.Fd(), &st) != 0) {
    erro = errno;
  } else if (!S_ISREG(st.st_mode)) {
    erro = EINVAL;
  } else if (st.st_size > kTamanhoMaximoTexto) {
    erro = EFBIG;
  } else {
    erro = LerAteFim(fd.Fd(), texto, std::numeric_limits<std::size_t>::max());
  }
  if (erro != 0) errno = erro;
  return erro == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: gerarparametros <arquivo texto> <arquivo de parametros>\n");
    return 2;
  }
  std::string texto;
  if (!LerTexto(argv[1], texto)) {
    std::fprintf(stderr, "gerarparametros: %s: %s\n", argv[1],
                 Latin12Utf8(TextoErroSistema(errno)).c_str());
    return 1;
  }
  std::string msg;
  if (ConstrutorArquivoParametros::DeTexto(texto).Gravar(argv[2], msg) != 0) {
    std::fprintf(stderr, "gerarparametros: %s", Latin12Utf8(msg).c_str());
    if (msg.empty() || msg.back() != '\n') std::fputc('\n', stderr);
    return 1;
  }
  return 0;
}
