// Rule sets of the capture-means records of block 0: 0200 (a terminal,
// mobile, e-commerce, cash or account capture means), 0201 (a co-holder of a
// joint account) and 0209 (a White-Label institution), with the end-of-file
// check over the capture means.
#pragma once

#include "validator/execucao.h"
#include "validator/regras.h"

void ValidarRegistro_0200(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_0201(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_0209(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);

// Each capture means: whether a record refers to it, and a joint account
// without any co-holder.
void VerificacaoRegistro_0200(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
