// The authority's side of the shared arithmetic: the record scrambler, the
// credential check and MD5, written from the protocol alone (no client code).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace servidor {

inline constexpr std::size_t kTamCredencial = 42;
inline constexpr std::size_t kTamEnchimento = 40;
inline constexpr std::size_t kTamDigesto = 16;

std::string Embaralhar(std::string_view claro);
std::string Desembaralhar(std::string_view embaralhado);

// The 40-byte filler that follows a TX_ARQ3 line.
std::string Enchimento();

// The faults of a credential against the UF and password the server holds
// ("" when it is good). Name bytes are checked separately, once the name is
// announced (NomeDaCredencial).
std::string ConferirCredencial(const std::uint8_t* c, std::string_view uf, std::string_view senha);
// Bytes 4..11 as the client must have built them from the announced name.
bool NomeConfere(const std::uint8_t* c, std::string_view nome);

std::array<std::uint8_t, kTamDigesto> MD5(const void* bytes, std::size_t n);

}  // namespace servidor
