// How the file, system and digest routines report a failure: the message goes
// into the caller's buffer (msg, tam), cut to fit and always terminated, and
// into the log behind its code ("E#C0705: " and the message).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Fills (msg, tam) when msg is given and tam is positive; logs at nivel. A
// message without a final line feed gets one in the log only.
void RelatarFalhaUtilitario(char* msg, int tam, int nivel, const char* codigo, const std::string& texto);

// printf into a std::string.
std::string FormatarTexto(const char* formato, ...) __attribute__((format(printf, 1, 2)));

// Copies texto into (destino, tamanho), cut to fit and terminated; nothing
// when destino is null or tamanho is not positive. Returns the count of
// characters placed.
int CopiarTextoCortado(char* destino, int tamanho, std::string_view texto);

// The low 32 bits of an address, for the "%x" of buffers in trace lines.
inline unsigned EnderecoTrace(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p));
}
