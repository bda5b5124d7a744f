// The index of the run-wide tables: an open-addressing table of 4-byte
// slots holding entry numbers, for tables whose entries live elsewhere in
// the order they came (MapaInternado, MapaCompacto, TabelaDigestos,
// DistintosCompactos).
//
// It is let fill to 7/8 and grows by half, so at any size it stays between
// 58% and 87% full: its size is therefore not a power of two, and a hash
// picks its first slot by a multiply-shift (the high word of hash * size).
// Linear probing that full walks long runs of slots, so each slot keeps,
// besides the entry number, as many low bits of the entry's hash as the
// number leaves free: a probe reads an entry only when those bits agree,
// which for a table of a few million entries is about once in a hundred
// slots that do not hold the key. The hash must be well mixed in all its
// bits (std::hash of a text, a keyed digest, a mixed word).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <vector>

class IndiceAberto {
 public:
  // Where a probe ended: the entry found (its number + 1), or 0 and the
  // empty slot the key would take.
  struct Lugar {
    std::size_t slot = 0;
    std::uint32_t n = 0;
  };

  explicit IndiceAberto(std::size_t inicial = kInicial) { Dimensionar(inicial); }

  // Probes for h; igual(n) tells whether entry n (0-based) is the key.
  template <class Igual>
  Lugar Sondar(std::uint64_t h, Igual&& igual) const {
    const std::uint32_t marca = static_cast<std::uint32_t>(h) & mascara_;
    for (std::size_t s = Inicio(h);; s = Proximo(s)) {
      const std::uint32_t v = slots_[s];
      if (v == 0) return {s, 0};
      if ((v & mascara_) == marca && igual((v >> bits_) - 1)) return {s, v >> bits_};
    }
  }

  // Before a new entry n = qtd goes at l (a probe's empty end for h): grows
  // the index when it would pass 7/8 full, hashing each of the qtd entries
  // with hash_de(n), and moves l to h's empty slot in the grown index.
  template <class HashDe>
  void Preparar(std::size_t qtd, std::uint64_t h, Lugar& l, HashDe&& hash_de) {
    if ((qtd + 1) * 8 <= slots_.size() * 7) return;
    const std::size_t novo = slots_.size() + slots_.size() / 2;
    if (novo > kMaximo) throw std::length_error("tabela cheia");
    Dimensionar(novo);
    Recolocar(qtd, hash_de);
    l = {Vazio(h), 0};
  }
  // Records entry n (0-based) of hash h at l, the empty slot Preparar left.
  void Colocar(const Lugar& l, std::size_t n, std::uint64_t h) {
    slots_[l.slot] = (static_cast<std::uint32_t>(n + 1) << bits_) | (static_cast<std::uint32_t>(h) & mascara_);
  }

  // Made again for entries 0 to qtd - 1 (hash_de(n) as in Preparar), at the
  // size the growth from kInicial would have reached for them.
  template <class HashDe>
  void Refazer(std::size_t qtd, HashDe&& hash_de) {
    std::size_t tamanho = kInicial;
    while (qtd * 8 > tamanho * 7) {
      tamanho += tamanho / 2;
      if (tamanho > kMaximo) throw std::length_error("tabela cheia");
    }
    Dimensionar(tamanho);
    Recolocar(qtd, hash_de);
  }

  // Empty again; the index keeps its size when it is `tamanho` already.
  void Limpar(std::size_t tamanho = kInicial) {
    if (slots_.size() == tamanho) {
      std::fill(slots_.begin(), slots_.end(), 0);
    } else {
      Dimensionar(tamanho);
    }
  }
  std::size_t Tamanho() const { return slots_.size(); }
  void swap(IndiceAberto& o) noexcept {
    slots_.swap(o.slots_);
    std::swap(bits_, o.bits_);
    std::swap(mascara_, o.mascara_);
  }

  static constexpr std::size_t kInicial = 16;

 private:
  // Entry numbers + 1 up to the size fit the slot's high bits.
  static constexpr std::size_t kMaximo = UINT32_MAX;

  void Dimensionar(std::size_t tamanho) {
    std::vector<std::uint32_t>(tamanho, 0).swap(slots_);
    const int largura = std::bit_width(static_cast<std::uint64_t>(tamanho));
    bits_ = static_cast<unsigned>(32 - largura);
    mascara_ = bits_ == 0 ? 0 : (std::uint32_t{1} << bits_) - 1;
  }
  std::size_t Inicio(std::uint64_t h) const {
    __extension__ using Largo = unsigned __int128;
    return static_cast<std::size_t>((static_cast<Largo>(h) * slots_.size()) >> 64);
  }
  std::size_t Proximo(std::size_t s) const { return s + 1 == slots_.size() ? 0 : s + 1; }
  // Entries 0 to qtd - 1 into the empty index, each at hash_de(n).
  template <class HashDe>
  void Recolocar(std::size_t qtd, HashDe& hash_de) {
    for (std::size_t i = 0; i < qtd; ++i) {
      const std::uint64_t hi = hash_de(i);
      Colocar({Vazio(hi), 0}, i, hi);
    }
  }
  std::size_t Vazio(std::uint64_t h) const {
    std::size_t s = Inicio(h);
    while (slots_[s] != 0) s = Proximo(s);
    return s;
  }

  std::vector<std::uint32_t> slots_;  // (entry number + 1) << bits_ | hash bits; 0 = empty
  unsigned bits_ = 0;
  std::uint32_t mascara_ = 0;
};
