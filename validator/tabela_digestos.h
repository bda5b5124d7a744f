// A run-wide table whose key is only ever looked up, never walked nor
// printed: each key kept as its 128-bit keyed digest (Digesto128, made by a
// ChaveDistinta over the key's texts), so no key text is stored. Two
// different keys share a digest with a chance of about 2^-128 per pair,
// whatever the file holds (see digesto_chaves.h), so the table answers
// as one keyed by the texts would.
//
// The entries sit in fixed blocks that never move (a pointer to a value stays
// valid until the table goes), found through an open-addressing index of
// 4-byte entry numbers (IndiceAberto).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "validator/conjunto_distintos.h"
#include "validator/indice_aberto.h"
#include "validator/mapa_internado.h"

template <class V>
class TabelaDigestos {
 public:
  TabelaDigestos() = default;
  TabelaDigestos(TabelaDigestos&&) noexcept = default;
  TabelaDigestos& operator=(TabelaDigestos&&) noexcept = default;

  V* Procurar(const Digesto128& d) {
    const std::uint32_t n = Sondar(d).n;
    return n == 0 ? nullptr : &entradas_[n - 1].v;
  }
  const V* Procurar(const Digesto128& d) const {
    const std::uint32_t n = Sondar(d).n;
    return n == 0 ? nullptr : &entradas_[n - 1].v;
  }
  // As Procurar, with the entry's number + 1 (its place in the order the
  // keys came; 0 when d is absent).
  std::pair<V*, std::uint32_t> ProcurarNumerado(const Digesto128& d) {
    const std::uint32_t n = Sondar(d).n;
    return {n == 0 ? nullptr : &entradas_[n - 1].v, n};
  }
  // The value of d, made (value-initialised) when d is new; second tells.
  std::pair<V*, bool> Inserir(const Digesto128& d) {
    IndiceAberto::Lugar l = Sondar(d);
    if (l.n != 0) return {&entradas_[l.n - 1].v, false};
    if (entradas_.size() >= UINT32_MAX - 1) throw std::length_error("tabela cheia");
    indice_.Preparar(entradas_.size(), d.a, l, [this](std::size_t n) { return entradas_[n].d.Baixo(); });
    entradas_.emplace_back().d = DigestoEmBytes::De(d);
    indice_.Colocar(l, entradas_.size() - 1, d.a);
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
  // The digest as bytes, so an entry of a value of bytes has no padding.
  struct Entrada {
    DigestoEmBytes d;
    V v;
  };
  // The digest is keyed and uniform: its low word is the hash.
  IndiceAberto::Lugar Sondar(const Digesto128& d) const {
    return indice_.Sondar(d.a, [&](std::size_t n) { return entradas_[n].d.Valor() == d; });
  }

 public:
  static constexpr std::size_t kTamEntrada = sizeof(Entrada);

 private:
  BlocosFixos<Entrada> entradas_;
  IndiceAberto indice_;
};
