// The generic, table-driven checks of one record line: field count,
// obligation, size, the check of each field's kind and the exclusive group.
#pragma once

#include <cstdint>
#include <string_view>

#include "validator/execucao.h"

// Checks the slots of registro (the current line). Findings go to the run's
// error list; Preenchido is 1 for each field that holds a valid value.
void AnalisarRegistro(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha,
                      LeiauteRegistro& registro);

// True when the 7-digit code's check digit is right, or it is a listed exception.
bool VerificarDigitoMunicipio(std::string_view codigo);

// Check digit of a 44-digit electronic document key (digits assumed).
bool VerificarDigitoChave(std::string_view chave);

// A money text ("123,45", "12,3", "12,") as cents, or a count as an integer.
// False when the text is not of that form or the value exceeds int64.
bool ConverterCentavos(std::string_view texto, std::int64_t& centavos);
bool ConverterQuantidade(std::string_view texto, std::int64_t& quantidade);
