// Text helpers of the validator's messages and report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// printf into a std::string, whole.
std::string Formatar(const char* formato, ...) __attribute__((format(printf, 1, 2)));

// Every "&", "<" and ">" as an entity; every C0 control byte but TAB, LF and CR
// (which XML cannot carry even as a reference) as the text "\xNN".
std::string EscaparXML(std::string_view texto);
// Replaces every occurrence of de, left to right, never searching what it inserted.
std::string SubstituirTodos(std::string_view texto, std::string_view de, std::string_view para);

// 1234567 -> "1.234.567".
std::string FormatarMilhar(std::int64_t valor);
// Cents as money: 123456 -> "1.234,56".
std::string FormatarValor(std::int64_t centavos);
// "%I64d,%02d" of reais and cents into the caller's buffer; returns the length
// written (cut to tamanho - 1).
int FormatarCentavos(std::int64_t centavos, char* buffer, std::size_t tamanho);

// The text without its commas (money fields read as whole cents).
std::string RetirarVirgula(std::string_view texto);
