/*
 * Serves random bytes from an injected source when one is set, otherwise from the kernel, with the
 * choice kept behind one mutex.
 */
#include "platform/aleatorio.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

std::mutex& TravaFonte() {
  static std::mutex trava;
  return trava;
}
FonteAleatoria& FonteInjetada() {
  static FonteAleatoria fonte;
  return fonte;
}

void LerDoNucleo(std::uint8_t* destino, std::size_t n) {
  while (n > 0) {
    // May give fewer bytes than asked, so the loop continues after those received.
    ssize_t lidos = getrandom(destino, n, 0);
    if (lidos < 0) {
      if (errno == EINTR) continue;
      std::perror("getrandom");
      std::abort();
    }
    destino += lidos;
    n -= static_cast<std::size_t>(lidos);
  }
}

}  // namespace

void ObterBytesAleatorios(std::uint8_t* destino, std::size_t n) {
  if (destino == nullptr || n == 0) return;
  FonteAleatoria fonte;
  {
    std::lock_guard<std::mutex> trava(TravaFonte());
    // Copied so that the source runs outside the lock and may itself call DefinirFonteAleatoria
    // without deadlock.
    fonte = FonteInjetada();
  }
  if (fonte) {
    fonte(destino, n);
    return;
  }
  LerDoNucleo(destino, n);
}

void DefinirFonteAleatoria(FonteAleatoria fonte) {
  std::lock_guard<std::mutex> trava(TravaFonte());
  FonteInjetada() = std::move(fonte);
}
