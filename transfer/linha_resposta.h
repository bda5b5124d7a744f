// Reading one answer line of the authority's server: the CR before the LF
// dropped, words split at runs of blanks, strict decimal numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kMaxComandoResposta = 99;  // the answer word

// The line without a CR before its end.
std::string_view SemCR(std::string_view linha);
// The words of the line; the first cut to kMaxComandoResposta characters.
std::vector<std::string_view> PalavrasResposta(std::string_view linha);
// A whole signed 64-bit decimal ("-" allowed, no "+", no blanks); false for
// anything else, a missing word included.
bool LerNumeroResposta(const std::vector<std::string_view>& palavras, std::size_t indice,
                       std::int64_t& numero);
// The text after the answer word and one blank, up to the end of the line,
// cut to maximo characters ("ERRO_99 <text>").
std::string TextoDaResposta(std::string_view linha, std::size_t maximo);
