/*
 * Copies a packing slot's progress into its statistics record, and clears both between two
 * children.
 */
#include "transmitter/lote/slot_empacotamento.h"

#include "transfer/estatisticas.h"

void PublicarEmpacotamento(const SlotEmpacotamento& s) {
  EstatisticaDocVorn* e = EstatisticaDoIndice(s.indice);
  if (e == nullptr) return;
  e->em_validacao.store(s.p.validando);
  e->em_assinatura.store(s.p.assinando);
  e->em_compactacao.store(s.p.compactando);
  e->tamanho_empacotamento.store(static_cast<std::int64_t>(s.p.tamanho));
  std::lock_guard<std::mutex> t(e->trava_textos);
  e->nome_empacotamento = s.p.arquivo;
  e->progresso_empacotamento = s.p.progresso;
}

// Publishes before the lock is released, so the reader cannot slip an update in between; the mutex
// is not recursive, so PublicarEmpacotamento must not take it.
void LimparProgresso(SlotEmpacotamento& s) {
  std::lock_guard<std::mutex> t(s.trava);
  s.p.validando = s.p.assinando = s.p.compactando = 0;
  s.p.arquivo.clear();
  s.p.tamanho = 0;
  s.p.progresso.clear();
  s.p.pid_validador = s.p.pid_extracao = 0;
  PublicarEmpacotamento(s);
}
