// A run-wide table whose key is only ever looked up, never walked nor
// printed: each key kept as its 128-bit keyed digest (Digesto128, made by a
// ChaveDistinta over the key's texts), so no key text is stored. Two
// different keys share a digest with a chance of about 2^-128 per pair,
// whatever the file holds (see conjunto_distintos.h), so the table answers
// as one keyed by the texts would.
//
// The entries sit in fixed blocks that never move (a pointer to a value stays
// valid until the table goes), found through an open-addressing index of
// 4-byte entry numbers at most 3/4 full.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "validator/conjunto_distintos.h"
#include "validator/mapa_internado.h"

template <class V>
class TabelaDigestos {
 public:
  TabelaDigestos() : indice_(kIndiceInicial, 0) {}
  TabelaDigestos(TabelaDigestos&&) noexcept = default;
  TabelaDigestos& operator=(TabelaDigestos&&) noexcept = default;

  V* Procurar(const Digesto128& d) {
    const std::uint32_t n = indice_[Slot(d)];
    return n == 0 ? nullptr : &entradas_[n - 1].v;
  }
  const V* Procurar(const Digesto128& d) const {
    const std::uint32_t n = indice_[Slot(d)];
    return n == 0 ? nullptr : &entradas_[n - 1].v;
  }
  // The value of d, made (value-initialised) when d is new; second tells.
  std::pair<V*, bool> Inserir(const Digesto128& d) {
    std::size_t s = Slot(d);
    if (indice_[s] != 0) return {&entradas_[indice_[s] - 1].v, false};
    if ((entradas_.size() + 1) * 4 > indice_.size() * 3) {
      Crescer();
      s = Slot(d);
    }
    if (entradas_.size() >= UINT32_MAX - 1) throw std::length_error("tabela cheia");
    entradas_.emplace_back(Entrada{d, V{}});
    indice_[s] = static_cast<std::uint32_t>(entradas_.size());
    return {&entradas_.back().v, true};
  }

  std::size_t size() const { return entradas_.size(); }
  bool empty() const { return entradas_.empty(); }
  void clear() { TabelaDigestos().swap(*this); }
  void swap(TabelaDigestos& o) noexcept {
    entradas_.swap(o.entradas_);
    indice_.swap(o.indice_);
  }

 private:
  struct Entrada {
    Digesto128 d;
    V v;
  };
  static constexpr std::size_t kIndiceInicial = 16;

  // The digest is keyed and uniform: its low word is the hash.
  std::size_t Slot(const Digesto128& d) const {
    const std::size_t mascara = indice_.size() - 1;
    for (std::size_t s = static_cast<std::size_t>(d.a) & mascara;; s = (s + 1) & mascara) {
      const std::uint32_t n = indice_[s];
      if (n == 0 || entradas_[n - 1].d == d) return s;
    }
  }

  void Crescer() {
    std::vector<std::uint32_t> novo(indice_.size() * 2, 0);
    const std::size_t mascara = novo.size() - 1;
    for (std::size_t i = 0; i < entradas_.size(); ++i) {
      std::size_t s = static_cast<std::size_t>(entradas_[i].d.a) & mascara;
      while (novo[s] != 0) s = (s + 1) & mascara;
      novo[s] = static_cast<std::uint32_t>(i + 1);
    }
    indice_.swap(novo);
  }

  BlocosFixos<Entrada> entradas_;
  std::vector<std::uint32_t> indice_;  // entry number + 1; 0 = empty
};
