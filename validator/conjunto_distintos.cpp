#include "validator/conjunto_distintos.h"

#include <algorithm>
#include <stdexcept>
#include <string>

Digesto128 ChaveDistinta::Calcular() const {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(no_heap_ ? extra_.data() : local_);
  return DigestoBytes(CHAVE_LISTAS, p, tamanho_);
}

ConjuntoDistintos::ConjuntoDistintos() { Alocar(kTabelaInicial); }

std::size_t ConjuntoDistintos::Capacidade() const {
  // Full at half the table while small, at 3/4 past that.
  const std::size_t slots = mascara_ + 1;
  return slots < kTabelaPequena ? slots / 2 : slots / 4 * 3;
}

void ConjuntoDistintos::Alocar(std::size_t slots) {
  tabela_ = std::make_unique<Entrada[]>(slots);  // zeroed: every slot empty
  mascara_ = slots - 1;
  limite_ = Capacidade();
}

__attribute__((noinline)) std::size_t ConjuntoDistintos::AbrirEspaco(const Digesto128& d) {
  if (2 * (mascara_ + 1) > kMaxSlots) throw std::length_error("conjunto de chaves cheio");
  // Twice the slots, each entry put again in insertion order.
  const std::unique_ptr<Entrada[]> antiga = std::move(tabela_);
  Alocar(2 * (mascara_ + 1));
  for (std::uint32_t& u : usados_) {
    const Entrada& e = antiga[u];
    const std::size_t s = Slot(e.d);
    tabela_[s] = e;
    u = static_cast<std::uint32_t>(s);
  }
  return Slot(d);
}

void ConjuntoDistintos::Limpar() {
  if (tabela_ == nullptr || mascara_ + 1 > kTabelaPequena) {
    Alocar(kTabelaInicial);  // moved from, or large: a new small table
  } else {
    for (const std::uint32_t u : usados_) tabela_[u].PosicaoExtra = 0;
  }
  if (usados_.capacity() > kTabelaPequena) {
    std::vector<std::uint32_t>().swap(usados_);
  } else {
    usados_.clear();
  }
}

void ConjuntoDistintos::swap(ConjuntoDistintos& outro) noexcept {
  tabela_.swap(outro.tabela_);
  std::swap(mascara_, outro.mascara_);
  std::swap(limite_, outro.limite_);
  usados_.swap(outro.usados_);
}
