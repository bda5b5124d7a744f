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
// The set is flat: the entries (32 bytes each) in chunks that never move, and
// an open-addressing index of 4-byte entry numbers, at most half full while
// small and 3/4 full past that. Clearing keeps a small table and shrinks a
// large one, so a large group does not slow the small ones after it; a set
// of a few keys is cleared slot by slot.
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

  // The look-ups and the insertion are inline: a rule set pays no call for
  // the common miss and insert.
  std::optional<PrimeiroDistinto> Procurar(const Digesto128& d) const {
    const std::uint32_t n = indice_[Slot(d)];
    if (n == 0) return std::nullopt;
    return Ler(En(n - 1));
  }
  // Adds the key; false (and nothing changed) when it is there already.
  bool Inserir(const Digesto128& d, const PrimeiroDistinto& p) {
    const std::size_t s = Slot(d);
    if (indice_[s] != 0) return false;
    Gravar(s, d, p);
    return true;
  }
  // Procurar and, when absent, Inserir, in one look-up: the first record of
  // the key when it was there, else nullopt and p is its first.
  [[gnu::always_inline]] std::optional<PrimeiroDistinto> ProcurarOuInserir(const Digesto128& d,
                                                                           const PrimeiroDistinto& p) {
    const std::size_t s = Slot(d);
    if (const std::uint32_t n = indice_[s]; n != 0) return Ler(En(n - 1));
    Gravar(s, d, p);
    return std::nullopt;
  }

  std::size_t size() const { return qtd_; }
  bool empty() const { return qtd_ == 0; }
  void clear() {
    if (qtd_ == 0 && !indice_.empty()) return;
    // The common clear, of a few keys in a small set, inline.
    if (qtd_ * 8 < indice_.size() && indice_.size() <= kIndicePequeno && blocos_.size() <= 1) {
      EsvaziarSlots();
      return;
    }
    Limpar();
  }
  void swap(ConjuntoDistintos& outro) noexcept;

 private:
  struct Entrada {
    Digesto128 d;
    std::int64_t Linha;
    std::uint64_t PosicaoExtra;  // offset, and Extra + 1 in the top 4 bits
  };
  static constexpr std::size_t kPorBloco = 4096;
  static constexpr std::size_t kIndiceInicial = 64;
  // Up to this many slots the index is kept at most half full, so a miss
  // (the common look-up: a new key) stops after a probe or two, and clearing
  // keeps it; past it, 3/4 full, and clearing goes back to kIndiceInicial.
  static constexpr std::size_t kIndicePequeno = 1024;

  const Entrada& En(std::uint32_t n) const { return blocos_[n / kPorBloco][n % kPorBloco]; }
  Entrada& En(std::uint32_t n) { return blocos_[n / kPorBloco][n % kPorBloco]; }
  // The slot of d: where it is, or the empty slot where it would go.
  [[gnu::always_inline]] std::size_t Slot(const Digesto128& d) const {
    const std::size_t mascara = mascara_;
    for (std::size_t s = static_cast<std::size_t>(d.a) & mascara;; s = (s + 1) & mascara) {
      const std::uint32_t n = indice_[s];
      if (n == 0 || En(n - 1).d == d) return s;
    }
  }
  void Crescer();
  void Limpar();
  // Empties each key's slot, found from its home as a look-up finds it:
  // slots emptied on the way are passed over, since every key is still there.
  void EsvaziarSlots() {
    const std::size_t mascara = mascara_;
    for (std::uint32_t n = 0; n < qtd_; ++n) {
      std::size_t s = static_cast<std::size_t>(En(n).d.a) & mascara;
      while (indice_[s] != n + 1) s = (s + 1) & mascara;
      indice_[s] = 0;
    }
    qtd_ = 0;
    livre_ = blocos_.empty() ? nullptr : blocos_[0].get();
  }
  static PrimeiroDistinto Ler(const Entrada& e) {
    constexpr std::uint64_t kMascara = (std::uint64_t{1} << 60) - 1;
    return PrimeiroDistinto{e.Linha, static_cast<std::int64_t>(e.PosicaoExtra & kMascara),
                            static_cast<std::int64_t>(e.PosicaoExtra >> 60) - 1};
  }
  // Puts d in the empty slot found for it.
  [[gnu::always_inline]] void Gravar(std::size_t s, const Digesto128& d, const PrimeiroDistinto& p) {
    if (qtd_ >= limite_) [[unlikely]] s = AbrirEspaco(s, d);
    const std::int64_t extra = p.Extra < -1 ? -1 : (p.Extra > 14 ? 14 : p.Extra);
    *livre_++ = Entrada{d, p.Linha,
                        static_cast<std::uint64_t>(p.Posicao) | (static_cast<std::uint64_t>(extra + 1) << 60)};
    indice_[s] = static_cast<std::uint32_t>(++qtd_);
  }
  // Gravar's rare part, at limite_: a larger index, another block, or the
  // end of the entry numbers. The slot of d afterwards.
  std::size_t AbrirEspaco(std::size_t slot, const Digesto128& d);
  // The entries the index takes before it must grow.
  std::size_t CapacidadeIndice() const;
  void AtualizarLimite();

  std::vector<std::unique_ptr<Entrada[]>> blocos_;
  std::vector<std::uint32_t> indice_;  // entry number + 1; 0 = empty
  std::size_t mascara_ = 0;            // indice_.size() - 1
  std::size_t qtd_ = 0;
  std::size_t limite_ = 0;  // entries that fit before AbrirEspaco
  // Entry qtd_, where Gravar writes, while below limite_ (which stops at
  // the end of the last block).
  Entrada* livre_ = nullptr;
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
