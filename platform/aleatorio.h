// Random bytes for credentials and transmission keys. The kernel's source
// (getrandom) serves every call, so threads share no generator state and two
// calls in the same second never repeat; tests inject their own source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Fills n bytes. getrandom blocks only until the kernel's pool is first
// ready; a failure other than EINTR aborts, as no weak bytes may be given.
void ObterBytesAleatorios(std::uint8_t* destino, std::size_t n);

// Replaces the source; an empty function restores getrandom.
// Set it before any thread asks for bytes.
using FonteAleatoria = std::function<void(std::uint8_t* destino, std::size_t n)>;
void DefinirFonteAleatoria(FonteAleatoria fonte);
