// Rule sets of the partner, authorisation and process records of block 0 and
// of its closing line: 0300 (a partner payment institution), 0600 (an
// authorised institution, finalidade 6), 0700 (the administrative process of
// a finalidade 3 file) and 0990 (block 0's line count), with the end-of-block
// checks for a missing 0600 or 0700.
#pragma once

#include "validator/execucao.h"
#include "validator/regras.h"

void ValidarRegistro_0300(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_0600(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_0700(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
// chamada.QtdBloco: the lines of block 0 read so far, this 0990 included.
void ValidarRegistro_0990(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);

// Finalidade 6 without a 0600, finalidade 3 without a 0700: at the 0990 line.
void VerificacaoRegistro_0600(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void VerificacaoRegistro_0700(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
