// The packing dispatcher over the service's working block. Inline, so
// zuvlote stays below zuvtransmissor: only the code that binds the main
// loop's collaborators (in zuvtransmissor) compiles it.
#pragma once

#include <memory>
#include <string>

#include "transmitter/bloco_trabalho.h"
#include "configuracao/configuracao.h"
#include "transmitter/laco_principal.h"
#include "transmitter/lote/despachante.h"
#include "transmitter/partida.h"

// The dispatcher's source: the parameter file loaded into the block of the
// run (BlocoTrabalhoAtual(), asked when the dispatcher starts and at every
// pass), computador stamping the history line.
inline FonteDespachante FonteDespachanteBloco(std::string computador) {
  FonteDespachante fonte;
  fonte.CarregarParametros = [computador](std::string& msg) {
    auto bloco = BlocoTrabalhoAtual();
    if (!bloco) {
      msg = "Bloco de trabalho indisponível";
      return -1;
    }
    return CarregarParametros(*bloco, ObterConfiguracaoTEF()->arquivo_parametros, msg, computador);
  };
  fonte.Tabelas = []() -> std::shared_ptr<const TabelasParametros> {
    auto bloco = BlocoTrabalhoAtual();
    return bloco ? bloco->tabelas_atuais.Ler() : nullptr;
  };
  return fonte;
}

// The two members of ColaboradoresRun; the computer name of the history
// line is the process's start-up value when the dispatcher starts.
inline void LigarEmpacotamento(ColaboradoresRun& c) {
  c.IniciarEmpacotamentoArquivos = [](std::string& msg) {
    return IniciarEmpacotamentoArquivos(msg, FonteDespachanteBloco(PartidaZuvsend().nome_computador));
  };
  c.PararEmpacotamentoArquivos = [] { PararEmpacotamentoArquivos(); };
}
