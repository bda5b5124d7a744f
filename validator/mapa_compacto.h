// A run-wide table keyed by text (MapaOrdenado, mapa_ordenado.h) whose keys
// are mostly short, all digits or short codes (CNPJ, CPF, COD_CLIENTE,
// COD_MCAPT): each key is a TextoCompacto in
// the entry itself, so such a key costs its 8 bytes and nothing in an arena;
// any other key goes whole into the table's own arena. An entry is {first,
// second}; its key reads as a text through Texto, a std::string conversion or
// a stream.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "validator/mapa_ordenado.h"
#include "validator/texto_compacto.h"

class ChaveCompacta {
 public:
  ChaveCompacta() = default;
  explicit ChaveCompacta(TextoCompacto t) : t_(t) {}
  std::string Texto() const { return t_.Texto(); }
  explicit operator std::string() const { return t_.Texto(); }
  const TextoCompacto& Compacto() const { return t_; }
  // The text; a key kept in its word is written to buffer.
  std::string_view Ver(TextoCompacto::Buffer& buffer) const { return t_.Ver(buffer); }
  friend bool operator==(const ChaveCompacta& a, std::string_view b) {
    TextoCompacto::Buffer buffer;
    return a.t_.Ver(buffer) == b;
  }
  friend std::ostream& operator<<(std::ostream& fluxo, const ChaveCompacta& c) { return fluxo << c.Texto(); }

 private:
  TextoCompacto t_;
};

// MapaCompacto's keys: a key with a word form is its word, any other goes
// whole into the table's arena. The hash follows the form, and the form the
// text, so equal texts hash alike whichever form they take.
class PoliticaCompacta {
 public:
  using Chave = ChaveCompacta;
  static constexpr bool kCopiavel = true;

  // A key looked for: its word when it has a word form, else its text.
  struct Procura {
    std::string_view texto;
    TextoCompacto t;
    bool palavra = false;
    std::size_t hash = 0;
  };

  static Procura Sonda(std::string_view k) {
    Procura p;
    p.texto = k;
    p.palavra = TextoCompacto::PalavraDe(k, p.t);
    p.hash = p.palavra ? HashPalavra(p.t.Palavra()) : std::hash<std::string_view>{}(k);
    return p;
  }
  static std::size_t HashDe(const Chave& c) {
    const TextoCompacto& t = c.Compacto();
    if (!t.NaArena()) return HashPalavra(t.Palavra());
    TextoCompacto::Buffer buffer;
    return std::hash<std::string_view>{}(t.Ver(buffer));
  }
  static bool Igual(const Chave& c, const Procura& p) {
    const TextoCompacto& t = c.Compacto();
    if (p.palavra) return t.Palavra() == p.t.Palavra();
    if (!t.NaArena()) return false;
    TextoCompacto::Buffer buffer;
    return t.Ver(buffer) == p.texto;
  }
  static bool Menor(const Chave& a, const Chave& b) { return TextoCompacto::Comparar(a.Compacto(), b.Compacto()) < 0; }
  static std::string_view Ver(const Chave& c, TextoCompacto::Buffer& buffer) { return c.Ver(buffer); }

  ChaveCompacta Guardar(std::string_view k, const Procura& p) {
    return ChaveCompacta(p.palavra ? p.t : TextoCompacto::De(k, arena_));
  }
  void swap(PoliticaCompacta& o) noexcept { std::swap(arena_, o.arena_); }

 private:
  static std::size_t HashPalavra(std::uint64_t w) {
    w ^= w >> 33;
    w *= 0xff51afd7ed558ccdULL;
    w ^= w >> 33;
    return static_cast<std::size_t>(w);
  }

  ArenaTextos arena_;  // the keys of no word form
};

template <class V>
using MapaCompacto = MapaOrdenado<PoliticaCompacta, V>;
