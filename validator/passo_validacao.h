// The record-order state machine: one step per line of a known record type.
// A step accepts the record (runs its rule set, the checks that close a group
// or a block, and moves on) or refuses it with its state's message and stays.
#pragma once

#include <cstdint>
#include <string_view>

#include "validator/execucao.h"
#include "validator/regras.h"

// The step for one line: tipo is the record code's decimal value (0000 is 0,
// 1990 is 1990), registro its layout row, whose slots hold the line.
void ExecutarPassoValidacao(ExecucaoValidacao& execucao, int tipo, LeiauteRegistro& registro,
                            std::int64_t posicao, std::int64_t linha);

// The state's name as the trace prints it; "vazio" outside the states.
const char* NomePassoValidacao(int passo);

// The one refusal path: the message as a type-2 finding on the line's REG
// slot, with field 0 (no field block in the report).
void RecusarRegistro(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha,
                     LeiauteRegistro& registro, std::string_view mensagem);

// Group closes: each runs its check only while its group is open, then marks
// it closed, so a repeated close does nothing. FecharGrupos closes the 1110,
// then the 1100.
void FecharGrupo1110(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void FecharGrupo1100(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void FecharGrupos(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);

// End of block 0 (the 0109, 0600 and 0700 checks, the 0990 rule set) and of
// block 1 (the CPF checks, the 0002 check, the 1990 rule set); each moves the
// state to the next block.
void EncerrarBloco0(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void EncerrarBloco1(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);

// Freeing of block-1 tables: R1100_Distintos when the step leaves the 1100
// lines (first accepted 1200, 1500, 1600 or the end of block 1); after the
// 1990 rule set, R1100_Resumos, TransacoesComCPF and the group tables.
void LiberarDistintos1100(ExecucaoValidacao& execucao);
void LiberarTabelasBloco1(ExecucaoValidacao& execucao);

// The end-of-file checks (9900, 0100, 0200): at the 9999 line, or at the end
// of a run whose file ended before it (posicao and linha of the last line).
void VerificarFimArquivo(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void VerificarFimArquivo(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha,
                         int linhaFonte);
