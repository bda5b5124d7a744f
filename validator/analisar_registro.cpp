#include "validator/analisar_registro.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <utility>

#include "support/log.h"
#include "support/texto.h"
#include "validator/formatos.h"
#include "validator/leiautes.h"
#include "validator/preparacao_linhas.h"

namespace {

inline constexpr int kNivelTracoLinha = 8;
inline constexpr int kTamanhoChave = 44;
inline constexpr std::size_t kTamanhoCNPJ = 14;
inline constexpr std::size_t kTamanhoMunicipio = 7;
inline constexpr const char* kLimiteCentavos = "92.233.720.368.547.758,07";
inline constexpr std::size_t kMaxInteirosSemEstouro = 16;

bool EhDigito(char c) { return c >= '0' && c <= '9'; }
bool EhMaiuscula(char c) { return c >= 'A' && c <= 'Z'; }


int Numero2(std::string_view t, std::size_t inicio) {
  return (t[inicio] - '0') * 10 + (t[inicio + 1] - '0');
}
int Numero4(std::string_view t) { return Numero2(t, 0) * 100 + Numero2(t, 2); }

bool Bissexto(int ano) { return (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0; }
int DiasNoMes(int ano, int mes) {
  static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return mes == 2 && Bissexto(ano) ? 29 : kDias[mes - 1];
}

const char* Plural(std::int64_t n) { return n == 1 ? "" : "s"; }

inline constexpr std::uint64_t kCada01 = 0x0101010101010101ULL;
inline constexpr std::uint64_t kCada80 = 0x8080808080808080ULL;

// The top bit of a byte of the word from 0x20 to 0x7E is 0 (the lowest
// byte out of that range has its top bit set; a byte above it may be
// wrong by a borrow or carry from it, which does not matter).
inline std::uint64_t ForaDeImprimiveis(std::uint64_t x) {
  // A byte below 0x20 borrows into its top bit, one from 0x7F to 0xFE
  // carries into it, and 0xFF keeps it when 0x20 is taken away.
  return ((x - kCada01 * 0x20) | (x + kCada01)) & kCada80;
}

// Every byte of the word from 0x20 to 0x7E.
inline bool SoImprimiveis(std::uint64_t x) { return ForaDeImprimiveis(x) == 0; }

// Every byte of the word from '0' to '9'.
inline bool SoDigitosPalavra(std::uint64_t x) {
  // A byte is >= '0' when adding 0x50 sets its top bit, and > '9' when
  // adding 0x46 does. A byte from 0x80 fails one of the two; only such a
  // byte carries into the next, and the word fails by it anyway.
  const std::uint64_t de_zero = x + kCada01 * (0x80 - '0');
  const std::uint64_t acima_nove = x + kCada01 * (0x80 - '9' - 1);
  return (de_zero & ~acima_nove & kCada80) == kCada80;
}

// Every byte of the word a digit or a letter from 'A' to 'Z', as above.
inline bool SoDigitosMaiusculasPalavra(std::uint64_t x) {
  const std::uint64_t digito = (x + kCada01 * (0x80 - '0')) & ~(x + kCada01 * (0x80 - '9' - 1));
  const std::uint64_t letra = (x + kCada01 * (0x80 - 'A')) & ~(x + kCada01 * (0x80 - 'Z' - 1));
  return ((digito | letra) & kCada80) == kCada80;
}

// A text of 1 to 7 bytes as one word: two loads that meet or overlap in
// the middle, the rest of the word filled with preenchimento.
inline __attribute__((always_inline)) std::uint64_t PalavraCurta(const char* p, std::size_t n, char preenchimento) {
  const std::uint64_t resto = kCada01 * static_cast<unsigned char>(preenchimento);
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + n - sizeof b, sizeof b);
    return a | std::uint64_t{b} << 32;
  }
  if (n >= 2) {
    std::uint16_t a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + n - sizeof b, sizeof b);
    return a | std::uint64_t{b} << 16 | resto << 32;
  }
  return static_cast<unsigned char>(p[0]) | resto << 8;
}

// Teste holds for every byte of t, a word at a time; a byte seen twice
// (the last word overlaps the one before) changes nothing.
template <bool (*Teste)(std::uint64_t)>
inline __attribute__((always_inline)) bool TodosOsBytes(std::string_view t, char preenchimento) {
  const std::size_t n = t.size();
  const char* p = t.data();
  std::uint64_t palavra;
  if (n < sizeof palavra) return n == 0 || Teste(PalavraCurta(p, n, preenchimento));
  for (std::size_t i = 0; i + sizeof palavra < n; i += sizeof palavra) {
    std::memcpy(&palavra, p + i, sizeof palavra);
    if (!Teste(palavra)) return false;
  }
  // The word that ends with the text.
  std::memcpy(&palavra, p + n - sizeof palavra, sizeof palavra);
  return Teste(palavra);
}

inline __attribute__((always_inline)) bool SoDigitos(std::string_view t) {
  return TodosOsBytes<SoDigitosPalavra>(t, '0');
}

// What the field loop does with a field: the kinds and demands of the
// fields common in block 1 have a check of their clean case, anything else
// (and any field that fails it) takes the full check, which writes the
// findings. Built once per record from its description.
enum AcaoCampo : std::uint8_t {
  ACAO_GERAL,    // the full check
  ACAO_DIGITOS,  // a number without decimals
  ACAO_DECIMAL,  // a number with decimals
  ACAO_TEXTO,    // a text of up to 255 bytes (or no limit)
  ACAO_HORA,
  ACAO_UF,
  ACAO_CNPJ,
  ACAO_MUNICIPIO,
};
struct PassoCampo {
  AcaoCampo Acao = ACAO_GERAL;
  bool VazioGeral = true;  // an empty value takes the full check
  bool Exigido = false;    // 'S'
  std::uint8_t Decimais = 0;
  std::uint16_t Limite = 0;  // TamanhoMaximo
  bool operator==(const PassoCampo&) const = default;
};

constexpr PassoCampo PlanejarCampo(TipoCampo tipo, int tamanho_maximo, int decimais, char obrigatoriedade) {
  PassoCampo passo;
  passo.Exigido = obrigatoriedade == 'S';
  passo.Decimais = static_cast<std::uint8_t>(decimais);
  passo.Limite = static_cast<std::uint16_t>(tamanho_maximo);
  if (obrigatoriedade != 'S' && obrigatoriedade != 'N') return passo;  // group members
  passo.VazioGeral = obrigatoriedade == 'S' || tipo == CAMPO_MUNICIPIO;
  switch (tipo) {
    case CAMPO_NUMERICO:
      if (decimais == 0) {
        passo.Acao = ACAO_DIGITOS;
      } else if (decimais <= 2) {
        passo.Acao = ACAO_DECIMAL;
      }
      break;
    case CAMPO_TEXTO:
      if (tamanho_maximo == 0 || tamanho_maximo == 255) passo.Acao = ACAO_TEXTO;
      break;
    case CAMPO_HORA:
      if (tamanho_maximo == 6) passo.Acao = ACAO_HORA;
      break;
    case CAMPO_UF:
      if (tamanho_maximo == 2) passo.Acao = ACAO_UF;
      break;
    case CAMPO_CNPJ:
      if (tamanho_maximo == static_cast<int>(kTamanhoCNPJ)) passo.Acao = ACAO_CNPJ;
      break;
    case CAMPO_MUNICIPIO:
      if (tamanho_maximo == static_cast<int>(kTamanhoMunicipio)) passo.Acao = ACAO_MUNICIPIO;
      break;
    default: break;
  }
  return passo;
}

// The plans of the two records that make most of block 1, known when
// compiling, so that their loop unrolls with each field's check fixed. Used
// only while the layout table describes them so.
inline constexpr PassoCampo kPlano1115[] = {
    PlanejarCampo(CAMPO_NUMERICO, 4, 0, 'S'), PlanejarCampo(CAMPO_TEXTO, 255, 0, 'N'),
    PlanejarCampo(CAMPO_TEXTO, 255, 0, 'S'),  PlanejarCampo(CAMPO_TEXTO, 255, 0, 'S'),
    PlanejarCampo(CAMPO_NUMERICO, 1, 0, 'S'), PlanejarCampo(CAMPO_NUMERICO, 2, 0, 'N'),
    PlanejarCampo(CAMPO_HORA, 6, 0, 'S'),     PlanejarCampo(CAMPO_NUMERICO, 18, 2, 'S'),
    PlanejarCampo(CAMPO_NUMERICO, 2, 0, 'S'), PlanejarCampo(CAMPO_TEXTO, 255, 0, 'N'),
    PlanejarCampo(CAMPO_NUMERICO, 1, 0, 'N'), PlanejarCampo(CAMPO_NUMERICO, 1, 0, 'N'),
};
inline constexpr PassoCampo kPlano1120[] = {
    PlanejarCampo(CAMPO_NUMERICO, 4, 0, 'S'), PlanejarCampo(CAMPO_UF, 2, 0, 'S'),
    PlanejarCampo(CAMPO_CHAVE, 44, 0, 'N'),   PlanejarCampo(CAMPO_CNPJ, 14, 0, 'N'),
    PlanejarCampo(CAMPO_CPF, 11, 0, 'N'),     PlanejarCampo(CAMPO_TEXTO, 255, 0, 'N'),
    PlanejarCampo(CAMPO_CHAVE, 44, 0, 'N'),   PlanejarCampo(CAMPO_CHAVE, 44, 0, 'N'),
    PlanejarCampo(CAMPO_UF, 2, 0, 'N'),       PlanejarCampo(CAMPO_CNPJ, 14, 0, 'N'),
    PlanejarCampo(CAMPO_TEXTO, 255, 0, 'S'),  PlanejarCampo(CAMPO_CPF, 11, 0, 'N'),
    PlanejarCampo(CAMPO_TEXTO, 255, 0, 'S'),  PlanejarCampo(CAMPO_MUNICIPIO, 7, 0, 'S'),
};
enum PlanoFixo : std::uint8_t { SEM_PLANO_FIXO, PLANO_FIXO_1115, PLANO_FIXO_1120 };

struct PlanoRegistro {
  const char* Nome = nullptr;  // field 0's, which tells the table's rows from others
  int QtdCampos = -1;
  PlanoFixo Fixo = SEM_PLANO_FIXO;
  PassoCampo Passos[kMaxCamposRegistro];
};

// Every field to the full check: a record the table does not describe.
inline constexpr PlanoRegistro kPlanoGeral{};

template <std::size_t N>
bool MesmoPlano(const PlanoRegistro& plano, const PassoCampo (&fixo)[N]) {
  return plano.QtdCampos == static_cast<int>(N) && std::equal(fixo, fixo + N, plano.Passos);
}

std::array<PlanoRegistro, kQtdRegistros> PlanejarRegistros() {
  std::array<PlanoRegistro, kQtdRegistros> planos{};
  for (std::size_t k = 0; k < kQtdRegistros; ++k) {
    const DescricaoRegistro& d = kDescricaoRegistros[k];
    if (d.QtdCampos < 1 || d.QtdCampos > kMaxCamposRegistro) continue;
    PlanoRegistro& plano = planos[k];
    plano.Nome = d.Campos[0].Nome;
    plano.QtdCampos = d.QtdCampos;
    for (int i = 0; i < d.QtdCampos; ++i) {
      const DescricaoCampo& c = d.Campos[i];
      plano.Passos[i] = PlanejarCampo(c.Tipo, c.TamanhoMaximo, c.Decimais, c.Obrigatoriedade);
    }
    const std::string_view codigo = d.Codigo;
    if (codigo == "1115" && MesmoPlano(plano, kPlano1115)) plano.Fixo = PLANO_FIXO_1115;
    if (codigo == "1120" && MesmoPlano(plano, kPlano1120)) plano.Fixo = PLANO_FIXO_1120;
  }
  return planos;
}
const std::array<PlanoRegistro, kQtdRegistros> kPlanos = PlanejarRegistros();

// The plan of the table's row indice when registro is that row as the
// layouts describe it.
inline __attribute__((always_inline)) const PlanoRegistro& PlanoDe(const LeiauteRegistro& registro, int indice) {
  if (indice < 0) indice = IndiceRegistro(registro.Codigo);
  if (indice < 0 || indice >= kQtdRegistros || registro.Campos.empty()) return kPlanoGeral;
  const PlanoRegistro& plano = kPlanos[static_cast<std::size_t>(indice)];
  if (plano.Nome != registro.Campos[0].Nome || plano.QtdCampos != registro.QtdCampos) return kPlanoGeral;
  return plano;
}

// A number of one or two digits; -1 for anything else.
inline __attribute__((always_inline)) int DigitosCurtos(const char* p, std::size_t n) {
  const unsigned a = static_cast<unsigned char>(p[0]) - static_cast<unsigned>('0');
  if (n == 1) return a <= 9 ? static_cast<int>(a) : -1;
  const unsigned b = static_cast<unsigned char>(p[1]) - static_cast<unsigned>('0');
  return n == 2 && a <= 9 && b <= 9 ? static_cast<int>(a * 10 + b) : -1;
}

// A number with decimals as NumeroAceito takes it, in cents; false when it
// is not (the full check decides). Its ',' is where its decimals or its
// end put it: the whole digits before it are then read without a test for
// it.
inline bool DecimalLimpo(const char* p, std::size_t n, unsigned limite, unsigned decimais, std::int64_t& centavos) {
  const auto digito = [p](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(p[i])) - static_cast<unsigned>('0');
  };
  std::size_t inteiros;
  unsigned fracao = 0;
  if (n >= decimais + 2 && p[n - decimais - 1] == ',') {
    inteiros = n - decimais - 1;
    const unsigned d1 = digito(inteiros + 1);
    if (d1 > 9) return false;
    fracao = d1 * 10;
    if (decimais == 2) {
      const unsigned d2 = digito(inteiros + 2);
      if (d2 > 9) return false;
      fracao += d2;
    }
  } else if (n >= 2 && p[n - 1] == ',') {
    inteiros = n - 1;
  } else {
    return false;
  }
  // Up to 16 whole digits v * 100 stays below 2^63; more are the full
  // check's, before v could overflow.
  if (inteiros > kMaxInteirosSemEstouro || (limite != 0 && inteiros > limite)) return false;
  std::int64_t v = 0;
  for (std::size_t i = 0; i < inteiros; ++i) {
    const unsigned d = digito(i);
    if (d > 9) return false;
    v = v * 10 + d;
  }
  centavos = v * 100 + fracao;
  return true;
}

// Printable ASCII, and when branco_recusado not blanks only: a text that
// VerificarTexto takes without a finding (Latin-1 beyond ASCII is left to it).
inline __attribute__((always_inline)) bool TextoLimpo(const char* p, std::size_t n, bool branco_recusado) {
  constexpr std::uint64_t kBrancos = kCada01 * ' ';
  std::uint64_t palavra;
  if (n < sizeof palavra) {
    palavra = PalavraCurta(p, n, ' ');
    return SoImprimiveis(palavra) && !(branco_recusado && palavra == kBrancos);
  }
  if (n <= 2 * sizeof palavra) {
    // The first word and the one that ends the text, which may overlap.
    std::uint64_t ultima;
    std::memcpy(&palavra, p, sizeof palavra);
    std::memcpy(&ultima, p + n - sizeof ultima, sizeof ultima);
    return (ForaDeImprimiveis(palavra) | ForaDeImprimiveis(ultima)) == 0 &&
           !(branco_recusado && ((palavra ^ kBrancos) | (ultima ^ kBrancos)) == 0);
  }
  std::uint64_t brancos = 0;  // some byte of a word seen is not ' '
  for (std::size_t i = 0; i + sizeof palavra < n; i += sizeof palavra) {
    std::memcpy(&palavra, p + i, sizeof palavra);
    if (!SoImprimiveis(palavra)) return false;
    brancos |= palavra ^ kBrancos;
  }
  std::memcpy(&palavra, p + n - sizeof palavra, sizeof palavra);
  brancos |= palavra ^ kBrancos;
  return SoImprimiveis(palavra) && !(branco_recusado && brancos == 0);
}

// hhmmss with hours to 23, minutes and seconds to 59: the six bytes one
// word.
inline bool HoraLimpa(const char* p) {
  std::uint32_t a;
  std::uint16_t b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + sizeof a, sizeof b);
  const std::uint64_t x = a | std::uint64_t{b} << 32 | (kCada01 * '0') << 48;
  // Each byte from '0' to its largest digit, as SoDigitosPalavra: the tens
  // of hours to 2, of minutes and seconds to 5 (the two bytes put after the
  // text, '0').
  constexpr std::uint64_t kMaiores = 0x3030'3935'3935'3932ULL;  // "295959" then "00"
  const std::uint64_t de_zero = x + kCada01 * (0x80 - '0');
  const std::uint64_t acima = x + (kCada01 * 0x7F - kMaiores);
  if ((de_zero & ~acima & kCada80) != kCada80) return false;
  // 20 to 23: the two bytes of the hour, the first the higher, to "23".
  return __builtin_bswap16(static_cast<std::uint16_t>(x)) <= ('2' << 8 | '3');
}

// A 7-digit municipality code whose check digit is right and that the table
// holds, read once as one word (a listed exception to the check digit is
// the full check's).
inline __attribute__((always_inline)) bool MunicipioLimpo(const char* p, const TabelaMunicipios& municipios) {
  std::uint32_t a, b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + kTamanhoMunicipio - sizeof b, sizeof b);  // bytes 3 to 6
  const std::uint64_t x = a | std::uint64_t{b} << 24 | std::uint64_t{'0'} << 56;
  if (!SoDigitosPalavra(x)) return false;
  const std::uint64_t d = x - kCada01 * '0';  // each byte its digit, byte 7 zero
  // Weights 1 and 2 in turn over the first six, a product's digits added:
  // 2v, less 9 from 5 on (adding 0x7B sets a top bit for 5 to 9).
  constexpr std::uint64_t kDobrados = 0x0000'FF00'FF00'FF00ULL;
  const std::uint64_t dobrados = d & kDobrados;
  const std::uint64_t de_cinco = ((dobrados + (kDobrados & (kCada01 * 0x7B))) & kDobrados & kCada80) >> 7;
  const std::uint64_t parcelas = (d & 0x0000'FFFF'FFFF'FFFFULL) + dobrados - 9 * de_cinco;
  const unsigned soma = static_cast<unsigned>((parcelas * kCada01) >> 56);  // at most 54: no byte carries
  const unsigned resto = soma % 10;
  if ((d >> 48 & 0xFF) != (resto == 0 ? 0 : 10 - resto)) return false;
  // The value, two digits, four, then eight at a time (a 0 in front).
  std::uint64_t v = d << 8;
  v = (v * 10 + (v >> 8)) & 0x00FF'00FF'00FF'00FFULL;
  v = (v * 100 + (v >> 16)) & 0x0000'FFFF'0000'FFFFULL;
  v = (v * 10000 + (v >> 32)) & 0xFFFF'FFFFULL;
  return municipios.ContemNumero(static_cast<std::uint32_t>(v));
}

// One line's checks: the run, the line and the record being checked.
class Analise {
 public:
  Analise(FonteAnalise& fonte, DestinoErros& destino, std::int64_t posicao, std::int64_t linha, LeiauteRegistro& r)
      : fonte_(fonte), destino_(destino), posicao_(posicao), linha_(linha), r_(r) {}

  // Inline in its two callers, so that the line's object lives in registers.
  __attribute__((always_inline)) inline void Executar(const PlanoRegistro& plano, CamposAnalisados* saida);

 private:
  void Erro(const LeiauteCampo& c, const std::string& msg, TipoErro tipo = ERRO_REJEICAO) {
    destino_.Salvar(posicao_, linha_, &r_, c.Indice, &c, tipo, msg);
  }
  // "Campo %02d - '%s'" followed by the rest of the message.
  std::string Campo(const LeiauteCampo& c, const char* resto) const {
    return Formatar("Campo %02d - '%s'", c.Indice + 1, c.Nome) + resto;
  }
  // The clean case in the caller, the finding out of line.
  __attribute__((always_inline)) bool ExigirDigitos(const LeiauteCampo& c) {
    return SoDigitos(c.Valor) || RecusarNaoNumerico(c);
  }
  __attribute__((always_inline)) bool ExigirTamanho(const LeiauteCampo& c) {
    return c.Tamanho() == c.TamanhoMaximo || RecusarTamanho(c);
  }
  __attribute__((noinline)) bool RecusarNaoNumerico(const LeiauteCampo& c) {
    Erro(c, Campo(c, " deve ser numérico."));
    return false;
  }
  __attribute__((noinline)) bool RecusarTamanho(const LeiauteCampo& c) {
    Erro(c, Formatar("Campo %02d - '%s' tem tamanho %d mas deveria ter %d.", c.Indice + 1, c.Nome,
                     c.Tamanho(), c.TamanhoMaximo));
    return false;
  }
  int CodFin() { return fonte_.CodFin(); }

  void AvisarMunicipioVazio(const LeiauteCampo& c);
  bool VerificarTipo(LeiauteCampo& c);
  bool VerificarNumerico(LeiauteCampo& c);
  bool AcharErroNumerico(LeiauteCampo& c);
  bool VerificarTexto(LeiauteCampo& c);
  bool VerificarData(LeiauteCampo& c);
  bool VerificarPeriodo(LeiauteCampo& c);
  bool VerificarHora(LeiauteCampo& c);
  bool VerificarMunicipio(LeiauteCampo& c);
  bool VerificarUF(LeiauteCampo& c);
  bool VerificarCNPJ(LeiauteCampo& c);
  bool VerificarCPF(LeiauteCampo& c);
  bool VerificarEmail(LeiauteCampo& c);
  bool VerificarChave(LeiauteCampo& c);
  // The field loop's account: the group's members, the fields filled, the
  // numbers read on the way and where they go (null: nowhere).
  struct Apuracao {
    std::uint32_t Grupo = 0, Preenchidos = 0, Numeros = 0;
    std::int64_t* Valores = nullptr;
  };
  void ChecarPasso(int i, PassoCampo passo, Apuracao& a);
  template <const auto& Plano>
  void CamposFixos(Apuracao& a);
  bool ChecarCampo(LeiauteCampo& c, int i, std::uint32_t& grupo);
  std::uint32_t VerificarGrupo(std::uint32_t membros);

  FonteAnalise& fonte_;
  DestinoErros& destino_;
  std::int64_t posicao_;
  std::int64_t linha_;
  LeiauteRegistro& r_;
};

// Field i's clean case by its step, its text p[0, n): 1 filled (a number
// read on the way in valores[i], when given, with bit i of numeros), 0 empty
// and left unfilled, -1 for the full check. Inline, so that a step known
// when compiling leaves only its own test. textos_limpos: the text is known
// to be printable ASCII that neither starts nor ends with a blank (so, not
// empty, not blanks only), VistaCampos::TextosLimpos.
__attribute__((always_inline)) inline int PassoLimpo(int i, const PassoCampo passo, const char* p, std::size_t n,
                                                     const TabelaMunicipios& municipios, std::int64_t* valores,
                                                     std::uint32_t& numeros, bool textos_limpos = false) {
  if (n == 0) return passo.VazioGeral ? -1 : 0;
  bool ok = false;
  switch (passo.Acao) {
    case ACAO_DIGITOS:
      if (n <= 2) {
        const int v = DigitosCurtos(p, n);
        ok = v >= 0 && (passo.Limite == 0 || n <= passo.Limite);
        if (ok && valores != nullptr) {
          valores[i] = v;
          numeros |= 1u << i;
        }
      } else {
        ok = (passo.Limite == 0 || n <= passo.Limite) && SoDigitos(std::string_view(p, n));
      }
      break;
    case ACAO_DECIMAL: {
      std::int64_t centavos = 0;
      ok = DecimalLimpo(p, n, passo.Limite, passo.Decimais, centavos);
      if (ok && valores != nullptr) {
        valores[i] = centavos;
        numeros |= 1u << i;
      }
      break;
    }
    case ACAO_TEXTO:
      ok = (passo.Limite == 0 || n <= passo.Limite) && (textos_limpos || TextoLimpo(p, n, passo.Exigido));
      break;
    case ACAO_HORA: ok = n == 6 && HoraLimpa(p); break;
    case ACAO_UF: ok = n == 2 && ProcurarUF(std::string_view(p, n)) != nullptr; break;
    case ACAO_CNPJ: ok = CNPJAceito(std::string_view(p, n)); break;
    case ACAO_MUNICIPIO: ok = n == kTamanhoMunicipio && MunicipioLimpo(p, municipios); break;
    case ACAO_GERAL: break;
  }
  return __builtin_expect(ok, 1) ? 1 : -1;
}

// One field by its plan's step: the clean case, else the full check.
__attribute__((always_inline)) inline void Analise::ChecarPasso(int i, const PassoCampo passo, Apuracao& a) {
  LeiauteCampo& c = r_.Campos[static_cast<std::size_t>(i)];
  const int limpo = PassoLimpo(i, passo, c.Valor.data(), c.Valor.size(), fonte_.Municipios(), a.Valores, a.Numeros);
  // The clean case stores constants.
  if (__builtin_expect(limpo >= 0, 1)) {
    c.Preenchido = limpo;
    a.Preenchidos |= static_cast<std::uint32_t>(limpo) << i;
    return;
  }
  const bool ok = ChecarCampo(c, i, a.Grupo);
  c.Preenchido = ok;
  a.Preenchidos |= static_cast<std::uint32_t>(ok) << i;
}

template <const auto& Plano>
void Analise::CamposFixos(Apuracao& a) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (ChecarPasso(static_cast<int>(I), Plano[I], a), ...);
  }(std::make_index_sequence<std::size(Plano)>{});
}

inline void Analise::Executar(const PlanoRegistro& plano, CamposAnalisados* saida) {
  const int lidos = r_.CamposLidos;
  const int qtd = r_.QtdCampos;
  LeiauteCampo* const campos = r_.Campos.data();
  if (lidos < qtd) {
    Erro(campos[lidos], Formatar("Registro '%s' tem %d campos mas deveria ter %d.", campos[0].Nome, lidos, qtd));
  }
  // Bit i of Grupo: field i is a member of the exclusive group (a record has
  // at most kMaxCamposRegistro fields, so they all fit one word).
  static_assert(kMaxCamposRegistro <= 32);
  Apuracao a;
  a.Valores = saida != nullptr ? saida->Valores : nullptr;
  // The fields of the line, then those it lacks: the findings keep the
  // fields' order.
  const int presentes = lidos < qtd ? lidos : qtd;
  if (presentes == qtd && plano.Fixo == PLANO_FIXO_1115) {
    CamposFixos<kPlano1115>(a);
  } else if (presentes == qtd && plano.Fixo == PLANO_FIXO_1120) {
    CamposFixos<kPlano1120>(a);
  } else {
    for (int i = 0; i < presentes; ++i) ChecarPasso(i, plano.Passos[i], a);
  }
  for (int i = presentes; i < qtd; ++i) {
    LeiauteCampo& c = campos[i];
    c.Preenchido = 0;
    a.Grupo |= static_cast<std::uint32_t>(c.Obrigatoriedade == 'E') << i;
    if (c.Obrigatoriedade == 'S') Erro(c, Campo(c, " é obrigatório."));
  }
  if (a.Grupo != 0) a.Preenchidos &= ~VerificarGrupo(a.Grupo);
  if (saida != nullptr) {
    saida->Preenchidos = a.Preenchidos;
    saida->Numeros = a.Numeros & a.Preenchidos;
  }
}

// Every check of field i of the line: true when it holds a valid value.
bool Analise::ChecarCampo(LeiauteCampo& c, int i, std::uint32_t& grupo) {
  const char obrigatoriedade = c.Obrigatoriedade;
  if (obrigatoriedade == 'E') {
    grupo |= 1u << i;
  } else if (c.Valor.empty()) {
    // An empty group member is judged by its kind's check below.
    if (obrigatoriedade == 'S') {
      Erro(c, Campo(c, " é obrigatório."));
    } else if (obrigatoriedade == 'N' && c.Tipo == CAMPO_MUNICIPIO) {
      AvisarMunicipioVazio(c);
    }
    if (obrigatoriedade == 'S' || obrigatoriedade == 'N') return false;
  }
  if (c.Tipo != CAMPO_NUMERICO && c.TamanhoMaximo != 0 && c.Tamanho() > c.TamanhoMaximo) {
    Erro(c, Formatar("Campo %02d - '%s' tem tamanho %d superior ao máximo %d.", c.Indice + 1,
                     c.Nome, c.Tamanho(), c.TamanhoMaximo));
    return false;
  }
  return VerificarTipo(c);
}

void Analise::AvisarMunicipioVazio(const LeiauteCampo& c) {
  const int obrigacao = fonte_.ObrigacaoMunicipio();
  if (obrigacao == kMunicipioObrigatorio) {
    Erro(c, Formatar("A partir de 06/2021 o campo %02d - '%s' passou a ser obrigatório.", c.Indice + 1, c.Nome));
  } else if (obrigacao != kSemObrigacaoMunicipio) {
    Erro(c, Formatar("ATENÇÃO: A partir de 06/2021 o campo %02d - '%s' será obrigatório.", c.Indice + 1, c.Nome),
         ERRO_ADVERTENCIA);
  }
}

// The group's findings; returns the members it leaves unfilled.
std::uint32_t Analise::VerificarGrupo(std::uint32_t membros) {
  std::uint32_t vazios = 0;
  LeiauteCampo* const campos = r_.Campos.data();
  int escolhido = -1;
  for (std::uint32_t resto = membros; resto != 0; resto &= resto - 1) {
    const int i = __builtin_ctz(resto);
    LeiauteCampo& c = campos[i];
    if (i >= r_.CamposLidos || c.Valor.empty()) continue;
    if (escolhido < 0) {
      escolhido = i;
      continue;
    }
    const LeiauteCampo& e = campos[escolhido];
    Erro(c, Formatar("O campo %02d - '%s' deve ser vazio porque já tem o campo %02d - '%s'.",
                     c.Indice + 1, c.Nome, e.Indice + 1, e.Nome));
    c.Preenchido = 0;
    vazios |= 1u << i;
  }
  if (escolhido >= 0) return vazios;
  std::string msg = "Faltou preencher um dos campos: ";
  const int ultimo_membro = 31 - __builtin_clz(membros);
  bool primeiro = true;
  for (std::uint32_t resto = membros; resto != 0; resto &= resto - 1) {
    const int i = __builtin_ctz(resto);
    const LeiauteCampo& c = campos[i];
    if (primeiro) {
      msg += Formatar("%02d - '%s'.", c.Indice + 1, c.Nome);
    } else if (i == ultimo_membro) {
      msg += Formatar(" ou %02d - '%s'.", c.Indice + 1, c.Nome);
    } else {
      msg += Formatar(", %02d - '%s'.", c.Indice + 1, c.Nome);
    }
    primeiro = false;
  }
  // On the group's last member: on the record's last field it would silence
  // that field's own rules.
  LeiauteCampo& ultimo = campos[ultimo_membro];
  ultimo.Preenchido = 0;
  Erro(ultimo, msg);
  return vazios | 1u << ultimo_membro;
}

bool Analise::VerificarTipo(LeiauteCampo& c) {
  switch (c.Tipo) {
    case CAMPO_NUMERICO: return VerificarNumerico(c);
    case CAMPO_TEXTO: return VerificarTexto(c);
    case CAMPO_DATA: return VerificarData(c);
    case CAMPO_PERIODO:
    case CAMPO_MES_VALIDACAO: return VerificarPeriodo(c);
    case CAMPO_HORA: return VerificarHora(c);
    case CAMPO_CEP: return ExigirDigitos(c) && ExigirTamanho(c);
    case CAMPO_MUNICIPIO: return VerificarMunicipio(c);
    case CAMPO_UF: return VerificarUF(c);
    case CAMPO_CNPJ: return VerificarCNPJ(c);
    case CAMPO_CPF: return VerificarCPF(c);
    case CAMPO_EMAIL: return VerificarEmail(c);
    case CAMPO_CHAVE: return VerificarChave(c);
  }
  return false;
}

// True when the number passes every rule of AcharErroNumerico, found in
// one pass; false sends it there for the finding.
bool NumeroAceito(std::string_view v, int tamanho_maximo, int decimais) {
  const std::size_t n = v.size();
  if (decimais == 0) {
    return n != 0 && (tamanho_maximo == 0 || n <= static_cast<std::size_t>(tamanho_maximo)) && SoDigitos(v);
  }
  const char* p = v.data();
  std::size_t i = 0;
  while (i < n && EhDigito(p[i])) ++i;
  const std::size_t inteiros = i;
  // Up to 16 whole digits the cents fit an int64; more are left to the
  // conversion's own overflow test.
  if (inteiros == 0 || inteiros > kMaxInteirosSemEstouro || i == n || p[i] != ',') return false;
  if (tamanho_maximo != 0 && inteiros > static_cast<std::size_t>(tamanho_maximo)) return false;
  const std::size_t fracao = n - i - 1;
  if (fracao != 0 && (fracao != static_cast<std::size_t>(decimais) || fracao > 2)) return false;
  for (++i; i < n; ++i) {
    if (!EhDigito(p[i])) return false;
  }
  return true;
}

bool Analise::VerificarNumerico(LeiauteCampo& c) {
  return NumeroAceito(c.Valor, c.TamanhoMaximo, c.Decimais) || AcharErroNumerico(c);
}

bool Analise::AcharErroNumerico(LeiauteCampo& c) {
  int inteiros = 0, decimais = 0, virgulas = 0;
  for (const char ch : c.Valor) {
    if (EhDigito(ch)) {
      if (virgulas == 0) ++inteiros; else ++decimais;
    } else if (ch == ',') {
      ++virgulas;
    } else {
      Erro(c, Campo(c, " deve ser numérico."));
      return false;
    }
  }
  if (c.TamanhoMaximo != 0 && c.TamanhoMaximo < inteiros) {
    Erro(c, Formatar("Campo %02d - '%s' tem valor com %d dígito%s numérico%s mas o limite máximo é %d.",
                     c.Indice + 1, c.Nome, inteiros, Plural(inteiros), Plural(inteiros),
                     c.TamanhoMaximo));
    return false;
  }
  if (inteiros == 0) {
    Erro(c, Campo(c, " tem nenhum dígito numérico inteiro."));
    return false;
  }
  if (c.Decimais == 0 && virgulas > 0) {
    Erro(c, Campo(c, " tem dígito não numérico."));
    return false;
  }
  if (c.Decimais > 0 && virgulas == 0) {
    Erro(c, Campo(c, " sem a parte decimal."));
    return false;
  }
  if (virgulas >= 2) {
    Erro(c, Campo(c, " com muitas vírgulas."));
    return false;
  }
  if (decimais > 0 && decimais != c.Decimais) {
    Erro(c, Formatar("Campo %02d - '%s' tem a parte decimal com %d dígito%s numérico%s mas deveria ter %d.",
                     c.Indice + 1, c.Nome, decimais, Plural(decimais), Plural(decimais), c.Decimais));
    return false;
  }
  if (c.Decimais > 0) {
    std::int64_t centavos = 0;
    if (!ConverterCentavos(c.Valor, centavos)) {
      Erro(c, Formatar("Campo %02d - '%s' tem valor %s acima do limite de %s.", c.Indice + 1, c.Nome,
                       c.Valor.c_str(), kLimiteCentavos));
      return false;
    }
  }
  return true;
}

bool Analise::VerificarTexto(LeiauteCampo& c) {
  int invalidos = 0;
  bool brancos = true;  // every byte seen is ' '
  const std::string_view v = c.Valor;
  const std::size_t n = v.size();
  constexpr std::uint64_t kBrancos = kCada01 * ' ';
  // Printable ASCII a word at a time, the last word overlapping the one
  // before (a text shorter than a word in one word filled with blanks); the
  // byte loop takes over from the first word holding anything else.
  std::size_t i = 0;
  if (n < sizeof(std::uint64_t)) {
    const std::uint64_t palavra = n == 0 ? kBrancos : PalavraCurta(v.data(), n, ' ');
    if (SoImprimiveis(palavra)) {
      brancos = palavra == kBrancos;
      i = n;
    }
  } else {
    std::uint64_t palavra;
    for (; i + sizeof palavra <= n; i += sizeof palavra) {
      std::memcpy(&palavra, v.data() + i, sizeof palavra);
      if (!SoImprimiveis(palavra)) break;
      brancos = brancos && palavra == kBrancos;
    }
    if (i < n && n - i < sizeof palavra) {
      std::memcpy(&palavra, v.data() + n - sizeof palavra, sizeof palavra);
      if (SoImprimiveis(palavra)) {
        brancos = brancos && palavra == kBrancos;
        i = n;
      }
    }
  }
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(v[i]);
    brancos = brancos && b == ' ';
    if (b >= 0xC0 && b <= 0xDF && i + 1 < v.size()) {
      const auto seguinte = static_cast<unsigned char>(v[i + 1]);
      if (seguinte >= 0x80 && seguinte <= 0xBF) {
        invalidos += 2;
        ++i;
        continue;
      }
    }
    if (b < 0x20 || (b >= 0x7F && b <= 0xA0)) ++invalidos;
  }
  if (n != 0 && brancos && c.Obrigatoriedade == 'S') {
    Erro(c, Campo(c, " é obrigatório mas está em branco."));
    return false;
  }
  if (invalidos > 0) {
    Erro(c, Formatar("Campo %02d - '%s' contém %d caractere%s inválido%s não representável na "
                     "codificação ASC-II - ISO 8859-1 (Latin-1).",
                     c.Indice + 1, c.Nome, invalidos, Plural(invalidos), Plural(invalidos)));
    return false;
  }
  if (c.TamanhoMaximo != 255 && c.TamanhoMaximo != 0) return ExigirTamanho(c);
  return true;
}

bool Analise::VerificarData(LeiauteCampo& c) {
  if (!ExigirDigitos(c) || !ExigirTamanho(c)) return false;
  const std::string_view v = c.Valor;
  if (v.substr(0, 4) < "1900") {
    Erro(c, Campo(c, " contém data muito antiga."));
    return false;
  }
  const int ano = Numero4(v), mes = Numero2(v, 4), dia = Numero2(v, 6);
  if (mes < 1 || mes > 12) {
    Erro(c, Campo(c, " contém mês inválido."));
    return false;
  }
  if (dia < 1) {
    Erro(c, Campo(c, " contém dia inválido."));
    return false;
  }
  if (dia > DiasNoMes(ano, mes)) {
    Erro(c, Campo(c, ano < 1970 ? " contém dia inválido." : " contém data inválida."));
    return false;
  }
  if (ano < 1970) return true;
  const int cod_fin = CodFin();
  if (cod_fin >= 0) {
    int ano_hoje = 0, mes_hoje = 0, dia_hoje = 0;
    fonte_.Hoje(ano_hoje, mes_hoje, dia_hoje);
    const int data = ano * 10000 + mes * 100 + dia;
    const int hoje = ano_hoje * 10000 + mes_hoje * 100 + dia_hoje;
    const bool excecao = r_.Codigo == "0600" && cod_fin == 6;
    if (data > hoje && !excecao) {
      Erro(c, Campo(c, " contém data adiantada."));
      return false;
    }
  }
  if (r_.Codigo == "0000") {
    if (c.Indice == kCampoDtFin0000 && cod_fin != 3 && dia != DiasNoMes(ano, mes)) {
      Erro(c, Formatar("Campo %02d - '%s' contém %s que não é o último dia do mês.", c.Indice + 1,
                       c.Nome, c.Valor.c_str()));
      return false;
    }
    if (c.Indice == kCampoDtIni0000 && v.substr(0, 4) < (cod_fin == 3 ? "1990" : "2010")) {
      Erro(c, Campo(c, " contém data muito antiga."));
      return false;
    }
  } else if (r_.Codigo == "1200" && c.Indice == 7 && v.substr(0, 4) < "2010") {
    Erro(c, Campo(c, " contém data muito antiga."));
    return false;
  }
  return true;
}

bool Analise::VerificarPeriodo(LeiauteCampo& c) {
  if (!ExigirDigitos(c) || !ExigirTamanho(c)) return false;
  int ano_hoje = 0, mes_hoje = 0, dia_hoje = 0;
  fonte_.Hoje(ano_hoje, mes_hoje, dia_hoje);
  const std::string_view v = c.Valor;
  const int ano = Numero4(v), mes = Numero2(v, 4);
  if (ano == 0) {
    // No year 0 in the calendar: the month cannot be converted at all.
    Erro(c, Formatar("Campo %02d - '%s' contém ano e mês %s inválido. Deveria ser %04d%02d.",
                     c.Indice + 1, c.Nome, c.Valor.c_str(), ano_hoje, mes_hoje));
    return false;
  }
  if (mes < 1 || mes > 12) {
    Erro(c, Formatar("Campo %02d - '%s' contém ano e mês %s invalido. Deveria ser %04d%02d.",
                     c.Indice + 1, c.Nome, c.Valor.c_str(), ano_hoje, mes_hoje));
    return false;
  }
  if (c.Tipo == CAMPO_MES_VALIDACAO && (ano != ano_hoje || mes != mes_hoje)) {
    Erro(c, Formatar("Campo %02d - '%s' contém ano e mês %s incorreto. Deveria ser %04d%02d.",
                     c.Indice + 1, c.Nome, c.Valor.c_str(), ano_hoje, mes_hoje));
    return false;
  }
  return true;
}

bool Analise::VerificarHora(LeiauteCampo& c) {
  if (!ExigirDigitos(c) || !ExigirTamanho(c)) return false;
  const std::string_view v = c.Valor;
  if (Numero2(v, 0) > 23 || Numero2(v, 2) > 59 || Numero2(v, 4) > 59) {
    Erro(c, Formatar("Campo %02d - '%s' contém a hora '%s' que é inválida.", c.Indice + 1, c.Nome,
                     c.Valor.c_str()));
    return false;
  }
  return true;
}

bool Analise::VerificarMunicipio(LeiauteCampo& c) {
  if (!ExigirDigitos(c) || !ExigirTamanho(c)) return false;
  if (!VerificarDigitoMunicipio(c.Valor)) {
    Erro(c, Formatar("Campo %02d - '%s' contém o código %s que é inválido.", c.Indice + 1, c.Nome,
                     c.Valor.c_str()));
    return false;
  }
  if (!fonte_.Municipios().Contem(c.Valor)) {
    Erro(c, Formatar("O campo %02d - '%s' contém o código %s não encontrado na tabela do IBGE de "
                     "data base %s!",
                     c.Indice + 1, c.Nome, c.Valor.c_str(), fonte_.DataBaseIBGE().c_str()));
    return false;
  }
  return true;
}

bool Analise::VerificarUF(LeiauteCampo& c) {
  if (!ExigirTamanho(c)) return false;
  for (const char ch : c.Valor) {
    if (!EhMaiuscula(ch)) {
      Erro(c, Campo(c, " deve ser alfabético e maiúsculo."));
      return false;
    }
  }
  if (ProcurarUF(c.Valor) == nullptr) {
    Erro(c, Campo(c, " contém UF inválida."));
    return false;
  }
  return true;
}

bool Analise::VerificarCNPJ(LeiauteCampo& c) {
  if (!TodosOsBytes<SoDigitosMaiusculasPalavra>(c.Valor, 'A')) {
    Erro(c, Campo(c, " deve ser numérico ou alfabético de A a Z."));
    return false;
  }
  if (c.Valor.empty()) return true;
  if (!ExigirTamanho(c)) return false;
  std::string mensagem;
  if (c.Valor == "00000000000000" || VerificarDigitosCNPJ(c.Valor, mensagem) != 0) {
    Erro(c, Formatar("Campo %02d - '%s' contém CNPJ '%s' inválido.", c.Indice + 1, c.Nome,
                     c.Valor.c_str()));
    return false;
  }
  return true;
}

bool Analise::VerificarCPF(LeiauteCampo& c) {
  if (!ExigirDigitos(c)) return false;
  if (c.Valor.empty()) return true;
  if (!ExigirTamanho(c)) return false;
  const bool iguais = c.Valor.find_first_not_of(c.Valor[0]) == std::string::npos;
  std::string mensagem;
  if (iguais || VerificarDigitosCPF(c.Valor, mensagem) != 0) {
    Erro(c, Formatar("Campo %02d - '%s' contém CPF '%s' inválido.", c.Indice + 1, c.Nome,
                     c.Valor.c_str()));
    return false;
  }
  return true;
}

const std::regex& ExpressaoEmail() {
  static const std::regex expressao("^([a-zA-Z0-9_\\-\\.]+)@([a-zA-Z0-9\\-\\.]+)\\.([a-zA-Z]+)$",
                                    std::regex::ECMAScript | std::regex::optimize);
  return expressao;
}

bool Analise::VerificarEmail(LeiauteCampo& c) {
  if (std::regex_match(c.Valor.begin(), c.Valor.end(), ExpressaoEmail())) return true;
  if (r_.Codigo == "0100") return true;  // the 0100 e-mail is not judged
  Erro(c, Formatar("Campo %02d - '%s' contém e-mail [%s] inválido.", c.Indice + 1, c.Nome,
                   c.Valor.c_str()));
  return false;
}

bool Analise::VerificarChave(LeiauteCampo& c) {
  if (c.Valor.empty()) return true;
  if (c.Tamanho() != kTamanhoChave) {
    Erro(c, Formatar("O campo %02d - '%s' tem tamanho %d mas deveria ter %d.", c.Indice + 1, c.Nome,
                     c.Tamanho(), kTamanhoChave));
    return false;
  }
  if (!ExigirDigitos(c)) return false;
  if (!VerificarDigitoChave(c.Valor)) {
    Erro(c, Formatar("O campo %02d - '%s' contém chave inválida.", c.Indice + 1, c.Nome));
    return false;
  }
  return true;
}

}  // namespace

namespace {

// AnalisarRegistro but for its common case, out of line: a line whose checks
// ran ahead then costs a call that saves no registers and builds no frame.
[[gnu::noinline]] void AnalisarComTrabalho(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha,
                                           LeiauteRegistro& registro) {
  if (NivelLog.load() >= kNivelTracoLinha) {
    GravarLog(kNivelTracoLinha, "    AnalisarRegistro(%" PRId64 ", %" PRId64 ", 0x%08x, 0x%08x)\n",
              posicao, linha, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&registro)),
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&execucao.Contexto)));
  }
  // The checks of this line may have run ahead on a preparation thread.
  if (ReporAnalise(execucao, posicao, linha, registro)) return;
  DestinoExecucao destino(execucao);
  FonteAnalise fonte(execucao);
  const std::ptrdiff_t indice = &registro - execucao.TabelaRegistros.data();
  const bool da_tabela = indice >= 0 && indice < kQtdRegistros;
  Analise(fonte, destino, posicao, linha, registro)
      .Executar(PlanoDe(registro, da_tabela ? static_cast<int>(indice) : -1), nullptr);
}

}  // namespace

void AnalisarRegistro(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha,
                      LeiauteRegistro& registro) {
  // Most lines: checks that ran ahead, found nothing and read none of the
  // run's state, and no trace.
  if (NivelLog.load() < kNivelTracoLinha && ReporAnaliseSemTrabalho(execucao, posicao, linha, registro)) return;
  AnalisarComTrabalho(execucao, posicao, linha, registro);
}

void AnalisarCampos(FonteAnalise& fonte, DestinoErros& destino, std::int64_t posicao, std::int64_t linha,
                    LeiauteRegistro& registro, int indice, CamposAnalisados* saida) {
  Analise(fonte, destino, posicao, linha, registro).Executar(PlanoDe(registro, indice), saida);
}

namespace {

// The steps of Plano on the fields of vista while each is clean: a field
// the full check would judge ends the pass with false. A clean line has no
// finding and no group member (a member's step is the full check), so its
// account is that of Executar.
template <const auto& Plano, std::size_t I>
__attribute__((always_inline)) inline bool CampoLimpo(const VistaCampos& vista, const TabelaMunicipios& municipios,
                                                      std::int64_t* valores, std::uint32_t& preenchidos,
                                                      std::uint32_t& numeros) {
  const FatiaCampo f = vista.Fatias[I];
  const int limpo = PassoLimpo(static_cast<int>(I), Plano[I], vista.Base + f.Inicio, f.Tamanho, municipios, valores,
                               numeros, vista.TextosLimpos);
  preenchidos |= static_cast<std::uint32_t>(limpo > 0) << I;
  return limpo >= 0;
}

// Field 0 is the code the row was found by, four digits (IndiceRegistro):
// its step, a number of up to four digits, takes it clean.
template <const auto& Plano, std::size_t... I>
bool CamposLimposFixos(const VistaCampos& vista, const TabelaMunicipios& municipios, CamposAnalisados& saida,
                       std::index_sequence<I...>) {
  static_assert(Plano[0] == PlanejarCampo(CAMPO_NUMERICO, 4, 0, 'S'));
  std::uint32_t preenchidos = 1, numeros = 0;
  if (!(CampoLimpo<Plano, I + 1>(vista, municipios, saida.Valores, preenchidos, numeros) && ...)) return false;
  saida.Preenchidos = preenchidos;
  saida.Numeros = numeros & preenchidos;
  return true;
}

}  // namespace

LimpezaCampos LimpezaDe(const LeiauteRegistro& registro, int indice) {
  switch (PlanoDe(registro, indice).Fixo) {
    case PLANO_FIXO_1115: return LIMPEZA_1115;
    case PLANO_FIXO_1120: return LIMPEZA_1120;
    case SEM_PLANO_FIXO: break;
  }
  return SEM_LIMPEZA;
}

bool AnalisarCamposLimpos(LimpezaCampos limpeza, const FonteAnalise& fonte, const VistaCampos& vista, int lidos,
                          CamposAnalisados& saida) {
  // A fixed plan is of its row's field count (MesmoPlano).
  switch (limpeza) {
    case LIMPEZA_1115:
      return lidos == static_cast<int>(std::size(kPlano1115)) &&
             CamposLimposFixos<kPlano1115>(vista, fonte.Municipios(), saida,
                                           std::make_index_sequence<std::size(kPlano1115) - 1>{});
    case LIMPEZA_1120:
      return lidos == static_cast<int>(std::size(kPlano1120)) &&
             CamposLimposFixos<kPlano1120>(vista, fonte.Municipios(), saida,
                                           std::make_index_sequence<std::size(kPlano1120) - 1>{});
    case SEM_LIMPEZA: break;
  }
  return false;
}

int CodFinExecucao(const ExecucaoValidacao& execucao) {
  const LeiauteCampo& c = execucao.TabelaRegistros[kLinha0000].Campos[kCampoCodFin0000];
  if (c.Preenchido == 0 || c.Valor.size() != 1) return -1;
  return c.Valor[0] - '0';
}

int ObrigacaoMunicipioExecucao(const ExecucaoValidacao& execucao) {
  const ContextoValidacao& ctx = execucao.Contexto;
  if (ctx.DataInicial.empty() || ctx.DataFinal.empty()) return kSemObrigacaoMunicipio;
  return ctx.DataFinal >= "20210601" ? kMunicipioObrigatorio : kMunicipioAdvertido;
}

int FonteAnalise::CodFin() {
  if (execucao_ != nullptr) return CodFinExecucao(*execucao_);
  usou_ |= kUsouCodFin;
  return estado_.CodFin;
}

int FonteAnalise::ObrigacaoMunicipio() {
  if (execucao_ != nullptr) return ObrigacaoMunicipioExecucao(*execucao_);
  usou_ |= kUsouObrigacao;
  return estado_.ObrigacaoMunicipio;
}

void FonteAnalise::Hoje(int& ano, int& mes, int& dia) {
  if (execucao_ != nullptr) {
    AtualizarHoje(*execucao_);
    ano = execucao_->AnoHoje;
    mes = execucao_->MesHoje;
    dia = execucao_->DiaHoje;
    return;
  }
  usou_ |= kUsouHoje;
  ano = estado_.AnoHoje;
  mes = estado_.MesHoje;
  dia = estado_.DiaHoje;
}

bool VerificarDigitoMunicipio(std::string_view codigo) {
  static constexpr std::string_view kExcecoes[] = {"2201919", "2201988", "2202251",
                                                   "2611533", "3117836", "3152131",
                                                   "4305871", "5203939", "5203962"};
  if (codigo.size() != 7 || !SoDigitos(codigo)) return false;
  // Weights 1 and 2 in turn, the digits of each product added.
  static constexpr int kDobro[] = {0, 2, 4, 6, 8, 1, 3, 5, 7, 9};
  const int soma = (codigo[0] - '0') + kDobro[codigo[1] - '0'] + (codigo[2] - '0') + kDobro[codigo[3] - '0'] +
                   (codigo[4] - '0') + kDobro[codigo[5] - '0'];
  const int r = soma % 10;
  const int esperado = r == 0 ? 0 : 10 - r;
  if (codigo[6] - '0' == esperado) return true;
  for (const std::string_view e : kExcecoes) {
    if (codigo == e) return true;
  }
  return false;
}

bool VerificarDigitoChave(std::string_view chave) {
  if (chave.size() != kTamanhoChave) return false;
  int soma = 0, peso = 4;
  for (int i = 0; i < kTamanhoChave - 1; ++i) {
    soma += (chave[i] - '0') * peso;
    peso = peso == 2 ? 9 : peso - 1;
  }
  const int r = soma % 11;
  const int digito = r < 2 ? 0 : 11 - r;
  return chave[kTamanhoChave - 1] - '0' == digito;
}

bool ConverterQuantidade(std::string_view texto, std::int64_t& quantidade) {
  if (texto.empty()) return false;
  std::int64_t v = 0;
  for (const char c : texto) {
    if (!EhDigito(c)) return false;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return false;
  }
  quantidade = v;
  return true;
}

bool ConverterCentavos(std::string_view texto, std::int64_t& centavos) {
  const std::size_t n = texto.size();
  std::size_t i = 0;
  std::int64_t v = 0;
  for (; i < n && EhDigito(texto[i]); ++i) {
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, texto[i] - '0', &v)) return false;
  }
  if (i == 0) return false;
  int cents = 0;
  if (i < n) {
    // A ',' and at most two digits.
    const std::size_t fracao = n - i - 1;
    if (texto[i] != ',' || fracao > 2) return false;
    if (fracao >= 1) {
      if (!EhDigito(texto[i + 1])) return false;
      cents = (texto[i + 1] - '0') * 10;
    }
    if (fracao == 2) {
      if (!EhDigito(texto[i + 2])) return false;
      cents += texto[i + 2] - '0';
    }
  }
  if (__builtin_mul_overflow(v, 100, &v) || __builtin_add_overflow(v, cents, &v)) return false;
  centavos = v;
  return true;
}
