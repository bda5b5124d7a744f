/*
 * Runs one validation step through a table, built at compile time, that takes a record type's
 * index to its rule function.
 */
#include "validator/passo.h"

#include <array>

#include "validator/analisar_registro.h"

namespace {

using RegraRegistro = void (*)(ExecucaoValidacao&, std::int64_t, std::int64_t, LeiauteRegistro&);

// One rule set per row of TabelaRegistros.
constexpr std::array<RegraRegistro, kQtdRegistros> RegrasPorTipo() {
  std::array<RegraRegistro, kQtdRegistros> regras{};
  // Fills every slot, so no index within the table meets a null pointer.
  for (RegraRegistro& r : regras) r = &AnalisarRegistro;
  return regras;
}
constexpr std::array<RegraRegistro, kQtdRegistros> kRegras = RegrasPorTipo();

}  // namespace

// The same indice picks the rule and the layout row handed to it; the caller must keep it from 0
// to kQtdRegistros - 1.
void ExecutarPassoValidacao(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha,
                            int indice) {
  kRegras[indice](execucao, posicao, linha, execucao.TabelaRegistros[indice]);
}

void VerificacaoRegistro_9900(ExecucaoValidacao&, std::int64_t, std::int64_t) {}
void VerificacaoRegistro_0100(ExecucaoValidacao&) {}
void VerificacaoRegistro_0200(ExecucaoValidacao&) {}
int GerarArquivoRCAD(ExecucaoValidacao&) { return 0; }
