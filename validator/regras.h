// The dispatch of the record-order step: one rule set per record type and one
// entry per end check the step calls. RegrasPadrao() gives the defaults; each
// run holds its own copy, whose entries a test may replace.
//
// A rule-set file installs its own entries through one small function of its
// own (InstalarRegras...), listed once in regras.cpp; it never edits another
// file's entries. Until its file lands, a record type runs AnalisarRegistro
// alone and an end check does nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "validator/leiautes.h"

struct ExecucaoValidacao;

// What every rule set and end check is called with.
struct ChamadaRegra {
  std::int64_t Posicao = 0;                     // byte offset of the current line
  std::int64_t Linha = 0;                       // its 1-based line number
  LeiauteRegistro* Registro = nullptr;          // its layout row (the slots hold the line); for the
                                                // end-of-file checks of a run whose file ended early,
                                                // the last known line's row, or nullptr if none
  int TipoAnterior = -1;                        // previous known record type, -1 before the first
  LeiauteRegistro* RegistroAnterior = nullptr;  // its layout row, whose slots still hold it
  std::int64_t QtdBloco = 0;                    // lines of the current line's block, this one included
  std::int64_t QtTotal = 0;                     // lines of a known type, this one included
  int LinhaFonte = 0;                           // the caller's __LINE__, for the trace
};

// A rule set or end check. A plain function (every installed entry) is
// called straight, as most lines' rule sets are; any other callable (a
// test's wrapper) through std::function.
class RegraRegistro {
 public:
  using Funcao = void (*)(ExecucaoValidacao&, const ChamadaRegra&);

  RegraRegistro() = default;
  RegraRegistro(Funcao f) : direta_(f) {}  // NOLINT(google-explicit-constructor): assigned from functions
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, RegraRegistro>>>
  RegraRegistro(F f) {  // NOLINT(google-explicit-constructor): assigned from lambdas
    if constexpr (std::is_convertible_v<F, Funcao>) {
      direta_ = f;
    } else {
      geral_ = std::move(f);
    }
  }

  explicit operator bool() const { return direta_ != nullptr || static_cast<bool>(geral_); }
  void operator()(ExecucaoValidacao& e, const ChamadaRegra& c) const {
    if (direta_ != nullptr) {
      direta_(e, c);
    } else {
      geral_(e, c);
    }
  }

 private:
  Funcao direta_ = nullptr;
  std::function<void(ExecucaoValidacao&, const ChamadaRegra&)> geral_;
};

// The end checks the step and the end of the run call, in the order of the
// entries of RegrasValidacao::Verificacoes.
enum VerificacaoRegra : int {
  VERIFICACAO_0002 = 0,
  VERIFICACAO_0109,
  VERIFICACAO_0600,
  VERIFICACAO_0700,
  VERIFICACAO_1100,
  VERIFICACAO_1110,
  VERIFICACAO_1100_TRANSACOES_CPF,
  VERIFICACAO_1500_TRANSACOES_CPF,
  VERIFICACAO_9900,
  VERIFICACAO_0100,
  VERIFICACAO_0200,
};
inline constexpr int kQtdVerificacoes = 11;

// "VerificacaoRegistro_0002" and so on.
const char* NomeVerificacao(VerificacaoRegra verificacao);

// The monthly completeness entry the 1100 rule set calls for each accepted
// 1100 of finalidade 3: client code, AAAAMM of DT_INI, the 1100 line.
using RegraFaltaCliente =
    std::function<void(ExecucaoValidacao&, std::string_view, std::string_view, const ChamadaRegra&)>;

struct RegrasValidacao {
  std::array<RegraRegistro, kQtdRegistros> Registros;       // by row of TabelaRegistros
  std::array<RegraRegistro, kQtdVerificacoes> Verificacoes;  // by VerificacaoRegra
  RegraFaltaCliente FaltaRegistroCliente_1100;  // VerificarFaltaRegistroCliente_1100 by default

  RegraRegistro& Registro(std::string_view codigo);  // the entry of a record code; throws when unknown
  RegraRegistro& Verificacao(VerificacaoRegra v) { return Verificacoes[static_cast<std::size_t>(v)]; }
};

// The defaults: AnalisarRegistro for every record type, empty end checks, then
// every installed rule-set file's entries.
RegrasValidacao RegrasPadrao();

// The rule-set files' installers, called in this order by RegrasPadrao().
// A later rule-set file adds its declaration here and one line to the list in
// regras.cpp.
void InstalarRegrasAbertura(RegrasValidacao& regras);  // 0000, 0001, 0002, 0005, 0006
void InstalarRegrasClientes(RegrasValidacao& regras);  // 0100, 0105, 0109, checks 0109 and 0100
void InstalarRegrasCaptura(RegrasValidacao& regras);   // 0200, 0201, 0209, check 0200
void InstalarRegrasParceiros(RegrasValidacao& regras); // 0300, 0600, 0700, 0990, checks 0600 and 0700
void InstalarRegrasEncerramento(RegrasValidacao& regras);  // 9001-9999, checks 9900 and 0002
void InstalarRegrasCancelamento(RegrasValidacao& regras);  // 1200, 1220
void InstalarRegrasConsolidados(RegrasValidacao& regras);  // 1500, 1600, 1990, check 1500_TransacoesComCPF
void InstalarRegrasResumo(RegrasValidacao& regras);      // 1001, 1100, 1110, checks 1100, 1110 and 1100 CPF
void InstalarRegrasTransacoes(RegrasValidacao& regras);  // 1115, 1120
