// The record-order state machine: one step per line of a known record type.
// A step accepts the record (runs its rule set, the checks that close a group
// or a block, and moves on) or refuses it with its state's message and stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "validator/execucao.h"
#include "validator/leiautes.h"
#include "validator/regras.h"

// What a rule set or check of the line is called with: tipo is the code of
// registro, whose first digit is its block; linhaFonte the caller's __LINE__.
// The call for a line of a known block (0 to 9).
inline ChamadaRegra MontarChamadaNoBloco(const ExecucaoValidacao& execucao, std::size_t bloco,
                                         LeiauteRegistro& registro, std::int64_t posicao, std::int64_t linha,
                                         int linhaFonte) {
  ChamadaRegra c;
  c.Posicao = posicao;
  c.Linha = linha;
  c.Registro = &registro;
  c.TipoAnterior = execucao.TipoAnterior;
  c.RegistroAnterior = execucao.RegistroAnterior;
  c.QtdBloco = execucao.ContadorBloco[bloco];
  c.QtTotal = execucao.QtTotal;
  c.LinhaFonte = linhaFonte;
  return c;
}
inline ChamadaRegra MontarChamada(const ExecucaoValidacao& execucao, int tipo, LeiauteRegistro& registro,
                                  std::int64_t posicao, std::int64_t linha, int linhaFonte) {
  const int bloco = tipo / 1000;
  if (bloco < 0 || bloco > 9) {
    ChamadaRegra c = MontarChamadaNoBloco(execucao, 0, registro, posicao, linha, linhaFonte);
    c.QtdBloco = 0;
    return c;
  }
  return MontarChamadaNoBloco(execucao, static_cast<std::size_t>(bloco), registro, posicao, linha, linhaFonte);
}

// The line's own rule set, the entry of its row (registro is a row of the
// run's table).
inline void RodarRegraDaLinha(ExecucaoValidacao& execucao, int tipo, LeiauteRegistro& registro, std::int64_t posicao,
                              std::int64_t linha, int linhaFonte) {
  const auto indice = static_cast<std::size_t>(&registro - execucao.TabelaRegistros.data());
  const RegraRegistro& regra = execucao.Regras.Registros[indice];
  if (regra) regra(execucao, MontarChamada(execucao, tipo, registro, posicao, linha, linhaFonte));
}

// The step of every line but those ExecutarPassoValidacao takes on the spot.
void ExecutarPassoGeral(ExecucaoValidacao& execucao, int tipo, LeiauteRegistro& registro, std::int64_t posicao,
                        std::int64_t linha);

// The step for one line: tipo is the record code's decimal value (0000 is 0,
// 1990 is 1990), registro its layout row, whose slots hold the line.
inline void ExecutarPassoValidacao(ExecucaoValidacao& execucao, int tipo, LeiauteRegistro& registro,
                                   std::int64_t posicao, std::int64_t linha) {
  // Inside a 1110's group a 1115, or a 1120 after a 1115 or 1120, only runs
  // its rule set and stays: most lines of a file take this way. Their row
  // and block are known from the code, so the call is built without asking.
  if (execucao.Passo == AGUARDANDO_REGISTRO_1115 &&
      (tipo == 1115 || (tipo == 1120 && (execucao.TipoAnterior == 1115 || execucao.TipoAnterior == 1120)))) {
    const RegraRegistro& regra = execucao.Regras.Registros[tipo == 1115 ? LinhaRegistro("1115") : LinhaRegistro("1120")];
    if (regra) regra(execucao, MontarChamadaNoBloco(execucao, 1, registro, posicao, linha, __LINE__));
    return;
  }
  ExecutarPassoGeral(execucao, tipo, registro, posicao, linha);
}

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
