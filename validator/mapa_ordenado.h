// The run-wide tables keyed by text, sized to their data: entries in blocks
// that never move (so pointers into a table stay valid, as with a map's
// nodes), an open-addressing index of 4-byte entry numbers (IndiceAberto),
// and the part of std::map the validator uses: find, try_emplace, emplace,
// operator[], at, count, size, clear, swap; begin and end walk the keys in
// std::map's order (an order built on the first walk after an insertion).
// An iterator from find compares equal to the same entry reached by a walk,
// but only a walk's iterator may be advanced. An entry is {first, second} as
// in a map, with first in the form the key policy keeps. Besides, an entry
// has a number (ProcurarOuInserir, PorNumero) that another table may keep in
// place of the key, and a table read only by number and walk may free its
// index (LiberarIndice) until its next look-up by key.
//
// What differs between the tables is the key, and that is the policy's: how
// a looked-for text is prepared and hashed (Sonda), how a kept key is hashed
// again when the index grows (HashDe), matched (Igual) and ordered (Menor),
// and how a new key is stored (Guardar, with the policy's own arena, which
// the other calls may read), and how a key reads back as a text (Ver, into a
// buffer for a key kept in a word: Texto, lower_bound). A policy whose keys
// read back without a buffer also gives the table Texto of a key alone; one
// that says kCopiavel gives it a copy.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "validator/indice_aberto.h"
#include "validator/texto_compacto.h"

// Entries in fixed blocks of 2^k that are never moved or given back before
// the table goes: entry n is at n's block and place, and a table pays for
// one allocation per block, not per entry.
template <class T>
class BlocosFixos {
 public:
  BlocosFixos() = default;
  BlocosFixos(const BlocosFixos&) = delete;
  BlocosFixos& operator=(const BlocosFixos&) = delete;
  BlocosFixos(BlocosFixos&& o) noexcept { swap(o); }
  BlocosFixos& operator=(BlocosFixos&& o) noexcept {
    BlocosFixos(std::move(o)).swap(*this);
    return *this;
  }
  ~BlocosFixos() {
    for (std::size_t i = 0; i < tamanho_; ++i) (*this)[i].~T();
    for (T* b : blocos_) std::allocator<T>().deallocate(b, kPorBloco);
  }

  template <class... A>
  T& emplace_back(A&&... args) {
    if ((tamanho_ & (kPorBloco - 1)) == 0 && tamanho_ / kPorBloco == blocos_.size()) {
      // Room first, so the push cannot fail with the block allocated; the
      // list doubles, so a large table moves it a few times, not per block.
      if (blocos_.size() == blocos_.capacity()) blocos_.reserve(std::max<std::size_t>(16, blocos_.size() * 2));
      blocos_.push_back(std::allocator<T>().allocate(kPorBloco));
    }
    T* lugar = &blocos_[tamanho_ / kPorBloco][tamanho_ & (kPorBloco - 1)];
    ::new (static_cast<void*>(lugar)) T(std::forward<A>(args)...);
    ++tamanho_;
    return *lugar;
  }
  T& operator[](std::size_t n) { return blocos_[n / kPorBloco][n & (kPorBloco - 1)]; }
  const T& operator[](std::size_t n) const { return blocos_[n / kPorBloco][n & (kPorBloco - 1)]; }
  T& back() { return (*this)[tamanho_ - 1]; }
  std::size_t size() const { return tamanho_; }
  bool empty() const { return tamanho_ == 0; }
  void swap(BlocosFixos& o) noexcept {
    blocos_.swap(o.blocos_);
    std::swap(tamanho_, o.tamanho_);
  }

 private:
  static constexpr std::size_t kPorBloco = 256;
  std::vector<T*> blocos_;
  std::size_t tamanho_ = 0;
};

template <class Politica, class V>
class MapaOrdenado {
 public:
  using Chave = typename Politica::Chave;

  struct value_type {
    template <class... A>
    explicit value_type(Chave k, A&&... args) : first(k), second(std::forward<A>(args)...) {}
    const Chave first;
    V second;
  };

  template <bool Const>
  class Iterador {
    using Mapa = std::conditional_t<Const, const MapaOrdenado, MapaOrdenado>;
    using Valor = std::conditional_t<Const, const value_type, value_type>;

   public:
    Iterador() = default;
    Iterador(Mapa* m, std::size_t pos, Valor* e) : m_(m), pos_(pos), e_(e) {}
    template <bool C = Const, class = std::enable_if_t<C>>
    Iterador(const Iterador<false>& o) : m_(o.m_), pos_(o.pos_), e_(o.e_) {}
    Valor& operator*() const { return *e_; }
    Valor* operator->() const { return e_; }
    Iterador& operator++() {
      ++pos_;
      e_ = pos_ < m_->ordem_.size() ? &m_->entradas_[m_->ordem_[pos_]] : nullptr;
      return *this;
    }
    template <bool C>
    bool operator==(const Iterador<C>& o) const { return e_ == o.e_; }

   private:
    friend class MapaOrdenado;
    template <bool>
    friend class Iterador;
    Mapa* m_ = nullptr;
    std::size_t pos_ = 0;
    Valor* e_ = nullptr;
  };
  using iterator = Iterador<false>;
  using const_iterator = Iterador<true>;

  MapaOrdenado() = default;
  MapaOrdenado(MapaOrdenado&&) noexcept = default;
  MapaOrdenado& operator=(MapaOrdenado&&) noexcept = default;
  MapaOrdenado(const MapaOrdenado&) requires(!Politica::kCopiavel) = delete;
  MapaOrdenado& operator=(const MapaOrdenado&) requires(!Politica::kCopiavel) = delete;
  MapaOrdenado(const MapaOrdenado& o) requires(Politica::kCopiavel) : MapaOrdenado() {
    for (std::size_t i = 0; i < o.entradas_.size(); ++i) {
      TextoCompacto::Buffer buffer;
      try_emplace(o.politica_.Ver(o.entradas_[i].first, buffer), o.entradas_[i].second);
    }
  }
  MapaOrdenado& operator=(const MapaOrdenado& o) requires(Politica::kCopiavel) {
    if (this != &o) {
      MapaOrdenado copia(o);
      swap(copia);
    }
    return *this;
  }

  iterator find(std::string_view k) {
    const std::uint32_t n = Sondar(Politica::Sonda(k)).n;
    return n == 0 ? end() : iterator(this, kSemPosicao, &entradas_[n - 1]);
  }
  const_iterator find(std::string_view k) const {
    const std::uint32_t n = Sondar(Politica::Sonda(k)).n;
    return n == 0 ? end() : const_iterator(this, kSemPosicao, &entradas_[n - 1]);
  }
  std::size_t count(std::string_view k) const { return Sondar(Politica::Sonda(k)).n != 0 ? 1 : 0; }
  // As find, with the entry's number + 1 (ProcurarOuInserir), 0 and end()
  // when k is absent; NumeroDe gives the number alone.
  std::pair<iterator, std::uint32_t> ProcurarNumerado(std::string_view k) {
    const std::uint32_t n = Sondar(Politica::Sonda(k)).n;
    return {n == 0 ? end() : iterator(this, kSemPosicao, &entradas_[n - 1]), n};
  }
  std::uint32_t NumeroDe(std::string_view k) const { return Sondar(Politica::Sonda(k)).n; }
  V& at(std::string_view k) {
    const auto it = find(k);
    if (it == end()) throw std::out_of_range("chave ausente");
    return it->second;
  }
  const V& at(std::string_view k) const {
    const auto it = find(k);
    if (it == end()) throw std::out_of_range("chave ausente");
    return it->second;
  }

  template <class... A>
  std::pair<iterator, bool> try_emplace(std::string_view k, A&&... args) {
    const auto [numero, novo] = ProcurarOuInserir(k, std::forward<A>(args)...);
    return {iterator(this, kSemPosicao, &entradas_[numero - 1]), novo};
  }
  // As try_emplace, but gives the entry's number + 1 (its place in the order
  // the keys came, which never changes while the table lives): a table that
  // points at an entry keeps that number in 4 bytes, and PorNumero finds it.
  template <class... A>
  std::pair<std::uint32_t, bool> ProcurarOuInserir(std::string_view k, A&&... args) {
    const auto p = Politica::Sonda(k);
    IndiceAberto::Lugar l = Sondar(p);
    if (l.n != 0) return {l.n, false};
    if (entradas_.size() >= UINT32_MAX - 1) throw std::length_error("tabela cheia");
    indice_.Preparar(entradas_.size(), p.hash, l, [this](std::size_t n) { return politica_.HashDe(entradas_[n].first); });
    entradas_.emplace_back(politica_.Guardar(k, p), std::forward<A>(args)...);
    indice_.Colocar(l, entradas_.size() - 1, p.hash);
    ordem_.clear();
    ordenada_ = false;
    return {static_cast<std::uint32_t>(entradas_.size()), true};
  }
  // The value of entry number + 1 `numero`; null for 0 and for a number the
  // table does not hold (as after clear).
  V* PorNumero(std::uint32_t numero) { return numero == 0 || numero > entradas_.size() ? nullptr : &entradas_[numero - 1].second; }
  const V* PorNumero(std::uint32_t numero) const {
    return numero == 0 || numero > entradas_.size() ? nullptr : &entradas_[numero - 1].second;
  }
  // The key of entry number + 1 `numero`, null as PorNumero.
  const Chave* ChavePorNumero(std::uint32_t numero) const {
    return numero == 0 || numero > entradas_.size() ? nullptr : &entradas_[numero - 1].first;
  }
  std::pair<iterator, bool> emplace(std::string_view k, V v) { return try_emplace(k, std::move(v)); }
  V& operator[](std::string_view k) { return try_emplace(k).first->second; }

  std::size_t size() const { return entradas_.size(); }
  bool empty() const { return entradas_.empty(); }
  void clear() { MapaOrdenado().swap(*this); }
  // Frees the index while the table is only walked and read by number (as
  // RCAD_B after block 0): the next look-up by key makes it again.
  void LiberarIndice() {
    IndiceAberto().swap(indice_);
    semIndice_ = true;
  }
  void swap(MapaOrdenado& o) noexcept {
    entradas_.swap(o.entradas_);
    indice_.swap(o.indice_);
    politica_.swap(o.politica_);
    ordem_.swap(o.ordem_);
    std::swap(ordenada_, o.ordenada_);
    std::swap(semIndice_, o.semIndice_);
  }

  iterator begin() { return Em<iterator>(this, 0); }
  const_iterator begin() const { return Em<const_iterator>(this, 0); }
  iterator end() { return iterator(this, kSemPosicao, nullptr); }
  const_iterator end() const { return const_iterator(this, kSemPosicao, nullptr); }
  // Calls f(entry) for the entries whose value escolher(value) takes, in key
  // order, while f returns true. Only those entries are ordered, so a walk
  // of a few entries of a large table costs no order of the whole table;
  // their list is counted first, so it takes 4 bytes an entry and no more.
  template <class Escolher, class F>
  void PercorrerEscolhidas(Escolher&& escolher, F&& f) const {
    std::size_t qtd = 0;
    for (std::size_t i = 0; i < entradas_.size(); ++i) {
      if (escolher(std::as_const(entradas_[i].second))) ++qtd;
    }
    if (qtd == 0) return;
    std::vector<std::uint32_t> escolhidas;
    escolhidas.reserve(qtd);
    for (std::size_t i = 0; i < entradas_.size(); ++i) {
      if (escolher(std::as_const(entradas_[i].second))) escolhidas.push_back(static_cast<std::uint32_t>(i));
    }
    std::sort(escolhidas.begin(), escolhidas.end(), [this](std::uint32_t a, std::uint32_t b) {
      return politica_.Menor(entradas_[a].first, entradas_[b].first);
    });
    for (const std::uint32_t n : escolhidas) {
      if (!f(entradas_[n])) return;
    }
  }
  // The text of an entry's key (first), valid while the table lives.
  std::string_view Texto(const Chave& c) const
    requires requires(const Politica& p) { { p.Ver(c) } -> std::same_as<std::string_view>; }
  {
    return politica_.Ver(c);
  }
  // The same for any policy: a key kept in a word is written to buffer, so
  // the view lives while both the table and the buffer do.
  std::string_view Texto(const Chave& c, TextoCompacto::Buffer& buffer) const { return politica_.Ver(c, buffer); }
  iterator lower_bound(std::string_view k) {
    Ordenar();
    const auto it = std::lower_bound(ordem_.begin(), ordem_.end(), k, [this](std::uint32_t n, std::string_view x) {
      TextoCompacto::Buffer buffer;
      return politica_.Ver(entradas_[n].first, buffer) < x;
    });
    return Em<iterator>(this, static_cast<std::size_t>(it - ordem_.begin()));
  }

 private:
  static constexpr std::size_t kSemPosicao = SIZE_MAX;

  template <class Procura>
  IndiceAberto::Lugar Sondar(const Procura& p) const {
    if (semIndice_) {
      indice_.Refazer(entradas_.size(), [this](std::size_t n) { return politica_.HashDe(entradas_[n].first); });
      semIndice_ = false;
    }
    return indice_.Sondar(p.hash, [&](std::size_t n) { return politica_.Igual(entradas_[n].first, p); });
  }

  void Ordenar() const {
    if (ordenada_) return;
    ordem_.resize(entradas_.size());
    for (std::size_t i = 0; i < ordem_.size(); ++i) ordem_[i] = static_cast<std::uint32_t>(i);
    std::sort(ordem_.begin(), ordem_.end(), [this](std::uint32_t a, std::uint32_t b) {
      return politica_.Menor(entradas_[a].first, entradas_[b].first);
    });
    ordenada_ = true;
  }

  template <class It, class M>
  static It Em(M* m, std::size_t pos) {
    m->Ordenar();
    if (pos >= m->ordem_.size()) return It(m, kSemPosicao, nullptr);
    return It(m, pos, &m->entradas_[m->ordem_[pos]]);
  }

  BlocosFixos<value_type> entradas_;
  mutable IndiceAberto indice_;  // made again by a look-up after LiberarIndice
  mutable bool semIndice_ = false;
  Politica politica_;  // the key policy's arena
  mutable std::vector<std::uint32_t> ordem_;  // entry numbers in key order, once walked
  mutable bool ordenada_ = false;
};
