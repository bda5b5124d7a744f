// A run-wide table keyed by text (MapaOrdenado, mapa_ordenado.h) whose key
// texts are interned in an arena of large blocks: no entry costs an
// allocation of its own. Besides std::map's find, try_emplace, emplace,
// operator[], at, count, size, clear, swap, begin and end it has
// lower_bound, and a copy. An entry's key is a ChaveInternada (4 bytes, the
// key's place in the arena), read as a std::string_view through the table's
// Texto.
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

// A key interned in a MapaInternado's arena, in 4 bytes: its block number + 1
// above its offset in the block (0 for ""). Only its table reads it
// (MapaOrdenado::Texto); two keys of one table are equal exactly when their
// texts are.
class ChaveInternada {
 public:
  ChaveInternada() = default;
  explicit ChaveInternada(std::uint32_t lugar) : lugar_(lugar) {}
  std::uint32_t Lugar() const { return lugar_; }

 private:
  std::uint32_t lugar_ = 0;
};
static_assert(sizeof(ChaveInternada) == 4);

// MapaInternado's keys: each text interned whole in the table's own arena of
// blocks of 64 KB (a longer key takes a block of its own), compared and hashed
// as the text it is. A key is its length (1 byte, or 0xff and 4 bytes) and
// then its bytes.
class PoliticaInternada {
 public:
  using Chave = ChaveInternada;
  static constexpr bool kCopiavel = true;

  struct Procura {
    std::string_view texto;
    std::size_t hash = 0;
  };
  static Procura Sonda(std::string_view k) { return {k, std::hash<std::string_view>{}(k)}; }
  std::size_t HashDe(const Chave& c) const { return std::hash<std::string_view>{}(Ver(c)); }
  bool Igual(const Chave& c, const Procura& p) const { return Ver(c) == p.texto; }
  bool Menor(const Chave& a, const Chave& b) const { return Ver(a) < Ver(b); }
  std::string_view Ver(const Chave& c) const {
    const std::uint32_t lugar = c.Lugar();
    if (lugar == 0) return {};
    const char* p = blocos_[(lugar >> kBitsDeslocamento) - 1].get() + (lugar & kMascaraDeslocamento);
    const auto n = static_cast<unsigned char>(p[0]);
    if (n != kLonga) return {p + 1, n};
    std::uint32_t longo = 0;
    std::memcpy(&longo, p + 1, sizeof longo);
    return {p + 1 + sizeof longo, longo};
  }
  std::string_view Ver(const Chave& c, TextoCompacto::Buffer&) const { return Ver(c); }

  ChaveInternada Guardar(std::string_view k, const Procura&) {
    if (k.empty()) return {};
    if (k.size() > UINT32_MAX - 1 - sizeof(std::uint32_t)) throw std::length_error("chave longa demais");
    const bool longa = k.size() >= kLonga;
    const std::size_t cabeca = longa ? 1 + sizeof(std::uint32_t) : 1;
    const std::size_t total = cabeca + k.size();
    if (total > resta_) {
      if (blocos_.size() >= kMaxBlocos) throw std::length_error("chaves demais");
      const std::size_t tamanho = std::max(kTamBloco, total);
      blocos_.push_back(std::make_unique_for_overwrite<char[]>(tamanho));
      usados_ = 0;
      resta_ = tamanho;
    }
    char* p = blocos_.back().get() + usados_;
    if (longa) {
      p[0] = static_cast<char>(kLonga);
      const auto n = static_cast<std::uint32_t>(k.size());
      std::memcpy(p + 1, &n, sizeof n);
    } else {
      p[0] = static_cast<char>(k.size());
    }
    std::memcpy(p + cabeca, k.data(), k.size());
    const auto lugar = static_cast<std::uint32_t>(blocos_.size() << kBitsDeslocamento | usados_);
    // A key starts inside a 64 KB block, or at the start of a longer one of
    // its own, so its offset fits the low bits.
    usados_ += total;
    resta_ -= total;
    return ChaveInternada(lugar);
  }

  void swap(PoliticaInternada& o) noexcept {
    blocos_.swap(o.blocos_);
    std::swap(usados_, o.usados_);
    std::swap(resta_, o.resta_);
  }

 private:
  static constexpr unsigned char kLonga = 0xff;
  static constexpr int kBitsDeslocamento = 16;
  static constexpr std::uint32_t kMascaraDeslocamento = (std::uint32_t{1} << kBitsDeslocamento) - 1;
  static constexpr std::size_t kTamBloco = std::size_t{1} << kBitsDeslocamento;
  static constexpr std::size_t kMaxBlocos = (std::size_t{1} << (32 - kBitsDeslocamento)) - 1;
  std::vector<std::unique_ptr<char[]>> blocos_;
  std::size_t usados_ = 0;  // bytes taken in the last block
  std::size_t resta_ = 0;   // bytes left in it
};

template <class V>
using MapaInternado = MapaOrdenado<PoliticaInternada, V>;
