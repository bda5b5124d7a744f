/*
 * Text helpers for trimming, cutting, splitting, converting and comparing, plus the modulo 11
 * check digits of CNPJ and CPF. Functions that take a size for their result count the ending zero
 * in it and cut through Cortar. The splitters keep their place in a cursor owned by the caller, so
 * separate texts can be walked at the same time. The check digits are first tried by a version
 * with weights fixed at compile time, and on refusal VerificarDigitosCNPJ and VerificarDigitosCPF
 * repeat the work in the general function to obtain the message.
 */
#include "support/texto.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/partes_caminho.h"
#include "support/falha_utilitario.h"
#include "support/log.h"

// Turns on the trace lines of EliminarBrancos and Hexa2Binario. No other data depends on it, so
// relaxed loads are enough.
std::atomic<bool> TracarConversoes{false};

namespace {

// tamanho is that of a C buffer, zero included: with 5, "10.0.6" becomes "10.0". A size of 1
// leaves an empty text, and zero or less is answered before the subtraction could wrap around.
std::string Cortar(std::string_view texto, int tamanho) {
  if (tamanho <= 0) return {};
  return std::string(texto.substr(0, static_cast<std::size_t>(tamanho) - 1));
}

int ValorHexa(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// strtol's leading-digits conversion, saturated to int.
int DecimalInicial(const std::string& texto) {
  errno = 0;
  // Leading blanks and a sign are accepted, "12abc" gives 12 and a text without digits gives 0. A
  // number too big for long comes back as the limit of long, which the tests below bring to the
  // limit of int.
  long valor = std::strtol(texto.c_str(), nullptr, 10);
  if (valor > INT_MAX) return INT_MAX;
  if (valor < INT_MIN) return INT_MIN;
  return static_cast<int>(valor);
}

}  // namespace

// Folds one byte of Latin-1: 'A' to 'Z' and the accented capitals 0xC0 to 0xDE lie 32 below their
// small letters, so 0xC7 becomes 0xE7. 0xD7 is the multiplication sign and has no small form.
unsigned char DobrarCaixa(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  return c;
}

char* AlocarCopiar(char** destino, const char* origem) {
  GravarLog(5, "    AlocarCopiar(%x, %s)\n", EnderecoTrace(destino),
            origem != nullptr ? origem : "(null)");
  // The old block goes first, so *destino must be null or come from malloc, and origem must not
  // point into it. A null or empty origem and a failed allocation all leave *destino null. The
  // caller owns the new block and releases it with free.
  std::free(*destino);
  *destino = nullptr;
  if (origem != nullptr && origem[0] != '\0') {
    const std::size_t n = std::strlen(origem);
    char* copia = static_cast<char*>(std::malloc(n + 1));
    if (copia != nullptr) {
      std::memcpy(copia, origem, n + 1);
      *destino = copia;
    }
  }
  return *destino;
}

// Skips blanks and zero bytes at the start and blanks at the end, then copies up to the first zero
// byte: "  AB  " with size 6 gives inicio 2, fim 4 and "AB". destino needs room for tamanho + 1
// bytes when nothing is trimmed. Copying runs forwards, never ahead of the reading position, so
// destino may be origem itself.
char* EliminarBrancos(const char* origem, int tamanho, char* destino) {
  if (TracarConversoes.load(std::memory_order_relaxed)) {
    GravarLog(9, "EliminarBrancos(%x, %d, %x)\n", EnderecoTrace(origem), tamanho, EnderecoTrace(destino));
  }
  int inicio = 0;
  int fim = tamanho > 0 ? tamanho : 0;
  while (inicio < fim && (origem[inicio] == ' ' || origem[inicio] == '\0')) ++inicio;
  while (fim > inicio && origem[fim - 1] == ' ') --fim;
  int n = 0;
  while (inicio + n < fim && origem[inicio + n] != '\0') {
    destino[n] = origem[inicio + n];
    ++n;
  }
  destino[n] = '\0';
  return destino;
}

std::string ObterNomeArquivo(std::string_view caminho, int tamanho) {
  if (tamanho <= 0) {
    GravarLog(0, "E#C3000: Erro interno! %d\n", tamanho);
    return {};
  }
  const std::string_view nome = NomeBase(caminho);
  // A name exactly as long as tamanho is already too long, as the zero needs a place. It is logged
  // and returned cut, not refused. The two codes tell a bare name from one that had a folder
  // before it.
  if (nome.size() >= static_cast<std::size_t>(tamanho)) {
    if (nome.size() == caminho.size()) {
      GravarLog(0, "E#C3001: Erro interno! %d x %d\n", static_cast<int>(nome.size()), tamanho);
    } else {
      GravarLog(0, "E#C3002: Erro interno! %d x %d\n", static_cast<int>(nome.size()), tamanho);
    }
  }
  return Cortar(nome, tamanho);
}

std::string ObterDiretorioArquivo(std::string_view caminho, int tamanho) {
  if (tamanho <= 0) {
    GravarLog(0, "E#C3003: Erro interno! %d\n", tamanho);
    return {};
  }
  // Empty without a folder; the root folder itself for a name at the root.
  std::string_view pasta = PrefixoPasta(caminho);
  // Drops the closing separator, so "/a/b.txt" gives "/a". The size test keeps "/" whole for
  // "/b.txt".
  if (pasta.size() > 1) pasta.remove_suffix(1);
  if (pasta.size() >= static_cast<std::size_t>(tamanho)) {
    GravarLog(0, "E#C3004: Erro interno! %d x %d\n", static_cast<int>(pasta.size()), tamanho);
  }
  return Cortar(pasta, tamanho);
}

// Converts pairs of digits until tamanho, a zero byte, a character that is not hexadecimal or a
// full saida. The result counts whole bytes: "1A2" gives 1, with 0x1A in saida[0]. The unpaired 2
// is still written as 0x20 in saida[1] when there is room, but not counted.
int Hexa2Binario(const char* hexa, int tamanho, unsigned char* saida, int tam_saida) {
  const int comprimento =
      tamanho > 0 ? static_cast<int>(strnlen(hexa, static_cast<std::size_t>(tamanho))) : 0;
  if (TracarConversoes.load(std::memory_order_relaxed)) {
    GravarLog(8, "Hexa2Binario(%x, %d, %x, %d)\n", EnderecoTrace(hexa), tamanho, EnderecoTrace(saida),
              tam_saida);
    GravarLogHexa(8, hexa, comprimento);
  }
  int bytes = 0;
  for (int i = 0; i < comprimento && bytes < tam_saida; ++i) {
    const int valor = ValorHexa(hexa[i]);
    if (valor < 0) break;
    if (i % 2 == 0) {
      saida[bytes] = static_cast<unsigned char>(valor << 4);
    } else {
      saida[bytes] = static_cast<unsigned char>(saida[bytes] | valor);
      ++bytes;
    }
  }
  return bytes;
}

// Passing a text starts it; std::nullopt goes on from the cursor. Unlike strtok, it keeps empty
// fields: "a..b" split at "." gives "a", "" and "b", and an empty text gives one empty field. The
// fields are views, so the text must outlive them and the cursor.
std::optional<std::string_view> SepararCampo(std::optional<std::string_view> texto,
                                             std::string_view separadores, CursorCampo& cursor) {
  if (texto) {
    cursor.resto = *texto;
    cursor.esgotado = false;
  }
  if (cursor.esgotado) return std::nullopt;
  const std::string_view inicio = cursor.resto;
  const std::size_t sep = inicio.find_first_of(separadores);
  if (sep == std::string_view::npos) {
    cursor.resto = {};
    // An empty resto alone can't mark the end, because after "a." there is still one empty field
    // to deliver.
    cursor.esgotado = true;
    return inicio;
  }
  cursor.resto = inicio.substr(sep + 1);
  return inicio.substr(0, sep);
}

// Checks the last two of the first n characters; a longer text is accepted and the rest ignored.
// For 12345678000195 with 14, 5, 2, 9 the first sum is 222, remainder 2, so the digit is 11 - 2 =
// 9. The second is 219 plus 9 * 2 = 237, remainder 6, digit 5. menor_peso is both the last weight
// before the restart and the limit under which a remainder gives 0.
int VerificarDigitosModulo11(std::string_view texto, int n, int primeiro_peso, int menor_peso,
                             int peso_reinicio, std::string& mensagem) {
  mensagem.clear();
  // A zero byte ends a C text: what follows it is not part of the number.
  const std::size_t comprimento = std::min(texto.size(), texto.find('\0'));
  if (n < 3 || comprimento < static_cast<std::size_t>(n)) {
    mensagem = "Texto com " + std::to_string(comprimento) + " caracteres, deveria ter " +
               std::to_string(n) + "!";
    return -1;
  }
  // Both digits' sums in one pass: the second's weights start one higher
  // and take in the first check digit.
  const auto valor = [&](int i) { return static_cast<unsigned char>(texto[static_cast<std::size_t>(i)]) - 48; };
  int somas[2] = {0, 0};
  int peso1 = primeiro_peso, peso2 = primeiro_peso + 1;
  for (int i = 0; i < n - 2; ++i) {
    const int v = valor(i);
    somas[0] += v * peso1;
    somas[1] += v * peso2;
    peso1 = peso1 == menor_peso ? peso_reinicio : peso1 - 1;
    peso2 = peso2 == menor_peso ? peso_reinicio : peso2 - 1;
  }
  // peso2 has moved on once per character, so it is now the weight that belongs to the first check
  // digit.
  somas[1] += valor(n - 2) * peso2;
  for (int k = 1; k <= 2; ++k) {
    // Index of the digit being checked: n - 2 for k = 1 and n - 1 for k = 2. The first wrong digit
    // ends the check with its message.
    const int parcelas = n - 3 + k;
    const int resto = somas[k - 1] % 11;
    const int esperado = resto < menor_peso ? 0 : 11 - resto;
    const int encontrado = valor(parcelas);
    if (encontrado != esperado) {
      mensagem = "O dígito verificador " + std::to_string(k) + " não confere! Tem valor " +
                 std::to_string(encontrado) + " mas deveria ter " + std::to_string(esperado) + ".";
      return -1;
    }
  }
  return 0;
}

namespace {

// VerificarDigitosModulo11 with its weights known when compiling: true when
// both check digits are right. Anything else goes to the general function,
// which gives the same answer with its message. Caracteres: also every
// character a digit or 'A' to 'Z', not all '0', tested on the same loads.
template <int N, int PrimeiroPeso, int MenorPeso, int PesoReinicio, bool Caracteres = false>
bool ConferirModulo11(std::string_view texto) {
  static_assert(N >= 3);
  // The second sum's weights; the first sum's are the same moved by one.
  static constexpr auto kPesos = [] {
    // For the CNPJ this gives 6 5 4 3 2 9 8 7 6 5 4 3 2. Read from the second entry on, it is the
    // first sum's 5 4 3 2 9 8 7 6 5 4 3 2.
    std::array<int, N - 1> pesos{};
    int peso = PrimeiroPeso + 1;
    for (int& p : pesos) {
      p = peso;
      peso = peso == MenorPeso ? PesoReinicio : peso - 1;
    }
    return pesos;
  }();
  // Must come before the loads, which read the characters up to N - 1 without another test.
  if (texto.size() < static_cast<std::size_t>(N)) return false;
  const char* const p = texto.data();
  int soma1 = 0, soma2 = 0;
  bool nulo = false;
#ifdef __SSE2__
  // Bytes 0-7 and N-8 to N-1 in two vectors of 16-bit lanes, each with its
  // weights in both sums (0 for a byte the first vector holds and for what
  // a sum leaves out): four multiply-adds in place of a product a byte.
  static_assert(N >= 8 && N <= 16);
  // With N = 14 the second load holds bytes 6 to 13, so 6 and 7 are in both and weigh 0 in Alto1
  // and Alto2. The alignment is required by _mm_load_si128.
  struct Pesos {
    alignas(16) std::int16_t Baixo1[8], Alto1[8], Baixo2[8], Alto2[8];
  };
  static constexpr Pesos kVetores = [] {
    Pesos v{};
    for (int k = 0; k < 8; ++k) {
      v.Baixo1[k] = static_cast<std::int16_t>(k < N - 2 ? kPesos[k + 1] : 0);
      v.Baixo2[k] = static_cast<std::int16_t>(k <= N - 2 ? kPesos[k] : 0);
      const int q = N - 8 + k;
      v.Alto1[k] = static_cast<std::int16_t>(q >= 8 && q < N - 2 ? kPesos[q + 1] : 0);
      v.Alto2[k] = static_cast<std::int16_t>(q >= 8 && q <= N - 2 ? kPesos[q] : 0);
    }
    return v;
  }();
  const __m128i zero = _mm_setzero_si128();
  const __m128i baixo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i alto = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + N - 8));
  __m128i vb, va;
  if constexpr (Caracteres) {
    // Both halves in one vector, each byte less '0' (a digit's or a
    // letter's value, 0 to 42) and less 'A', tested against their ranges.
    const __m128i v = _mm_unpacklo_epi64(baixo, alto);
    // The subtraction wraps, so a character below '0' becomes a large value. Keeping the smaller
    // of d and 9 returns d unchanged only for 0 to 9, which makes an unsigned range test; l does
    // the same for the letters.
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i l = _mm_sub_epi8(v, _mm_set1_epi8('A'));
    const __m128i aceitos = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d),
                                         _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8('Z' - 'A')), l));
    // Together the loads cover all N characters, so 16 set bits mean that each was accepted. Text
    // made of '0' alone is refused here because its sums are 0 and its check digits would match.
    if (_mm_movemask_epi8(aceitos) != 0xFFFF || _mm_movemask_epi8(_mm_cmpeq_epi8(d, zero)) == 0xFFFF) return false;
    vb = _mm_unpacklo_epi8(d, zero);
    va = _mm_unpackhi_epi8(d, zero);
  } else {
    // _mm_loadl_epi64 clears the upper eight bytes, which would count as zero bytes of the text
    // without the 0xFF mask.
    nulo = (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(baixo, zero), _mm_cmpeq_epi8(alto, zero))) & 0xFF) != 0;
    const __m128i quarenta_e_oito = _mm_set1_epi16(48);
    // The bytes are widened before the subtraction, so a character below '0' gives a negative
    // value, as in VerificarDigitosModulo11.
    vb = _mm_sub_epi16(_mm_unpacklo_epi8(baixo, zero), quarenta_e_oito);
    va = _mm_sub_epi16(_mm_unpacklo_epi8(alto, zero), quarenta_e_oito);
  }
  const auto pesos = [](const std::int16_t* w) { return _mm_load_si128(reinterpret_cast<const __m128i*>(w)); };
  // Each multiply-add leaves four 32-bit partial sums; a vector of low bytes and one of high bytes
  // make up one digit's sum.
  const __m128i s1 = _mm_add_epi32(_mm_madd_epi16(vb, pesos(kVetores.Baixo1)), _mm_madd_epi16(va, pesos(kVetores.Alto1)));
  const __m128i s2 = _mm_add_epi32(_mm_madd_epi16(vb, pesos(kVetores.Baixo2)), _mm_madd_epi16(va, pesos(kVetores.Alto2)));
  // Lanes 0 and 2 end with the two sums.
  __m128i t = _mm_add_epi32(_mm_unpacklo_epi64(s1, s2), _mm_unpackhi_epi64(s1, s2));
  // Swaps the lanes within each half and adds, joining the two partial sums left for each digit.
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
  soma1 = _mm_cvtsi128_si32(t);
  soma2 = _mm_cvtsi128_si32(_mm_shuffle_epi32(t, _MM_SHUFFLE(2, 2, 2, 2)));
#else
  // Same acceptance rules as the vector branch, one character at a time.
  if constexpr (Caracteres) {
    bool zeros = true;
    for (int i = 0; i < N; ++i) {
      const char c = p[i];
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
      zeros = zeros && c == '0';
    }
    if (zeros) return false;
  }
  // Unrolled with each weight a constant.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((nulo |= p[I] == '\0',
      soma1 += I < N - 2 ? (static_cast<unsigned char>(p[I]) - 48) * kPesos[I < N - 2 ? I + 1 : 0] : 0,
      soma2 += (static_cast<unsigned char>(p[I]) - 48) * kPesos[I]),
     ...);
  }(std::make_index_sequence<N - 1>{});
  // The expansion above stops at N - 2, so the last character needs its own test for zero.
  nulo |= p[N - 1] == '\0';
#endif
  // Of a digit or a letter each product is not negative.
  const auto resto = [](int soma) { return Caracteres ? static_cast<int>(static_cast<unsigned>(soma) % 11u) : soma % 11; };
  const int resto1 = resto(soma1), resto2 = resto(soma2);
  const int esperado1 = resto1 < MenorPeso ? 0 : 11 - resto1;
  const int esperado2 = resto2 < MenorPeso ? 0 : 11 - resto2;
  return !nulo && static_cast<unsigned char>(p[N - 2]) - 48 == esperado1 &&
         static_cast<unsigned char>(p[N - 1]) - 48 == esperado2;
}

}  // namespace

// The quick test settles correct numbers. Anything it refuses goes through the general function,
// which decides again and writes the message, so mensagem ends empty on success either way.
int VerificarDigitosCNPJ(std::string_view cnpj, std::string& mensagem) {
  if (ConferirModulo11<14, 5, 2, 9>(cnpj)) {
    mensagem.clear();
    return 0;
  }
  return VerificarDigitosModulo11(cnpj, 14, 5, 2, 9, mensagem);
}

bool ConferirDigitosCNPJ(std::string_view cnpj) { return ConferirModulo11<14, 5, 2, 9>(cnpj); }

// Wants exactly 14 characters, where ConferirDigitosCNPJ looks at the first 14 of a longer text.
// Letters pass the character test in the last two places as well, but count 17 or more while the
// expected digit is at most 9, so they can't match.
bool CNPJAceito(std::string_view cnpj) { return cnpj.size() == 14 && ConferirModulo11<14, 5, 2, 9, true>(cnpj); }

// The nine digits weigh 10 down to 2 in the first sum, and ten weigh 11 down to 2 in the second.
// For 123456789 the first sum is 210, remainder 1, which is below 2 and gives 0.
int VerificarDigitosCPF(std::string_view cpf, std::string& mensagem) {
  if (ConferirModulo11<11, 10, 2, 11>(cpf)) {
    mensagem.clear();
    return 0;
  }
  return VerificarDigitosModulo11(cpf, 11, 10, 2, 11, mensagem);
}

// Returns 1 when the given numbers are newer than texto, -1 when older and 0 when equal. Missing
// or empty parts count as 0, so 2, 1, 0 equals "2.1"; a fourth part is not read. copia supplies
// the ending zero for the log and backs the fields.
int TestarVersaoParametros(int versao, int release, int complemento, std::string_view texto) {
  const std::string copia(texto);
  GravarLog(3, "    TestarVersaoParametros(%d, %d, %d, %s)\n", versao, release, complemento,
            copia.c_str());
  int partes[3] = {0, 0, 0};
  CursorCampo cursor;
  std::optional<std::string_view> campo = SepararCampo(std::string_view(copia), ".", cursor);
  for (int i = 0; i < 3 && campo; ++i) {
    partes[i] = DecimalInicial(std::string(*campo));
    campo = SepararCampo(std::nullopt, ".", cursor);
  }
  const int nossos[3] = {versao, release, complemento};
  int resultado = 0;
  for (int i = 0; i < 3 && resultado == 0; ++i) {
    if (nossos[i] > partes[i]) resultado = 1;
    if (nossos[i] < partes[i]) resultado = -1;
  }
  GravarLog(3, "    retorno TestarVersaoParametros: %d\n", resultado);
  return resultado;
}

bool ProximaLinha(std::string_view texto, std::size_t& posicao, std::string_view& linha) {
  // posicao ends one past the size when the last line has no line feed, hence >= here. "a\r\nb\n"
  // gives "a" and "b" and then stops, with no empty line after the last line feed.
  if (posicao >= texto.size()) return false;
  std::size_t fim = texto.find('\n', posicao);
  if (fim == std::string_view::npos) fim = texto.size();
  linha = texto.substr(posicao, fim - posicao);
  posicao = fim + 1;
  if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
  return true;
}

int ConverterInteiroN(const char* texto, int quantidade) {
  if (texto == nullptr || quantidade <= 0) return 0;
  const auto n = static_cast<std::size_t>(std::min(quantidade, kMaximoConverterInteiroN));
  // texto needs no zero byte within quantidade; the bounded copy gives strtol one to stop at.
  // "12345" with 3 gives 123.
  return DecimalInicial(std::string(texto, strnlen(texto, n)));
}

// Takes one field and moves the cursor past it and one separator. A blank or line feed at the
// start is consumed alone and returned as an empty field, so only a cursor that stays put shows
// the end. Cutting to tamanho does not change how far the cursor moves.
std::string obter_campo(std::string_view& cursor, int tamanho) {
  const std::size_t fim_texto = std::min(cursor.size(), cursor.find('\0'));
  const std::string_view texto = cursor.substr(0, fim_texto);
  GravarLog(5, "    obter_campo(%x, %s)\n", EnderecoTrace(cursor.data()), std::string(texto).c_str());
  std::string_view campo;
  if (texto.empty()) {
    // At the end: the cursor stays.
  } else if (texto[0] == '\n' || texto[0] == ' ') {
    cursor.remove_prefix(1);
  } else if (texto[0] == '"') {
    // For "a b" in quotes followed by a blank and c, aspa is 4 and six characters are removed,
    // leaving c. A quote that is never closed takes the rest of the text.
    const std::size_t aspa = texto.find('"', 1);
    if (aspa == std::string_view::npos) {
      campo = texto.substr(1);
      cursor.remove_prefix(texto.size());
    } else {
      campo = texto.substr(1, aspa - 1);
      // Past the closing quote and the character after it, unless that is the end.
      cursor.remove_prefix(aspa + 1 < texto.size() ? aspa + 2 : aspa + 1);
    }
  } else {
    // Only a blank ends an unquoted field; a line feed further on stays inside it.
    const std::size_t branco = texto.find(' ');
    if (branco == std::string_view::npos) {
      campo = texto;
      cursor.remove_prefix(texto.size());
    } else {
      campo = texto.substr(0, branco);
      cursor.remove_prefix(branco + 1);
    }
  }
  return Cortar(campo, tamanho);
}

bool IgualSemCaixa(std::string_view a, std::string_view b) {
  // Folding works byte by byte and never changes a length, so different sizes can't be equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (DobrarCaixa(static_cast<unsigned char>(a[i])) != DobrarCaixa(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool ComecaSemCaixa(std::string_view texto, std::string_view prefixo) {
  return texto.size() >= prefixo.size() && IgualSemCaixa(texto.substr(0, prefixo.size()), prefixo);
}

bool TerminaSemCaixa(std::string_view texto, std::string_view fim) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // fim. An empty fim matches any text.
  return texto.size() >= fim.size() && IgualSemCaixa(texto.substr(texto.size() - fim.size()), fim);
}
