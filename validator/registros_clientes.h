// Rule sets of the client records of block 0: 0100 (a beneficiary of
// payments), 0105 (a VAN that captured its transactions) and 0109 (its
// service providers, finalidade 9), with the end checks over their tables:
// 0109 at the end of block 0, 0100 at the end of the file.
#pragma once

#include "validator/execucao.h"
#include "validator/regras.h"

void ValidarRegistro_0100(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_0105(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_0109(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);

// Finalidade 9 without any 0109 provider in the file.
void VerificacaoRegistro_0109(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
// Each client: its UF against UF_FISCO, and whether any record refers to it.
void VerificacaoRegistro_0100(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
