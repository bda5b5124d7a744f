// The validation report ("<input>.validacao.xml"): the only carrier of the
// verdict. Built in "<report>.parcial" and published by a rename that never
// replaces a file.
#pragma once

#include <string>

#include "validator/execucao.h"

inline constexpr int kModoInstantaneo = 0;  // progress snapshot, complete document
inline constexpr int kModoCorpo = 1;        // body up to TotalTempos' Registros, file kept open
inline constexpr int kModoFim = 2;          // the tail, fsync, publish

// 0 on success (also a skipped snapshot); -1 when the library's version
// cannot be read or the work file cannot be created; 1 when mode 2 could not
// publish (or mode 1 had failed).
int GerarArquivoValidacao(ExecucaoValidacao& execucao, const std::string& nomeRelatorio, int modo);

// The version texts shown in DadosDLL ("" when not found); process-wide cache.
std::string VersaoValidador(ExecucaoValidacao& execucao, bool& falhou);
std::string VersaoZuvSend(ExecucaoValidacao& execucao);
// Empties the version cache. For tests.
void EsquecerVersoes();
