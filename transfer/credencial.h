// The login credential: the 42 bytes that follow "TX_SENHA\n" at the start of
// every exchange with the authority's server.
//
//   0..3    the lead-in
//   4..11   the first 8 bytes of the file name, zero bytes past a shorter name
//   12..19  random; 13 and 17 then carry check bytes of the name
//   20..41  Encripto of the UF (2 bytes) and the server password (20 bytes,
//           zero-filled)
//
// The lead-in, the check weights and shifts come from the constants file; the
// server double checks the same rule.
#pragma once

#include <cstddef>

inline constexpr int kTamCredencial = 42;
inline constexpr std::size_t kTamEntradaCredencial = 4;
inline constexpr std::size_t kTamNomeCredencial = 8;
inline constexpr std::size_t kTamUFCredencial = 2;
inline constexpr std::size_t kTamSenhaCredencial = 20;

// arquivo: the name of the file being sent (no folder); saida: tamanho bytes,
// of which the first 42 are written; uf: two characters; senha: up to 20
// bytes, ending at the first zero byte. A size of 41 or less (or a null
// output) logs E#I6100 and leaves the output untouched. The password is
// traced only by its address.
void CalcularSenha(const char* arquivo, char* saida, int tamanho, const char* uf, const char* senha);
