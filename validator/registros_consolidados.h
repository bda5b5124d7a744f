// Rule sets of the consolidated records and of the end of block 1: 1500 (a
// client's operations of one month through account-type capture means), 1600
// (consolidated cancellations of an earlier period) and 1990 (block 1's line
// count; in finalidade-3 files it also reports the missing monthly
// summaries). 1500 feeds the RCAD figures and the 1500 half of
// TransacoesComCPF, judged at the end of block 1.
#pragma once

#include "validator/execucao.h"
#include "validator/regras.h"

void ValidarRegistro_1500(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_1600(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_1990(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);

// End of block 1 (not for finalidade 3): every 1500 line of a CPF whose 1100
// and 1500 lines together stay below the limits, unless the CPF is exempt.
void VerificacaoRegistro_1500_TransacoesComCPF(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);

void InstalarRegrasConsolidados(RegrasValidacao& regras);  // 1500, 1600, 1990 and the 1500 CPF check
