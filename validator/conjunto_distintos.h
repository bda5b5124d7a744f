// The duplicate sets of block 1 (R1100_Distintos, R1110_Distintos,
// R1115_Distintos, R1200_Distintos, R1500_Distintos, R1600_Distintos and the
// 1120 tables): a key is a list of texts, kept as its 128-bit keyed digest
// (digesto_chaves.h) beside the first record's line, offset and one value of
// its own. The digest is taken over a one-to-one encoding of the list, so the
// findings are those of a set of the texts themselves. Two encodings are in
// use, each set keeping to one:
// - ChaveDistinta: each text as its length (2 bytes) and its bytes; the length
//   prefixes keep "1;2" + "3" apart from "1" + "2;3".
// - DigestoLista (digesto_chaves.h): the texts joined by NUL bytes, then
//   their lengths and count.
//
// The set is flat: one open-addressing table of 32-byte entries (the digest,
// the line, the offset and the value), so a look-up and the insertion after
// it touch one slot, at most half full while small and 3/4 full past that,
// and beside it the slots in use, in insertion order, which clearing and
// growing walk. Clearing keeps a small table and shrinks a large one, so a
// large group does not slow the small ones after it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "validator/digesto_chaves.h"

class ChaveDistinta {
 public:
  // Each text goes in as its length (2 bytes; a line holds at most 9999) and
  // its bytes, into a buffer on the stack that overflows to the heap only
  // for the rare key longer than it.
  ChaveDistinta& operator<<(std::string_view parte) {
    calculado_ = false;
    const std::size_t n = parte.size();
    if (!no_heap_ && tamanho_ + n + 2 > sizeof local_) {
      extra_.assign(local_, tamanho_);
      no_heap_ = true;
    }
    if (no_heap_) {
      const char prefixo[2] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff)};
      extra_.append(prefixo, 2).append(parte);
    } else {
      local_[tamanho_] = static_cast<char>(n & 0xff);
      local_[tamanho_ + 1] = static_cast<char>((n >> 8) & 0xff);
      std::memcpy(local_ + tamanho_ + 2, parte.data(), n);
    }
    tamanho_ += n + 2;
    return *this;
  }
  // The digest of the texts given so far; computed once for a look-up and
  // the insertion that follows it.
  Digesto128 Digesto() const {
    if (!calculado_) {
      digesto_ = Calcular();
      calculado_ = true;
    }
    return digesto_;
  }

 private:
  Digesto128 Calcular() const;

  char local_[480];
  std::size_t tamanho_ = 0;
  bool no_heap_ = false;
  std::string extra_;  // the whole key, once it outgrew local_
  mutable Digesto128 digesto_;
  mutable bool calculado_ = false;
};

// The first record of a key: its line, offset and one value of its own
// (IND_SPLIT for 1115, -1 when not filled; 0 elsewhere; kept from -1 to 14).
struct PrimeiroDistinto {
  std::int64_t Linha = 0;
  std::int64_t Posicao = 0;
  std::int64_t Extra = 0;
};

class ConjuntoDistintos {
 public:
  ConjuntoDistintos();
  ConjuntoDistintos(ConjuntoDistintos&&) noexcept = default;
  ConjuntoDistintos& operator=(ConjuntoDistintos&&) noexcept = default;

  std::optional<PrimeiroDistinto> Procurar(const Digesto128& d) const {
    const Entrada& e = tabela_[Slot(d)];
    if (e.PosicaoExtra == 0) return std::nullopt;
    return Ler(e);
  }
  // Adds the key; false (and nothing changed) when it is there already.
  bool Inserir(const Digesto128& d, const PrimeiroDistinto& p) {
    const std::size_t s = Slot(d);
    if (tabela_[s].PosicaoExtra != 0) return false;
    Gravar(s, d, p);
    return true;
  }
  // Procurar and, when absent, Inserir, in one look-up: the first record of
  // the key when it was there, else nullopt and p is its first.
  [[gnu::always_inline]] std::optional<PrimeiroDistinto> ProcurarOuInserir(const Digesto128& d,
                                                                           const PrimeiroDistinto& p) {
    const std::size_t s = Slot(d);
    if (tabela_[s].PosicaoExtra != 0) return Ler(tabela_[s]);
    Gravar(s, d, p);
    return std::nullopt;
  }

  std::size_t size() const { return usados_.size(); }
  bool empty() const { return usados_.empty(); }
  void clear() {
    if (!usados_.empty() || tabela_ == nullptr) Limpar();
  }
  void swap(ConjuntoDistintos& outro) noexcept;

 private:
  // PosicaoExtra: the offset in the low 59 bits, Extra + 1 in the next 4 and
  // the top bit set, so 0 marks an empty slot.
  struct Entrada {
    Digesto128 d;
    std::int64_t Linha;
    std::uint64_t PosicaoExtra;
  };
  static_assert(sizeof(Entrada) == 32);
  static constexpr int kBitsPosicao = 59;
  static constexpr std::uint64_t kOcupada = std::uint64_t{1} << 63;
  static constexpr std::size_t kTabelaInicial = 16;
  // Up to this many slots the table is kept at most half full, so a miss
  // (the common look-up: a new key) stops after a probe or two, and clearing
  // keeps it; past it, 3/4 full, and clearing goes back to kTabelaInicial.
  static constexpr std::size_t kTabelaPequena = 1024;
  static constexpr std::size_t kMaxSlots = std::size_t{1} << 32;  // usados_ holds 32-bit slot numbers

  // The slot of d: where it is, or the empty slot where it would go.
  [[gnu::always_inline]] std::size_t Slot(const Digesto128& d) const {
    for (std::size_t s = static_cast<std::size_t>(d.a) & mascara_;; s = (s + 1) & mascara_) {
      const Entrada& e = tabela_[s];
      if (e.PosicaoExtra == 0 || e.d == d) return s;
    }
  }
  static PrimeiroDistinto Ler(const Entrada& e) {
    constexpr std::uint64_t kMascara = (std::uint64_t{1} << kBitsPosicao) - 1;
    return PrimeiroDistinto{e.Linha, static_cast<std::int64_t>(e.PosicaoExtra & kMascara),
                            static_cast<std::int64_t>((e.PosicaoExtra >> kBitsPosicao) & 0xf) - 1};
  }
  // Puts d in the empty slot found for it.
  [[gnu::always_inline]] void Gravar(std::size_t s, const Digesto128& d, const PrimeiroDistinto& p) {
    if (usados_.size() >= limite_) [[unlikely]] s = AbrirEspaco(d);
    constexpr std::uint64_t kMascara = (std::uint64_t{1} << kBitsPosicao) - 1;
    const std::int64_t extra = p.Extra < -1 ? -1 : (p.Extra > 14 ? 14 : p.Extra);
    tabela_[s] = Entrada{d, p.Linha,
                         kOcupada | (static_cast<std::uint64_t>(extra + 1) << kBitsPosicao) |
                             (static_cast<std::uint64_t>(p.Posicao) & kMascara)};
    usados_.push_back(static_cast<std::uint32_t>(s));
  }
  // Gravar's rare part, at limite_: a larger table, or the end of the slot
  // numbers. The slot of d afterwards.
  std::size_t AbrirEspaco(const Digesto128& d);
  void Alocar(std::size_t slots);
  void Limpar();
  // The entries the table takes before it must grow.
  std::size_t Capacidade() const;

  std::unique_ptr<Entrada[]> tabela_;  // null only when moved from
  std::size_t mascara_ = 0;  // slots - 1
  std::size_t limite_ = 0;   // entries that fit before AbrirEspaco
  std::vector<std::uint32_t> usados_;  // the slots in use
};

// For any set of digests with Procurar and Inserir (ConjuntoDistintos,
// DistintosCompactos).
template <class Conjunto>
std::optional<PrimeiroDistinto> ProcurarDistinto(const Conjunto& conjunto, const ChaveDistinta& chave) {
  return conjunto.Procurar(chave.Digesto());
}

template <class Conjunto>
void InserirDistinto(Conjunto& conjunto, const ChaveDistinta& chave, const PrimeiroDistinto& p) {
  conjunto.Inserir(chave.Digesto(), p);
}
