// The number and text pieces of the receipt texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transmitter/recibos/comprovante.h"
#include "transmitter/validacao/relatorio_validacao.h"

inline constexpr std::size_t kLarguraContagem = 13;

// The number with "." between groups of three digits: 1.234.567.
std::string FormatarNumero(std::uint64_t numero);

// A record count given as decimal text (leading blanks and a sign allowed,
// read up to the first other character; empty or absent is 0), right-aligned
// in 13 characters with "." between groups: "          999", "        1.000".
std::string FormatarContagem(std::string_view texto);
std::string FormatarContagem(const TextoRelatorio& texto);

// A value from a document or certificate as the receipt writes it: each
// control character (0x00-0x1F, 0x7F-0x9F) becomes a blank.
std::string TextoDado(std::string_view texto);
std::string TextoCampo(const TextoRelatorio& texto);  // absent: empty

// tamanho characters of texto from inicio, fewer (or none) past its end: the
// "%N.Ns" pieces of dates, CNPJs and CEPs.
std::string_view Pedaco(std::string_view texto, std::size_t inicio, std::size_t tamanho);

// "DD/MM/YYYY" pieces of a YYYYMMDD text, as "%2.2s/%2.2s/%4.4s".
std::string DataDMA(std::string_view aaaammdd);
// "%2.2s.%3.3s.%3.3s/%4.4s-%2.2s" of a CNPJ text.
std::string CNPJFormatado(std::string_view cnpj);
// "%02d/%02d/%04d  %02d:%02d:%02d" of a time in seconds since 1970, local time.
std::string DataHoraLocal(std::int64_t segundos);

// The texts after the first character of NaturezaOperacao and
// FinalidadeArquivo ("" for the characters that have none).
enum class TabelaFinalidade { TEF, DIMP, RCAD };
const char* TextoNatureza(char natureza);
const char* TextoFinalidade(char finalidade, TabelaFinalidade tabela);

// The first character of a value, or none: %c of an empty text would write a
// zero byte into the text.
std::string PrimeiroCaractere(std::string_view texto);

// Appends the printf-formatted text to destino.
void Acrescentar(std::string& destino, const char* formato, ...) __attribute__((format(printf, 2, 3)));

// Puts at most tamanho characters of texto (as TextoDado) into the
// additional information at posicao; the rest of the field keeps its blanks.
void ColocarInfo(InfoAdicionalTEF& info, std::size_t posicao, std::size_t tamanho, std::string_view texto);
