// The packing dispatcher: a thread that wakes every ten seconds, sorts newly
// dropped files into their kind and UF folders, counts the work waiting and,
// when files wait and the authority's waiting time has passed, starts a
// "-Lote -<UF> -<kind>" child of zuvsend for the pair (one per packing slot
// at a time). When the child ends, its exit code is counted or reported with
// the child's own level-0 "E#C" lines, and a nonzero code raises
// FalhaValidacao.
//
// Its pieces: the slot of a pair (slot_empacotamento.h), the children
// (filho_lote.h), the reader thread of a child's output (leitor_filho.h),
// what the output says (progresso_filho.h) and the report of a failed child
// (relato_filho.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/parametros.h"
#include "configuracao/configuracao.h"

inline constexpr int kMaxSlotsEmpacotamento = kMaxInfoDocVorns;
inline constexpr int kIntervaloDespachanteMs = 10000;
inline constexpr int kEsperaSemTempoGeralMs = 1000;  // looks at the stop flag while the general time is 0
inline constexpr std::size_t kTamPipeEmpacotamento = 10000;
inline constexpr std::size_t kTamLeituraEmpacotamento = 9999;
inline constexpr int kTempoEsperaSempre = 9999;
inline constexpr int kAlarmeArquivosEmpacotar = 100000;
inline constexpr int kNormalArquivosEmpacotar = 10001;
inline constexpr int kAlarmeEncriptados = 1000;
inline constexpr int kNormalEncriptados = 100;
inline constexpr int kFalhasLeitorToleradas = 12;
inline constexpr char kProgramaZuvsend[] = "zuvsend";

// What the dispatcher takes from the service; the working block's glue is
// transmitter/ligacoes_bloco.h.
struct FonteDespachante {
  // Loads the parameter file into the run's tables (history line, version,
  // connection states): 0, or -1 with the message.
  std::function<int(std::string& msg)> CarregarParametros;
  // The tables in force (null: none).
  std::function<std::shared_ptr<const TabelasParametros>()> Tabelas;
  // The child program; empty: <program folder>zuvsend.
  std::string programa;
  // The wait between passes (the stop flag wakes it).
  int intervalo_ms = kIntervaloDespachanteMs;
  // The certificates before the start: 0, or -1 with the message. Empty:
  // CarregarCertificados forced, then TestarBaseCertificados.
  std::function<int(std::string& msg)> PrepararCertificados;
  // A finished pair: counted (exit 0) or reported; for the statistics.
  std::function<void(int slot, int codigo)> FilhoEncerrado;
};

// A slot's packing state; its figures reach the slot's statistics record
// (transfer/estatisticas.h), which the counters file shows.
struct ProgressoEmpacotamento {
  std::string uf, tipo;
  std::string arquivo;
  std::uint64_t tamanho = 0;
  int validando = 0, assinando = 0, compactando = 0;
  std::string progresso;
  int pid_filho = 0, pid_validador = 0, pid_extracao = 0;
  int arquivos_empacotar = 0;
  int encriptados = 0;
  std::int64_t bytes_encriptados = 0;
  std::int64_t primeiro_encriptado = 0;
  int rejeitados = 0, comprovantes = 0;
  int partidas = 0;  // children started for the slot
  int encerrados_ok = 0;
};

// 0 when the dispatcher runs, -1 otherwise (msg, or already logged).
int IniciarEmpacotamentoArquivos(std::string& msg, FonteDespachante fonte);
// Stops packing: the dispatcher thread ends, every child's process group is
// killed and reaped, every reader joined. Safe to call when nothing runs.
void PararEmpacotamentoArquivos();

// The per-authority settings (waiting times, users and passwords) as the
// dispatcher's passes read them last; null before the first pass. The
// configuration reader keeps one "last read" memory, so the send scheduler
// takes them from here.
std::shared_ptr<const ConfiguracoesAutoridades> ConfiguracoesAutoridadesAtuais();

ProgressoEmpacotamento ObterProgressoEmpacotamento(int slot);
