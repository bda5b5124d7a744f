// A run-wide table keyed by text whose keys are mostly short or all digits
// (CNPJ, CPF): each key is a TextoCompacto in the entry itself, so such a key
// costs its 8 bytes and nothing in an arena; any other key goes whole into
// the table's own arena. Otherwise as MapaInternado: entries in blocks that
// never move, an open-addressing index of 4-byte entry numbers (IndiceAberto), and the part of std::map the validator uses, begin and end walking
// the keys in std::map's order (built on the first walk after an insertion).
// An entry is {first, second}; its key reads as a text through Texto, a
// std::string conversion or a stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "validator/mapa_internado.h"
#include "validator/texto_compacto.h"

class ChaveCompacta {
 public:
  ChaveCompacta() = default;
  explicit ChaveCompacta(TextoCompacto t) : t_(t) {}
  std::string Texto() const { return t_.Texto(); }
  explicit operator std::string() const { return t_.Texto(); }
  const TextoCompacto& Compacto() const { return t_; }
  friend bool operator==(const ChaveCompacta& a, std::string_view b) {
    TextoCompacto::Buffer buffer;
    return a.t_.Ver(buffer) == b;
  }
  friend std::ostream& operator<<(std::ostream& fluxo, const ChaveCompacta& c) { return fluxo << c.Texto(); }

 private:
  TextoCompacto t_;
};

template <class V>
class MapaCompacto {
 public:
  struct value_type {
    template <class... A>
    explicit value_type(ChaveCompacta k, A&&... args) : first(k), second(std::forward<A>(args)...) {}
    const ChaveCompacta first;
    V second;
  };

  template <bool Const>
  class Iterador {
    using Mapa = std::conditional_t<Const, const MapaCompacto, MapaCompacto>;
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
    friend class MapaCompacto;
    template <bool>
    friend class Iterador;
    Mapa* m_ = nullptr;
    std::size_t pos_ = 0;
    Valor* e_ = nullptr;
  };
  using iterator = Iterador<false>;
  using const_iterator = Iterador<true>;

  MapaCompacto() = default;
  MapaCompacto(MapaCompacto&&) noexcept = default;
  MapaCompacto& operator=(MapaCompacto&&) noexcept = default;
  MapaCompacto(const MapaCompacto&) = delete;
  MapaCompacto& operator=(const MapaCompacto&) = delete;

  iterator find(std::string_view k) {
    const std::uint32_t n = Sondar(Sonda(k)).n;
    return n == 0 ? end() : iterator(this, kSemPosicao, &entradas_[n - 1]);
  }
  const_iterator find(std::string_view k) const {
    const std::uint32_t n = Sondar(Sonda(k)).n;
    return n == 0 ? end() : const_iterator(this, kSemPosicao, &entradas_[n - 1]);
  }
  std::size_t count(std::string_view k) const { return Sondar(Sonda(k)).n != 0 ? 1 : 0; }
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
    const Procura p = Sonda(k);
    IndiceAberto::Lugar l = Sondar(p);
    if (l.n != 0) return {iterator(this, kSemPosicao, &entradas_[l.n - 1]), false};
    if (entradas_.size() >= UINT32_MAX - 1) throw std::length_error("tabela cheia");
    indice_.Preparar(entradas_.size(), p.hash, l,
                     [this](std::size_t n) { return HashDe(entradas_[n].first.Compacto()); });
    const TextoCompacto chave = p.palavra ? p.t : TextoCompacto::De(k, arena_);
    entradas_.emplace_back(ChaveCompacta(chave), std::forward<A>(args)...);
    indice_.Colocar(l, entradas_.size() - 1, p.hash);
    ordem_.clear();
    ordenada_ = false;
    return {iterator(this, kSemPosicao, &entradas_.back()), true};
  }
  std::pair<iterator, bool> emplace(std::string_view k, V v) { return try_emplace(k, std::move(v)); }
  V& operator[](std::string_view k) { return try_emplace(k).first->second; }

  std::size_t size() const { return entradas_.size(); }
  bool empty() const { return entradas_.empty(); }
  void clear() { MapaCompacto().swap(*this); }
  void swap(MapaCompacto& o) noexcept {
    entradas_.swap(o.entradas_);
    indice_.swap(o.indice_);
    std::swap(arena_, o.arena_);
    ordem_.swap(o.ordem_);
    std::swap(ordenada_, o.ordenada_);
  }

  iterator begin() { return Em<iterator>(this, 0); }
  const_iterator begin() const { return Em<const_iterator>(this, 0); }
  iterator end() { return iterator(this, kSemPosicao, nullptr); }
  const_iterator end() const { return const_iterator(this, kSemPosicao, nullptr); }

 private:
  static constexpr std::size_t kSemPosicao = SIZE_MAX;

  // A key looked for: its word when it has a word form, else its text.
  struct Procura {
    std::string_view texto;
    TextoCompacto t;
    bool palavra = false;
    std::size_t hash = 0;
  };

  // The hash follows the form, and the form the text, so equal texts hash
  // alike whichever form they take.
  static std::size_t HashPalavra(std::uint64_t w) {
    w ^= w >> 33;
    w *= 0xff51afd7ed558ccdULL;
    w ^= w >> 33;
    return static_cast<std::size_t>(w);
  }
  static std::size_t HashDe(const TextoCompacto& t) {
    if (!t.NaArena()) return HashPalavra(t.Palavra());
    TextoCompacto::Buffer buffer;
    return std::hash<std::string_view>{}(t.Ver(buffer));
  }
  static Procura Sonda(std::string_view k) {
    Procura p;
    p.texto = k;
    p.palavra = TextoCompacto::PalavraDe(k, p.t);
    p.hash = p.palavra ? HashPalavra(p.t.Palavra()) : std::hash<std::string_view>{}(k);
    return p;
  }
  bool Igual(const TextoCompacto& t, const Procura& p) const {
    if (p.palavra) return t.Palavra() == p.t.Palavra();
    if (!t.NaArena()) return false;
    TextoCompacto::Buffer buffer;
    return t.Ver(buffer) == p.texto;
  }

  IndiceAberto::Lugar Sondar(const Procura& p) const {
    return indice_.Sondar(p.hash, [&](std::size_t n) { return Igual(entradas_[n].first.Compacto(), p); });
  }

  void Ordenar() const {
    if (ordenada_) return;
    ordem_.resize(entradas_.size());
    for (std::size_t i = 0; i < ordem_.size(); ++i) ordem_[i] = static_cast<std::uint32_t>(i);
    std::sort(ordem_.begin(), ordem_.end(), [this](std::uint32_t a, std::uint32_t b) {
      return TextoCompacto::Comparar(entradas_[a].first.Compacto(), entradas_[b].first.Compacto()) < 0;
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
  IndiceAberto indice_;
  ArenaTextos arena_;  // the keys of no word form
  mutable std::vector<std::uint32_t> ordem_;  // entry numbers in key order, once walked
  mutable bool ordenada_ = false;
};
