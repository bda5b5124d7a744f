#include "validator/digesto_chaves.h"

#include <array>
#include <random>
#include <stdexcept>
#include <string>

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

// The multipliers of one use: for each word position, one 128-bit word per
// lane, side by side so a word's two products read one cache line or two.
struct ChavesMultiplicacao {
  struct Posicao {
    std::uint64_t baixo0, alto0, baixo1, alto1;
  };
  std::array<Posicao, kPalavrasMultiplicadas + 1> a;  // the data words and the length after them
  u128 b0, b1;
  ChaveSip longa;  // for the messages past kPalavrasMultiplicadas
};

// The keys of every use, drawn once per process: a seed from the system's
// source, stretched by SipHash run as a counter, so the few hundred words
// cost a few microseconds and one or two reads of the source.
const std::array<ChavesMultiplicacao, kQtdUsosChave>& Chaves() {
  static const std::array<ChavesMultiplicacao, kQtdUsosChave> chaves = [] {
    std::random_device r;
    const auto palavra = [&r] { return (static_cast<std::uint64_t>(r()) << 32) ^ r(); };
    const ChaveSip semente{palavra(), palavra()};
    std::uint64_t contador = 0;
    const auto sortear = [&](std::uint64_t& baixo, std::uint64_t& alto) {
      EstadoSip s(semente);
      s.Palavra(contador++);
      const Digesto128 d = s.Final();
      baixo = d.a;
      alto = d.b;
    };
    std::array<ChavesMultiplicacao, kQtdUsosChave> k{};
    for (ChavesMultiplicacao& c : k) {
      for (ChavesMultiplicacao::Posicao& p : c.a) {
        sortear(p.baixo0, p.alto0);
        sortear(p.baixo1, p.alto1);
      }
      std::uint64_t baixo = 0, alto = 0;
      sortear(baixo, alto);
      c.b0 = (static_cast<u128>(alto) << 64) | baixo;
      sortear(baixo, alto);
      c.b1 = (static_cast<u128>(alto) << 64) | baixo;
      sortear(c.longa.k0, c.longa.k1);
    }
    return k;
  }();
  return chaves;
}

// Two lanes of multiply-shift: the sums of each word times its position's
// multiplier, modulo 2^128.
struct EstadoMultiplicacao {
  const ChavesMultiplicacao& k;
  u128 s0, s1;
  std::size_t posicao = 0;

  explicit EstadoMultiplicacao(const ChavesMultiplicacao& chaves) : k(chaves), s0(chaves.b0), s1(chaves.b1) {}

  // a * x modulo 2^128 for a 128-bit a: the low half's full product and the
  // high half's low product, shifted.
  [[gnu::always_inline]] static u128 Produto(std::uint64_t baixo, std::uint64_t alto, std::uint64_t x) {
    return static_cast<u128>(baixo) * x + (static_cast<u128>(alto * x) << 64);
  }

  [[gnu::always_inline]] void Palavra(std::uint64_t x) {
    const ChavesMultiplicacao::Posicao& p = k.a[posicao++];
    s0 += Produto(p.baixo0, p.alto0, x);
    s1 += Produto(p.baixo1, p.alto1, x);
  }

  // The length goes in as one more word: messages of different lengths
  // differ in some position even when one ends in zero words.
  [[gnu::always_inline]] Digesto128 Final(std::uint64_t bytes) {
    Palavra(bytes);
    return Digesto128{static_cast<std::uint64_t>(s0 >> 64), static_cast<std::uint64_t>(s1 >> 64)};
  }
};

inline std::uint64_t Ler64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // the validator's targets are little-endian
}

inline std::size_t Palavras(std::size_t bytes) { return (bytes + 7) / 8; }

// p[0, n), the last word filled up with zero bytes.
template <class Estado>
[[gnu::always_inline]] inline void Completando(Estado& s, const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) s.Palavra(Ler64(p + i));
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
  s.Palavra(m);
}

inline constexpr std::size_t kTamJuntasLocal = 512;

// The joined texts and then the tail words, through either digest.
template <class Estado>
[[gnu::always_inline]] inline void Lista(Estado& s, const unsigned char* juntas, std::size_t total,
                                         const std::uint64_t* cauda, std::size_t palavras) {
  Completando(s, juntas, total);
  for (std::size_t i = 0; i < palavras; ++i) s.Palavra(cauda[i]);
}

}  // namespace

Digesto128 DigestoBytes(UsoChave uso, const unsigned char* p, std::size_t n) {
  const ChavesMultiplicacao& k = Chaves()[static_cast<std::size_t>(uso)];
  if (Palavras(n) > kPalavrasMultiplicadas) {
    EstadoSip s(k.longa);
    Completando(s, p, n);
    std::uint64_t tamanho = n;
    s.Palavra(tamanho);
    return s.Final();
  }
  EstadoMultiplicacao s(k);
  Completando(s, p, n);
  return s.Final(n);
}

Digesto128 DigestoLista(UsoChave uso, const std::string_view* partes, std::size_t n) {
  if (n > kMaxPartesLista) throw std::length_error("lista de textos longa demais");
  // The lengths, four to a word, go after the texts: gathered on the way.
  std::uint64_t tamanhos[kMaxPartesLista / 4 + 1] = {};
  const unsigned char* juntas = nullptr;
  std::size_t total = 0;
  char local[kTamJuntasLocal];
  std::string longo;
  if (n > 0) {
    // The texts joined by NULs: in place when each next one starts right
    // after the NUL that ends the one before.
    bool no_lugar = partes[0].data() != nullptr;
    total = partes[0].size();
    std::size_t maior = partes[0].size();
    tamanhos[0] = partes[0].size() & 0xffff;
    for (std::size_t i = 1; i < n; ++i) {
      const char* fim = partes[i - 1].data() + partes[i - 1].size();
      no_lugar = no_lugar && partes[i].data() == fim + 1 && *fim == '\0';
      total += partes[i].size() + 1;
      maior |= partes[i].size();
      tamanhos[i / 4] |= static_cast<std::uint64_t>(partes[i].size() & 0xffff) << (16 * (i % 4));
    }
    if (maior > 0xffff) throw std::length_error("texto longo demais para uma chave");
    if (no_lugar) {
      juntas = reinterpret_cast<const unsigned char*>(partes[0].data());
    } else {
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
      juntas = reinterpret_cast<const unsigned char*>(p);
    }
  }
  // The count in the last byte of the last word: a word of its own when
  // the lengths fill theirs.
  const std::size_t cauda = n / 4 + 1;
  tamanhos[cauda - 1] |= static_cast<std::uint64_t>(n & 0xff) << 56;
  const std::size_t palavras = Palavras(total) + cauda;
  const ChavesMultiplicacao& k = Chaves()[static_cast<std::size_t>(uso)];
  if (palavras > kPalavrasMultiplicadas) {
    EstadoSip s(k.longa);
    Lista(s, juntas, total, tamanhos, cauda);
    return s.Final();
  }
  EstadoMultiplicacao s(k);
  Lista(s, juntas, total, tamanhos, cauda);
  return s.Final(8 * palavras);
}
