#include "platform/programa.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/partes_caminho.h"

namespace {
// A link longer than this is refused rather than followed by an ever larger buffer.
constexpr std::size_t kMaximoLink = 65536;
}  // namespace

int CaminhoPrograma(std::string& caminho, std::string_view raiz_proc) {
  caminho.clear();
  std::string link(raiz_proc);
  link += "/self/exe";
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) < buf.size()) {
      if (n == 0) return ENOENT;
      caminho.assign(buf.data(), static_cast<std::size_t>(n));
      return 0;
    }
    // The link may have been cut: try again with room to spare.
    if (buf.size() >= kMaximoLink) return ENAMETOOLONG;
    buf.resize(buf.size() * 2);
  }
}

std::string PastaPrograma(std::string_view caminho_programa) {
  return std::string(PrefixoPasta(caminho_programa));
}
