#include "validator/preparacao_linhas.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/relogio.h"
#include "validator/apontar_slots.h"
#include "validator/formatos.h"

namespace {

inline constexpr std::size_t kTamMaxPeca = 255;
inline constexpr std::size_t kTamMaxCodigo = 99;

// The bars of a text in order, found 64 bytes at a time: a mask of the
// block's bars, a bit a byte, then one bit taken per field, since most
// fields are a few bytes and a search per field costs more than its bytes.
// Nothing is read outside the text: the last 16 bytes of a block that ends
// with the text are read as the text's own last 16 bytes.
class Barras {
 public:
  static constexpr std::size_t kFim = static_cast<std::size_t>(-1);

  // The bars of texto[inicio, tamanho).
  Barras(const char* texto, std::size_t tamanho, std::size_t inicio)
      : texto_(texto), tamanho_(tamanho), bloco_(inicio), mascara_(Mascara(inicio)) {}

  // The offset of the next bar, or kFim.
  std::size_t Proxima() {
    while (mascara_ == 0) {
      bloco_ += kBloco;
      if (bloco_ >= tamanho_) return kFim;
      mascara_ = Mascara(bloco_);
    }
    const std::size_t barra = bloco_ + static_cast<std::size_t>(__builtin_ctzll(mascara_));
    mascara_ &= mascara_ - 1;
    return barra;
  }

 private:
  static constexpr std::size_t kBloco = 64;
  static constexpr std::size_t kParte = 16;

  // Bit i: texto_[inicio + i] is a bar, for the bytes of the text.
  std::uint64_t Mascara(std::size_t inicio) const {
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < kBloco && inicio + k < tamanho_; k += kParte) {
      const std::size_t resto = tamanho_ - (inicio + k);
      if (resto >= kParte) {
        m |= static_cast<std::uint64_t>(Parte(texto_ + inicio + k)) << k;
      } else if (tamanho_ >= kParte) {
        // The text's last 16 bytes, of which the first ones were seen.
        m |= static_cast<std::uint64_t>(Parte(texto_ + tamanho_ - kParte) >> (kParte - resto)) << k;
      } else {
        for (std::size_t i = 0; i < resto; ++i) {
          if (texto_[inicio + k + i] == '|') m |= std::uint64_t{1} << (k + i);
        }
      }
    }
    return m;
  }

  // Bit i: p[i] is a bar, for 16 bytes.
  static std::uint32_t Parte(const char* p) {
#ifdef __SSE2__
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('|'))));
#else
    std::uint32_t m = 0;
    for (std::size_t i = 0; i < kParte; ++i) {
      if (p[i] == '|') m |= 1u << i;
    }
    return m;
#endif
  }

  const char* texto_;
  std::size_t tamanho_;
  std::size_t bloco_;  // the block the mask is of
  std::uint64_t mascara_;  // its bars not yet taken
};

// Where the row's copy of a line of tamanho bytes goes: into copia, which
// the row then borrows, or into the row's own Linha.
char* LugarDaCopia(LeiauteRegistro& registro, char* copia, std::size_t tamanho) {
  if (copia != nullptr) {
    registro.Emprestado = std::string_view(copia, tamanho);
    registro.Emprestador = copia;
    return copia;
  }
  registro.Linha.resize(tamanho);
  registro.Emprestado = {};
  registro.Emprestador = nullptr;
  return registro.Linha.data();
}

// The slots [de, ate) that a line did not reach: empty, at the 1-based
// column of its final bar.
void EsvaziarSlots(LeiauteCampo* campos, int de, int ate, std::int32_t coluna) {
  for (int i = de; i < ate; ++i) {
    LeiauteCampo& c = campos[i];
    c.Valor.clear();
    c.Preenchido = 0;
    c.Posicao = coluna;
  }
}

// A line of 16 to 128 bytes (most are) is cut from two masks of its bytes,
// a bit a byte: its bars and its spaces, read 16 bytes at a time.
inline constexpr std::size_t kParteCurta = 16;
inline constexpr std::size_t kMaxCurta = 128;

struct MascarasLinha {
  std::uint64_t Barras[2] = {0, 0};
  std::uint64_t Espacos[2] = {0, 0};  // only when TemEspacos
  int QtdBarras = 0;
  bool TemEspacos = false;  // some byte is 0x20 or less: maybe a space
  bool Imprimiveis = false;  // every byte from 0x20 to 0x7E
};

// The 16 bits of a part of the line at bit inicio of the two words.
inline void Juntar(std::uint64_t (&m)[2], std::size_t inicio, std::uint64_t bits) {
  if (inicio < 64) {
    m[0] |= bits << inicio;
  } else {
    m[1] |= bits << (inicio - 64);
  }
}

// The spaces of texto[0, tamanho), 16 <= tamanho <= 128, a bit a byte: few
// lines have one, so LerLinhaCurta only tells whether there may be any.
struct MascaraEspacos {
  std::uint64_t Palavras[2] = {0, 0};
};
__attribute__((noinline)) MascaraEspacos MarcarEspacos(const char* texto, std::size_t tamanho) {
  MascaraEspacos m;
#ifdef __SSE2__
  const auto parte = [&](std::size_t inicio) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texto + inicio));
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')))));
  };
  std::size_t k = 0;
  for (; k + kParteCurta <= tamanho; k += kParteCurta) Juntar(m.Palavras, k, parte(k));
  // The last 16 bytes, of which the first ones were seen.
  if (k < tamanho) Juntar(m.Palavras, k, parte(tamanho - kParteCurta) >> (kParteCurta - (tamanho - k)));
#else
  for (std::size_t i = 0; i < tamanho; ++i) m.Palavras[i / 64] |= static_cast<std::uint64_t>(texto[i] == ' ') << (i % 64);
#endif
  return m;
}

// texto[0, tamanho), 16 <= tamanho <= 128, read once, 16 bytes at a time:
// its bars' mask, its bars counted, its spaces' mask when it may have one
// (a byte of 0x20 or less), with
// Copiar its copy into destino with every bar a NUL and, with Imprimiveis,
// whether every byte is printable ASCII. The last 16 bytes are read as a
// whole, the part already seen left out (seen twice, a byte changes no test
// of all bytes).
template <bool Copiar, bool Imprimiveis = false>
__attribute__((always_inline)) inline MascarasLinha LerLinhaCurta(const char* texto, std::size_t tamanho, char* destino) {
  MascarasLinha m;
  const std::size_t partes = tamanho / kParteCurta;
  const std::size_t resto = tamanho % kParteCurta;
#ifdef __SSE2__
  const __m128i barra = _mm_set1_epi8('|');
  __m128i barras = _mm_setzero_si128();  // a byte's count of bars at its place
  // The least and the greatest bytes seen, at each place: a space is the
  // least printable byte, so a line whose least byte is above it has none.
  __m128i menores = _mm_set1_epi8(static_cast<char>(0xFF));
  __m128i maiores = _mm_setzero_si128();
  const auto parte = [&](std::size_t inicio, std::uint32_t& b) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texto + inicio));
    const __m128i sao_barras = _mm_cmpeq_epi8(bytes, barra);
    if constexpr (Copiar) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(destino + inicio), _mm_andnot_si128(sao_barras, bytes));
    }
    menores = _mm_min_epu8(menores, bytes);
    if constexpr (Imprimiveis) maiores = _mm_max_epu8(maiores, bytes);
    b = static_cast<std::uint32_t>(_mm_movemask_epi8(sao_barras));
    return sao_barras;
  };
  // The loop unrolled: each part's place in the words is known.
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kMaxCurta / kParteCurta; ++k) {
    if (k == partes) break;
    std::uint32_t b;
    barras = _mm_sub_epi8(barras, parte(k * kParteCurta, b));
    m.Barras[k / 4] |= static_cast<std::uint64_t>(b) << (k % 4 * kParteCurta);
  }
  if (resto != 0) {
    // Bytes resto to resto + 15 of 16 zeros then 16 ones: the last resto new.
    alignas(16) static constexpr unsigned char kNovos[2 * kParteCurta] = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::uint32_t b;
    const __m128i sao_barras = parte(tamanho - kParteCurta, b);
    const __m128i novos = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNovos + resto));
    barras = _mm_sub_epi8(barras, _mm_and_si128(sao_barras, novos));
    Juntar(m.Barras, partes * kParteCurta, b >> (kParteCurta - resto));
  }
  const __m128i somas = _mm_sad_epu8(barras, _mm_setzero_si128());
  m.QtdBarras = _mm_cvtsi128_si32(somas) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(somas, somas));
  // Bit i: byte i of v is limite or more, by a saturated sum that carries
  // just such a byte to 0x80 or more.
  const auto ao_menos = [](__m128i v, unsigned char limite) {
    return _mm_movemask_epi8(_mm_adds_epu8(v, _mm_set1_epi8(static_cast<char>(0x80 - limite))));
  };
  m.TemEspacos = ao_menos(menores, ' ' + 1) != 0xFFFF;
  if constexpr (Imprimiveis) m.Imprimiveis = ao_menos(menores, ' ') == 0xFFFF && ao_menos(maiores, 0x7F) == 0;
#else
  (void)partes;
  (void)resto;
  m.Imprimiveis = Imprimiveis;
  for (std::size_t i = 0; i < tamanho; ++i) {
    const bool e_barra = texto[i] == '|';
    if constexpr (Copiar) destino[i] = e_barra ? '\0' : texto[i];
    m.Barras[i / 64] |= static_cast<std::uint64_t>(e_barra) << (i % 64);
    const auto b = static_cast<unsigned char>(texto[i]);
    m.TemEspacos = m.TemEspacos || b <= 0x20;
    m.QtdBarras += e_barra;
    if constexpr (Imprimiveis) m.Imprimiveis = m.Imprimiveis && b >= 0x20 && b <= 0x7E;
  }
#endif
  if (m.TemEspacos) {
    // Returned by value: the masks stay in registers on the common way.
    const MascaraEspacos e = MarcarEspacos(texto, tamanho);
    m.Espacos[0] = e.Palavras[0];
    m.Espacos[1] = e.Palavras[1];
  }
  return m;
}

// texto[0, tamanho) into destino with every bar a NUL; tamanho >= 16.
void CopiarSemBarras(char* destino, const char* texto, std::size_t tamanho) {
#ifdef __SSE2__
  const auto parte = [&](std::size_t i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texto + i));
    const __m128i barras = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('|'));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destino + i), _mm_andnot_si128(barras, bytes));
  };
  std::size_t i = 0;
  for (; i + kParteCurta <= tamanho; i += kParteCurta) parte(i);
  if (i < tamanho) parte(tamanho - kParteCurta);  // the same bytes again, the same result
#else
  for (std::size_t i = 0; i < tamanho; ++i) destino[i] = texto[i] == '|' ? '\0' : texto[i];
#endif
}

std::size_t PrimeiroBit(const std::uint64_t (&m)[2]) {
  return m[0] != 0 ? static_cast<std::size_t>(__builtin_ctzll(m[0])) : 64 + static_cast<std::size_t>(__builtin_ctzll(m[1]));
}

inline constexpr int kLinha1115 = static_cast<int>(LinhaRegistro("1115"));
inline constexpr int kLinha1120 = static_cast<int>(LinhaRegistro("1120"));

// IndiceRegistro of the code of texto, which ends at fim_codigo: most lines
// are of the two codes of the transactions, found by a compare each.
inline int IndiceCurto(std::string_view texto, std::size_t fim_codigo) {
  static_assert(std::endian::native == std::endian::little);
  constexpr auto codigo = [](const char (&c)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])) << 24;
  };
  if (fim_codigo == 5) {
    std::uint32_t v;
    std::memcpy(&v, texto.data() + 1, sizeof v);
    if (v == codigo("1115")) return kLinha1115;
    if (v == codigo("1120")) return kLinha1120;
  }
  return IndiceRegistro(texto.substr(1, fim_codigo - 1));
}

// SepararLinha's result when the short way does not take the line.
inline constexpr int kPeloCaminhoLongo = -2;

// What the short way made of a line: its row (or -1, or kPeloCaminhoLongo)
// and the fields it read, the code's included; without the slots, also
// whether every byte of the line is printable ASCII (then, since the short
// way takes no field that starts or ends with a blank, each field is a
// clean text: VistaCampos::TextosLimpos).
struct CorteCurto {
  int Indice = kPeloCaminhoLongo;
  int Lidos = 0;
  bool TextosLimpos = false;
};

// The short way's cut of a line of 16 to 128 bytes that starts with its
// bar, of a known code, whose fields neither start nor end with a space nor
// pass the layout's last (no finding of the cut, that is): the cut copy and
// every field's range from the masks at once and, ComSlots, the row's slots
// in the same pass, as ApontarCorte puts them; without, the slots are left
// as they are. Any other line is left to the bar-by-bar way, which makes the
// findings (kPeloCaminhoLongo). Emprestada: copia is not null, and the copy
// is made there as the line is read; else it goes into the row's own Linha.
template <bool Emprestada, bool ComSlots>
CorteCurto CortarCurta(TabelaLeiautes& tabela, std::string_view texto, char* copia, FatiaCampo* fatias) {
  const std::size_t tamanho = texto.size();
  MascarasLinha m = LerLinhaCurta<Emprestada, !ComSlots>(texto.data(), tamanho, copia);
  // The bars after the first (at 0): the code's end, then the fields'.
  m.Barras[0] &= m.Barras[0] - 1;
  if ((m.Barras[0] | m.Barras[1]) == 0) return {-1, 0};  // no field: an invalid line, without a finding
  const std::size_t fim_codigo = PrimeiroBit(m.Barras);
  const int indice = IndiceCurto(texto, fim_codigo);
  if (indice < 0) return {};
  std::uint64_t campos[2] = {m.Barras[0], m.Barras[1]};
  if (fim_codigo < 64) {
    campos[0] &= campos[0] - 1;
  } else {
    campos[1] &= campos[1] - 1;
  }
  LeiauteRegistro& registro = tabela[static_cast<std::size_t>(indice)];
  const int qtd = registro.QtdCampos;
  if (m.QtdBarras - 2 >= qtd) return {};  // the first bar and the code's end are no field's
  // A field's first byte follows a bar from the code's end on; its last
  // precedes a bar that ends a field.
  if (m.TemEspacos) {
    const std::uint64_t inicios[2] = {m.Barras[0] << 1, m.Barras[1] << 1 | m.Barras[0] >> 63};
    const std::uint64_t fins[2] = {campos[0] >> 1 | campos[1] << 63, campos[1] >> 1};
    if (((inicios[0] | fins[0]) & m.Espacos[0]) != 0 || ((inicios[1] | fins[1]) & m.Espacos[1]) != 0) {
      return {};
    }
  }
  // The row's own copy, or with the slots the borrowed one.
  char* base = copia;
  if constexpr (!Emprestada) {
    base = LugarDaCopia(registro, nullptr, tamanho);
    CopiarSemBarras(base, texto.data(), tamanho);
  } else if constexpr (ComSlots) {
    LugarDaCopia(registro, copia, tamanho);
  }
  base[0] = '|';  // the line's first bar ends no field
  fatias[0] = FatiaCampo{1, static_cast<std::uint16_t>(fim_codigo - 1)};
  // The row's parts in locals, as in the long way: a store into a slot may
  // alias anything. Columns in 32 bits, so that no step widens them; the
  // slot and the range are the only pointers that move. A field's column
  // and its Preenchido (0 until the checks) go in one store.
  LeiauteCampo* const slots = registro.Campos.data();
  if constexpr (ComSlots) {
    ++registro.Geracao;
    slots[0].Valor.Apontar(base + 1, fim_codigo - 1);
    slots[0].Posicao = 2;
    slots[0].Preenchido = 1;
  }
  LeiauteCampo* c = slots + 1;
  FatiaCampo* f = fatias + 1;
  std::uint32_t inicio = static_cast<std::uint32_t>(fim_codigo) + 1;
  const auto cortar = [&](std::uint64_t resto, std::uint32_t deslocamento) {
    for (; resto != 0; resto &= resto - 1) {
      const std::uint32_t barra = deslocamento + static_cast<std::uint32_t>(std::countr_zero(resto));
      const std::uint32_t n = barra - inicio;
      if constexpr (ComSlots) {
        c->Valor.Apontar(base + inicio, n);
        GravarPosicaoPreenchido(*c, inicio + 1);
        ++c;
      }
      *f++ = FatiaCampo{static_cast<std::uint16_t>(inicio), static_cast<std::uint16_t>(n)};
      inicio = barra + 1;
    }
  };
  cortar(campos[0], 0);
  cortar(campos[1], 64);
  const int lidos = static_cast<int>(f - fatias);
  if constexpr (ComSlots) {
    registro.CamposLidos = lidos;
    // The last piece (normally empty) ends the line: missing slots go empty.
    EsvaziarSlots(slots, lidos, qtd, static_cast<std::int32_t>(inicio));
  }
  return {indice, lidos, m.Imprimiveis};
}

void ApontarSlots(LeiauteCampo* campos, const FatiaCampo* fatias, int qtd, const char* base, unsigned preenchidos) {
  const ColunasPreenchidos colunas(preenchidos);
  for (int i = 0; i < qtd; ++i) ApontarSlot(campos[i], fatias[i], base, colunas, i);
}

// The slots of registro from a line cut into base with its ranges
// fatias[0, lidos) (the code's at least): each slot's text from its range,
// its column and bit i of preenchidos as its Preenchido, the slots the line
// did not reach empty at the column of its final bar. The row's copy
// (Emprestado) is the caller's to set.
__attribute__((always_inline)) inline void ApontarFatias(LeiauteRegistro& registro, const char* base,
                                                         const FatiaCampo* fatias, int lidos, unsigned preenchidos) {
  ++registro.Geracao;
  // Held in locals: a store through a slot may alias anything, and would
  // have every field's loop reload them.
  LeiauteCampo* const campos = registro.Campos.data();
  const int qtd = registro.QtdCampos;
  // The field counts of the 1115 and 1120 lines, most of a file, with the
  // loop unrolled: no counter, each slot at a fixed offset.
  if (lidos == kCamposDesenrolados1115) {
    ApontarSlots<kCamposDesenrolados1115>(campos, fatias, base, preenchidos);
  } else if (lidos == kCamposDesenrolados1120) {
    ApontarSlots<kCamposDesenrolados1120>(campos, fatias, base, preenchidos);
  } else {
    ApontarSlots(campos, fatias, lidos, base, preenchidos);
  }
  registro.CamposLidos = lidos;
  // A field past the layout's last ends the cut with every slot read:
  // nothing to empty then.
  if (lidos < qtd) {
    const FatiaCampo& ultima = fatias[lidos - 1];
    EsvaziarSlots(campos, lidos, qtd, ultima.Inicio + ultima.Tamanho + 1);
  }
}

// A line cut by CortarCurta into copia without the slots, put into them as
// the cut with the slots leaves them (the code filled, the other fields not
// until the checks); the row borrows copia.
void ApontarCorte(LeiauteRegistro& registro, char* copia, std::size_t tamanho, const FatiaCampo* fatias, int lidos) {
  ApontarFatias(registro, LugarDaCopia(registro, copia, tamanho), fatias, lidos, 1u);
}

}  // namespace

std::string_view VerificarFimLinhaComAchados(std::string_view peca, std::int64_t posicao, std::int64_t linha,
                                             DestinoErros& destino) {
  const auto erro_linha = [&](const std::string& msg) {
    destino.Salvar(posicao, linha, nullptr, 0, nullptr, ERRO_REJEICAO, msg);
  };
  std::string_view texto = peca;
  if (texto.size() >= 2 && texto.substr(texto.size() - 2) == "\r\n") {
    texto.remove_suffix(2);
  } else if (!texto.empty() && texto.back() == '\n') {
    erro_linha("Encontrou o caractere LF no final do registro e faltou antes o caractere CR. Cada "
               "registro do arquivo deve terminar com CR e LF.");
    texto.remove_suffix(1);
  } else if (!texto.empty() && texto.back() == '\r') {
    erro_linha("Encontrou o caractere CR no final do registro e faltou o caractere LF. Cada registro "
               "do arquivo deve termincar com CR e LF.");
    texto.remove_suffix(1);
  }
  if (texto.empty()) {
    erro_linha("O registro está vazio!");
  } else {
    if (texto.front() != '|') {
      erro_linha(Formatar("O primeiro caractere do registro é '%c' mas deveria ser '|' (pipe).", texto.front()));
    }
    if (texto.back() != '|') {
      erro_linha(Formatar("O último caractere do registro é '%c' mas deveria ser '|' (pipe).", texto.back()));
    }
  }
  return texto;
}

namespace {

// Whether CortarCurta may take the line.
inline bool CabeNaCurta(std::string_view texto) {
  return texto.size() >= kParteCurta && texto.size() <= kMaxCurta && texto.front() == '|';
}

// SepararLinha bar by bar, with fatias; out of line, so that the short way's
// callers do not pay for its frame.
__attribute__((noinline)) int SepararLonga(TabelaLeiautes& tabela, std::string_view texto, std::int64_t posicao,
                                           std::int64_t linha, DestinoErros& destino, char* copia,
                                           FatiaCampo* fatias);

}  // namespace

int SepararLinha(TabelaLeiautes& tabela, std::string_view texto, std::int64_t posicao, std::int64_t linha,
                 DestinoErros& destino, char* copia, FatiaCampo* fatias) {
  FatiaCampo sem_destino[kMaxCamposRegistro];
  if (fatias == nullptr) fatias = sem_destino;
  if (CabeNaCurta(texto)) {
    const int indice = copia != nullptr ? CortarCurta<true, true>(tabela, texto, copia, fatias).Indice
                                        : CortarCurta<false, true>(tabela, texto, copia, fatias).Indice;
    if (indice != kPeloCaminhoLongo) return indice;
  }
  return SepararLonga(tabela, texto, posicao, linha, destino, copia, fatias);
}

namespace {

int SepararLonga(TabelaLeiautes& tabela, std::string_view texto, std::int64_t posicao, std::int64_t linha,
                 DestinoErros& destino, char* copia, FatiaCampo* fatias) {
  // A line starts with its bar (one that does not has its finding already).
  const std::size_t primeira = !texto.empty() && texto.front() == '|' ? 0 : texto.find('|');
  if (primeira == std::string_view::npos) return -1;
  // One search for every bar after the first, the code's end included.
  const char* const fonte = texto.data();
  const std::size_t tamanho = texto.size();
  Barras barras(fonte, tamanho, primeira + 1);
  const std::size_t fim_codigo = barras.Proxima();
  if (fim_codigo == Barras::kFim) return -1;  // no field: an invalid line, without a finding
  std::size_t inicio = primeira + 1;
  int numero_peca = 1;
  int indice = -1;
  {
    const std::string_view valor = texto.substr(inicio, fim_codigo - inicio);
    const auto coluna = static_cast<std::int32_t>(inicio) + 1;
    if (valor.size() > kTamMaxPeca) {
      LeiauteCampo avulso;
      avulso.Valor = valor;
      avulso.Posicao = coluna;
      destino.Salvar(posicao, linha, nullptr, 0, &avulso, ERRO_REJEICAO,
                   "Campo com tamanho maior que 255.", numero_peca);
    }
    const std::string_view codigo = valor.substr(0, kTamMaxCodigo);
    indice = IndiceRegistro(codigo);
    if (indice < 0) {
      LeiauteRegistro avulso;
      avulso.Codigo = std::string(codigo);
      LeiauteCampo campo;
      campo.Valor = valor;
      campo.Posicao = coluna;
      destino.Salvar(posicao, linha, &avulso, 0, &campo, ERRO_REJEICAO,
                   Formatar("O registro %s é de tipo inválido.", avulso.Codigo.c_str()), 1);
      return -1;
    }
  }
  LeiauteRegistro& registro = tabela[static_cast<std::size_t>(indice)];
  // The row keeps its own copy of the line, each '|' turned into the NUL
  // that ends a field: the slots point into it until its next line.
  char* const base = LugarDaCopia(registro, copia, texto.size());
  std::memcpy(base, texto.data(), texto.size());
  ++registro.Geracao;
  base[fim_codigo] = '\0';
  {
    LeiauteCampo& reg = registro.Campos[0];
    reg.Valor.Apontar(base + inicio, fim_codigo - inicio);
    reg.Posicao = static_cast<std::int32_t>(inicio) + 1;
    reg.Preenchido = 1;
    registro.CamposLidos = 1;
    fatias[0] = FatiaCampo{static_cast<std::uint16_t>(inicio), static_cast<std::uint16_t>(fim_codigo - inicio)};
  }
  inicio = fim_codigo + 1;
  // The bars are sought in the line as given, not in the copy just written:
  // a read of the copy would wait for the copy's stores. The row's parts the
  // loop reads are held in locals, which a store of a NUL or into a slot
  // cannot alias; the count read goes back to the row before each finding
  // and at the end.
  LeiauteCampo* const campos = registro.Campos.data();
  const int qtd = registro.QtdCampos;
  int lidos = 1;
  for (;;) {
    const std::size_t barra = barras.Proxima();
    if (barra == Barras::kFim) {
      registro.CamposLidos = lidos;
      // The last piece (normally empty) ends the line: missing slots go empty.
      EsvaziarSlots(campos, lidos, qtd, static_cast<std::int32_t>(inicio));
      return indice;
    }
    base[barra] = '\0';
    const std::size_t n = barra - inicio;
    const char* const valor = base + inicio;
    const auto coluna = static_cast<std::int32_t>(inicio) + 1;
    ++numero_peca;
    if (n > kTamMaxPeca) {
      registro.CamposLidos = lidos;
      LeiauteCampo avulso;
      avulso.Valor = std::string_view(valor, n);
      avulso.Posicao = coluna;
      destino.Salvar(posicao, linha, nullptr, 0, &avulso, ERRO_REJEICAO,
                   "Campo com tamanho maior que 255.", numero_peca);
    }
    if (lidos == qtd) {
      registro.CamposLidos = lidos;
      LeiauteCampo excesso;
      excesso.Valor = std::string_view(valor, n);
      excesso.Posicao = coluna;
      destino.Salvar(posicao, linha, &registro, lidos, &excesso, ERRO_REJEICAO,
                   "Número de campos excedido no registro.", lidos + 1);
      return indice;
    }
    LeiauteCampo& c = campos[lidos];
    c.Valor.Apontar(valor, n);
    c.Posicao = coluna;
    c.Preenchido = 0;
    fatias[lidos] = FatiaCampo{static_cast<std::uint16_t>(inicio), static_cast<std::uint16_t>(n)};
    ++lidos;
    if (n > 0 && (fonte[inicio] == ' ' || fonte[barra - 1] == ' ')) {
      registro.CamposLidos = lidos;
      const bool no_inicio = valor[0] == ' ';
      const bool no_fim = valor[n - 1] == ' ';
      std::string msg;
      if (no_inicio && no_fim) {
        msg = Formatar("Encontrou espaço em branco no início e no fim do campo %02d - '%s'.", c.Indice + 1, c.Nome);
      } else if (no_inicio) {
        msg = Formatar("Encontrou espaço em branco no início do campo %02d - '%s'.", c.Indice + 1, c.Nome);
      } else {
        msg = Formatar("Encontrou espaço em branco no fim do campo %02d - '%s'.", c.Indice + 1, c.Nome);
      }
      destino.Salvar(posicao, linha, &registro, c.Indice, &c, ERRO_REJEICAO, msg);
    }
    inicio = barra + 1;
  }
}

// A lote's field table grows by this many at a time (a few dozen lines).
inline constexpr std::size_t kFatiasPorCrescimento = 64 * kMaxCamposRegistro;

inline __attribute__((always_inline)) NumerosGuardados1115 GuardarNumeros1115(const Numeros1115& n) {
  // v fits in a byte just when v - INT8_MIN is below 256, as unsigned.
  const auto desvio = [](std::int64_t v) { return static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(INT8_MIN); };
  NumerosGuardados1115 g{};
  g.Valor = n.Valor;
  g.Prontos = (desvio(n.Split) | desvio(n.Natureza) | desvio(n.Bandeira)) < 256;
  if (g.Prontos) {
    g.Split = static_cast<std::int8_t>(n.Split);
    g.Natureza = static_cast<std::int8_t>(n.Natureza);
    g.Bandeira = static_cast<std::int8_t>(n.Bandeira);
  }
  return g;
}

// The preparation of a line of a row of limpeza (not SEM_LIMPEZA) cut by
// the short way when its checks find it clean from its ranges
// (AnalisarCamposLimpos): what the checks on the slots and the digests
// would give, read from the same texts, and true. False, nothing changed,
// for any other line.
bool PrepararLimpa(LinhaPreparada& p, const FonteAnalise& fonte, LimpezaCampos limpeza, int indice,
                   const VistaCampos& vista, int lidos) {
  CamposAnalisados analisados;
  if (!AnalisarCamposLimpos(limpeza, fonte, vista, lidos, analisados)) return false;
  if (indice == kLinha1115) {
    p.Digesto = DigestoProprio1115(vista);
    p.Numeros = GuardarNumeros1115(LerNumeros1115(vista, analisados));
    p.TemDigestos = true;
  } else if (indice == kLinha1120) {
    p.Digesto = DigestoCampos1120(vista);
    p.Pedido = DigestoPedido1120(vista);
    p.TemDigestos = true;
  }
  p.Preenchidos = static_cast<std::uint16_t>(analisados.Preenchidos);
  p.Analisada = true;  // no finding, none of the run's state read
  return true;
}

// A preparation thread's findings: built as the run would record them, kept
// with where they belong (the line, its row and slot, or a row of their own).
class DestinoPreparado final : public DestinoErros {
 public:
  DestinoPreparado(const TabelaLeiautes& tabela, std::vector<ErroPreparado>& erros)
      : tabela_(tabela), erros_(erros) {}

  void Salvar(std::int64_t posicao, std::int64_t linha, LeiauteRegistro* registro, int campo,
              const LeiauteCampo* slot, TipoErro tipo, std::string_view mensagem, int numeroCampo) override {
    ErroPreparado& p = erros_.emplace_back();
    ++qtd_;
    p.Erro = MontarErroArquivo(posicao, linha, registro, campo, slot, tipo, mensagem, numeroCampo);
    if (mensagem.size() > p.Erro.Erro.size()) p.Mensagem = std::string(mensagem);
    p.Campo = campo;
    const bool da_tabela = registro >= tabela_.data() && registro < tabela_.data() + tabela_.size();
    p.Contador = registro == nullptr ? kContadorNenhum : (da_tabela ? kContadorLinha : kContadorAvulso);
    p.Slot = slot == nullptr ? kSlotNenhum : kSlotProprio;
    if (da_tabela && slot != nullptr) {
      const LeiauteCampo* campos = registro->Campos.data();
      if (slot >= campos && slot < campos + registro->Campos.size()) p.Slot = static_cast<std::int16_t>(slot - campos);
    }
  }

  // erros' size, kept apart: the vector's takes a division.
  std::uint32_t Qtd() const { return qtd_; }

 private:
  const TabelaLeiautes& tabela_;
  std::vector<ErroPreparado>& erros_;
  std::uint32_t qtd_ = 0;
};

std::uint64_t Empacotar(const EstadoAnalise& e) {
  return static_cast<std::uint64_t>(static_cast<std::uint8_t>(e.CodFin + 1)) |
         static_cast<std::uint64_t>(static_cast<std::uint8_t>(e.ObrigacaoMunicipio)) << 8 |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(e.AnoHoje)) << 16 |
         static_cast<std::uint64_t>(static_cast<std::uint8_t>(e.MesHoje)) << 32 |
         static_cast<std::uint64_t>(static_cast<std::uint8_t>(e.DiaHoje)) << 40;
}

EstadoAnalise Desempacotar(std::uint64_t v) {
  EstadoAnalise e;
  e.CodFin = static_cast<int>(v & 0xFF) - 1;
  e.ObrigacaoMunicipio = static_cast<int>((v >> 8) & 0xFF);
  e.AnoHoje = static_cast<int>((v >> 16) & 0xFFFF);
  e.MesHoje = static_cast<int>((v >> 32) & 0xFF);
  e.DiaHoje = static_cast<int>((v >> 40) & 0xFF);
  return e;
}

}  // namespace

__attribute__((noinline)) void ReporAchados(ExecucaoValidacao& e, const LotePreparado& lote, std::uint32_t primeiro,
                                            std::uint32_t qtd, std::int64_t posicao, std::int64_t linha,
                                            LeiauteRegistro* registro) {
  for (std::uint32_t i = primeiro; i < primeiro + qtd; ++i) {
    const ErroPreparado& p = lote.Erros[i];
    LeiauteRegistro avulso;
    LeiauteCampo proprio;
    LeiauteRegistro* contador = nullptr;
    if (p.Contador == kContadorLinha) {
      contador = registro;
    } else if (p.Contador == kContadorAvulso) {
      avulso.Codigo = p.Erro.TR;
      contador = &avulso;
    }
    const LeiauteCampo* slot = nullptr;
    if (p.Slot >= 0 && registro != nullptr) {
      slot = &registro->Campos[static_cast<std::size_t>(p.Slot)];
    } else if (p.Slot == kSlotProprio) {
      slot = &proprio;
    }
    TracarErroArquivo(posicao, linha, contador, p.Campo, slot, p.Erro.Tipo,
                      p.Mensagem.empty() ? std::string_view(p.Erro.Erro) : std::string_view(p.Mensagem));
    ErroArquivo erro = p.Erro;
    erro.PosicaoNoArquivo = posicao;
    erro.Linha = linha;
    RegistrarErroArquivo(e, std::move(erro), contador);
  }
}

namespace {

// Most lines have no finding: for them, a compare.
inline void ReporErros(ExecucaoValidacao& e, const LotePreparado& lote, std::uint32_t primeiro, std::uint32_t qtd,
                       std::int64_t posicao, std::int64_t linha, LeiauteRegistro* registro) {
  if (qtd != 0) ReporAchados(e, lote, primeiro, qtd, posicao, linha, registro);
}

}  // namespace

PreparacaoLinhas::PreparacaoLinhas(const ExecucaoValidacao& execucao, std::size_t vagas, std::size_t trabalhadores)
    : municipios_(execucao.CodigosMunicipioIBGE), data_base_(execucao.DataBaseIBGE), lotes_(vagas) {
  // One more for the reading loop, which prepares a lote itself rather than
  // wait for one (the reader gives it the number trabalhadores).
  for (std::size_t i = 0; i <= trabalhadores; ++i) trabalhadores_.push_back(std::make_unique<Trabalhador>());
}

LeitorParalelo::Preparacao PreparacaoLinhas::Funcao() {
  return [this](std::size_t trabalhador, std::size_t vaga, const char* dados, const LeitorParalelo::Peca* pecas,
                std::size_t qtd) { Preparar(trabalhador, vaga, dados, pecas, qtd); };
}

void PreparacaoLinhas::Publicar(const EstadoAnalise& estado) {
  estado_.store(Empacotar(estado), std::memory_order_release);
}

void PreparacaoLinhas::Devolver(TabelaLeiautes& tabela, std::size_t vaga) const {
  for (LeiauteRegistro& r : tabela) {
    if (r.Emprestador == &lotes_[vaga]) GuardarTexto(r);
  }
}

void PreparacaoLinhas::DevolverTodos(TabelaLeiautes& tabela) const {
  for (std::size_t vaga = 0; vaga < lotes_.size(); ++vaga) Devolver(tabela, vaga);
}

EstadoAnalise PreparacaoLinhas::Publicado() const { return Desempacotar(estado_.load(std::memory_order_acquire)); }

void PreparacaoLinhas::Preparar(std::size_t trabalhador, std::size_t vaga, const char* dados,
                                const LeitorParalelo::Peca* pecas, std::size_t qtd) {
  TabelaLeiautes& tabela = trabalhadores_[trabalhador]->Tabela;
  LotePreparado& lote = lotes_[vaga];
  // Every line's result made at once, in place of a vector's growth a line.
  lote.Linhas.clear();
  lote.Linhas.resize(qtd);
  lote.Erros.clear();
  // Room for every piece's text: the pieces lie one after the other.
  const std::size_t bytes = qtd == 0 ? 0 : pecas[qtd - 1].Inicio + pecas[qtd - 1].Tamanho - pecas[0].Inicio;
  if (lote.Texto.size() < bytes) lote.Texto.resize(bytes);
  std::size_t texto_usado = 0;
  std::size_t fatias_usadas = 0;
  DestinoPreparado destino(tabela, lote.Erros);
  const EstadoAnalise estado = Publicado();
  lote.Estado = estado;
  FonteAnalise fonte(estado, municipios_, data_base_);
  // The rows whose clean lines are checked from their ranges, found once
  // for the lote rather than per line.
  const LimpezaCampos limpeza1115 = LimpezaDe(tabela[kLinha1115], kLinha1115);
  const LimpezaCampos limpeza1120 = LimpezaDe(tabela[kLinha1120], kLinha1120);
  LinhaPreparada* const linhas = lote.Linhas.data();
  std::size_t fatias_livres = lote.Fatias.size();  // the vector's size, kept apart: it takes a division
  for (std::size_t n = 0; n < qtd; ++n) {
    const std::string_view peca(dados + pecas[n].Inicio, pecas[n].Tamanho);
    LinhaPreparada& p = linhas[n];
    const auto erros = [&] { return static_cast<std::uint16_t>(destino.Qtd() - p.PrimeiroErro); };
    p.PrimeiroErro = destino.Qtd();
    // A line that ends well, or is cut by the short way, has no finding
    // there: its counts stay 0.
    std::string_view texto;
    if (FimDeLinhaComum(peca)) {
      texto = peca.substr(0, peca.size() - 2);
      p.Fim = 2;
    } else {
      texto = VerificarFimLinhaComAchados(peca, 0, 0, destino);
      p.Fim = static_cast<std::uint8_t>(peca.size() - texto.size());
      p.ErrosFim = erros();
    }
    if (fatias_livres < fatias_usadas + kMaxCamposRegistro) {
      fatias_livres = fatias_usadas + kFatiasPorCrescimento;
      lote.Fatias.resize(fatias_livres);  // rare: the vector keeps its size
    }
    // The line is cut straight into the lote's text, where the run's row
    // will point, and its fields into the lote's.
    char* const base = lote.Texto.data() + texto_usado;
    FatiaCampo* const fatias = lote.Fatias.data() + fatias_usadas;
    // The short way called straight: SepararLinha's frame is the long way's.
    CorteCurto corte;
    if (!texto.empty() && CabeNaCurta(texto)) corte = CortarCurta<true, false>(tabela, texto, base, fatias);
    const bool curta = corte.Indice != kPeloCaminhoLongo;
    int indice = corte.Indice;
    if (!curta) {
      indice = texto.empty() ? -1 : SepararLonga(tabela, texto, 0, 0, destino, base, fatias);
      p.ErrosSeparar = static_cast<std::uint16_t>(erros() - p.ErrosFim);
    }
    p.Indice = static_cast<std::int16_t>(indice);
    if (indice < 0) continue;
    const int lidos = curta ? corte.Lidos : tabela[static_cast<std::size_t>(indice)].CamposLidos;
    p.InicioTexto = static_cast<std::uint32_t>(texto_usado);
    texto_usado += texto.size();
    p.CamposLidos = static_cast<std::uint8_t>(lidos);
    p.PrimeiraFatia = static_cast<std::uint32_t>(fatias_usadas);
    fatias_usadas += static_cast<std::size_t>(lidos);
    if (curta) {
      // A clean 1115 or 1120 line (most) is checked from its ranges and
      // never goes into the row's slots; any other line does, and takes
      // the checks on the slots, which make the findings.
      const LimpezaCampos limpeza =
          indice == kLinha1115 ? limpeza1115 : (indice == kLinha1120 ? limpeza1120 : SEM_LIMPEZA);
      if (limpeza != SEM_LIMPEZA && PrepararLimpa(p, fonte, limpeza, indice, VistaCampos{base, fatias, corte.TextosLimpos}, lidos)) {
        continue;
      }
    }
    // The row's slots, for the checks on them.
    LeiauteRegistro& registro = tabela[static_cast<std::size_t>(indice)];
    if (curta) ApontarCorte(registro, base, texto.size(), fatias, lidos);
    if (indice == kLinha1115) {
      p.Digesto = DigestoProprio1115(registro);
      p.TemDigestos = true;
    } else if (indice == kLinha1120) {
      p.Digesto = DigestoCampos1120(registro);
      p.Pedido = DigestoPedido1120(registro);
      p.TemDigestos = true;
    }
    if (indice == kLinha0000) continue;
    fonte.EsquecerUsado();
    CamposAnalisados analisados;
    AnalisarCampos(fonte, destino, 0, 0, registro, indice, &analisados);
    p.ErrosAnalise = static_cast<std::uint16_t>(erros() - p.ErrosFim - p.ErrosSeparar);
    p.Preenchidos = static_cast<std::uint16_t>(analisados.Preenchidos);
    p.Usou = static_cast<std::uint8_t>(fonte.Usou());
    p.Analisada = true;
    // Read under the checks' Preenchido, which the line's turn uses only
    // when it records these checks.
    if (indice == kLinha1115) p.Numeros = GuardarNumeros1115(LerNumeros1115(registro, &analisados));
  }
}

EstadoAnalise EstadoAtual(const ExecucaoValidacao& execucao) {
  EstadoAnalise estado;
  estado.CodFin = CodFinExecucao(execucao);
  estado.ObrigacaoMunicipio = ObrigacaoMunicipioExecucao(execucao);
  if (execucao.SegundoHoje >= 0) {
    estado.AnoHoje = execucao.AnoHoje;
    estado.MesHoje = execucao.MesHoje;
    estado.DiaHoje = execucao.DiaHoje;
  } else {
    const std::tm tm = HoraLocal(Agora().segundos);
    estado.AnoHoje = tm.tm_year + 1900;
    estado.MesHoje = tm.tm_mon + 1;
    estado.DiaHoje = tm.tm_mday;
  }
  return estado;
}

void ReporFimLinhaComErros(ExecucaoValidacao& e, const LotePreparado& lote, const LinhaPreparada& linha,
                           std::int64_t posicao, std::int64_t numero) {
  ReporErros(e, lote, linha.PrimeiroErro, linha.ErrosFim, posicao, numero, nullptr);
}

LeiauteRegistro* InstalarSlotsFora(LeiauteRegistro& registro, const char* base, const FatiaCampo* fatias, int lidos,
                                   unsigned preenchidos) {
  ApontarFatias(registro, base, fatias, lidos, preenchidos);
  return &registro;
}

void GravarPreenchidos(LeiauteRegistro& r, unsigned mascara) {
  // In locals, as in InstalarLinha: each store could alias the count.
  LeiauteCampo* const campos = r.Campos.data();
  const int qtd = r.QtdCampos;
  for (int i = 0; i < qtd; ++i) campos[i].Preenchido = static_cast<std::int32_t>((mascara >> i) & 1u);
}

bool ConferirEstadoPreparado(ExecucaoValidacao& e, const AnalisePreparada& a) {
  const unsigned usou = a.Linha->Usou;
  const EstadoAnalise& estado = a.Lote->Estado;
  bool confere = (usou & kUsouCodFin) == 0 || CodFinExecucao(e) == estado.CodFin;
  confere = confere && ((usou & kUsouObrigacao) == 0 || ObrigacaoMunicipioExecucao(e) == estado.ObrigacaoMunicipio);
  if (confere && (usou & kUsouHoje) != 0) {
    AtualizarHoje(e);
    confere = e.AnoHoje == estado.AnoHoje && e.MesHoje == estado.MesHoje && e.DiaHoje == estado.DiaHoje;
  }
  // Lines prepared after this one may have read the same old state: they
  // meet the same check; those prepared from now on read the new one.
  if (!confere && a.Preparacao != nullptr) a.Preparacao->Publicar(EstadoAtual(e));
  return confere;
}
