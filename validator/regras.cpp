/*
 * Builds the dispatch table a validation run starts from and looks entries up in it. RegrasPadrao
 * fills every slot with a default, then runs the installers in list order over that same object,
 * so what an installer assigns replaces the default. The result is returned by value, which lets a
 * caller change its own copy.
 */
#include "validator/regras.h"

#include <stdexcept>

#include "validator/analisar_registro.h"
#include "validator/completude_mensal.h"
#include "validator/execucao.h"

namespace {

using InstaladorRegras = void (*)(RegrasValidacao&);

// One line per rule-set file.
constexpr InstaladorRegras kInstaladores[] = {
    &InstalarRegrasAbertura,
    &InstalarRegrasClientes,
    &InstalarRegrasCaptura,
    &InstalarRegrasParceiros,
    &InstalarRegrasEncerramento,
    &InstalarRegrasCancelamento,
    &InstalarRegrasConsolidados,
    &InstalarRegrasResumo,
    &InstalarRegrasTransacoes,
};

}  // namespace

const char* NomeVerificacao(VerificacaoRegra verificacao) {
  static constexpr const char* kNomes[kQtdVerificacoes] = {
      "VerificacaoRegistro_0002",
      "VerificacaoRegistro_0109",
      "VerificacaoRegistro_0600",
      "VerificacaoRegistro_0700",
      "VerificacaoRegistro_1100",
      "VerificacaoRegistro_1110",
      "VerificacaoRegistro_1100_TransacoesComCPF",
      "VerificacaoRegistro_1500_TransacoesComCPF",
      "VerificacaoRegistro_9900",
      "VerificacaoRegistro_0100",
      "VerificacaoRegistro_0200",
  };
  const int i = static_cast<int>(verificacao);
  // The names follow the order of VerificacaoRegra; a value cast from outside 0 to 10 gives "".
  return i >= 0 && i < kQtdVerificacoes ? kNomes[i] : "";
}

RegraRegistro& RegrasValidacao::Registro(std::string_view codigo) {
  const int i = IndiceRegistro(codigo);
  // Without this test -1 would become a huge array index.
  if (i < 0) throw std::out_of_range("tipo de registro desconhecido");
  return Registros[static_cast<std::size_t>(i)];
}

RegrasValidacao RegrasPadrao() {
  RegrasValidacao regras;
  for (RegraRegistro& r : regras.Registros) {
    // Having no capture, the lambda converts to a plain function pointer and takes RegraRegistro's
    // direct call.
    r = [](ExecucaoValidacao& e, const ChamadaRegra& c) { AnalisarRegistro(e, c.Posicao, c.Linha, *c.Registro); };
  }
  // A do-nothing entry, because calling an empty RegraRegistro would throw std::bad_function_call.
  for (RegraRegistro& v : regras.Verificacoes) v = [](ExecucaoValidacao&, const ChamadaRegra&) {};
  regras.FaltaRegistroCliente_1100 = VerificarFaltaRegistroCliente_1100;
  for (const InstaladorRegras instalar : kInstaladores) instalar(regras);
  return regras;
}
