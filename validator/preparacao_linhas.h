// The work on a line that reads nothing of the run but the line: the check
// of its end and the cut into the layout row's slots, against a destination
// of findings.
#pragma once

#include <cstdint>
#include <string_view>

#include "validator/leiautes.h"
#include "validator/lista_erros.h"

// The line without its CR LF (or its lone LF or CR); findings for a missing
// CR or LF, an empty line, and a first or last character other than '|'.
std::string_view VerificarFimLinha(std::string_view peca, std::int64_t posicao, std::int64_t linha,
                                   DestinoErros& destino);

// Cuts texto (not empty) into the slots of its row of tabela: the row keeps
// its own copy of the line, each field's '|' turned into NUL, and the slots
// point into it. The row found, or -1 (no field, or an unknown code).
int SepararLinha(TabelaLeiautes& tabela, std::string_view texto, std::int64_t posicao, std::int64_t linha,
                 DestinoErros& destino);

