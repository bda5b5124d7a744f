#include "validator/conjunto_distintos.h"

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>
#include <string>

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

inline constexpr int kQtdUsosChave = 3;

std::array<ChaveSip, kQtdUsosChave> SortearChaves() {
  std::random_device r;
  const auto palavra = [&r] { return (static_cast<std::uint64_t>(r()) << 32) ^ r(); };
  std::array<ChaveSip, kQtdUsosChave> k{};
  for (ChaveSip& c : k) c = ChaveSip{palavra(), palavra()};
  return k;
}

// Drawn once: a file cannot be made to collide with a key it cannot know.
inline const ChaveSip& Chave(UsoChave uso = CHAVE_LISTAS) {
  static const std::array<ChaveSip, kQtdUsosChave> chaves = SortearChaves();
  return chaves[static_cast<std::size_t>(uso)];
}

inline std::uint64_t Ler64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // the validator's targets are little-endian
}

// SipHash-2-4 with a 128-bit result over a message of whole 8-byte words;
// the state stays in registers.
struct EstadoSip {
  std::uint64_t v0, v1, v2, v3;
  std::uint64_t bytes;
};

[[gnu::always_inline]] inline EstadoSip IniciarSip(const ChaveSip& k) {
  return EstadoSip{0x736f6d6570736575ULL ^ k.k0, 0x646f72616e646f6dULL ^ k.k1 ^ 0xee, 0x6c7967656e657261ULL ^ k.k0,
                   0x7465646279746573ULL ^ k.k1, 0};
}

[[gnu::always_inline]] inline void Palavra(EstadoSip& s, std::uint64_t m) {
  s.v3 ^= m;
  Rodada(s.v0, s.v1, s.v2, s.v3);
  Rodada(s.v0, s.v1, s.v2, s.v3);
  s.v0 ^= m;
  s.bytes += 8;
}

// p[0, n), the last word filled up with zero bytes.
[[gnu::always_inline]] inline void Completando(EstadoSip& s, const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) Palavra(s, Ler64(p + i));
  const std::size_t resto = n - i;
  if (resto == 0) return;
  std::uint64_t m = 0;
  if (n >= 8) {
    // The word that ends with the last byte, shifted down: no byte of it
    // lies outside p[0, n).
    m = Ler64(p + n - 8) >> (8 * (8 - resto));
  } else {
    for (std::size_t j = 0; j < resto; ++j) m |= static_cast<std::uint64_t>(p[j]) << (8 * j);
  }
  Palavra(s, m);
}

[[gnu::always_inline]] inline Digesto128 FinalSip(EstadoSip& s) {
  const std::uint64_t b = s.bytes << 56;
  s.v3 ^= b;
  Rodada(s.v0, s.v1, s.v2, s.v3);
  Rodada(s.v0, s.v1, s.v2, s.v3);
  s.v0 ^= b;
  s.v2 ^= 0xee;
  for (int r = 0; r < 4; ++r) Rodada(s.v0, s.v1, s.v2, s.v3);
  Digesto128 d;
  d.a = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  for (int r = 0; r < 4; ++r) Rodada(s.v0, s.v1, s.v2, s.v3);
  d.b = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return d;
}

inline constexpr std::size_t kTamJuntasLocal = 512;

}  // namespace

Digesto128 DigestoLista(UsoChave uso, const std::string_view* partes, std::size_t n) {
  if (n > kMaxPartesLista) throw std::length_error("lista de textos longa demais");
  EstadoSip s = IniciarSip(Chave(uso));
  // The lengths, four to a word, go after the texts: gathered on the way.
  std::uint64_t tamanhos[kMaxPartesLista / 4 + 1] = {};
  if (n > 0) {
    // The texts joined by NULs: in place when each next one starts right
    // after the NUL that ends the one before.
    bool juntas = partes[0].data() != nullptr;
    std::size_t total = partes[0].size();
    std::size_t maior = partes[0].size();
    tamanhos[0] = partes[0].size() & 0xffff;
    for (std::size_t i = 1; i < n; ++i) {
      const char* fim = partes[i - 1].data() + partes[i - 1].size();
      juntas = juntas && partes[i].data() == fim + 1 && *fim == '\0';
      total += partes[i].size() + 1;
      maior |= partes[i].size();
      tamanhos[i / 4] |= static_cast<std::uint64_t>(partes[i].size() & 0xffff) << (16 * (i % 4));
    }
    if (maior > 0xffff) throw std::length_error("texto longo demais para uma chave");
    if (juntas) {
      Completando(s, reinterpret_cast<const unsigned char*>(partes[0].data()), total);
    } else {
      char local[kTamJuntasLocal];
      std::string longo;
      char* p = local;
      if (total > sizeof local) {
        longo.resize(total);
        p = longo.data();
      }
      std::size_t k = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) p[k++] = '\0';
        if (!partes[i].empty()) std::memcpy(p + k, partes[i].data(), partes[i].size());
        k += partes[i].size();
      }
      Completando(s, reinterpret_cast<const unsigned char*>(p), total);
    }
  }
  // The count in the last byte of the last word: a word of its own when
  // the lengths fill theirs.
  const std::size_t palavras = n / 4 + 1;
  tamanhos[palavras - 1] |= static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t i = 0; i < palavras; ++i) Palavra(s, tamanhos[i]);
  return FinalSip(s);
}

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

ConjuntoDistintos::ConjuntoDistintos() : indice_(kIndiceInicial, 0) { AtualizarLimite(); }

std::size_t ConjuntoDistintos::CapacidadeIndice() const {
  // Full at half the index while small, at 3/4 past that.
  return indice_.size() < kIndicePequeno ? indice_.size() / 2 : indice_.size() / 4 * 3;
}

void ConjuntoDistintos::AtualizarLimite() {
  limite_ = std::min({CapacidadeIndice(), blocos_.size() * kPorBloco, std::size_t{UINT32_MAX - 1}});
}

std::size_t ConjuntoDistintos::Slot(const Digesto128& d) const {
  const std::size_t mascara = indice_.size() - 1;
  for (std::size_t s = static_cast<std::size_t>(d.a) & mascara;; s = (s + 1) & mascara) {
    const std::uint32_t n = indice_[s];
    if (n == 0 || En(n - 1).d == d) return s;
  }
}

PrimeiroDistinto ConjuntoDistintos::Ler(const Entrada& e) const {
  constexpr std::uint64_t kMascara = (std::uint64_t{1} << 60) - 1;
  return PrimeiroDistinto{e.Linha, static_cast<std::int64_t>(e.PosicaoExtra & kMascara),
                          static_cast<std::int64_t>(e.PosicaoExtra >> 60) - 1};
}

std::optional<PrimeiroDistinto> ConjuntoDistintos::Procurar(const Digesto128& d) const {
  const std::uint32_t n = indice_[Slot(d)];
  if (n == 0) return std::nullopt;
  return Ler(En(n - 1));
}

// Puts d in the empty slot found for it.
void ConjuntoDistintos::Gravar(std::size_t s, const Digesto128& d, const PrimeiroDistinto& p) {
  if (qtd_ >= limite_) [[unlikely]] s = AbrirEspaco(s, d);
  const std::int64_t extra = p.Extra < -1 ? -1 : (p.Extra > 14 ? 14 : p.Extra);
  const auto n = static_cast<std::uint32_t>(qtd_);
  En(n) = Entrada{d, p.Linha,
                  static_cast<std::uint64_t>(p.Posicao) | (static_cast<std::uint64_t>(extra + 1) << 60)};
  indice_[s] = n + 1;
  ++qtd_;
}

__attribute__((noinline)) std::size_t ConjuntoDistintos::AbrirEspaco(std::size_t s, const Digesto128& d) {
  if (qtd_ >= CapacidadeIndice()) {
    Crescer();
    s = Slot(d);
  }
  if (qtd_ >= UINT32_MAX - 1) throw std::length_error("conjunto de chaves cheio");
  if (qtd_ == blocos_.size() * kPorBloco) blocos_.push_back(std::make_unique_for_overwrite<Entrada[]>(kPorBloco));
  AtualizarLimite();
  return s;
}

bool ConjuntoDistintos::Inserir(const Digesto128& d, const PrimeiroDistinto& p) {
  const std::size_t s = Slot(d);
  if (indice_[s] != 0) return false;
  Gravar(s, d, p);
  return true;
}

std::optional<PrimeiroDistinto> ConjuntoDistintos::ProcurarOuInserir(const Digesto128& d, const PrimeiroDistinto& p) {
  const std::size_t s = Slot(d);
  if (const std::uint32_t n = indice_[s]; n != 0) return Ler(En(n - 1));
  Gravar(s, d, p);
  return std::nullopt;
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

void ConjuntoDistintos::Limpar() {
  // The index and the blocks keep their sizes but for a large set.
  const bool encolhe = indice_.empty() || indice_.size() > kIndicePequeno || blocos_.size() > 1;
  if (indice_.empty()) {
    indice_.assign(kIndiceInicial, 0);  // moved from
  } else if (indice_.size() > kIndicePequeno) {
    std::vector<std::uint32_t>(kIndiceInicial, 0).swap(indice_);
  } else if (qtd_ * 8 < indice_.size()) {
    // Each key's slot, found from its home as a look-up finds it: slots
    // emptied on the way are passed over, since every key is still there.
    const std::size_t mascara = indice_.size() - 1;
    for (std::uint32_t n = 0; n < qtd_; ++n) {
      std::size_t s = static_cast<std::size_t>(En(n).d.a) & mascara;
      while (indice_[s] != n + 1) s = (s + 1) & mascara;
      indice_[s] = 0;
    }
  } else {
    std::fill(indice_.begin(), indice_.end(), 0);
  }
  if (blocos_.size() > 1) blocos_.resize(1);
  qtd_ = 0;
  if (encolhe) AtualizarLimite();
}

void ConjuntoDistintos::swap(ConjuntoDistintos& outro) noexcept {
  blocos_.swap(outro.blocos_);
  indice_.swap(outro.indice_);
  std::swap(qtd_, outro.qtd_);
  std::swap(limite_, outro.limite_);
}
