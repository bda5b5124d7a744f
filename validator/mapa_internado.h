// A run-wide table keyed by text, sized to its data: the key texts interned
// in an arena of large blocks, the entries in chunks that never move (so
// pointers into the table stay valid, as with a map's nodes), and an
// open-addressing index of 4-byte entry numbers (IndiceAberto). No entry
// costs an allocation of its own.
//
// The interface is the part of std::map the validator uses: find, try_emplace,
// emplace, operator[], at, count, size, clear, swap; begin, end and
// lower_bound walk the keys in std::map's order (an order built on the first
// walk after an insertion). An iterator from find compares equal to the same
// entry reached by a walk, but only a walk's iterator may be advanced. An
// entry is {first, second} as in a map, but its key is a ChaveInternada (one
// pointer) that reads as a std::string_view.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "validator/indice_aberto.h"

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
      blocos_.reserve(blocos_.size() + 1);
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

// A key interned in a MapaInternado's arena, in one pointer: its length
// (1 byte, or 0xff and 4 bytes) and then its bytes; null for "". It reads
// as a std::string_view while the table lives.
class ChaveInternada {
 public:
  ChaveInternada() = default;
  explicit ChaveInternada(const char* p) : p_(p) {}
  std::string_view Ver() const {
    if (p_ == nullptr) return {};
    const auto n = static_cast<unsigned char>(p_[0]);
    if (n != kLonga) return {p_ + 1, n};
    std::uint32_t longo = 0;
    std::memcpy(&longo, p_ + 1, sizeof longo);
    return {p_ + 1 + sizeof longo, longo};
  }
  operator std::string_view() const { return Ver(); }
  std::size_t size() const { return Ver().size(); }
  bool empty() const { return Ver().empty(); }
  friend bool operator==(const ChaveInternada& a, std::string_view b) { return a.Ver() == b; }
  friend auto operator<=>(const ChaveInternada& a, std::string_view b) { return a.Ver() <=> b; }
  template <class Fluxo>
  friend Fluxo& operator<<(Fluxo& fluxo, const ChaveInternada& c) {
    fluxo << c.Ver();
    return fluxo;
  }

  static constexpr unsigned char kLonga = 0xff;

 private:
  const char* p_ = nullptr;
};

template <class V>
class MapaInternado {
 public:
  struct value_type {
    template <class... A>
    explicit value_type(ChaveInternada k, A&&... args) : first(k), second(std::forward<A>(args)...) {}
    const ChaveInternada first;
    V second;
  };

  template <bool Const>
  class Iterador {
    using Mapa = std::conditional_t<Const, const MapaInternado, MapaInternado>;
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
    friend class MapaInternado;
    template <bool>
    friend class Iterador;
    Mapa* m_ = nullptr;
    std::size_t pos_ = 0;
    Valor* e_ = nullptr;
  };
  using iterator = Iterador<false>;
  using const_iterator = Iterador<true>;

  MapaInternado() = default;
  MapaInternado(MapaInternado&&) noexcept = default;
  MapaInternado& operator=(MapaInternado&&) noexcept = default;
  MapaInternado(const MapaInternado& o) : MapaInternado() {
    for (std::size_t i = 0; i < o.entradas_.size(); ++i) try_emplace(o.entradas_[i].first, o.entradas_[i].second);
  }
  MapaInternado& operator=(const MapaInternado& o) {
    if (this != &o) {
      MapaInternado copia(o);
      swap(copia);
    }
    return *this;
  }

  iterator find(std::string_view k) {
    const std::uint32_t n = Sondar(k, Hash(k)).n;
    return n == 0 ? end() : iterator(this, kSemPosicao, &entradas_[n - 1]);
  }
  const_iterator find(std::string_view k) const {
    const std::uint32_t n = Sondar(k, Hash(k)).n;
    return n == 0 ? end() : const_iterator(this, kSemPosicao, &entradas_[n - 1]);
  }
  std::size_t count(std::string_view k) const { return Sondar(k, Hash(k)).n != 0 ? 1 : 0; }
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
    const std::uint64_t h = Hash(k);
    IndiceAberto::Lugar l = Sondar(k, h);
    if (l.n != 0) return {iterator(this, kSemPosicao, &entradas_[l.n - 1]), false};
    if (entradas_.size() >= UINT32_MAX - 1) throw std::length_error("tabela cheia");
    indice_.Preparar(entradas_.size(), h, l, [this](std::size_t n) { return Hash(entradas_[n].first.Ver()); });
    entradas_.emplace_back(Internar(k), std::forward<A>(args)...);
    indice_.Colocar(l, entradas_.size() - 1, h);
    ordem_.clear();
    ordenada_ = false;
    return {iterator(this, kSemPosicao, &entradas_.back()), true};
  }
  std::pair<iterator, bool> emplace(std::string_view k, V v) { return try_emplace(k, std::move(v)); }
  V& operator[](std::string_view k) { return try_emplace(k).first->second; }

  std::size_t size() const { return entradas_.size(); }
  bool empty() const { return entradas_.empty(); }
  void clear() { MapaInternado().swap(*this); }
  void swap(MapaInternado& o) noexcept {
    entradas_.swap(o.entradas_);
    indice_.swap(o.indice_);
    blocos_.swap(o.blocos_);
    std::swap(livre_, o.livre_);
    std::swap(resta_, o.resta_);
    ordem_.swap(o.ordem_);
    std::swap(ordenada_, o.ordenada_);
  }

  iterator begin() { return Em<iterator>(this, 0); }
  const_iterator begin() const { return Em<const_iterator>(this, 0); }
  iterator end() { return iterator(this, kSemPosicao, nullptr); }
  const_iterator end() const { return const_iterator(this, kSemPosicao, nullptr); }
  iterator lower_bound(std::string_view k) {
    Ordenar();
    const auto it = std::lower_bound(ordem_.begin(), ordem_.end(), k,
                                     [this](std::uint32_t n, std::string_view x) { return entradas_[n].first.Ver() < x; });
    return Em<iterator>(this, static_cast<std::size_t>(it - ordem_.begin()));
  }

 private:
  static constexpr std::size_t kSemPosicao = SIZE_MAX;
  static constexpr std::size_t kTamBloco = 64 * 1024;

  static std::size_t Hash(std::string_view k) { return std::hash<std::string_view>{}(k); }

  IndiceAberto::Lugar Sondar(std::string_view k, std::uint64_t h) const {
    return indice_.Sondar(h, [&](std::size_t n) { return entradas_[n].first.Ver() == k; });
  }

  ChaveInternada Internar(std::string_view k) {
    if (k.empty()) return {};
    if (k.size() > UINT32_MAX) throw std::length_error("chave longa demais");
    const bool longa = k.size() >= ChaveInternada::kLonga;
    const std::size_t cabeca = longa ? 1 + sizeof(std::uint32_t) : 1;
    const std::size_t total = cabeca + k.size();
    if (total > resta_) {
      const std::size_t tamanho = std::max(kTamBloco, total);
      blocos_.push_back(std::make_unique_for_overwrite<char[]>(tamanho));
      livre_ = blocos_.back().get();
      resta_ = tamanho;
    }
    char* p = livre_;
    if (longa) {
      p[0] = static_cast<char>(ChaveInternada::kLonga);
      const auto n = static_cast<std::uint32_t>(k.size());
      std::memcpy(p + 1, &n, sizeof n);
    } else {
      p[0] = static_cast<char>(k.size());
    }
    std::memcpy(p + cabeca, k.data(), k.size());
    livre_ += total;
    resta_ -= total;
    return ChaveInternada(p);
  }

  void Ordenar() const {
    if (ordenada_) return;
    ordem_.resize(entradas_.size());
    for (std::size_t i = 0; i < ordem_.size(); ++i) ordem_[i] = static_cast<std::uint32_t>(i);
    std::sort(ordem_.begin(), ordem_.end(),
              [this](std::uint32_t a, std::uint32_t b) { return entradas_[a].first.Ver() < entradas_[b].first.Ver(); });
    ordenada_ = true;
  }

  template <class It, class M>
  static It Em(M* m, std::size_t pos) {
    m->Ordenar();
    if (pos >= m->ordem_.size()) return It(m, kSemPosicao, nullptr);
    return It(m, pos, &m->entradas_[m->ordem_[pos]]);
  }

  BlocosFixos<value_type> entradas_;
  IndiceAberto indice_;
  std::vector<std::unique_ptr<char[]>> blocos_;
  char* livre_ = nullptr;
  std::size_t resta_ = 0;
  mutable std::vector<std::uint32_t> ordem_;  // entry numbers in key order, once walked
  mutable bool ordenada_ = false;
};
