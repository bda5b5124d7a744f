// The send scheduler over the service's working block. Inline, so zuvenvio
// stays below zuvtransmissor: only the code that binds the main loop's
// collaborators (in zuvtransmissor) compiles it.
//
//   ColaboradoresRun c = ColaboradoresRunPadrao();
//   c.VerPacotesParaTransmitir = FuncaoVerPacotesParaTransmitir();
//   c.PararTransmissaoPacotes = FuncaoPararTransmissaoPacotes();
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "transfer/sessao.h"
#include "transmitter/bloco_trabalho.h"
#include "transmitter/envio/agendador.h"
#include "transmitter/tef/cabecalho_tef.h"
#include "transmitter/validacao/dimp_enviado.h"

// What the block does not hold; each may be empty.
struct ExtrasEnvio {
  std::function<std::shared_ptr<const ConfiguracoesAutoridades>()> Autoridades;
  std::function<std::string()> CNPJCertificado;
  std::function<std::string()> SegundoTextoCertificado;
};

// Binds the session services of the transmitter to the block: the TEF header
// reader, the DIMP duplicate check and the publisher of new parameters.
inline void DefinirServicosSessaoBloco(const std::shared_ptr<BlocoTrabalho>& bloco) {
  ServicosSessao s;
  s.ler_cabecalho_tef = LerCabecalhoGenericoTEF;
  s.verificar_dimp_enviado = VerificarSeArquivoDimpJaFoiEnviado;
  std::weak_ptr<BlocoTrabalho> fraco = bloco;
  // The version shown stays the one in force: the scheduler publishes the
  // new one when it switches to the new tables.
  s.publicar_parametros_novos = [fraco](std::shared_ptr<const TabelasParametros> t) {
    auto b = fraco.lock();
    if (!b || !t) return;
    b->tabelas_novas.Publicar(t);
  };
  DefinirServicosSessao(std::move(s));
}

// The scheduler of the block of the run (made at the first call of a run,
// when BlocoTrabalhoAtual() names a new block).
inline std::shared_ptr<AgendadorEnvio> AgendadorDoBloco(const ExtrasEnvio& extras) {
  auto bloco = BlocoTrabalhoAtual();
  if (!bloco) return nullptr;
  auto atual = AgendadorEnvioAtual();
  if (atual && atual->Contexto().bloco == bloco) return atual;
  auto contexto = std::make_shared<ContextoEnvio>();
  contexto->bloco = bloco;
  contexto->Autoridades = extras.Autoridades;
  contexto->CNPJCertificado = extras.CNPJCertificado;
  contexto->SegundoTextoCertificado = extras.SegundoTextoCertificado;
  DefinirServicosSessaoBloco(bloco);
  auto agendador = std::make_shared<AgendadorEnvio>(std::move(contexto));
  DefinirAgendadorEnvio(agendador);
  return agendador;
}

inline std::function<int()> FuncaoVerPacotesParaTransmitir(ExtrasEnvio extras = {}) {
  return [extras = std::move(extras)] {
    auto a = AgendadorDoBloco(extras);
    return a ? a->VerPacotesParaTransmitir() : 1;
  };
}

inline std::function<void()> FuncaoPararTransmissaoPacotes() {
  return [] { PararTransmissaoPacotes(); };
}
