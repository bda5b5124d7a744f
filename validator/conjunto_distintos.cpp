/*
 * Digests length-prefixed keys and handles what the set's inline insert and clear leave over:
 * making room and resetting a large table. Insertions run inline until the entry count reaches
 * limite_, then AbrirEspaco makes room and recomputes it. Index, mask, limit and free pointer must
 * change together, since the inline code relies on them unchecked.
 */
#include "validator/conjunto_distintos.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

Digesto128 ChaveDistinta::Calcular() const {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(no_heap_ ? extra_.data() : local_);
  return DigestoBytes(CHAVE_LISTAS, p, tamanho_);
}

// No block exists yet, so the limit is 0 and the first insertion goes through AbrirEspaco.
ConjuntoDistintos::ConjuntoDistintos() : indice_(kIndiceInicial, 0), mascara_(kIndiceInicial - 1) { AtualizarLimite(); }

std::size_t ConjuntoDistintos::CapacidadeIndice() const {
  // Full at half the index while small, at 3/4 past that.
  return indice_.size() < kIndicePequeno ? indice_.size() / 2 : indice_.size() / 4 * 3;
}

void ConjuntoDistintos::AtualizarLimite() {
  limite_ = std::min({CapacidadeIndice(), blocos_.size() * kPorBloco, std::size_t{UINT32_MAX - 1}});
}

__attribute__((noinline)) std::size_t ConjuntoDistintos::AbrirEspaco(std::size_t s, const Digesto128& d) {
  if (qtd_ >= CapacidadeIndice()) {
    Crescer();
    // Growing changed the mask, so the slot found before no longer applies.
    s = Slot(d);
  }
  if (qtd_ >= UINT32_MAX - 1) throw std::length_error("conjunto de chaves cheio");
  if (qtd_ == blocos_.size() * kPorBloco) blocos_.push_back(std::make_unique_for_overwrite<Entrada[]>(kPorBloco));
  AtualizarLimite();
  // At a block boundary livre_ was one past the old block; this moves it into the new one.
  livre_ = &En(static_cast<std::uint32_t>(qtd_));
  return s;
}

void ConjuntoDistintos::Crescer() {
  std::vector<std::uint32_t> antigo(indice_.size() * 2, 0);
  antigo.swap(indice_);
  mascara_ = indice_.size() - 1;
  const std::size_t mascara = mascara_;
  for (const std::uint32_t n : antigo) {
    if (n == 0) continue;
    // The keys are already distinct, so probing needs an empty slot, not a digest comparison.
    std::size_t s = static_cast<std::size_t>(En(n - 1).d.a) & mascara;
    while (indice_[s] != 0) s = (s + 1) & mascara;
    indice_[s] = n;
  }
}

void ConjuntoDistintos::Limpar() {
  // The index and the blocks keep their sizes but for a large set.
  const bool encolhe = indice_.empty() || indice_.size() > kIndicePequeno || blocos_.size() > 1;
  if (indice_.empty()) {
    indice_.assign(kIndiceInicial, 0);  // moved from
  } else if (indice_.size() > kIndicePequeno) {
    std::vector<std::uint32_t>(kIndiceInicial, 0).swap(indice_);
  } else if (qtd_ * 8 < indice_.size()) {
    EsvaziarSlots();
  } else {
    std::fill(indice_.begin(), indice_.end(), 0);
  }
  if (blocos_.size() > 1) blocos_.resize(1);
  mascara_ = indice_.size() - 1;
  qtd_ = 0;
  livre_ = blocos_.empty() ? nullptr : blocos_[0].get();
  if (encolhe) AtualizarLimite();
}

void ConjuntoDistintos::swap(ConjuntoDistintos& outro) noexcept {
  blocos_.swap(outro.blocos_);
  indice_.swap(outro.indice_);
  std::swap(mascara_, outro.mascara_);
  std::swap(qtd_, outro.qtd_);
  std::swap(limite_, outro.limite_);
  // Still valid after the exchange, because swapping the vectors does not move the blocks.
  std::swap(livre_, outro.livre_);
}
