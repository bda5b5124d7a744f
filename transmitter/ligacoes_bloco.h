// What binds the libraries under the transmitter to the service's working
// block of the run (BlocoTrabalhoAtual()): the packing dispatcher's source,
// the send scheduler and its session services, the counters file's source.
// The block lives below them all (transmitter/estado/); this top-level file
// is the one place that knows both the block and what the main loop starts.
//
//   ColaboradoresRun c = ColaboradoresRunPadrao();
//   LigarEmpacotamento(c);
//   c.VerPacotesParaTransmitir = FuncaoVerPacotesParaTransmitir();
//   c.PararTransmissaoPacotes = FuncaoPararTransmissaoPacotes();
//   c.GravarContadores = FuncaoGravarContadores(opcoes);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "transfer/estatisticas.h"
#include "transmitter/contadores/arquivo_contadores.h"
#include "transmitter/envio/agendador.h"
#include "transmitter/estado/bloco_trabalho.h"
#include "transmitter/laco_principal.h"
#include "transmitter/lote/despachante.h"

// ---- Packing ----
// The dispatcher's source: the parameter file loaded into the block of the
// run (asked when the dispatcher starts and at every pass), computador
// stamping the history line.
FonteDespachante FonteDespachanteBloco(std::string computador);

// The two members of ColaboradoresRun; the computer name of the history
// line is the process's start-up value when the dispatcher starts.
void LigarEmpacotamento(ColaboradoresRun& c);

// ---- Sending ----
// What the block does not hold; each may be empty.
struct ExtrasEnvio {
  std::function<std::shared_ptr<const ConfiguracoesAutoridades>()> Autoridades;
  std::function<std::string()> CNPJCertificado;
  std::function<std::string()> SegundoTextoCertificado;
};

// Binds the session services of the transmitter to the block: the TEF header
// reader, the DIMP duplicate check and the publisher of new parameters.
void DefinirServicosSessaoBloco(const std::shared_ptr<BlocoTrabalho>& bloco);

// The scheduler of the block of the run (made at the first call of a run,
// when BlocoTrabalhoAtual() names a new block).
std::shared_ptr<AgendadorEnvio> AgendadorDoBloco(const ExtrasEnvio& extras);

std::function<int()> FuncaoVerPacotesParaTransmitir(ExtrasEnvio extras = {});
std::function<void()> FuncaoPararTransmissaoPacotes();

// ---- The counters file ----
// What the block does not hold; each may be empty.
struct ExtrasFonteBloco {
  std::function<std::string()> CNPJCertificado;
  // End of validity (seconds since 1970) and its text; false when not known.
  std::function<bool(std::int64_t& fim, std::string& texto)> FimValidadeCertificado;
  std::function<EnderecosContadores(int acesso)> Enderecos;  // empty: the transfer client's lists
  std::function<std::int64_t()> ArquivosBloqueados;
};

// The counter rows of one instance from its statistics record (the rows the
// tables give, the access's address and address list, are the writer's).
void FigurasDaEstatistica(const EstatisticaDocVorn& e, FigurasInstancia& f);

// An access's address list as the transfer client keeps it.
EnderecosContadores EnderecosDoAcesso(int acesso);

// bloco: the block of the run (empty: BlocoTrabalhoAtual()); asked at every
// write, so the source may be bound before the run makes its block.
FonteContadores FonteContadoresBloco(std::function<std::shared_ptr<BlocoTrabalho>()> bloco = {},
                                     ExtrasFonteBloco extras = {});

// The main loop's GravarContadores over the block of the run: one writer,
// kept by the function.
std::function<void(int)> FuncaoGravarContadores(OpcoesContadores opcoes, ExtrasFonteBloco extras = {});
