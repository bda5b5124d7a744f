// The error list: every finding of a run, and the counters that decide the
// verdict and the run's limits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "validator/leiautes.h"

enum TipoErro : std::int32_t {
  ERRO_ADVERTENCIA = 1,    // a warning
  ERRO_REJEICAO = 2,       // rejects the line
  ERRO_REJEICAO_TIPO = 3,  // against a record type as a whole
};

inline constexpr std::int64_t kMaxAdvertencias = 10000;
inline constexpr std::int64_t kMaxErros = 3000;
inline constexpr std::size_t kTamMensagem = 300;  // messages keep 299 bytes

struct ErroArquivo {
  std::int64_t PosicaoNoArquivo = 0;
  std::int64_t Linha = 0;
  std::string TR;
  std::int32_t Numero = 0;              // 1-based field; 0 = the whole line
  std::int32_t PosicaoNoRegistro = -1;  // the slot's column, -1 without slot
  std::string Conteudo;
  std::int64_t Tamanho = 0;
  std::string Denominacao;
  std::string Erro;
  TipoErro Tipo = ERRO_REJEICAO;
};

struct ExecucaoValidacao;

// Records one finding. campo is the 0-based field index (0 also when no field
// is meant), negative for a record-level finding about field -campo.
// numeroCampo > 0 names the field explicitly, for the splitter's findings
// whose field has no slot index (code field, excess field). Returns 0.
int SalvarErroArquivo(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha,
                      LeiauteRegistro* registro, int campo, const LeiauteCampo* slot,
                      TipoErro tipo, std::string_view mensagem, int numeroCampo = 0);

// The short form: a type-2 finding on a slot of the record.
inline int SalvarErroCampo(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha,
                           LeiauteRegistro& registro, const LeiauteCampo& slot,
                           std::string_view mensagem) {
  return SalvarErroArquivo(execucao, posicao, linha, &registro, slot.Indice, &slot,
                           ERRO_REJEICAO, mensagem);
}

// The list sorted by Linha, keeping the recording order within a line.
void OrdenarListaErros(ExecucaoValidacao& execucao);
