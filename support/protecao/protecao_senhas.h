// Protection of the passwords kept in the configuration file: AES-256-CBC
// twice, each round in Base64, with a key derived from the pass phrase and
// salt of the constants file. It hides passwords from casual view; whoever
// holds the program and its constants file can unprotect them.
//
// Every call derives its own key; there is no shared state, so any thread may
// call. The phrase, salt, key and IV are never logged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Markers around the password inside the protected text.
inline constexpr std::string_view kMarcaInicialSenha = "Z#<";
inline constexpr std::string_view kMarcaFinalSenha = ">#Z";
// The wrapped password holds at most this many characters.
inline constexpr std::size_t kTamMaximoSenhaEnvolvida = 1000;
inline constexpr std::size_t kTamMaximoSenha =
    kTamMaximoSenhaEnvolvida - kMarcaInicialSenha.size() - kMarcaFinalSenha.size();
// A protected text longer than this is refused unread (a 994-character
// password gives about 1800 characters).
inline constexpr std::size_t kTamMaximoTextoProtegido = 1 << 20;

// The protected text of senha into saida: 0, or -1 with saida empty (a
// password longer than kTamMaximoSenha gives E#C6611).
int CifrarTextoAES(std::string_view senha, std::string& saida);

// The password of a protected text into saida: 0 when both rounds decrypt and
// the markers match (an empty password included); otherwise -1 with saida
// empty. intermediario receives the first round's text, also when the second
// round fails.
int DecifrarTextoAES(std::string_view protegido, std::string& intermediario, std::string& saida);
