// A field's text kept by a run-wide table in 8 bytes: most texts the tables
// keep are short, all digits or a short code of letters and digits (UF, CNPJ,
// CPF, dates, COD_CLIENTE, COD_MCAPT), so they fit in the word itself; any
// other text goes whole into an arena and the word points at it. Every form
// gives back the exact text, spaces and leading zeros included.
//
// The forms, by the top byte:
//   0 to 7      the text itself, that many bytes, in the low bytes;
//   0x40 | n    n digits (8 to 16), their value in the low 7 bytes;
//   0x80        a pointer, in the low 7 bytes, to the text's length (4 bytes)
//               and bytes in an ArenaTextos;
//   0xc0 and up 8 to 10 bytes of '-', digits and ASCII letters (not all
//               digits), 6 bits each (their rank in that set + 1, which keeps
//               byte order), the first in the word's bits 61-56, the rest
//               below it, and 0 past the last.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The texts of the pointer form: blocks that never move and are freed only
// with the arena, so the arena must outlive every text made from it.
class ArenaTextos {
 public:
  ArenaTextos() = default;
  ArenaTextos(const ArenaTextos&) = delete;
  ArenaTextos& operator=(const ArenaTextos&) = delete;
  ArenaTextos(ArenaTextos&&) noexcept = default;
  ArenaTextos& operator=(ArenaTextos&&) noexcept = default;

  // The copy: its 4-byte length, then its bytes.
  const char* Guardar(std::string_view t) {
    if (t.size() > UINT32_MAX) throw std::length_error("texto longo demais");
    const std::size_t total = sizeof(std::uint32_t) + t.size();
    if (total > resta_) {
      const std::size_t tamanho = std::max(kTamBloco, total);
      blocos_.push_back(std::make_unique_for_overwrite<char[]>(tamanho));
      livre_ = blocos_.back().get();
      resta_ = tamanho;
    }
    const auto n = static_cast<std::uint32_t>(t.size());
    char* inicio = livre_;
    std::memcpy(inicio, &n, sizeof n);
    if (!t.empty()) std::memcpy(inicio + sizeof n, t.data(), t.size());
    livre_ += total;
    resta_ -= total;
    return inicio;
  }

 private:
  static constexpr std::size_t kTamBloco = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocos_;
  char* livre_ = nullptr;
  std::size_t resta_ = 0;
};

class TextoCompacto {
 public:
  // Room for the text of the word forms (Ver writes them there).
  using Buffer = char[16];

  TextoCompacto() = default;

  static TextoCompacto De(std::string_view t, ArenaTextos& arena) {
    TextoCompacto c;
    if (PalavraDe(t, c)) return c;
    const auto p = reinterpret_cast<std::uintptr_t>(arena.Guardar(t));
    if ((static_cast<std::uint64_t>(p) >> kDeslocTopo) != 0) throw std::length_error("endereço fora do texto compacto");
    c.bits_ = static_cast<std::uint64_t>(p) | (kTopoPonteiro << kDeslocTopo);
    return c;
  }

  // The word forms only: true, and c set, when t fits in the word itself.
  // The form is a function of the text: two equal texts get equal words,
  // and a text in the arena is never equal to one of a word form.
  static bool PalavraDe(std::string_view t, TextoCompacto& c) {
    if (t.size() <= kMaxDireto) {
      std::uint64_t b = 0;
      if (!t.empty()) std::memcpy(&b, t.data(), t.size());
      c.bits_ = b | (static_cast<std::uint64_t>(t.size()) << kDeslocTopo);
      return true;
    }
    if (t.size() <= kMaxDigitos && std::all_of(t.begin(), t.end(), [](char x) { return x >= '0' && x <= '9'; })) {
      std::uint64_t v = 0;
      for (const char x : t) v = v * 10 + static_cast<std::uint64_t>(x - '0');
      c.bits_ = v | ((kTopoDigitos | t.size()) << kDeslocTopo);
      return true;
    }
    if (t.size() <= kMaxCodigo) {
      std::uint64_t v = kTopoCodigo;
      int desloc = kDeslocPrimeiro;
      for (const char x : t) {
        const std::uint64_t s = Sexteto(x);
        if (s == 0) return false;
        v |= s << desloc;
        desloc -= kBitsSexteto;
      }
      c.bits_ = v;
      return true;
    }
    return false;
  }

  bool Vazio() const { return bits_ == 0; }
  bool NaArena() const { return (bits_ >> kDeslocTopo) == kTopoPonteiro; }
  // The word itself: equal words are equal texts; of two texts of the word
  // forms, the word is all that tells them apart.
  std::uint64_t Palavra() const { return bits_; }
  // Two texts in byte order (as std::string compares), without writing the
  // texts out when both are digits of the same count.
  static int Comparar(const TextoCompacto& a, const TextoCompacto& b) {
    if (a.Codigo() && b.Codigo()) return a.bits_ < b.bits_ ? -1 : (a.bits_ > b.bits_ ? 1 : 0);
    const std::uint64_t ta = a.bits_ >> kDeslocTopo;
    if (ta == (b.bits_ >> kDeslocTopo) && (ta & kTopoDigitos) != 0 && ta != kTopoPonteiro) {
      const std::uint64_t va = a.bits_ & kMascaraBaixo, vb = b.bits_ & kMascaraBaixo;
      return va < vb ? -1 : (va > vb ? 1 : 0);
    }
    Buffer ba, bb;
    const int r = a.Ver(ba).compare(b.Ver(bb));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }

  // The text; a word form is written to buffer, which must outlive the view.
  std::string_view Ver(Buffer& buffer) const {
    if (Codigo()) {
      std::size_t n = 0;
      for (int desloc = kDeslocPrimeiro; desloc >= 0; desloc -= kBitsSexteto, ++n) {
        const auto s = static_cast<std::size_t>((bits_ >> desloc) & kMascaraSexteto);
        if (s == 0) break;
        buffer[n] = kSextetos[s];
      }
      return {buffer, n};
    }
    const std::uint64_t topo = bits_ >> kDeslocTopo;
    const std::uint64_t baixo = bits_ & kMascaraBaixo;
    if (topo == kTopoPonteiro) {
      const char* p = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(baixo));
      std::uint32_t n = 0;
      std::memcpy(&n, p, sizeof n);
      return {p + sizeof n, n};
    }
    if ((topo & kTopoDigitos) != 0) {
      const std::size_t n = topo & ~kTopoDigitos;
      std::uint64_t v = baixo;
      for (std::size_t i = n; i > 0; --i) {
        buffer[i - 1] = static_cast<char>('0' + v % 10);
        v /= 10;
      }
      return {buffer, n};
    }
    std::memcpy(buffer, &baixo, sizeof baixo);
    return {buffer, static_cast<std::size_t>(topo)};
  }

  std::string Texto() const {
    Buffer b;
    return std::string(Ver(b));
  }

 private:
  static constexpr std::size_t kMaxDireto = 7;
  static constexpr std::size_t kMaxDigitos = 16;  // 10^16 < 2^56
  static constexpr int kDeslocTopo = 56;
  static constexpr std::uint64_t kMascaraBaixo = (std::uint64_t{1} << kDeslocTopo) - 1;
  static constexpr std::uint64_t kTopoDigitos = 0x40;
  static constexpr std::uint64_t kTopoPonteiro = 0x80;

  // The code form: the top two bits set, then up to kMaxCodigo sextets.
  static constexpr std::size_t kMaxCodigo = 10;
  static constexpr int kBitsSexteto = 6;
  static constexpr int kDeslocPrimeiro = 56;
  static constexpr std::uint64_t kMascaraSexteto = (std::uint64_t{1} << kBitsSexteto) - 1;
  static constexpr std::uint64_t kTopoCodigo = std::uint64_t{3} << 62;
  static_assert(kDeslocPrimeiro - kBitsSexteto * static_cast<int>(kMaxCodigo - 1) >= 0);
  // Sextet s is the character kSextetos[s], in byte order; 0 ends the text.
  static constexpr char kSextetos[] = "\0-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  static_assert(sizeof(kSextetos) == 65);
  static std::uint64_t Sexteto(char x) {
    if (x >= '0' && x <= '9') return static_cast<std::uint64_t>(x - '0') + 2;
    if (x >= 'A' && x <= 'Z') return static_cast<std::uint64_t>(x - 'A') + 12;
    if (x >= 'a' && x <= 'z') return static_cast<std::uint64_t>(x - 'a') + 38;
    return x == '-' ? 1 : 0;
  }
  bool Codigo() const { return (bits_ & kTopoCodigo) == kTopoCodigo; }

  std::uint64_t bits_ = 0;
};
