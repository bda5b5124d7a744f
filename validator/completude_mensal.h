// Monthly completeness of finalidade-3 files: every client of block 0 needs
// one 1100 and one 1500 for every month of the file's period. The 1100 and
// 1500 rule sets call VerificarFaltaRegistroCliente_* for each accepted
// summary; the 1990 rule set calls VerificarFaltaRegistro_* for what is still
// missing at the end of block 1.
//
// All four do nothing unless Finalidade is 3 and DataInicial and DataFinal
// hold at least six characters; they do nothing once TotalErros reached 3000
// and stop as soon as it does. Findings are type 3 (ERRO_REJEICAO_TIPO) at
// the line of the call (its offset, number, layout and REG slot).
#pragma once

#include <string_view>

#include "validator/regras.h"

struct ExecucaoValidacao;

// The month periodo (AAAAMM) of client cliente is present: reports the
// months that can no longer come (every month of the clients before it in
// COD_CLIENTE order, the months of this client before periodo), each once.
// chamada is the 1100 (1500) line.
void VerificarFaltaRegistroCliente_1100(ExecucaoValidacao& execucao, std::string_view cliente,
                                        std::string_view periodo, const ChamadaRegra& chamada);
void VerificarFaltaRegistroCliente_1500(ExecucaoValidacao& execucao, std::string_view cliente,
                                        std::string_view periodo, const ChamadaRegra& chamada);

// End of block 1: for each client with an 1100 (1500), every month of the
// period still missing. chamada is the 1990 line.
void VerificarFaltaRegistro_1100(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void VerificarFaltaRegistro_1500(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
