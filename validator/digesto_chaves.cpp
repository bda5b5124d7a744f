#include "validator/digesto_chaves.h"

#include <array>
#include <memory>
#include <random>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using u128 = unsigned __int128;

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

// SipHash-2-4 with a 128-bit result over a message of whole 8-byte words;
// the state stays in registers.
struct EstadoSip {
  std::uint64_t v0, v1, v2, v3;
  std::uint64_t bytes;

  explicit EstadoSip(const ChaveSip& k)
      : v0(0x736f6d6570736575ULL ^ k.k0),
        v1(0x646f72616e646f6dULL ^ k.k1 ^ 0xee),  // 128-bit result
        v2(0x6c7967656e657261ULL ^ k.k0),
        v3(0x7465646279746573ULL ^ k.k1),
        bytes(0) {}

  [[gnu::always_inline]] void Palavra(std::uint64_t m) {
    v3 ^= m;
    Rodada(v0, v1, v2, v3);
    Rodada(v0, v1, v2, v3);
    v0 ^= m;
    bytes += 8;
  }

  // The final block holds the message's length in bytes; the caller's
  // encoding, not this, makes the message one-to-one.
  [[gnu::always_inline]] Digesto128 Final() {
    const std::uint64_t b = bytes << 56;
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
};

// A 16-byte block: the bytes b[0, 8) in lo, b[8, 16) in hi, little-endian.
struct Bloco {
  std::uint64_t lo, hi;
};

// The keys of one use: one field element per block position and the offset,
// aligned so the products read each from memory.
struct alignas(16) ChavesUso {
  std::array<Bloco, kBlocosMultiplicados> k;
  std::array<Bloco, kBlocosMultiplicados> meio;  // lo: k's two words XORed, for one middle product
  Bloco b;
  ChaveSip longa;  // for the messages past kBlocosMultiplicados blocks
};

struct ChavesProcesso {
  std::array<ChavesUso, kQtdUsosChave> usos;
  bool acelerado;
};

bool TemMultiplicacaoSemCarry() {
#if defined(__x86_64__)
  __builtin_cpu_init();  // may run before the library's own constructors
  return __builtin_cpu_supports("pclmul");
#else
  return false;
#endif
}

// A seed from the system's source, stretched by SipHash run as a counter, so
// the few hundred words cost a few microseconds and one or two reads of the
// source.
ChavesProcesso SortearChaves() {
  std::random_device r;
  const auto palavra = [&r] { return (static_cast<std::uint64_t>(r()) << 32) ^ r(); };
  const ChaveSip semente{palavra(), palavra()};
  std::uint64_t contador = 0;
  const auto sortear = [&](std::uint64_t& lo, std::uint64_t& hi) {
    EstadoSip s(semente);
    s.Palavra(contador++);
    const Digesto128 d = s.Final();
    lo = d.a;
    hi = d.b;
  };
  ChavesProcesso c{};
  for (ChavesUso& u : c.usos) {
    for (Bloco& k : u.k) sortear(k.lo, k.hi);
    for (std::size_t i = 0; i < kBlocosMultiplicados; ++i) u.meio[i] = Bloco{u.k[i].lo ^ u.k[i].hi, 0};
    sortear(u.b.lo, u.b.hi);
    sortear(u.longa.k0, u.longa.k1);
  }
  c.acelerado = TemMultiplicacaoSemCarry();
  return c;
}

// Drawn when the library loads, before any thread of the run starts: a
// digest reads them without a guard.
__attribute__((init_priority(101))) const ChavesProcesso kChaves = SortearChaves();

inline std::uint64_t Ler64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // the validator's targets are little-endian
}

inline std::uint64_t Ler32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The bytes of p[0, n) (n > 0) past its last whole block but one: the last
// (n - 1) % 16 + 1 (1 to 16), filled up with zero bytes, without a read
// outside p[0, n).
[[gnu::always_inline]] inline Bloco UltimaParte(const unsigned char* p, std::size_t n) {
  const std::size_t resto = (n - 1) % 16 + 1;
  if (n >= 16) {
    // The 16 bytes that end with the last, shifted down.
    u128 v = (static_cast<u128>(Ler64(p + n - 8)) << 64) | Ler64(p + n - 16);
    v >>= 8 * (16 - resto);
    return Bloco{static_cast<std::uint64_t>(v), static_cast<std::uint64_t>(v >> 64)};
  }
  if (n >= 8) return Bloco{Ler64(p), n > 8 ? Ler64(p + n - 8) >> (8 * (16 - n)) : 0};
  // Two reads that may overlap: the bytes they share are the same.
  if (n >= 4) return Bloco{Ler32(p) | (Ler32(p + n - 4) << (8 * (n - 4))), 0};
  const std::uint64_t m = static_cast<std::uint64_t>(p[0]) | (static_cast<std::uint64_t>(p[n / 2]) << (8 * (n / 2))) |
                          (static_cast<std::uint64_t>(p[n - 1]) << (8 * (n - 1)));
  return Bloco{m, 0};
}

// The 255-bit carry-less sum of products, as its coefficients at x^0, x^64
// and x^128, reduced modulo x^128 + x^7 + x^2 + x + 1 and offset by b.
inline Digesto128 Reduzir(u128 baixo, u128 meio, u128 alto, const Bloco& b) {
  const u128 l = baixo ^ (meio << 64);
  const u128 h = alto ^ (meio >> 64);
  // h x^128 = h (x^7 + x^2 + x + 1); the bits that pass x^128 (t, 7 of them)
  // once more.
  const u128 t = (h >> 121) ^ (h >> 126) ^ (h >> 127);
  const u128 r = l ^ h ^ (h << 1) ^ (h << 2) ^ (h << 7) ^ t ^ (t << 1) ^ (t << 2) ^ (t << 7);
  return Digesto128{static_cast<std::uint64_t>(r) ^ b.lo, static_cast<std::uint64_t>(r >> 64) ^ b.hi};
}

// The carry-less product of two 64-bit words, four bits of b at a time.
inline u128 Produto64(std::uint64_t a, std::uint64_t b) {
  u128 t[16];
  t[0] = 0;
  t[1] = a;
  for (int j = 2; j < 16; ++j) t[j] = (j & 1) != 0 ? t[j - 1] ^ a : t[j / 2] << 1;
  u128 r = 0;
  for (int i = 60; i >= 0; i -= 4) r = (r << 4) ^ t[(b >> i) & 15];
  return r;
}

// The sums of a message's blocks times their positions' keys, each path
// with the same three operations: a block where it lies, a block built, the
// result.
class SomaPortavel {
 public:
  static constexpr bool kEmQualquerOrdem = true;  // a sum: the blocks may come in any order
  explicit SomaPortavel(const ChavesUso& c) : c_(c) {}
  void Somar(const unsigned char* p, std::size_t pos) { Somar(Bloco{Ler64(p), Ler64(p + 8)}, pos); }
  void Somar(const Bloco& x, std::size_t pos) {
    const Bloco& k = c_.k[pos];
    baixo_ ^= Produto64(x.lo, k.lo);
    meio_ ^= Produto64(x.lo, k.hi) ^ Produto64(x.hi, k.lo);
    alto_ ^= Produto64(x.hi, k.hi);
  }
  void SomarUltima(const unsigned char* p, std::size_t n, std::size_t pos) { Somar(UltimaParte(p, n), pos); }
  Digesto128 Final() const { return Reduzir(baixo_, meio_, alto_, c_.b); }

 private:
  const ChavesUso& c_;
  u128 baixo_ = 0, meio_ = 0, alto_ = 0;
};

#if defined(__x86_64__)
// The processor's carry-less product, in assembly so that the code around it
// needs no target of its own; run only where the processor has it. I picks
// the words: bit 0 a's high one, bit 4 b's.
template <int I>
[[gnu::always_inline]] inline __m128i Carryless(__m128i a, __m128i b) {
  asm("pclmulqdq %2, %1, %0" : "+x"(a) : "xm"(b), "i"(I));
  return a;
}

// Byte i of a shuffle's mask picks byte i of its source, 0x80 a zero.
alignas(16) constexpr unsigned char kDescer[32] = {0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,
                                                   11,   12,   13,   14,   15,   0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                                   0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

class SomaAcelerada {
 public:
  static constexpr bool kEmQualquerOrdem = true;
  explicit SomaAcelerada(const ChavesUso& c) : c_(c) {}
  [[gnu::always_inline]] void Somar(const unsigned char* p, std::size_t pos) {
    Somar(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), pos);
  }
  [[gnu::always_inline]] void Somar(const Bloco& x, std::size_t pos) {
    Somar(_mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(x.lo)),
                             _mm_cvtsi64_si128(static_cast<long long>(x.hi))),
          pos);
  }
  // Three products a block: the middle one, (x.lo + x.hi)(k.lo + k.hi),
  // holds the low and high ones too, which Final takes out once.
  [[gnu::always_inline]] void Somar(__m128i x, std::size_t pos) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(&c_.k[pos]));
    const __m128i km = _mm_load_si128(reinterpret_cast<const __m128i*>(&c_.meio[pos]));
    const __m128i xm = _mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4e));
    baixo_ = _mm_xor_si128(baixo_, Carryless<0x00>(x, k));
    meio_ = _mm_xor_si128(meio_, Carryless<0x00>(xm, km));
    alto_ = _mm_xor_si128(alto_, Carryless<0x11>(x, k));
  }
  // The last (n - 1) % 16 + 1 bytes of p[0, n): from a block on, the 16
  // bytes that end with the last, moved down by a byte shuffle (every
  // processor with the carry-less multiply has it) whose mask zeroes the
  // bytes above.
  [[gnu::always_inline]] void SomarUltima(const unsigned char* p, std::size_t n, std::size_t pos) {
    if (n < 16) {
      Somar(UltimaParte(p, n), pos);
      return;
    }
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDescer + (0 - n) % 16));
    asm("pshufb %1, %0" : "+x"(v) : "x"(m));
    Somar(v, pos);
  }
  // As Reduzir, with the products by x^7 + x^2 + x + 1 on the processor:
  // the high word of h, at x^192, folds to x^64 (t, 71 bits), whose bits past
  // x^128 join h's low word, which folds to x^0. Two products one after the
  // other, and the result leaves through registers, not the stack.
  [[gnu::always_inline]] Digesto128 Final() const {
    const __m128i meio = _mm_xor_si128(meio_, _mm_xor_si128(baixo_, alto_));
    const __m128i l = _mm_xor_si128(baixo_, _mm_slli_si128(meio, 8));
    const __m128i h = _mm_xor_si128(alto_, _mm_srli_si128(meio, 8));
    const __m128i g = _mm_cvtsi64_si128(0x87);
    const __m128i t = Carryless<0x01>(h, g);
    const __m128i w = _mm_xor_si128(h, _mm_srli_si128(t, 8));  // its low word, at x^128
    const __m128i u = Carryless<0x00>(w, g);
    __m128i r = _mm_xor_si128(_mm_xor_si128(l, u), _mm_slli_si128(t, 8));
    r = _mm_xor_si128(r, _mm_load_si128(reinterpret_cast<const __m128i*>(&c_.b)));
    return Digesto128{static_cast<std::uint64_t>(_mm_cvtsi128_si64(r)),
                      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(r, r)))};
  }

 private:
  const ChavesUso& c_;
  __m128i baixo_ = _mm_setzero_si128(), meio_ = _mm_setzero_si128(), alto_ = _mm_setzero_si128();
};
static_assert(sizeof(Digesto128) == 16);
#endif

// The long messages' words through SipHash, the keys of the positions unused.
class SomaLonga {
 public:
  static constexpr bool kEmQualquerOrdem = false;
  explicit SomaLonga(const ChavesUso& c) : s_(c.longa) {}
  void Somar(const unsigned char* p, std::size_t) {
    s_.Palavra(Ler64(p));
    s_.Palavra(Ler64(p + 8));
  }
  void Somar(const Bloco& x, std::size_t) {
    s_.Palavra(x.lo);
    s_.Palavra(x.hi);
  }
  void SomarUltima(const unsigned char* p, std::size_t n, std::size_t pos) { Somar(UltimaParte(p, n), pos); }
  Digesto128 Final() { return s_.Final(); }

 private:
  EstadoSip s_;
};

// p[0, n) as whole blocks, the last filled up with zero bytes, from block
// position pos on.
template <class Soma>
[[gnu::always_inline]] inline void Dados(Soma& s, std::size_t& pos, const unsigned char* p, std::size_t n) {
  if (n == 0) return;
  // Every block but the last where it lies, the first four (a line's keys
  // rarely have more) out of the loop; the last, whole or not, apart.
  if (n > 16) {
    s.Somar(p, pos++);
    if (n > 32) {
      s.Somar(p + 16, pos++);
      if (n > 48) {
        s.Somar(p + 32, pos++);
        if (n > 64) {
          s.Somar(p + 48, pos++);
          for (std::size_t i = 64; i + 16 < n; i += 16) s.Somar(p + i, pos++);
        }
      }
    }
  }
  s.SomarUltima(p, n, pos++);
}

inline constexpr std::size_t Blocos(std::size_t bytes) { return (bytes + 15) / 16; }

// The tags of the last block's last 2 bytes: never zero, so no message ends
// in a zero block, and apart for the two encodings.
constexpr std::uint64_t kEtiquetaBytes = 1;
constexpr std::uint64_t kEtiquetaLista = 2;

template <class Soma>
Digesto128 BytesCom(const ChavesUso& c, const unsigned char* p, std::size_t n) {
  Soma s(c);
  std::size_t pos = 0;
  Dados(s, pos, p, n);
  s.Somar(Bloco{n, kEtiquetaBytes << 48}, pos);
  return s.Final();
}

// The texts joined by NUL bytes, filled up with zero bytes to whole blocks,
// then the tail: the lengths, 2 bytes each from its start, and the count
// with the tag in its last 2 bytes. The tail gives the count, the count the
// tail's size, the lengths the joined part's size and where each text
// starts.
inline constexpr std::size_t BlocosCauda(std::size_t n) { return n / 8 + 1; }
inline constexpr std::size_t kMaxBlocosCauda = BlocosCauda(kMaxPartesLista);

// v in the 2-byte word w of the tail's blocks.
[[gnu::always_inline]] inline void PorNaCauda(Bloco* cauda, std::size_t w, std::uint64_t v) {
  Bloco& b = cauda[w / 8];
  (w % 8 < 4 ? b.lo : b.hi) |= v << (16 * (w % 4));
}

// The word of the count and the tag, the last of the tail of n texts.
[[gnu::always_inline]] inline void PorContagem(Bloco* cauda, std::size_t n) {
  PorNaCauda(cauda, 8 * BlocosCauda(n) - 1, (static_cast<std::uint64_t>(n) << 8) | kEtiquetaLista);
}

// The tail of n texts, tamanho(i) the i-th length.
template <class Tamanho>
[[gnu::always_inline]] inline void MontarCauda(Bloco* cauda, std::size_t n, Tamanho tamanho) {
  for (std::size_t j = 0; j < BlocosCauda(n); ++j) cauda[j] = Bloco{0, 0};
#pragma GCC unroll 32
  for (std::size_t i = 0; i < n; ++i) PorNaCauda(cauda, i, tamanho(i));
  PorContagem(cauda, n);
}

// The digest of a list's message: the joined part p[0, total), then the
// tail of n texts.
template <class Soma>
[[gnu::always_inline]] inline Digesto128 JuntasECauda(const ChavesUso& c, const unsigned char* p, std::size_t total,
                                                      const Bloco* cauda, std::size_t n) {
  Soma s(c);
  std::size_t pos = 0;
  if constexpr (Soma::kEmQualquerOrdem) {
    // The tail first: its products need no byte of the texts, and the sums
    // start from them, not from zero.
    std::size_t j = Blocos(total);
    for (std::size_t b = 0; b < BlocosCauda(n); ++b) s.Somar(cauda[b], j++);
    Dados(s, pos, p, total);
  } else {
    Dados(s, pos, p, total);
    for (std::size_t b = 0; b < BlocosCauda(n); ++b) s.Somar(cauda[b], pos++);
  }
  return s.Final();
}

inline constexpr std::size_t kTamJuntasLocal = 512;

// The n bytes of q at p; up to 16 without a call, by two reads and two
// writes that may overlap (the bytes they share are the same).
[[gnu::always_inline]] inline void CopiarTexto(char* p, const char* q, std::size_t n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(p, q, n);
      return;
    }
    std::uint64_t x, y;
    std::memcpy(&x, q, 8);
    std::memcpy(&y, q + n - 8, 8);
    std::memcpy(p, &x, 8);
    std::memcpy(p + n - 8, &y, 8);
  } else if (n >= 4) {
    std::uint32_t x, y;
    std::memcpy(&x, q, 4);
    std::memcpy(&y, q + n - 4, 4);
    std::memcpy(p, &x, 4);
    std::memcpy(p + n - 4, &y, 4);
  } else if (n > 0) {
    const char x = q[0], y = q[n / 2], z = q[n - 1];
    p[0] = x;
    p[n / 2] = y;
    p[n - 1] = z;
  }
}

// kN: the count when the caller knows it at compile time, 0 otherwise.
template <class Soma, bool kLonga, std::size_t kN = 0>
Digesto128 ListaCom(const ChavesUso& c, const std::string_view* partes, std::size_t qtd) {
  static_assert(kN <= kMaxPartesLista);
  const std::size_t n = kN != 0 ? kN : qtd;
  if (n > kMaxPartesLista) throw std::length_error("lista de textos longa demais");
  const unsigned char* juntas = nullptr;
  std::size_t total = 0;
  char local[kTamJuntasLocal];
  std::unique_ptr<char[]> longo;
  if (n > 0) {
    // In place when each next text starts right after the NUL that ends the
    // one before (the fields of a layout row's line): no copy.
    bool no_lugar = partes[0].data() != nullptr;
    total = partes[0].size();
    std::size_t maior = partes[0].size();
#pragma GCC unroll 16
    for (std::size_t i = 1; i < n; ++i) {
      const char* fim = partes[i - 1].data() + partes[i - 1].size();
      no_lugar = no_lugar && partes[i].data() == fim + 1 && *fim == '\0';
      total += partes[i].size() + 1;
      maior |= partes[i].size();
    }
    if (maior > 0xffff) throw std::length_error("texto longo demais para uma chave");
    if (!kLonga && Blocos(total) + BlocosCauda(n) > kBlocosMultiplicados) return ListaCom<SomaLonga, true>(c, partes, n);
    if (no_lugar) {
      juntas = reinterpret_cast<const unsigned char*>(partes[0].data());
    } else {
      char* p = local;
      if (total > sizeof local) {
        longo = std::make_unique_for_overwrite<char[]>(total);
        p = longo.get();
      }
      std::size_t k = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) p[k++] = '\0';
        CopiarTexto(p + k, partes[i].data(), partes[i].size());
        k += partes[i].size();
      }
      juntas = reinterpret_cast<const unsigned char*>(p);
    }
  }
  Bloco cauda[kMaxBlocosCauda];
  MontarCauda(cauda, n, [partes](std::size_t i) { return partes[i].size(); });
  return JuntasECauda<Soma>(c, juntas, total, cauda, n);
}

template <class Soma>
inline Digesto128 Bytes(UsoChave uso, const unsigned char* p, std::size_t n) {
  const ChavesUso& c = kChaves.usos[static_cast<std::size_t>(uso)];
  if (Blocos(n) + 1 > kBlocosMultiplicados) return BytesCom<SomaLonga>(c, p, n);
  return BytesCom<Soma>(c, p, n);
}

// A list of known count whose texts do not lie in place, short enough for a
// buffer on the stack, is copied there (SomarCopiados); longer ones go to
// ListaCom.
inline constexpr std::size_t kTamCopiaFixa = 256;

// kN texts, texto(i) the i-th, joined in total bytes (at most the buffer's):
// each copied after its NUL into zeroed whole blocks on the stack, which are
// summed as they are (the zeros are the message's own filling), and the tail.
template <class Soma, std::size_t kN, class Texto>
[[gnu::always_inline]] inline Digesto128 SomarCopiados(const ChavesUso& c, std::size_t total, Texto texto) {
  static_assert(Soma::kEmQualquerOrdem);
  static_assert(Blocos(kTamCopiaFixa) + kMaxBlocosCauda <= kBlocosMultiplicados);
  alignas(16) unsigned char juntas[kTamCopiaFixa];
  const std::size_t blocos = Blocos(total);
  for (std::size_t b = 0; b < blocos; ++b) std::memset(juntas + 16 * b, 0, 16);
  char* p = reinterpret_cast<char*>(juntas);
#pragma GCC unroll 32
  for (std::size_t i = 0; i < kN; ++i) {
    const std::string_view t = texto(i);
    CopiarTexto(p, t.data(), t.size());
    p += t.size() + 1;
  }
  Bloco cauda[BlocosCauda(kN)];
  MontarCauda(cauda, kN, [&texto](std::size_t i) { return texto(i).size(); });
  Soma s(c);
  std::size_t pos = blocos;
  for (const Bloco& b : cauda) s.Somar(b, pos++);
  for (std::size_t b = 0; b < blocos; ++b) s.Somar(juntas + 16 * b, b);
  return s.Final();
}

template <class Soma, std::size_t kN>
[[gnu::noinline]] Digesto128 ListaCopiada(const ChavesUso& c, const std::string_view (&partes)[kN]) {
  std::size_t total = kN - 1, maior = 0;
#pragma GCC unroll 32
  for (std::size_t i = 0; i < kN; ++i) {
    total += partes[i].size();
    maior |= partes[i].size();
  }
  // Each length at most the buffer's, so the sum cannot wrap, and the tail's
  // words hold them.
  if (maior > kTamCopiaFixa || total > kTamCopiaFixa) return ListaCom<Soma, false, kN>(c, partes, kN);
  return SomarCopiados<Soma, kN>(c, total, [&partes](std::size_t i) { return partes[i]; });
}

// The common case of a list whose count is fixed when compiling: its texts
// in place, short enough to be multiplied; anything else goes to ListaCom.
// The same message and tail as ListaCom, so the same digest. One pass over
// the views checks each start against one byte past where the text before
// ends and puts each length in its tail word, so no view has to stay in a
// register; the bytes between the texts are read after it, once the starts
// show them to lie inside the run. A run that short holds no text past
// 65535 bytes.
template <class Soma, std::size_t kN>
[[gnu::always_inline]] inline Digesto128 ListaFixa(UsoChave uso, const std::string_view (&partes)[kN]) {
  const ChavesUso& c = kChaves.usos[static_cast<std::size_t>(uso)];
  const char* const inicio = partes[0].data();
  // Past one text, a null start fails the test of the next one's start,
  // which would have to be address 1.
  std::uintptr_t fora = kN == 1 && inicio == nullptr;
  std::uintptr_t fim = reinterpret_cast<std::uintptr_t>(inicio) + partes[0].size();
  Bloco cauda[BlocosCauda(kN)] = {};
  PorNaCauda(cauda, 0, partes[0].size());
#pragma GCC unroll 32
  for (std::size_t i = 1; i < kN; ++i) {
    const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(partes[i].data());
    fora |= p ^ (fim + 1);
    fim = p + partes[i].size();
    PorNaCauda(cauda, i, partes[i].size());
  }
  PorContagem(cauda, kN);
  const std::size_t total = fim - reinterpret_cast<std::uintptr_t>(inicio);
  constexpr std::size_t kMaxJuntas = 16 * (kBlocosMultiplicados - BlocosCauda(kN));
  static_assert(kMaxJuntas <= 0xffff);
  if (fora != 0) return ListaCopiada<Soma, kN>(c, partes);
  if (total > kMaxJuntas) return ListaCom<Soma, false, kN>(c, partes, kN);
  // The views read again, not kept from the pass above.
  const std::string_view* v = partes;
  asm("" : "+r"(v));
  unsigned char entre = 0;
#pragma GCC unroll 32
  for (std::size_t i = 1; i < kN; ++i) entre |= static_cast<unsigned char>(v[i].data()[-1]);
  if (entre != 0) return ListaCopiada<Soma, kN>(c, partes);
  return JuntasECauda<Soma>(c, reinterpret_cast<const unsigned char*>(inicio), total, cauda, kN);
}

template <class Soma, std::size_t kN = 0>
inline Digesto128 Lista(UsoChave uso, const std::string_view* partes, std::size_t n) {
  return ListaCom<Soma, false, kN>(kChaves.usos[static_cast<std::size_t>(uso)], partes, n);
}

template <std::size_t kN>
[[gnu::noinline]] Digesto128 ListaFixaPortavel(UsoChave uso, const std::string_view (&partes)[kN]) {
  return ListaFixa<SomaPortavel>(uso, partes);
}

// The fields of a cut line as views, for the paths that take a list.
template <class Soma, std::size_t kN, class Indice>
[[gnu::noinline]] Digesto128 CamposComoLista(const ChavesUso& c, const VistaCampos& linha, Indice indice) {
  std::string_view partes[kN];
  for (std::size_t i = 0; i < kN; ++i) partes[i] = linha[indice(i)];
  return ListaCom<Soma, false, kN>(c, partes, kN);
}

// The tail of the sizes of fatias[0, kN) summed from position pos on, as
// MontarCauda builds it.
template <std::size_t kN, class Soma>
[[gnu::always_inline]] inline void SomarCaudaFatias(Soma& s, const FatiaCampo* fatias, std::size_t pos) {
  Bloco cauda[BlocosCauda(kN)];
  MontarCauda(cauda, kN, [fatias](std::size_t i) { return fatias[i].Tamanho; });
  for (const Bloco& b : cauda) s.Somar(b, pos++);
}

#if defined(__x86_64__)
[[gnu::always_inline]] inline __m128i Embaralhar(__m128i v, const unsigned char* mascara) {
  asm("pshufb %1, %0" : "+x"(v) : "m"(*reinterpret_cast<const __m128i*>(mascara)));
  return v;
}

// The tail of kN ranges' sizes in registers. The ranges are read 4 at a
// time (16 bytes: start, size, start, size...), the last 4 as the 16 bytes
// that end with the last range (fewer than 4 in all: the ones there are),
// never a byte past them; a shuffle a read puts its sizes in their 2-byte
// words, each read's 4 words in one block.
template <std::size_t kN>
struct CaudaEmRegistros {
  static constexpr std::size_t kLeituras = (kN + 3) / 4;
  static constexpr std::size_t kBlocos = BlocosCauda(kN);
  // The first range read i reads: 4 i, or the last 4 for the last read.
  static constexpr std::size_t Primeira(std::size_t i) { return 4 * i + 4 <= kN || kN < 4 ? 4 * i : kN - 4; }
  struct Mascaras {
    alignas(16) unsigned char m[kLeituras][16];
  };
  static constexpr Mascaras kMascaras = [] {
    Mascaras x{};
    for (std::size_t i = 0; i < kLeituras; ++i) {
      for (unsigned char& b : x.m[i]) b = 0x80;
      for (std::size_t r = 4 * i; r < kN && r < 4 * i + 4; ++r) {
        const std::size_t palavra = r % 8, lido = r - Primeira(i);
        x.m[i][2 * palavra] = static_cast<unsigned char>(4 * lido + 2);
        x.m[i][2 * palavra + 1] = static_cast<unsigned char>(4 * lido + 3);
      }
    }
    return x;
  }();
  // The count and the tag, in the last block's last word.
  alignas(16) static constexpr std::uint64_t kContagem[2] = {0, ((kN << 8) | kEtiquetaLista) << 48};

  [[gnu::always_inline]] static void Somar(SomaAcelerada& s, const FatiaCampo* fatias, std::size_t pos) {
    __m128i blocos[kBlocos];
    for (__m128i& b : blocos) b = _mm_setzero_si128();
#pragma GCC unroll 8
    for (std::size_t i = 0; i < kLeituras; ++i) {
      const FatiaCampo* f = fatias + Primeira(i);
      __m128i v;
      if constexpr (kN >= 4) {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
      } else if constexpr (kN == 3) {
        v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f)),
                               _mm_loadu_si32(f + 2));
      } else if constexpr (kN == 2) {
        v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(f));
      } else {
        v = _mm_loadu_si32(f);
      }
      blocos[i / 2] = _mm_or_si128(blocos[i / 2], Embaralhar(v, kMascaras.m[i]));
    }
    blocos[kBlocos - 1] =
        _mm_or_si128(blocos[kBlocos - 1], _mm_load_si128(reinterpret_cast<const __m128i*>(kContagem)));
#pragma GCC unroll 8
    for (std::size_t b = 0; b < kBlocos; ++b) s.Somar(blocos[b], pos + b);
  }
};

template <std::size_t kN>
[[gnu::always_inline]] inline void SomarCaudaFatias(SomaAcelerada& s, const FatiaCampo* fatias, std::size_t pos) {
  CaudaEmRegistros<kN>::Somar(s, fatias, pos);
}
#endif

// Fields [primeiro, primeiro + kN) of a cut line: the run from the first's
// start to the last's end is the joined part, in place.
template <class Soma, UsoChave kUso, std::size_t kN>
[[gnu::always_inline]] inline Digesto128 FaixaCom(const VistaCampos& linha, std::size_t primeiro) {
  static_assert(kN > 0 && kN <= kMaxPartesLista);
  const ChavesUso& c = kChaves.usos[kUso];
  const FatiaCampo* const f = linha.Fatias + primeiro;
  const std::size_t inicio = f[0].Inicio;
  const std::size_t total = std::size_t{f[kN - 1].Inicio} + f[kN - 1].Tamanho - inicio;
  constexpr std::size_t kMaxJuntas = 16 * (kBlocosMultiplicados - BlocosCauda(kN));
  if (total > kMaxJuntas) {
    return CamposComoLista<Soma, kN>(c, linha, [primeiro](std::size_t i) { return primeiro + i; });
  }
  Soma s(c);
  SomarCaudaFatias<kN>(s, f, Blocos(total));
  std::size_t pos = 0;
  Dados(s, pos, reinterpret_cast<const unsigned char*>(linha.Base) + inicio, total);
  return s.Final();
}

// Fields campos[0, kN) of a cut line copied, each after its NUL, into
// zeroed whole blocks on the stack (SomarCopiados); longer than the
// buffer, through the list's path.
template <class Soma, UsoChave kUso, std::size_t kN>
[[gnu::always_inline]] inline Digesto128 AvulsosCom(const VistaCampos& linha, const std::uint8_t (&campos)[kN]) {
  static_assert(kN > 0 && kN <= kMaxPartesLista);
  const ChavesUso& c = kChaves.usos[kUso];
  std::size_t total = kN - 1;
#pragma GCC unroll 32
  for (std::size_t i = 0; i < kN; ++i) total += linha.Fatias[campos[i]].Tamanho;
  // Each size at most 65535, so the sum cannot wrap.
  if (total > kTamCopiaFixa) return CamposComoLista<Soma, kN>(c, linha, [&campos](std::size_t i) { return campos[i]; });
  return SomarCopiados<Soma, kN>(c, total, [&linha, &campos](std::size_t i) { return linha[campos[i]]; });
}

template <UsoChave kUso, std::size_t kN>
[[gnu::noinline]] Digesto128 FaixaPortavel(const VistaCampos& linha, std::size_t primeiro) {
  return FaixaCom<SomaPortavel, kUso, kN>(linha, primeiro);
}

template <UsoChave kUso, std::size_t kN>
[[gnu::noinline]] Digesto128 AvulsosPortavel(const VistaCampos& linha, const std::uint8_t (&campos)[kN]) {
  return AvulsosCom<SomaPortavel, kUso, kN>(linha, campos);
}

void ConferirCaminho(CaminhoDigesto caminho) {
  if (caminho == DIGESTO_ACELERADO && !kChaves.acelerado) throw std::logic_error("processador sem o caminho acelerado");
}

}  // namespace

bool DigestoAceleradoDisponivel() { return kChaves.acelerado; }

#if defined(__x86_64__)
Digesto128 DigestoBytes(UsoChave uso, const unsigned char* p, std::size_t n) {
  return kChaves.acelerado ? Bytes<SomaAcelerada>(uso, p, n) : Bytes<SomaPortavel>(uso, p, n);
}

Digesto128 DigestoLista(UsoChave uso, const std::string_view* partes, std::size_t n) {
  return kChaves.acelerado ? Lista<SomaAcelerada>(uso, partes, n) : Lista<SomaPortavel>(uso, partes, n);
}

// The accelerated path inline, the portable one a call of its own.
template <std::size_t N>
Digesto128 DigestoLista(UsoChave uso, const std::string_view (&partes)[N]) {
  if (__builtin_expect(kChaves.acelerado, 1)) return ListaFixa<SomaAcelerada>(uso, partes);
  return ListaFixaPortavel(uso, partes);
}

template <UsoChave U, std::size_t N>
Digesto128 DigestoFaixaCampos(const VistaCampos& linha, std::size_t primeiro) {
  if (__builtin_expect(kChaves.acelerado, 1)) return FaixaCom<SomaAcelerada, U, N>(linha, primeiro);
  return FaixaPortavel<U, N>(linha, primeiro);
}

template <UsoChave U, std::size_t N>
Digesto128 DigestoCamposAvulsos(const VistaCampos& linha, const std::uint8_t (&campos)[N]) {
  if (__builtin_expect(kChaves.acelerado, 1)) return AvulsosCom<SomaAcelerada, U, N>(linha, campos);
  return AvulsosPortavel<U, N>(linha, campos);
}
#else
Digesto128 DigestoBytes(UsoChave uso, const unsigned char* p, std::size_t n) { return Bytes<SomaPortavel>(uso, p, n); }

Digesto128 DigestoLista(UsoChave uso, const std::string_view* partes, std::size_t n) {
  return Lista<SomaPortavel>(uso, partes, n);
}

template <std::size_t N>
Digesto128 DigestoLista(UsoChave uso, const std::string_view (&partes)[N]) {
  return ListaFixaPortavel(uso, partes);
}

template <UsoChave U, std::size_t N>
Digesto128 DigestoFaixaCampos(const VistaCampos& linha, std::size_t primeiro) {
  return FaixaPortavel<U, N>(linha, primeiro);
}

template <UsoChave U, std::size_t N>
Digesto128 DigestoCamposAvulsos(const VistaCampos& linha, const std::uint8_t (&campos)[N]) {
  return AvulsosPortavel<U, N>(linha, campos);
}
#endif

template Digesto128 DigestoLista<3>(UsoChave, const std::string_view (&)[3]);
template Digesto128 DigestoLista<5>(UsoChave, const std::string_view (&)[5]);
template Digesto128 DigestoLista<13>(UsoChave, const std::string_view (&)[13]);
template Digesto128 DigestoFaixaCampos<CHAVE_PROPRIA_1115, 3>(const VistaCampos&, std::size_t);
template Digesto128 DigestoFaixaCampos<CHAVE_LISTAS, 13>(const VistaCampos&, std::size_t);
template Digesto128 DigestoCamposAvulsos<CHAVE_LISTAS, 3>(const VistaCampos&, const std::uint8_t (&)[3]);

Digesto128 DigestoBytes(CaminhoDigesto caminho, UsoChave uso, const unsigned char* p, std::size_t n) {
  ConferirCaminho(caminho);
  return caminho == DIGESTO_PORTAVEL ? Bytes<SomaPortavel>(uso, p, n) : DigestoBytes(uso, p, n);
}

Digesto128 DigestoLista(CaminhoDigesto caminho, UsoChave uso, const std::string_view* partes, std::size_t n) {
  ConferirCaminho(caminho);
  return caminho == DIGESTO_PORTAVEL ? Lista<SomaPortavel>(uso, partes, n) : DigestoLista(uso, partes, n);
}

template <std::size_t N>
Digesto128 DigestoLista(CaminhoDigesto caminho, UsoChave uso, const std::string_view (&partes)[N]) {
  ConferirCaminho(caminho);
  return caminho == DIGESTO_PORTAVEL ? ListaFixaPortavel(uso, partes) : DigestoLista(uso, partes);
}

template Digesto128 DigestoLista<3>(CaminhoDigesto, UsoChave, const std::string_view (&)[3]);
template Digesto128 DigestoLista<5>(CaminhoDigesto, UsoChave, const std::string_view (&)[5]);
template Digesto128 DigestoLista<13>(CaminhoDigesto, UsoChave, const std::string_view (&)[13]);

template <UsoChave U, std::size_t N>
Digesto128 DigestoFaixaCampos(CaminhoDigesto caminho, const VistaCampos& linha, std::size_t primeiro) {
  ConferirCaminho(caminho);
  return caminho == DIGESTO_PORTAVEL ? FaixaPortavel<U, N>(linha, primeiro) : DigestoFaixaCampos<U, N>(linha, primeiro);
}

template <UsoChave U, std::size_t N>
Digesto128 DigestoCamposAvulsos(CaminhoDigesto caminho, const VistaCampos& linha, const std::uint8_t (&campos)[N]) {
  ConferirCaminho(caminho);
  return caminho == DIGESTO_PORTAVEL ? AvulsosPortavel<U, N>(linha, campos) : DigestoCamposAvulsos<U, N>(linha, campos);
}

template Digesto128 DigestoFaixaCampos<CHAVE_PROPRIA_1115, 3>(CaminhoDigesto, const VistaCampos&, std::size_t);
template Digesto128 DigestoFaixaCampos<CHAVE_LISTAS, 13>(CaminhoDigesto, const VistaCampos&, std::size_t);
template Digesto128 DigestoCamposAvulsos<CHAVE_LISTAS, 3>(CaminhoDigesto, const VistaCampos&,
                                                          const std::uint8_t (&)[3]);
