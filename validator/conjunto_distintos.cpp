#include "validator/conjunto_distintos.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace {

inline std::uint64_t Girar(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void Rodada(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = Girar(v1, 13);
  v1 ^= v0;
  v0 = Girar(v0, 32);
  v2 += v3;
  v3 = Girar(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = Girar(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = Girar(v1, 17);
  v1 ^= v2;
  v2 = Girar(v2, 32);
}

struct ChaveSip {
  std::uint64_t k0, k1;
};

// Drawn once: a file cannot be made to collide with a key it cannot know.
const ChaveSip& Chave() {
  static const ChaveSip chave = [] {
    std::random_device r;
    const auto palavra = [&r] { return (static_cast<std::uint64_t>(r()) << 32) ^ r(); };
    return ChaveSip{palavra(), palavra()};
  }();
  return chave;
}

inline std::uint64_t Ler64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // the validator's targets are little-endian
}

}  // namespace

Digesto128 ChaveDistinta::Calcular() const {
  const unsigned char* p =
      reinterpret_cast<const unsigned char*>(no_heap_ ? extra_.data() : local_);
  const std::size_t n = tamanho_;
  const ChaveSip& k = Chave();
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k.k0;
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ k.k1 ^ 0xee;  // 128-bit result
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k.k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ k.k1;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t m = Ler64(p + i);
    v3 ^= m;
    Rodada(v0, v1, v2, v3);
    Rodada(v0, v1, v2, v3);
    v0 ^= m;
  }
  std::uint64_t b = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t j = 0; i + j < n; ++j) b |= static_cast<std::uint64_t>(p[i + j]) << (8 * j);
  v3 ^= b;
  Rodada(v0, v1, v2, v3);
  Rodada(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xee;
  for (int r = 0; r < 4; ++r) Rodada(v0, v1, v2, v3);
  Digesto128 d;
  d.a = v0 ^ v1 ^ v2 ^ v3;
  v1 ^= 0xdd;
  for (int r = 0; r < 4; ++r) Rodada(v0, v1, v2, v3);
  d.b = v0 ^ v1 ^ v2 ^ v3;
  return d;
}

ConjuntoDistintos::ConjuntoDistintos() : indice_(kIndiceInicial, 0) {}

std::size_t ConjuntoDistintos::Slot(const Digesto128& d) const {
  const std::size_t mascara = indice_.size() - 1;
  for (std::size_t s = static_cast<std::size_t>(d.a) & mascara;; s = (s + 1) & mascara) {
    const std::uint32_t n = indice_[s];
    if (n == 0 || En(n - 1).d == d) return s;
  }
}

std::optional<PrimeiroDistinto> ConjuntoDistintos::Procurar(const Digesto128& d) const {
  const std::uint32_t n = indice_[Slot(d)];
  if (n == 0) return std::nullopt;
  const Entrada& e = En(n - 1);
  constexpr std::uint64_t kMascara = (std::uint64_t{1} << 60) - 1;
  return PrimeiroDistinto{e.Linha, static_cast<std::int64_t>(e.PosicaoExtra & kMascara),
                          static_cast<std::int64_t>(e.PosicaoExtra >> 60) - 1};
}

bool ConjuntoDistintos::Inserir(const Digesto128& d, const PrimeiroDistinto& p) {
  std::size_t s = Slot(d);
  if (indice_[s] != 0) return false;
  if ((qtd_ + 1) * 4 > indice_.size() * 3) {
    Crescer();
    s = Slot(d);
  }
  if (qtd_ >= UINT32_MAX - 1) throw std::length_error("conjunto de chaves cheio");
  if (qtd_ == blocos_.size() * kPorBloco) blocos_.push_back(std::make_unique_for_overwrite<Entrada[]>(kPorBloco));
  const std::int64_t extra = p.Extra < -1 ? -1 : (p.Extra > 14 ? 14 : p.Extra);
  const auto n = static_cast<std::uint32_t>(qtd_);
  En(n) = Entrada{d, p.Linha,
                  static_cast<std::uint64_t>(p.Posicao) | (static_cast<std::uint64_t>(extra + 1) << 60)};
  indice_[s] = n + 1;
  ++qtd_;
  return true;
}

void ConjuntoDistintos::Crescer() {
  std::vector<std::uint32_t> antigo(indice_.size() * 2, 0);
  antigo.swap(indice_);
  const std::size_t mascara = indice_.size() - 1;
  for (const std::uint32_t n : antigo) {
    if (n == 0) continue;
    std::size_t s = static_cast<std::size_t>(En(n - 1).d.a) & mascara;
    while (indice_[s] != 0) s = (s + 1) & mascara;
    indice_[s] = n;
  }
}

void ConjuntoDistintos::clear() {
  if (qtd_ == 0 && !indice_.empty()) return;
  if (indice_.size() == kIndiceInicial) {
    std::fill(indice_.begin(), indice_.end(), 0);
  } else {
    std::vector<std::uint32_t>(kIndiceInicial, 0).swap(indice_);
  }
  if (blocos_.size() > 1) blocos_.resize(1);
  qtd_ = 0;
}

void ConjuntoDistintos::swap(ConjuntoDistintos& outro) noexcept {
  blocos_.swap(outro.blocos_);
  indice_.swap(outro.indice_);
  std::swap(qtd_, outro.qtd_);
}
