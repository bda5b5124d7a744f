/*
 * Cuts a descriptor's bytes into lines, handing out views into one buffer that is refilled when no
 * whole line is left. A view keeps its '\n' and lasts until the next call, which may move the
 * bytes. False means end or failure; erro_ tells which.
 */
#include "validator/leitor_linhas.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

// The buffer holds at least maximo bytes, so a full one yields a piece before read could be asked
// for 0 bytes.
LeitorLinhas::LeitorLinhas(int descritor, std::size_t maximo, std::size_t tamanho_buffer)
    : descritor_(descritor), maximo_(maximo), buffer_(tamanho_buffer < maximo ? maximo : tamanho_buffer) {}

bool LeitorLinhas::Proxima(std::string_view& linha) {
  for (;;) {
    const std::size_t disponivel = fim_ - inicio_;
    const std::size_t busca = disponivel < maximo_ ? disponivel : maximo_;
    const char* base = buffer_.data() + inicio_;
    const void* lf = std::memchr(base, '\n', busca);
    if (lf != nullptr) {
      const std::size_t n = static_cast<const char*>(lf) - base + 1;
      linha = std::string_view(base, n);
      inicio_ += n;
      return true;
    }
    // An overlong line leaves in pieces of maximo_ bytes; a last line may lack its '\n'.
    if (disponivel >= maximo_ || (fim_arquivo_ && disponivel > 0)) {
      linha = std::string_view(base, busca);
      inicio_ += busca;
      return true;
    }
    if (fim_arquivo_ || erro_ != 0) return false;
    // Keep the partial line at the front and fill the rest.
    if (inicio_ > 0) {
      std::memmove(buffer_.data(), base, disponivel);
      inicio_ = 0;
      fim_ = disponivel;
    }
    const ssize_t lidos = read(descritor_, buffer_.data() + fim_, buffer_.size() - fim_);
    if (lidos < 0) {
      if (errno == EINTR) continue;
      erro_ = errno;
      return false;
    }
    if (lidos == 0) {
      fim_arquivo_ = true;
    } else {
      fim_ += static_cast<std::size_t>(lidos);
    }
  }
}
