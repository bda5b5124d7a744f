// The level-6 summary of a parameter table set, logged after each reading.
#pragma once

#include <cstddef>
#include <string>

#include "support/parametros.h"

// Bound of one piece of the summary handed to the log.
inline constexpr std::size_t kTamPedacoResumo = 20000;

// The summary's text (documents, states, authorities, document x authority,
// addresses); secrets are not part of it.
std::string ResumoParametros(const TabelasParametros& tabelas);

// Logs ResumoParametros at level 6 in pieces of under kTamPedacoResumo bytes,
// each cut at a line's end.
void RegistrarResumoParametros(const TabelasParametros& tabelas);

// The CNPJ as "%2.2s.%3.3s.%3.3s/%4.4s-%2.2s"; a short one shows what it has.
std::string FormatarCNPJResumo(const std::string& cnpj);
