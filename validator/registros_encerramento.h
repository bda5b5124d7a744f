// Rule sets of the closing records of block 9 (9001, 9900, 9990, 9999), the
// end-of-file check of the 9900 totals and the end-of-block-1 check of the
// 0002 liquidators. Like every end check they do nothing once the run has
// 3000 errors and stop as soon as it has (LimiteErrosAtingido), and report
// at an earlier line through its rebuilt field (ReconstruirCampo).
#pragma once

#include "validator/execucao.h"
#include "validator/regras.h"

void ValidarRegistro_9001(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_9900(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_9990(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
// Uses chamada.QtTotal (lines of a known type, this one included) and
// chamada.QtdBloco (lines of block 9, this one included).
void ValidarRegistro_9999(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);

// Every row of TabelaRegistros against its 9900 line; a missing 9900 is
// reported at chamada's line (the 9999, or the last line read).
void VerificacaoRegistro_9900(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
// Every 0002 liquidator no later record referred to, once: a reported entry
// is marked and not reported again.
void VerificacaoRegistro_0002(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
