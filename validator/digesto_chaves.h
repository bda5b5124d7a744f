// The keyed 128-bit digest of a key's texts, which the run-wide tables keep
// in place of the texts (conjunto_distintos.h, tabela_digestos.h).
//
// A message is cut into 16-byte blocks x_0 .. x_{m-1}, its last block a tail
// that holds its lengths and never is zero, each read as an element of
// GF(2^128) (x^128 + x^7 + x^2 + x + 1). The digest is b + k_0 x_0 + ... +
// k_{m-1} x_{m-1} in that field, each k_i and b drawn at random once per
// process. No message ends in a zero block, so two different messages, the
// shorter filled up with zero blocks, differ in some block, by d != 0, and
// d k_i is uniform: the two share a digest, or differ by any given value,
// with a chance of 2^-128 under keys the file cannot know, whatever it holds,
// and the digest is uniform (its low word serves as a table's hash). Where
// the processor multiplies without carries, the blocks go through its
// instruction; elsewhere through a portable product that gives the same
// digest. A message past kBlocosMultiplicados blocks, which no key of a line
// reaches, goes through SipHash-2-4 under a key of its own.
// Each use draws its own keys: a digest under one says nothing of another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "validator/campos_cortados.h"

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

// The independent keys of the process, one per use.
enum UsoChave : int {
  CHAVE_LISTAS = 0,        // ChaveDistinta and the lists of one line
  CHAVE_GRUPO_1115 = 1,    // the 1100 and 1110 part of the 1115 key
  CHAVE_PROPRIA_1115 = 2,  // the 1115 line's own part
};
inline constexpr int kQtdUsosChave = 3;

// Messages of at most this many blocks (about 1 KB) are multiplied; longer
// ones go through SipHash.
inline constexpr std::size_t kBlocosMultiplicados = 72;

// The digest of the bytes p[0, n): the bytes filled up with zero bytes to a
// whole block, then a block of n and a tag of its own.
Digesto128 DigestoBytes(UsoChave uso, const unsigned char* p, std::size_t n);

// The digest of the list partes[0, n): the texts joined by NUL bytes,
// zero-padded to whole blocks, then the lengths (2 bytes each) and the count
// with a tag in the last 2 bytes of the last block. The count gives the size
// of the tail, the lengths the size of the joined part and where each text
// starts, so the list comes back from the message even when a text holds a
// NUL byte. A list whose texts lie one after the other with a NUL between
// them (the fields of a layout row's line) is hashed where it lies, without a
// copy. At most kMaxPartesLista texts of at most 65535 bytes (a line holds
// 9999).
inline constexpr std::size_t kMaxPartesLista = 32;
Digesto128 DigestoLista(UsoChave uso, const std::string_view* partes, std::size_t n);
// The same digest for a list whose count is fixed where it is built (the
// keys of one record type): the count known when compiling spares the loop's
// bookkeeping. Built for the counts the records use.
template <std::size_t N>
Digesto128 DigestoLista(UsoChave uso, const std::string_view (&partes)[N]);
extern template Digesto128 DigestoLista<3>(UsoChave, const std::string_view (&)[3]);
extern template Digesto128 DigestoLista<5>(UsoChave, const std::string_view (&)[5]);
extern template Digesto128 DigestoLista<13>(UsoChave, const std::string_view (&)[13]);

// The digests DigestoLista gives under use U for fields of a cut line
// (VistaCampos), read from their ranges without views. DigestoFaixaCampos:
// the N fields from primeiro on, whose joined part is the line's run from the
// first's start to the last's end as it lies (a cut line's fields lie one
// after the other, each followed by its NUL), with no look at its bytes; the
// tail's lengths come straight from the ranges' sizes. DigestoCamposAvulsos:
// the fields campos[0, N) in that order, copied together first. The use is
// fixed when compiling, so the keys' place is too. Built for the keys the
// records use.
template <UsoChave U, std::size_t N>
Digesto128 DigestoFaixaCampos(const VistaCampos& linha, std::size_t primeiro);
template <UsoChave U, std::size_t N>
Digesto128 DigestoCamposAvulsos(const VistaCampos& linha, const std::uint8_t (&campos)[N]);
extern template Digesto128 DigestoFaixaCampos<CHAVE_PROPRIA_1115, 3>(const VistaCampos&, std::size_t);
extern template Digesto128 DigestoFaixaCampos<CHAVE_LISTAS, 13>(const VistaCampos&, std::size_t);
extern template Digesto128 DigestoCamposAvulsos<CHAVE_LISTAS, 3>(const VistaCampos&, const std::uint8_t (&)[3]);

// The same digests through a path of choice, for the tests that hold the two
// paths to one another; the calls above take the accelerated one where the
// processor has it.
enum CaminhoDigesto : int { DIGESTO_PORTAVEL = 0, DIGESTO_ACELERADO = 1 };
bool DigestoAceleradoDisponivel();
Digesto128 DigestoBytes(CaminhoDigesto caminho, UsoChave uso, const unsigned char* p, std::size_t n);
Digesto128 DigestoLista(CaminhoDigesto caminho, UsoChave uso, const std::string_view* partes, std::size_t n);
template <std::size_t N>
Digesto128 DigestoLista(CaminhoDigesto caminho, UsoChave uso, const std::string_view (&partes)[N]);
extern template Digesto128 DigestoLista<3>(CaminhoDigesto, UsoChave, const std::string_view (&)[3]);
extern template Digesto128 DigestoLista<5>(CaminhoDigesto, UsoChave, const std::string_view (&)[5]);
extern template Digesto128 DigestoLista<13>(CaminhoDigesto, UsoChave, const std::string_view (&)[13]);
template <UsoChave U, std::size_t N>
Digesto128 DigestoFaixaCampos(CaminhoDigesto caminho, const VistaCampos& linha, std::size_t primeiro);
template <UsoChave U, std::size_t N>
Digesto128 DigestoCamposAvulsos(CaminhoDigesto caminho, const VistaCampos& linha, const std::uint8_t (&campos)[N]);
extern template Digesto128 DigestoFaixaCampos<CHAVE_PROPRIA_1115, 3>(CaminhoDigesto, const VistaCampos&, std::size_t);
extern template Digesto128 DigestoFaixaCampos<CHAVE_LISTAS, 13>(CaminhoDigesto, const VistaCampos&, std::size_t);
extern template Digesto128 DigestoCamposAvulsos<CHAVE_LISTAS, 3>(CaminhoDigesto, const VistaCampos&,
                                                                 const std::uint8_t (&)[3]);
