// A packing slot: one per InfoDocVorn entry, holding the "-Lote" child that
// packs the entry's kind and UF, the reader thread of its output and the
// progress the reader found. The slot's figures reach its statistics record
// (transfer/estatisticas.h), which the counters file shows.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "transmitter/lote/despachante.h"

struct SlotEmpacotamento {
  int indice = 0;    // into InfoDocVorn, and the statistics record it feeds
  std::mutex trava;  // p, shared by the reader and the dispatcher
  ProgressoEmpacotamento p;
  // Dispatcher thread only (and PararEmpacotamentoArquivos once it has ended).
  std::int64_t ultimo_inicio = 0;
  bool iniciado = false;
  pid_t pid = 0;
  std::thread leitor;
  std::atomic<bool> leitor_terminou{false};
  std::atomic<bool> abandonar_leitor{false};
  std::atomic<int> retorno_leitor{0};  // what the reader ended with
  int erros_leitor = 0;
  bool alarme_empacotar = false;
  bool alarme_encriptados = false;
  // The last child left documents for a passing fault of the machine: told
  // once, shown as the slot's alarm until a child ends without it.
  bool alarme_espera = false;
};

// The phases, file, size and progress text of the slot into its statistics
// record (the counters file's "Em validação" ... "progresso em
// empacotamento"). Called with the slot's lock held, so the reader and the
// dispatcher publish in the order they changed it.
void PublicarEmpacotamento(const SlotEmpacotamento& s);

// No phase, file or grandchild: the slot between children.
void LimparProgresso(SlotEmpacotamento& s);
