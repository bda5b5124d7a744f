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

// SalvarErroArquivo in its three parts, for findings made away from the run
// (on a preparation thread) and recorded later: the trace line (log level 7,
// or the memory log), the finding as it is recorded (pure: reads only its
// arguments) and the recording (list, limits, the run's counters and, unless
// registro is null, the record's).
void TracarErroArquivo(std::int64_t posicao, std::int64_t linha, const LeiauteRegistro* registro, int campo,
                       const LeiauteCampo* slot, TipoErro tipo, std::string_view mensagem);
ErroArquivo MontarErroArquivo(std::int64_t posicao, std::int64_t linha, const LeiauteRegistro* registro, int campo,
                              const LeiauteCampo* slot, TipoErro tipo, std::string_view mensagem,
                              int numeroCampo = 0);
void RegistrarErroArquivo(ExecucaoValidacao& execucao, ErroArquivo&& erro, LeiauteRegistro* registro);

// Where the line checks put their findings: the run's list at once, or a
// preparation thread's list to be recorded in the line's turn.
class DestinoErros {
 public:
  // As SalvarErroArquivo.
  virtual void Salvar(std::int64_t posicao, std::int64_t linha, LeiauteRegistro* registro, int campo,
                      const LeiauteCampo* slot, TipoErro tipo, std::string_view mensagem, int numeroCampo = 0) = 0;

 protected:
  ~DestinoErros() = default;
};

// The run's list.
class DestinoExecucao final : public DestinoErros {
 public:
  explicit DestinoExecucao(ExecucaoValidacao& execucao) : execucao_(execucao) {}
  void Salvar(std::int64_t posicao, std::int64_t linha, LeiauteRegistro* registro, int campo,
              const LeiauteCampo* slot, TipoErro tipo, std::string_view mensagem, int numeroCampo = 0) override {
    SalvarErroArquivo(execucao_, posicao, linha, registro, campo, slot, tipo, mensagem, numeroCampo);
  }

 private:
  ExecucaoValidacao& execucao_;
};

// The short form: a type-2 finding on a slot of the record.
inline int SalvarErroCampo(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha,
                           LeiauteRegistro& registro, const LeiauteCampo& slot,
                           std::string_view mensagem) {
  return SalvarErroArquivo(execucao, posicao, linha, &registro, slot.Indice, &slot,
                           ERRO_REJEICAO, mensagem);
}

// The list sorted by Linha, keeping the recording order within a line.
void OrdenarListaErros(ExecucaoValidacao& execucao);
