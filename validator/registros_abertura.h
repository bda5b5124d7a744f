// Rule sets of the opening records of block 0: 0000 (the file's
// identification), 0001, 0002 (third-party liquidators), 0005 (address and
// contact) and 0006 (technical contacts). 0000 and 0005 copy the file's facts
// into the run's ContextoValidacao; 0002 and 0006 fill their maps.
#pragma once

#include "validator/execucao.h"
#include "validator/regras.h"

void ValidarRegistro_0000(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_0001(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_0002(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_0005(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_0006(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
