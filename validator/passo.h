// The record-order step and the end-of-file checks the run calls. Until the
// state machine and the rule sets are in, each record type's rule set is its
// layout check alone and the state does not move.
#pragma once

#include <cstdint>

#include "validator/execucao.h"

// Runs the step for the known record at row indice of TabelaRegistros.
void ExecutarPassoValidacao(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha,
                            int indice);

// End-of-file checks (when the file ended before its 9999).
void VerificacaoRegistro_9900(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha);
void VerificacaoRegistro_0100(ExecucaoValidacao& execucao);
void VerificacaoRegistro_0200(ExecucaoValidacao& execucao);

// The RCAD summary file of a run without errors. 0 on success.
int GerarArquivoRCAD(ExecucaoValidacao& execucao);
