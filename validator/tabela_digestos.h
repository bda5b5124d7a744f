// A run-wide table whose key is only ever looked up, never walked nor
// printed, so no key text is stored: each key is kept as its 128-bit keyed
// digest (TabelaDigestos: a Digesto128 made by a ChaveDistinta over the
// key's texts), or as an exact 8-byte word for keys that have one
// (TabelaChaves<V, std::uint64_t>). Two different keys share a digest with a
// chance of about 2^-128 per pair, whatever the file holds (see
// digesto_chaves.h), so the table answers as one keyed by the texts would.
//
// The entries sit in fixed blocks that never move (a pointer to a value stays
// valid until the table goes), found through an open-addressing index of
// 4-byte entry numbers (IndiceAberto).
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "validator/conjunto_distintos.h"
#include "validator/indice_aberto.h"
#include "validator/mapa_internado.h"

// How a table keeps its key, as bytes so that an entry of a value of bytes has
// no padding: a keyed digest in its 16 bytes, its low word the hash (it is
// uniform); a word in its 8 bytes, hashed by a mix of all its bits.
template <class K>
struct ChaveEmBytes;
template <>
struct ChaveEmBytes<Digesto128> {
  DigestoEmBytes b;
  static ChaveEmBytes De(const Digesto128& d) { return {DigestoEmBytes::De(d)}; }
  Digesto128 Valor() const { return b.Valor(); }
  std::uint64_t Hash() const { return b.Baixo(); }
  static std::uint64_t Hash(const Digesto128& d) { return d.a; }
};
template <>
struct ChaveEmBytes<std::uint64_t> {
  unsigned char b[sizeof(std::uint64_t)];
  static ChaveEmBytes De(std::uint64_t w) {
    ChaveEmBytes x;
    std::memcpy(x.b, &w, sizeof w);
    return x;
  }
  std::uint64_t Valor() const {
    std::uint64_t w = 0;
    std::memcpy(&w, b, sizeof w);
    return w;
  }
  std::uint64_t Hash() const { return Hash(Valor()); }
  static std::uint64_t Hash(std::uint64_t w) {
    w ^= w >> 33;
    w *= 0xff51afd7ed558ccdULL;
    w ^= w >> 33;
    w *= 0xc4ceb9fe1a85ec53ULL;
    w ^= w >> 33;
    return w;
  }
};

template <class V, class K = Digesto128>
class TabelaChaves {
 public:
  TabelaChaves() = default;
  TabelaChaves(TabelaChaves&&) noexcept = default;
  TabelaChaves& operator=(TabelaChaves&&) noexcept = default;

  V* Procurar(const K& d) {
    const std::uint32_t n = Sondar(d).n;
    return n == 0 ? nullptr : &entradas_[n - 1].v;
  }
  const V* Procurar(const K& d) const {
    const std::uint32_t n = Sondar(d).n;
    return n == 0 ? nullptr : &entradas_[n - 1].v;
  }
  // As Procurar, with the entry's number + 1 (its place in the order the
  // keys came; 0 when d is absent).
  std::pair<V*, std::uint32_t> ProcurarNumerado(const K& d) {
    const std::uint32_t n = Sondar(d).n;
    return {n == 0 ? nullptr : &entradas_[n - 1].v, n};
  }
  // The value of d, made (value-initialised) when d is new; second tells.
  std::pair<V*, bool> Inserir(const K& d) {
    const std::uint64_t h = Chave::Hash(d);
    IndiceAberto::Lugar l = Sondar(d);
    if (l.n != 0) return {&entradas_[l.n - 1].v, false};
    if (entradas_.size() >= UINT32_MAX - 1) throw std::length_error("tabela cheia");
    indice_.Preparar(entradas_.size(), h, l, [this](std::size_t n) { return entradas_[n].d.Hash(); });
    entradas_.emplace_back().d = Chave::De(d);
    indice_.Colocar(l, entradas_.size() - 1, h);
    return {&entradas_.back().v, true};
  }

  std::size_t size() const { return entradas_.size(); }
  bool empty() const { return entradas_.empty(); }
  void clear() { TabelaChaves().swap(*this); }
  void swap(TabelaChaves& o) noexcept {
    entradas_.swap(o.entradas_);
    indice_.swap(o.indice_);
  }

 private:
  using Chave = ChaveEmBytes<K>;
  struct Entrada {
    Chave d;
    V v;
  };
  IndiceAberto::Lugar Sondar(const K& d) const {
    return indice_.Sondar(Chave::Hash(d), [&](std::size_t n) { return entradas_[n].d.Valor() == d; });
  }

 public:
  static constexpr std::size_t kTamEntrada = sizeof(Entrada);

 private:
  BlocosFixos<Entrada> entradas_;
  IndiceAberto indice_;
};

// The tables keyed by a digest of texts.
template <class V>
using TabelaDigestos = TabelaChaves<V, Digesto128>;
