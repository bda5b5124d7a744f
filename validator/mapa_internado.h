// A run-wide table keyed by text (MapaOrdenado, mapa_ordenado.h) whose key
// texts are interned in an arena of large blocks: no entry costs an
// allocation of its own. Besides std::map's find, try_emplace, emplace,
// operator[], at, count, size, clear, swap, begin and end it has
// lower_bound, and a copy. An entry's key is a ChaveInternada (one pointer)
// that reads as a std::string_view.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "validator/mapa_ordenado.h"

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

// MapaInternado's keys: each text interned whole in the table's own arena of
// large blocks, compared and hashed as the text it is.
class PoliticaInternada {
 public:
  using Chave = ChaveInternada;
  static constexpr bool kCopiavel = true;

  struct Procura {
    std::string_view texto;
    std::size_t hash = 0;
  };
  static Procura Sonda(std::string_view k) { return {k, std::hash<std::string_view>{}(k)}; }
  static std::size_t HashDe(const Chave& c) { return std::hash<std::string_view>{}(c.Ver()); }
  static bool Igual(const Chave& c, const Procura& p) { return c.Ver() == p.texto; }
  static bool Menor(const Chave& a, const Chave& b) { return a.Ver() < b.Ver(); }
  static std::string_view Ver(const Chave& c) { return c.Ver(); }

  ChaveInternada Guardar(std::string_view k, const Procura&) {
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

  void swap(PoliticaInternada& o) noexcept {
    blocos_.swap(o.blocos_);
    std::swap(livre_, o.livre_);
    std::swap(resta_, o.resta_);
  }

 private:
  static constexpr std::size_t kTamBloco = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocos_;
  char* livre_ = nullptr;
  std::size_t resta_ = 0;
};

template <class V>
using MapaInternado = MapaOrdenado<PoliticaInternada, V>;
