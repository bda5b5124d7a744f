// The duplicate sets of block 1 (R1100_Distintos, R1110_Distintos,
// R1115_Distintos, R1200_Distintos, R1500_Distintos, R1600_Distintos and the
// 1120 tables): a key is a list of texts, kept as its 128-bit keyed digest
// beside the first record's line, offset and one value of its own.
//
// The digest is SipHash-2-4 with a 128-bit result under a key drawn at random
// once per process, over a one-to-one encoding of the list, so two different
// lists give the same digest with a chance of about 2^-128 per pair, whatever
// the file holds, and the findings are those of a set of the texts themselves.
// Two encodings are in use, each set keeping to one:
// - ChaveDistinta: each text as its length (2 bytes) and its bytes; the length
//   prefixes keep "1;2" + "3" apart from "1" + "2;3".
// - DigestoLista: the texts joined by NUL bytes, zero-padded to whole 8-byte
//   words, then the lengths (2 bytes each) and the count in the last byte of
//   the last word. The count gives the size of the tail, the lengths the size
//   of the joined part and where each text starts, so the list comes back from
//   the message even when a text holds a NUL byte. A list whose texts lie one
//   after the other with a NUL between them (the fields of a layout row's
//   line) is hashed where it lies, without a copy.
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

struct Digesto128 {
  std::uint64_t a = 0, b = 0;
  bool operator==(const Digesto128&) const = default;
};

// A digest kept as 16 bytes, so the entry of a packed table needs no
// alignment and no padding.
struct DigestoEmBytes {
  unsigned char b[sizeof(Digesto128)];
  static DigestoEmBytes De(const Digesto128& d) {
    DigestoEmBytes x;
    std::memcpy(x.b, &d.a, sizeof d.a);
    std::memcpy(x.b + sizeof d.a, &d.b, sizeof d.b);
    return x;
  }
  Digesto128 Valor() const {
    Digesto128 d;
    std::memcpy(&d.a, b, sizeof d.a);
    std::memcpy(&d.b, b + sizeof d.a, sizeof d.b);
    return d;
  }
  std::uint64_t Baixo() const {  // Valor().a, the index's hash
    std::uint64_t a = 0;
    std::memcpy(&a, b, sizeof a);
    return a;
  }
};
static_assert(sizeof(DigestoEmBytes) == 16 && alignof(DigestoEmBytes) == 1);

// The independent keys of the process, one per use: a digest under one key
// tells nothing about a digest under another.
enum UsoChave : int {
  CHAVE_LISTAS = 0,        // ChaveDistinta and the lists of one line
  CHAVE_GRUPO_1115 = 1,    // the 1100 and 1110 part of the 1115 key
  CHAVE_PROPRIA_1115 = 2,  // the 1115 line's own part
};

// The digest of the list partes[0, n) (the second encoding above) under the
// key of uso; at most kMaxPartesLista texts of at most 65535 bytes (a line
// holds 9999).
inline constexpr std::size_t kMaxPartesLista = 32;
Digesto128 DigestoLista(UsoChave uso, const std::string_view* partes, std::size_t n);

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

  std::optional<PrimeiroDistinto> Procurar(const Digesto128& d) const;
  // Adds the key; false (and nothing changed) when it is there already.
  bool Inserir(const Digesto128& d, const PrimeiroDistinto& p);
  // Procurar and, when absent, Inserir, in one look-up: the first record of
  // the key when it was there, else nullopt and p is its first.
  std::optional<PrimeiroDistinto> ProcurarOuInserir(const Digesto128& d, const PrimeiroDistinto& p);

  std::size_t size() const { return qtd_; }
  bool empty() const { return qtd_ == 0; }
  void clear() {
    if (qtd_ != 0 || indice_.empty()) Limpar();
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
  std::size_t Slot(const Digesto128& d) const;
  void Crescer();
  void Limpar();
  PrimeiroDistinto Ler(const Entrada& e) const;
  void Gravar(std::size_t slot, const Digesto128& d, const PrimeiroDistinto& p);
  // Gravar's rare part, at limite_: a larger index, another block, or the
  // end of the entry numbers. The slot of d afterwards.
  std::size_t AbrirEspaco(std::size_t slot, const Digesto128& d);
  // The entries the index takes before it must grow.
  std::size_t CapacidadeIndice() const;
  void AtualizarLimite();

  std::vector<std::unique_ptr<Entrada[]>> blocos_;
  std::vector<std::uint32_t> indice_;  // entry number + 1; 0 = empty
  std::size_t qtd_ = 0;
  std::size_t limite_ = 0;  // entries that fit before AbrirEspaco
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
