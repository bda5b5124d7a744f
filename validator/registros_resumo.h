// Rule sets of block 1's opening and monthly summary records: 1001, 1100
// (a client's operations in a period, optionally through a partner) and 1110
// (one capture means and day under it), and the group checks that compare an
// 1100 with its 1110 lines and an 1110 with its 1115 lines, plus the CPF check
// at the end of block 1.
//
// 1100 and 1110 leave the current group for the records below them:
// ClienteAtual, ParceiraAtual, ExtemporaneoAtual, ContadoresR1100 and
// ContadoresR1110 (a current 1100 or 1110 exists while its figure holds a
// record, that is from a line whose VALOR is filled until the figure is
// cleared), MeioCapturaAtual and ResumoAtual.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "validator/execucao.h"
#include "validator/regras.h"

// The CPF limits: a CPF whose non-extemporaneous 1100 lines reach both is
// exempt from the end check (at or above).
inline constexpr std::int64_t LimiteValorCPF = 337500;  // cents
inline constexpr std::int64_t LimiteQtdCPF = 30;

void ValidarRegistro_1001(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_1100(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_1110(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);

// Group closes: an 1100 against the sums of its 1110 lines (then its figure is
// cleared), an 1110 against the sums of its 1115 lines. Each compares only a
// figure that holds a record.
void VerificacaoRegistro_1100(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void VerificacaoRegistro_1110(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
// End of block 1 (not for finalidade 3): every 1100 line of a CPF that is
// neither exempt nor reached the limits with its 1500 lines.
void VerificacaoRegistro_1100_TransacoesComCPF(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);

// The first reference of a capture means by a transaction record (1110, and
// the 1500/1600 rule sets): when meio is not referenced yet, marks it and,
// with a current client, counts one more capture means for its beneficiary
// in RCAD_B. True when this was the first reference.
bool ReferenciarMeioCaptura(ExecucaoValidacao& execucao, MeioCaptura0200& meio);

// Adds parcela to soma; at the sum's first overflow records, on campo of the
// call's line, "Campo %02d - '%s' com valor %s leva a soma acima do limite de
// %s." (type 2). The sum keeps its value and its mark. dinheiro chooses the
// limit text (money or count).
void SomarComLimite(ExecucaoValidacao& execucao, const ChamadaRegra& chamada, const LeiauteCampo& campo,
                    SomaCentavos& soma, std::int64_t parcela, bool dinheiro);

// Adds parcela, a money value of the call's 1100 or 1500 (field campo), to the
// intermediation sum of the current client's beneficiary in RCAD_B when that
// client is of IND_SUB 1, as SomarComLimite adds.
void SomarIntermediacao(ExecucaoValidacao& execucao, const ChamadaRegra& chamada, const LeiauteCampo& campo,
                        std::int64_t parcela);

void InstalarRegrasResumo(RegrasValidacao& regras);  // 1001, 1100, 1110 and their checks
