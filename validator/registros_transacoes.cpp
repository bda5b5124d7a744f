/*
 * Checks the 1115 and 1120 lines of block 1 and adds 1115 values to the sums of the group, of
 * RCAD_I and of the current partner. The two rule functions, put in the rule table at the end,
 * first run the line's field checks into its row, then test the fields against each other and
 * against the records above, and leave the wording of findings to separate cold functions. They
 * rely on the current client, partner, capture means and 1100 and 1110 rows that the run's state
 * holds, so those records must be handled first. Duplicates are found by 128-bit digests of key
 * fields, taken from the prepared line or computed from the row with the same result. An 1115 also
 * empties the sets its 1120 lines fill, which limits 1120 duplicates to one 1115.
 */
#include "validator/registros_transacoes.h"

#include <charconv>
#include <initializer_list>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

#include "validator/analisar_registro.h"
#include "validator/chaves_transacoes.h"
#include "validator/formatos.h"
#include "validator/preparacao_linhas.h"
#include "validator/regras_comuns.h"
#include "validator/registros_resumo.h"

namespace {

// Text limits handed over with the findings of each record. The one 1120 finding that is saved
// directly, at the 1110, cuts its own text to kBuffer1120 - 1, that is 499 bytes.
inline constexpr std::size_t kBuffer1115 = 600;
inline constexpr std::size_t kBuffer1120 = 500;
inline constexpr int kRecuo = 6;
inline constexpr int kTipoTecnDinheiro = 7;
inline constexpr int kNaturezaDinheiro = 5;
inline constexpr int kNaturezaPIX = 6;
inline constexpr int kSmartPOS = 1;
inline constexpr double kLatitudeMaxima = 90.0;
inline constexpr double kLongitudeMaxima = 180.0;

// Fields, 0-based.
enum : int { k1115_NSU = 1, k1115_COD_AUT = 2, k1115_ID_TRANSAC = 3, k1115_IND_SPLIT = 4, k1115_BANDEIRA = 5,
             k1115_VALOR = 7, k1115_NAT_OPER = 8, k1115_GEO = 9, k1115_IND_NAT_JUR = 10, k1115_IND_TP_PIX = 11 };
enum : int { k1120_UF_DEST = 1, k1120_CNPJ_DEST = 3, k1120_CPF_DEST = 4, k1120_ID_DEST = 5, k1120_CNPJ_ORIGEM = 9,
             k1120_ID_PEDIDO = 10, k1120_CPF_ORIGEM = 11, k1120_COD_MUN = 13 };
enum : int { k1100_COD_IP_PAR = 1, k1100_COD_CLIENTE = 2, k1100_IND_COMEX = 3 };
enum : int { k1110_COD_MCAPT = 1, k1110_DT_OP = 2, k1110_CNPJ_LIQ = 5 };
inline constexpr int k0000_UF_FISCO = 3;
inline constexpr int k0100_UF = 8;
inline constexpr int k0200_TIPO_TECN = 3;

// Two different tests: Preenchido reads the flag kept with the slot, Informado looks at the text
// itself. The 1115 rules and the UF_DEST check go by the flag; the recipient, origin and key tests
// of the 1120 go by the text.
bool Preenchido(const LeiauteCampo& campo) { return campo.Preenchido != 0; }
bool Informado(const LeiauteCampo& campo) { return !campo.Valor.empty(); }
std::string Milhar(std::int64_t v) { return FormatarMilhar(v); }


// ---- GEO ----

enum EstadoCoordenada : int { COORDENADA_OK = 0, COORDENADA_INVALIDA, COORDENADA_MENOR, COORDENADA_MAIOR };

bool Digito(char c) { return c >= '0' && c <= '9'; }

// One side of the pair against [-limite, limite].
EstadoCoordenada LerCoordenada(std::string_view texto, double limite) {
  // Leading spaces and tabs are skipped, so "-23.5, -46.6" is accepted with its blank after the
  // comma. A blank after the number is not skipped and makes the side invalid at the full-length
  // test below.
  std::size_t i = 0;
  while (i < texto.size() && (texto[i] == ' ' || texto[i] == '\t')) ++i;
  bool negativo = false;
  // The sign is taken by hand because std::from_chars does not accept a leading '+'. inicio points
  // past it, so the value is read without sign and negated at the end; a second sign, as in "+-5",
  // leaves no digits to read and is invalid.
  if (i < texto.size() && (texto[i] == '+' || texto[i] == '-')) negativo = texto[i++] == '-';
  const std::size_t inicio = i;
  // Decimal exponent of the first significant digit, to tell an overflow
  // from an underflow when the value does not fit a double.
  std::int64_t ordem = 0;
  // Traced: "123.4" gives ordem 2, as two digits follow the first significant one before the
  // point; "0.005" gives -3, one step down for each fraction digit up to and including the 5. An
  // explicit exponent is added later.
  bool significativo = false;
  std::size_t digitos = 0;
  while (i < texto.size() && Digito(texto[i])) {
    if (significativo) ++ordem;
    if (texto[i] != '0') significativo = true;
    ++digitos;
    ++i;
  }
  if (i < texto.size() && texto[i] == '.') {
    ++i;
    while (i < texto.size() && Digito(texto[i])) {
      if (!significativo) {
        --ordem;
        if (texto[i] != '0') significativo = true;
      }
      ++digitos;
      ++i;
    }
  }
  // At least one digit is needed on either side of the point, so "5." and ".5" pass while an empty
  // side, "-" and "." do not. It also turns away "inf" and "nan", which std::from_chars would read
  // as numbers.
  if (digitos == 0) return COORDENADA_INVALIDA;
  if (i < texto.size() && (texto[i] == 'e' || texto[i] == 'E')) {
    ++i;
    bool expNegativo = false;
    if (i < texto.size() && (texto[i] == '+' || texto[i] == '-')) expNegativo = texto[i++] == '-';
    std::size_t expDigitos = 0;
    std::int64_t expoente = 0;
    constexpr std::int64_t kTeto = 1000000;  // far beyond any double
    while (i < texto.size() && Digito(texto[i])) {
      // The exponent stops growing once it reaches kTeto, so it never exceeds 9999999 and a very
      // long run of digits cannot overflow the integer. The remaining digits are still consumed,
      // so that the full-length test holds.
      if (expoente < kTeto) expoente = expoente * 10 + (texto[i] - '0');
      ++expDigitos;
      ++i;
    }
    if (expDigitos == 0) return COORDENADA_INVALIDA;
    ordem += expNegativo ? -expoente : expoente;
  }
  // The whole side must have been consumed. A second comma in GEO ends here too: "1,2,3" is cut at
  // the first comma and leaves "2,3" as the longitude.
  if (i != texto.size()) return COORDENADA_INVALIDA;

  double valor = 0;
  const char* primeiro = texto.data() + inicio;
  const char* fim = texto.data() + texto.size();
  const auto [ate, erro] = std::from_chars(primeiro, fim, valor, std::chars_format::general);
  // from_chars gives the same error for a value too large and for one too small, and leaves valor
  // unchanged, so ordem decides. "1e400" has ordem 400 and counts as above the limit, or below it
  // with a minus; "1e-400" has ordem -400 and is taken as zero, which is in range.
  if (erro == std::errc::result_out_of_range) {
    if (significativo && ordem >= 0) return negativo ? COORDENADA_MENOR : COORDENADA_MAIOR;
    valor = 0;  // below the smallest double: zero
  } else if (erro != std::errc() || ate != fim) {
    return COORDENADA_INVALIDA;
  }
  if (negativo) valor = -valor;
  // The limits themselves are accepted: exactly 90.0 or -90.0 is a valid latitude.
  if (valor < -limite) return COORDENADA_MENOR;
  if (valor > limite) return COORDENADA_MAIOR;
  return COORDENADA_OK;
}

// [latitude][longitude]: ok, invalid, below, above.
constexpr const char* kTextosGeo[4][4] = {
    {"", "A longitude tem valor inválido", "A longitude tem valor menor que -180.0",
     "A longitude tem valor maior que 180.0"},
    {"A latitude tem valor inválido", "A latitude e a longitude tem valores inválidos",
     "A latitude tem valor inválido e a longitude tem valor menor que -180.0",
     "A latitude tem valor inválido e a longitude tem valor maior que 180.0"},
    {"A latitude tem valor menor que -90.0", "A latitude tem valor menor que -90.0 e a longitude tem valor inválido",
     "A latitude tem valor menor que -90.0 e a longitude tem valor menor que -180.0",
     "A latitude tem valor menor que -90.0 e a longitude tem valor maior que 180.0"},
    {"A latitude tem valor maior que 90.0", "A latitude tem valor maior que 90.0 e a longitude tem valor inválido",
     "A latitude tem valor maior que 90.0 e a longitude tem valor menor que -180.0",
     "A latitude tem valor maior que 90.0 e a longitude tem valor maior que 180.0"},
};

// ---- 1115 ----

// The current 1100 and 1110 as the slots of their layouts hold them.
struct GrupoAtual {
  // The rows are referenced, not copied. Their texts alone do not tell whether the record is still
  // current, so the two flags come from the figures ContadoresR1100 and ContadoresR1110 instead.
  const LeiauteRegistro& r1100;
  const LeiauteRegistro& r1110;
  bool tem1100;
  bool tem1110;
};

// The duplicate's findings, built off the clean path: split is the line's
// IND_SPLIT (-1 when not filled), primeiro the key's first record.
[[gnu::cold, gnu::noinline]] void AcusarDuplicado1115(ExecucaoValidacao& e, const ChamadaRegra& c, std::int64_t split,
                                                      const PrimeiroDistinto& primeiro) {
  const LeiauteRegistro& r = *c.Registro;
  const LeiauteCampo& campo = r.Campos[k1115_IND_SPLIT];
  const std::string linha = Milhar(primeiro.Linha), posicao = Milhar(primeiro.Posicao);
  // Extra is the IND_SPLIT of the key's first record, so later lines are compared with that one
  // and not with the line before them. With values 1, 0, 0 on three equal keys, the second and the
  // third line both get the finding of 0 against 1.
  const std::int64_t s = primeiro.Extra;
  if (s == 0 && split == 1) {
    RegistrarErroCampo(e, c, campo,
                       Formatar("No campo %02d - IND_SPLIT tem valor 1 mas no mesmo campo do registro anterior tem "
                                "valor 0 encontrado na linha %s e posição %s no arquivo.",
                                campo.Indice + 1, linha.c_str(), posicao.c_str()),
                       kBuffer1115);
  } else if (s == 1 && split == 0) {
    RegistrarErroCampo(e, c, campo,
                       Formatar("No campo %02d - IND_SPLIT tem valor 0 mas no mesmo campo do registro anterior tem "
                                "valor 1 encontrado na linha %s e posição %s no arquivo.",
                                campo.Indice + 1, linha.c_str(), posicao.c_str()),
                       kBuffer1115);
  } else if (s == 0 && split == 0) {
    RegistrarErroCampo(e, c, r.Campos[0],
                       Formatar("Esse registro já foi encontrado na linha %s e posição %s no arquivo.", linha.c_str(),
                                posicao.c_str()),
                       kBuffer1115);
  }
  // Both 1 (a split operation may repeat), or a value outside 0 and 1: no finding.
}

// The group's part of the key, made once for the lines of the 1100 and 1110
// rows it was made of, and only for a group whose key fields are filled:
// the fields of those rows stay as their lines' checks left them. Null when
// the group has none.
[[gnu::noinline]] const Digesto128* DigerirGrupo1115(GrupoDigerido1115& grupo, const GrupoAtual& g) {
  const LeiauteCampo* const f1100 = g.r1100.Campos.data();
  const LeiauteCampo* const f1110 = g.r1110.Campos.data();
  // CNPJ_LIQ enters the digest but is not asked for here, so a group without it still has a key.
  // On a null return the stored digest and generations stay untouched, so they still do not match
  // and the next line tries again.
  if (!Preenchido(f1100[k1100_COD_CLIENTE]) || !Preenchido(f1100[k1100_IND_COMEX]) ||
      !Preenchido(f1110[k1110_COD_MCAPT]) || !Preenchido(f1110[k1110_DT_OP])) {
    return nullptr;
  }
  grupo.Digesto = DigestoGrupo1115(g.r1100, g.r1110);
  // The generations tie the digest to the exact 1100 and 1110 lines it was made from. As soon as
  // either row takes another line, the comparison in ChaveDuplicidade1115 fails and the digest is
  // made anew.
  grupo.Geracao1100 = g.r1100.Geracao;
  grupo.Geracao1110 = g.r1110.Geracao;
  grupo.Valido = true;
  return &grupo.Digesto;
}

// preparada: the line's prepared results, whose digest is its own part of the key; or null.
inline void ChaveDuplicidade1115(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo* f,
                                 const GrupoAtual& g, std::int64_t split, const LinhaPreparada* preparada) {
  GrupoDigerido1115& grupo = e.Grupo1115;
  const Digesto128* digesto = &grupo.Digesto;
  // The group's digest is computed for the first 1115 under an 1110 and reused for the following
  // ones: with 500 lines in the group, one computation and 499 comparisons of generations.
  if (!grupo.Valido || grupo.Geracao1100 != g.r1100.Geracao || grupo.Geracao1110 != g.r1110.Geracao) [[unlikely]] {
    digesto = DigerirGrupo1115(grupo, g);
    if (digesto == nullptr) return;
  }
  // At least one of the three identifiers must be filled. The line's own digest covers nothing
  // else, so two unrelated sales with all three blank would otherwise share a key and be reported
  // as repeated.
  if (!g.tem1100 || !g.tem1110 ||
      !(Preenchido(f[k1115_NSU]) || Preenchido(f[k1115_COD_AUT]) || Preenchido(f[k1115_ID_TRANSAC]))) {
    return;
  }
  // VALOR and NAT_OPER are not part of the key: the same identifiers with another value in the
  // same group are still a repetition. The same NSU on another DT_OP or capture means gives
  // another key, since those come in through the group's digest.
  const Digesto128 d = CombinarDigestos1115(*digesto, DigestoProprio1115(preparada, *c.Registro));
  if (const auto primeiro = e.R1115_Distintos.ProcurarOuInserir(d, PrimeiroDistinto{c.Linha, c.Posicao, split}))
      [[unlikely]] {
    AcusarDuplicado1115(e, c, split, *primeiro);
  }
}

// Bit n: NAT_OPER n (1 to 12) cannot go with the TIPO_TECN of the entry.
constexpr std::uint32_t Naturezas(std::initializer_list<int> lista) {
  // Each listed code sets the bit of its own number: {4, 5} gives 16 + 32 = 48. Codes must stay
  // below 32 for the shift to be defined.
  std::uint32_t bits = 0;
  for (const int n : lista) bits |= std::uint32_t{1} << n;
  return bits;
}
inline constexpr std::uint32_t kTodasNaturezas = Naturezas({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
// The position in the array is the TIPO_TECN, so rows cannot be moved or dropped. The rows built
// from kTodasNaturezas name what is allowed: for 6 only NAT_OPER 1, 2 and 7 pass. They also bar 9
// and 10, so such a code gets this finding as well as the one for an invalid NAT_OPER.
inline constexpr std::uint32_t kNaturezasVedadas[] = {
    0,                                                    // 0
    Naturezas({4, 5}),                                    // 1 TEF-POS
    Naturezas({4, 5}),                                    // 2 mobile
    Naturezas({4, 5}),                                    // 3 POS
    Naturezas({8, 11}),                                   // 4 e-commerce
    0,                                                    // 5
    kTodasNaturezas & ~Naturezas({1, 2, 7}),              // 6 URA / MOTO
    0,                                                    // 7 cash: its own finding
    kTodasNaturezas & ~Naturezas({3, 4, 6, 8}),           // 8 individual account
    kTodasNaturezas & ~Naturezas({3, 4, 6, 8}),           // 9 joint account
};

// NaturezaPorTecnologia's findings, built off the clean path: NAT_OPER must
// be cash (deve) or cannot be n.
[[gnu::cold, gnu::noinline]] void AcusarNaturezaPorTecnologia(ExecucaoValidacao& e, const ChamadaRegra& c,
                                                              std::int64_t n, const MeioCaptura0200& meio, bool deve) {
  // The 0200 row in the table supplies only the number of the TIPO_TECN field. The value, line and
  // position come from meio, the entry of the current 1110, because the row need not hold that
  // same 0200.
  const LeiauteCampo& nat = c.Registro->Campos[k1115_NAT_OPER];
  const LeiauteCampo& tipoTecn = e.TabelaRegistros[LinhaRegistro("0200")].Campos[k0200_TIPO_TECN];
  const std::int64_t t = meio.TIPO_TECN;
  const std::string linha = Milhar(meio.Linha), posicao = Milhar(meio.PosicaoNoArquivo);
  if (deve) {
    RegistrarErroCampo(e, c, nat,
                       Formatar("O campo %02d - NAT_OPER deve ser '%s' porque o campo %02d - TIPO_TECN tem valor "
                                "'%s' no registro 0200 correspondente encontrado na linha %s e posição %s no "
                                "arquivo.",
                                nat.Indice + 1, TextoNaturezaOperacao(kNaturezaDinheiro), tipoTecn.Indice + 1,
                                TextoTipoTecnologia(t), linha.c_str(), posicao.c_str()),
                       kBuffer1115);
    return;
  }
  RegistrarErroCampo(e, c, nat,
                     Formatar("O campo %02d - NAT_OPER não pode ser '%s' porque o campo %02d - TIPO_TECN tem valor "
                              "'%s' no registro 0200 correspondente encontrado na linha %s e posição %s no arquivo.",
                              nat.Indice + 1, TextoNaturezaOperacao(n), tipoTecn.Indice + 1, TextoTipoTecnologia(t),
                              linha.c_str(), posicao.c_str()),
                     kBuffer1115);
}

// Step 4: NAT_OPER against the TIPO_TECN of the current 1110's capture means.
inline void NaturezaPorTecnologia(ExecucaoValidacao& e, const ChamadaRegra& c, std::int64_t n,
                                  const MeioCaptura0200& meio) {
  const std::int64_t t = meio.TIPO_TECN;
  // Cash is tested before the range of n, so a code outside 1 to 12 also gets the finding that
  // NAT_OPER must be cash. The return keeps row 7 of the table from being used.
  if (t == kTipoTecnDinheiro) {
    if (n != kNaturezaDinheiro) AcusarNaturezaPorTecnologia(e, c, n, meio, true);
    return;
  }
  if (n < 1 || n > kMaiorNatureza) return;  // the "não pode" rows quote the text of N
  // Outside the table there is no rule and so no finding. Together with the test of n above, this
  // keeps both the array index and the shift in range. Example: t 4 with n 8 finds bit 8 set in
  // the e-commerce row and is reported, n 1 is not.
  if (t < 0 || t >= static_cast<std::int64_t>(std::size(kNaturezasVedadas))) return;
  if (((kNaturezasVedadas[static_cast<std::size_t>(t)] >> n) & 1u) == 0) return;
  AcusarNaturezaPorTecnologia(e, c, n, meio, false);
}

// GEO filled: its text's finding, if any.
[[gnu::noinline]] void VerificarGeo(ExecucaoValidacao& e, const ChamadaRegra& c) {
  const LeiauteCampo& geo = c.Registro->Campos[k1115_GEO];
  // An empty text means both coordinates are good. The result is a view without a promised
  // terminator, hence the %.*s with its explicit length in the message.
  const std::string_view texto = LerGeorreferenciamento(geo.Valor);
  if (texto.empty()) return;
  RegistrarErroCampo(e, c, geo,
                     Formatar("O campo %02d - '%s' contém '%s': %.*s.", geo.Indice + 1, geo.Nome, geo.Valor.c_str(),
                              static_cast<int>(texto.size()), texto.data()),
                     kBuffer1115);
}

enum Acusacao1115 : int { SEM_ID_TRANSAC, SPLIT_INVALIDO, NATUREZA_INVALIDA, VALOR_ZERO, BANDEIRA_INVALIDA, GEO_OBRIGATORIO };

// The 1115's own findings on its fields, built off the clean path; n is
// NAT_OPER as a number.
[[gnu::cold, gnu::noinline]] void Acusar1115(ExecucaoValidacao& e, const ChamadaRegra& c, Acusacao1115 qual,
                                             std::int64_t n = 0) {
  const LeiauteCampo* const f = c.Registro->Campos.data();
  switch (qual) {
    case SEM_ID_TRANSAC: {
      const LeiauteCampo& trx = f[k1115_ID_TRANSAC];
      RegistrarErroCampo(e, c, trx,
                         Formatar("O campo %02d - ID_TRANSAC é obrigatório porque o campo NSU está vazio.",
                                  trx.Indice + 1),
                         kBuffer1115);
      break;
    }
    case SPLIT_INVALIDO: {
      const LeiauteCampo& split = f[k1115_IND_SPLIT];
      RegistrarErroCampo(e, c, split,
                         Formatar("No campo %02d - IND_SPLIT o indicador de operação splitada pode ser 0 ou 1 e não: "
                                  "'%s'.",
                                  split.Indice + 1, split.Valor.c_str()),
                         kBuffer1115);
      break;
    }
    case NATUREZA_INVALIDA: {
      const LeiauteCampo& nat = f[k1115_NAT_OPER];
      RegistrarErroCampo(e, c, nat,
                         Formatar("No campo %02d - '%s' o valor pode ser 1 a 8, ou 11 ou 12 e não: %s.", nat.Indice + 1,
                                  nat.Nome, nat.Valor.c_str()),
                         kBuffer1115);
      break;
    }
    case VALOR_ZERO: {
      const LeiauteCampo& valor = f[k1115_VALOR];
      RegistrarErroCampo(e, c, valor, Formatar("No campo %02d - '%s' o valor é 0,00!", valor.Indice + 1, valor.Nome),
                         kBuffer1115);
      break;
    }
    case BANDEIRA_INVALIDA: {
      const LeiauteCampo& bandeira = f[k1115_BANDEIRA];
      // The finding on BANDEIRA is the only one here that passes a severity, ERRO_ADVERTENCIA; the
      // others take the default of RegistrarErroCampo.
      RegistrarErroCampo(e, c, bandeira,
                         Formatar("No campo %02d - BANDEIRA a bandeira pode ter valor 1 a 35 ou 98 ou 99 e não: '%s'.",
                                  bandeira.Indice + 1, bandeira.Valor.c_str()),
                         kBuffer1115, ERRO_ADVERTENCIA);
      break;
    }
    case GEO_OBRIGATORIO: {
      const LeiauteCampo& geo = f[k1115_GEO];
      const LeiauteCampo& nat = f[k1115_NAT_OPER];
      RegistrarErroCampo(e, c, geo,
                         Formatar("O campo %02d - '%s' tem preenchimento obrigatório porque o campo %02d - '%s' tem o "
                                  "valor '%s' e o meio de captura informado no campo 02 do registro 1110 é "
                                  "\"SmartPOS\", conforme campo 07 do registro 0200.",
                                  geo.Indice + 1, geo.Nome, nat.Indice + 1, nat.Nome, TextoNaturezaOperacao(n)),
                         kBuffer1115);
      break;
    }
  }
}

// A filled GEO is checked for its content on every line, a blank one is only a finding under the
// conditions below. Quantidade is raised in the VALOR step of ValidarRegistro_1115, so this must
// run after that step: before it, the group's first line would still see 0. smartPOS is -1 when no
// capture means was consulted, which never asks for GEO.
inline void Georreferenciamento(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo* f, std::int64_t n,
                                std::int32_t smartPOS) {
  if (Preenchido(f[k1115_GEO])) {
    VerificarGeo(e, c);
    return;
  }
  // The group's first 1115 alone: the rarest condition first.
  if (e.ContadoresR1115.Quantidade == 1 && smartPOS == kSmartPOS && (n == 1 || n == 2 || n == 7)) {
    Acusar1115(e, c, GEO_OBRIGATORIO, n);
  }
}

// SomarComLimite of a money sum, with the common case, a sum that stays in
// range, inline.
inline void SomarDinheiro(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo, SomaCentavos& soma,
                          std::int64_t v) {
  std::int64_t resultado = 0;
  // The mark is tested first. After an overflow the sum already lacks one amount, and a later,
  // smaller one that fits would otherwise be added as if nothing were missing. The builtin writes
  // to resultado, so the sum itself is untouched when the addition overflows.
  if (!soma.Estourou && !__builtin_add_overflow(soma.Valor, v, &resultado)) {
    soma.Valor = resultado;
    return;
  }
  SomarComLimite(e, c, campo, soma, v, true);
}

// A partner's sums: one per NAT_OPER, by its value.
void SomarParceira(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo, std::int64_t& soma,
                   std::int64_t v) {
  // The partner's sums are bare integers with no overflow mark of their own, so the value is
  // wrapped for the call and copied back. When the addition does not fit, SomarComLimite leaves
  // the value as it was; the mark in s lasts only for this call.
  SomaCentavos s{soma, false};
  SomarDinheiro(e, c, campo, s, v);
  soma = s.Valor;
}

// The line's own digests and numbers over its fields' texts, wherever they
// are read from: campo(i) is field i's text, a row's slot or a range.
template <class Campo>
Digesto128 Proprio1115(const Campo& campo) {
  // The overload that takes a line's ranges digests the same three fields in the same order under
  // the same key. Change one without the other and prepared and unprepared lines with equal
  // identifiers no longer meet in R1115_Distintos.
  const std::string_view partes[] = {campo(k1115_NSU), campo(k1115_COD_AUT), campo(k1115_ID_TRANSAC)};
  return DigestoLista(CHAVE_PROPRIA_1115, partes);
}

// With the checks' account: ler(i, padrao, centavos) reads filled field i,
// as the rule set does, when the checks did not on the way.
template <class Ler>
Numeros1115 NumerosAnalisados(const CamposAnalisados& analisados, const Ler& ler_campo) {
  // Three cases by the bits of field i: not filled gives the default, filled and already read as a
  // number gives the stored value, and filled but not yet read falls back to ler_campo. The shift
  // binds tighter than the &, so the tests need no parentheses.
  const auto ler = [&](std::size_t i, std::int64_t padrao, bool centavos) {
    if ((analisados.Preenchidos >> i & 1u) == 0) return padrao;
    if ((analisados.Numeros >> i & 1u) != 0) return analisados.Valores[i];
    return ler_campo(i, padrao, centavos);
  };
  Numeros1115 n;
  // The defaults differ on purpose of use: 0 is a legal IND_SPLIT, so a blank one is -1, while a
  // blank NAT_OPER or VALOR is 0, which the rules read as no code and nothing to add. VALOR is the
  // one read in cents.
  n.Split = ler(k1115_IND_SPLIT, -1, false);
  n.Natureza = ler(k1115_NAT_OPER, 0, false);
  n.Valor = ler(k1115_VALOR, 0, true);
  n.Bandeira = ler(k1115_BANDEIRA, -1, false);
  return n;
}

std::int64_t LerNumero(const LeiauteCampo& slot, std::int64_t padrao, bool centavos) {
  return centavos ? LerCentavos(slot, padrao) : LerInteiro(slot, padrao);
}

// Fields 02 on, each view built in place: no zeroed array, no loop.
template <class Campo, std::size_t... I>
Digesto128 DigestoCamposSeguidos(const Campo& campo, std::index_sequence<I...>) {
  // The + 1 passes over slot 0. The pack expansion keeps the fields in layout order, which the
  // ranges overload of DigestoCampos1120 matches by starting at field 1.
  const std::string_view partes[] = {campo(I + 1)...};
  return DigestoLista(CHAVE_LISTAS, partes);
}

template <class Campo>
Digesto128 Pedido1120(const Campo& campo) {
  // ID_DEST is not part of this key. Orders whose recipient is given only by ID_DEST therefore
  // share a key whenever ID_PEDIDO is equal, and ValidarRegistro_1120 reports no repeated order
  // for them.
  const std::string_view partes[] = {campo(k1120_CNPJ_DEST), campo(k1120_CPF_DEST), campo(k1120_ID_PEDIDO)};
  return DigestoLista(CHAVE_LISTAS, partes);
}

// Field i's text in a row's slots. A line's ranges go to the digests of
// cut fields (DigestoFaixaCampos, DigestoCamposAvulsos), which give the same.
struct TextoDoSlot {
  const LeiauteRegistro& r;
  std::string_view operator()(std::size_t i) const { return r.Campos[i].Valor; }
};

}  // namespace

Digesto128 DigestoProprio1115(const LeiauteRegistro& r) { return Proprio1115(TextoDoSlot{r}); }
Digesto128 DigestoProprio1115(const VistaCampos& l) {
  // The range digest takes three neighbouring fields starting at NSU. The assertion stops the
  // build if the layout ever separates NSU, COD_AUT and ID_TRANSAC, when the range would silently
  // cover other fields.
  static_assert(k1115_COD_AUT == k1115_NSU + 1 && k1115_ID_TRANSAC == k1115_NSU + 2);
  return DigestoFaixaCampos<CHAVE_PROPRIA_1115, 3>(l, k1115_NSU);
}

// Without the checks' account the four numbers are read from the slots again. The defaults -1, 0,
// 0 and -1 are repeated in NumerosAnalisados and in the overload for ranges; they must stay equal,
// or a line's findings would depend on how it was prepared.
Numeros1115 LerNumeros1115(const LeiauteRegistro& r, const CamposAnalisados* analisados) {
  if (analisados == nullptr) {
    Numeros1115 n;
    n.Split = LerInteiro(r.Campos[k1115_IND_SPLIT], -1);
    n.Natureza = LerInteiro(r.Campos[k1115_NAT_OPER], 0);
    n.Valor = LerCentavos(r.Campos[k1115_VALOR], 0);
    n.Bandeira = LerInteiro(r.Campos[k1115_BANDEIRA], -1);
    return n;
  }
  // The slots' Preenchido is the account's.
  return NumerosAnalisados(*analisados, [&](std::size_t i, std::int64_t padrao, bool centavos) {
    return LerNumero(r.Campos[i], padrao, centavos);
  });
}

namespace {

// A filled field's text read as its slot would be, in a slot of its own
// (its NUL is the cut's); out of line: the checks read most on the way.
[[gnu::noinline]] std::int64_t LerNumeroDoTexto(std::string_view t, std::int64_t padrao, bool centavos) {
  LeiauteCampo slot;
  slot.Valor.Apontar(t.data(), t.size());
  // The flag is set by hand because NumerosAnalisados asks only for fields whose filled bit is
  // set. The slot lives just for this one reading.
  slot.Preenchido = 1;
  return LerNumero(slot, padrao, centavos);
}

// A number some filled field lacks read from its text.
[[gnu::noinline]] Numeros1115 LerNumerosDasFatias(const VistaCampos& l, const CamposAnalisados& analisados) {
  return NumerosAnalisados(analisados, [&](std::size_t i, std::int64_t padrao, bool centavos) {
    return LerNumeroDoTexto(l[i], padrao, centavos);
  });
}

}  // namespace

Numeros1115 LerNumeros1115(const VistaCampos& l, const CamposAnalisados& analisados) {
  // The clean checks read every filled one: then each is its value or its
  // default by its filled bit alone, with no branch.
  constexpr std::uint32_t kLidos =
      1u << k1115_IND_SPLIT | 1u << k1115_NAT_OPER | 1u << k1115_VALOR | 1u << k1115_BANDEIRA;
  // Bits filled but not read as numbers, among the four wanted fields. Example: VALOR filled is
  // bit 7; if Numeros lacks that bit the mask is 128, not zero, and the whole line takes the
  // slower path. Fields outside kLidos do not matter.
  const std::uint32_t preenchidos = analisados.Preenchidos;
  if (__builtin_expect((preenchidos & ~analisados.Numeros & kLidos) != 0, 0)) {
    return LerNumerosDasFatias(l, analisados);
  }
  // Valores is used only where the filled bit is set, and the test above has proved that such a
  // field was read. Without that proof this could return a value nobody stored.
  const auto ler = [&](std::size_t i, std::int64_t padrao) {
    return (preenchidos >> i & 1u) != 0 ? analisados.Valores[i] : padrao;
  };
  Numeros1115 n;
  n.Split = ler(k1115_IND_SPLIT, -1);
  n.Natureza = ler(k1115_NAT_OPER, 0);
  n.Valor = ler(k1115_VALOR, 0);
  n.Bandeira = ler(k1115_BANDEIRA, -1);
  return n;
}

Digesto128 DigestoGrupo1115(const LeiauteRegistro& r1100, const LeiauteRegistro& r1110) {
  // These are the five fields, in the same order, that Procurar1110SemLiquidante uses to find the
  // 1110. CNPJ_LIQ may be empty and then takes part as an empty text, so lines under an 1110 with
  // and without it do not share a key.
  const std::string_view partes[] = {r1100.Campos[k1100_COD_CLIENTE].Valor, r1100.Campos[k1100_IND_COMEX].Valor,
                                     r1110.Campos[k1110_COD_MCAPT].Valor, r1110.Campos[k1110_DT_OP].Valor,
                                     r1110.Campos[k1110_CNPJ_LIQ].Valor};
  return DigestoLista(CHAVE_GRUPO_1115, partes);
}

Digesto128 DigestoCampos1120(const LeiauteRegistro& r) {
  return DigestoCamposSeguidos(TextoDoSlot{r}, std::make_index_sequence<kCamposChave1120>());
}
Digesto128 DigestoCampos1120(const VistaCampos& l) { return DigestoFaixaCampos<CHAVE_LISTAS, kCamposChave1120>(l, 1); }

Digesto128 DigestoPedido1120(const LeiauteRegistro& r) { return Pedido1120(TextoDoSlot{r}); }
Digesto128 DigestoPedido1120(const VistaCampos& l) {
  // Same fields and order as Pedido1120. The two must change together, since prepared and
  // unprepared lines meet in the same R1120_Pedidos.
  static constexpr std::uint8_t kCampos[] = {k1120_CNPJ_DEST, k1120_CPF_DEST, k1120_ID_PEDIDO};
  return DigestoCamposAvulsos<CHAVE_LISTAS>(l, kCampos);
}

const char* TextoNaturezaOperacao(std::int64_t codigo) {
  // The code is the position, which is why 0 has an empty text and the excluded codes 9 and 10
  // keep their places. A code outside 0 to 12 gives an empty text, never null, so the result can
  // go straight into a %s.
  static constexpr const char* kTextos[] = {
      "",
      "1 - Cartão de Crédito",
      "2 - Cartão de Débito",
      "3 - Boleto",
      "4 - Transferência de Recursos",
      "5 - Pagamento em Dinheiro",
      "6 - PIX",
      "7 - Voucher e Cartão Pré-pago",
      "8 - Saque, PIX Saque ou PIX Troco",
      "9 - Excluído",
      "10 - Excluído",
      "11 - Recepção de Boletos, Guias e Recargas de Celular",
      "12 - PIX Garantido",
  };
  constexpr std::int64_t kQtd = static_cast<std::int64_t>(sizeof kTextos / sizeof kTextos[0]);
  return codigo >= 0 && codigo < kQtd ? kTextos[codigo] : "";
}

const char* TextoTipoPIX(std::int64_t codigo) {
  if (codigo == 0) return "0 - PIX Dinâmico";
  if (codigo == 1) return "1 - PIX Não Dinâmico";
  return "";
}

bool NaturezaValida(std::int64_t n) {
  constexpr std::uint32_t kValidas = 0x19FE;  // bits 1 to 8, 11 and 12
  // The unsigned cast turns a negative n into a huge number, so one comparison bounds both ends
  // and keeps the shift defined. For 9, 0x19FE >> 9 is 12, whose lowest bit is 0: invalid. For 11
  // the shift gives 3, lowest bit 1: valid. Bit 0 is clear, so a blank NAT_OPER, read as 0, is not
  // valid either.
  return static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(kMaiorNatureza) && ((kValidas >> n) & 1u) != 0;
}

std::string_view LerGeorreferenciamento(std::string_view geo) {
  // Only the first comma separates the pair, so decimals need a point. "-23,55,-46,63" is cut into
  // "-23" and "55,-46,63", and the longitude is invalid.
  const std::size_t virgula = geo.find(',');
  if (virgula == std::string_view::npos) return "Não encontrou a vírgula de separação da latitude e longitude";
  const EstadoCoordenada lat = LerCoordenada(geo.substr(0, virgula), kLatitudeMaxima);
  const EstadoCoordenada lon = LerCoordenada(geo.substr(virgula + 1), kLongitudeMaxima);
  // The values of EstadoCoordenada index both dimensions, so their order must follow the table's
  // rows and columns. "95,-200" picks row 3, column 2: latitude above, longitude below. Both good
  // picks the empty text.
  return kTextosGeo[lat][lon];
}

namespace {

enum AcusacaoPIX : int { PIX_NAO_DEVE, PIX_VALOR, PIX_OBRIGATORIO, JUR_VALOR, JUR_OBRIGATORIO };

// The IND_TP_PIX and IND_NAT_JUR findings' texts, built off the clean path.
[[gnu::cold, gnu::noinline]] void AcusarPIX(ExecucaoValidacao& e, const ChamadaRegra& c, AcusacaoPIX qual,
                                            const LeiauteCampo& campo, const LeiauteCampo& nat, std::int64_t n,
                                            std::size_t tamBuffer) {
  std::string texto;
  switch (qual) {
    case PIX_NAO_DEVE:
      texto = Formatar("Não deve ser preenchido o campo %02d - '%s' quando o campo %02d - '%s' tem valor '%s'.",
                       campo.Indice + 1, campo.Nome, nat.Indice + 1, nat.Nome, TextoNaturezaOperacao(n));
      break;
    case PIX_VALOR:
      texto = Formatar("No campo %02d - ' %s' pode ter valor '%s' ou '%s' e não: %s.", campo.Indice + 1, campo.Nome,
                       TextoTipoPIX(0), TextoTipoPIX(1), campo.Valor.c_str());
      break;
    case PIX_OBRIGATORIO:
    case JUR_OBRIGATORIO:
      texto = Formatar("O preenchimento do campo %02d - '%s' é obrigatório quando o campo %02d - '%s' tem valor '%s'.",
                       campo.Indice + 1, campo.Nome, nat.Indice + 1, nat.Nome, TextoNaturezaOperacao(n));
      break;
    case JUR_VALOR:
      texto = Formatar("No campo %02d - ' %s' pode ter valor 0 ou 1 e não: %s.", campo.Indice + 1, campo.Nome,
                       campo.Valor.c_str());
      break;
  }
  RegistrarErroCampo(e, c, campo, texto, tamBuffer);
}

}  // namespace

IndicadoresPIX VerificarIndicadoresPreenchidos(ExecucaoValidacao& e, const ChamadaRegra& c, int campoTipoPIX,
                                              int campoNaturezaJuridica, int campoNatureza, std::int64_t n,
                                              std::size_t tamBuffer) {
  const LeiauteRegistro& r = *c.Registro;
  const LeiauteCampo& pix = r.Campos[static_cast<std::size_t>(campoTipoPIX)];
  const LeiauteCampo& jur = r.Campos[static_cast<std::size_t>(campoNaturezaJuridica)];
  const LeiauteCampo& nat = r.Campos[static_cast<std::size_t>(campoNatureza)];
  // The findings that quote the text of N run only for N 1 to 12.
  const bool comTexto = n >= 1 && n <= kMaiorNatureza;
  IndicadoresPIX ind;
  // The field positions come in as parameters, so the rule is not tied to the layout of one
  // record. IND_TP_PIX goes first because the demand for IND_NAT_JUR below depends on its value.
  if (Preenchido(pix)) {
    ind.TipoPIX = LerInteiro(pix, -1);
    // The two findings are independent: IND_TP_PIX 5 with NAT_OPER 1 gets both. With NAT_OPER 8
    // the field may be filled but is not required, while 6 and 12 require it.
    if (comTexto && n != 6 && n != 8 && n != 12) AcusarPIX(e, c, PIX_NAO_DEVE, pix, nat, n, tamBuffer);
    if (ind.TipoPIX != 0 && ind.TipoPIX != 1) AcusarPIX(e, c, PIX_VALOR, pix, nat, n, tamBuffer);
  } else if (n == 6 || n == 12) {
    AcusarPIX(e, c, PIX_OBRIGATORIO, pix, nat, n, tamBuffer);
  }
  // A blank IND_NAT_JUR is a finding only for NAT_OPER 4, 6 or 12 together with IND_TP_PIX 1. A
  // filled one is checked for 0 or 1 whatever the NAT_OPER.
  if (Preenchido(jur)) {
    ind.NaturezaJuridica = LerInteiro(jur, -1);
    if (ind.NaturezaJuridica != 0 && ind.NaturezaJuridica != 1) AcusarPIX(e, c, JUR_VALOR, jur, nat, n, tamBuffer);
  } else if ((n == 4 || n == 6 || n == 12) && ind.TipoPIX == 1) {
    AcusarPIX(e, c, JUR_OBRIGATORIO, jur, nat, n, tamBuffer);
  }
  return ind;
}

void ValidarRegistro_1115(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_1115", {}, kRecuo);
  LeiauteRegistro& r = *c.Registro;
  // The field checks run before everything else, since the rules below read the slots, flags and
  // texts of this row as the checks leave them.
  AnalisarRegistro(e, c.Posicao, c.Linha, r);
  // The slots once, kept in a register: the sums below are stores the
  // compiler must assume may touch the row.
  const LeiauteCampo* const f = r.Campos.data();
  const GrupoAtual g{e.TabelaRegistros[LinhaRegistro("1100")], e.TabelaRegistros[LinhaRegistro("1110")],
                     e.ContadoresR1100.Presente, e.ContadoresR1110.Presente};

  // COD_AUT alone does not satisfy this rule, although it is enough to give the line a duplicate
  // key further down.
  if (!Preenchido(f[k1115_NSU]) && !Preenchido(f[k1115_ID_TRANSAC])) Acusar1115(e, c, SEM_ID_TRANSAC);
  // What the preparation read of this line, asked once for its numbers and its key.
  const LinhaPreparada* const preparada = ComDigestos(e, r);
  const Numeros1115 numeros = NumerosDaLinha1115(e, preparada, r);
  const bool temSplit = Preenchido(f[k1115_IND_SPLIT]);
  const std::int64_t cs = numeros.Split;
  // A blank IND_SPLIT is not an error here; it enters the duplicate check as -1, which matches
  // none of the compared pairs. An invalid value is reported and still goes on into that check.
  if (temSplit && cs != 0 && cs != 1) Acusar1115(e, c, SPLIT_INVALIDO);
  ChaveDuplicidade1115(e, c, f, g, temSplit ? cs : -1, preparada);

  const std::int64_t n = numeros.Natureza;
  const bool naturezaValida = NaturezaValida(n);
  if (Preenchido(f[k1115_NAT_OPER]) && !naturezaValida) Acusar1115(e, c, NATUREZA_INVALIDA);
  // Stays -1 when NAT_OPER is blank or zero, when there is no current capture means, or when the
  // current 1110 has no COD_MCAPT. In these cases neither the match with TIPO_TECN nor the demand
  // for GEO applies.
  std::int32_t smartPOS = -1;
  if (MeioCaptura0200* const meio = e.MeioCapturaAtual;
      n != 0 && meio != nullptr && Preenchido(g.r1110.Campos[k1110_COD_MCAPT])) {
    NaturezaPorTecnologia(e, c, n, *meio);
    smartPOS = meio->SmartPOS;
  }
  // The code is noted on the current summary before its validity matters, so 9 and 10, or 0 for a
  // blank NAT_OPER, may be marked too. The bounds only keep the position inside the set.
  if (g.tem1100 && e.ResumoAtual != nullptr && n >= 0 && static_cast<std::size_t>(n) < kQtdNaturezas) {
    e.ResumoAtual->Naturezas.set(static_cast<std::size_t>(n));
  }

  const LeiauteCampo& valor = f[k1115_VALOR];
  const std::int64_t v = numeros.Valor;
  if (Preenchido(valor)) {
    // A zero value is reported except for finalidade 3, but in either case the line goes on to be
    // counted and summed like the others.
    if (v == 0 && e.Contexto.Finalidade != 3) Acusar1115(e, c, VALOR_ZERO);
    std::int64_t resultado = 0;
    // The sum and its overflow mark live in two separate places, so this repeats the inline path
    // of SomarDinheiro by hand. Only the rare path wraps both in a SomaCentavos and must write
    // both back, or the overflow would be reported again on the next line.
    if (!e.EstouroSomas1115 && !__builtin_add_overflow(e.ContadoresR1115.SomaVALOR, v, &resultado)) {
      e.ContadoresR1115.SomaVALOR = resultado;
    } else {
      SomaCentavos soma{e.ContadoresR1115.SomaVALOR, e.EstouroSomas1115};
      SomarComLimite(e, c, valor, soma, v, true);
      e.ContadoresR1115.SomaVALOR = soma.Valor;
      e.EstouroSomas1115 = soma.Estourou;
    }
    // Counts lines with a filled VALOR, including zero values and amounts that no longer fit the
    // sum.
    ++e.ContadoresR1115.Quantidade;
    // The validity test also guards the indexes below, as n is then 1 to 8, 11 or 12. The amount
    // goes to RCAD_I and, with a current partner, to the partner's sum as well, not to one or the
    // other.
    if (naturezaValida) {
      SomarDinheiro(e, c, valor, e.ContadoresRCAD_I.PorNatureza[static_cast<std::size_t>(n)], v);
      if (e.ParceiraAtual != nullptr) {
        SomarParceira(e, c, valor, e.ParceiraAtual->Somas[static_cast<std::size_t>(n)], v);
      }
    }
  }

  if (Preenchido(f[k1115_BANDEIRA])) {
    const std::int64_t b = numeros.Bandeira;
    if (!((b >= 1 && b <= 35) || b == 98 || b == 99)) Acusar1115(e, c, BANDEIRA_INVALIDA);
  }
  // Must follow the NAT_OPER step, which sets smartPOS, and the VALOR step, which raises the count
  // of the group.
  Georreferenciamento(e, c, f, n, smartPOS);

  // VerificarIndicadoresPIX's test on the slots already at hand.
  IndicadoresPIX ind;
  // With both fields blank and NAT_OPER neither 6 nor 12 nothing can be found: the demand for
  // IND_NAT_JUR under NAT_OPER 4 needs an IND_TP_PIX of 1. Skipping the call spares the usual card
  // line.
  if (Preenchido(f[k1115_IND_TP_PIX]) || Preenchido(f[k1115_IND_NAT_JUR]) || n == 6 || n == 12) {
    ind = VerificarIndicadoresPreenchidos(e, c, k1115_IND_TP_PIX, k1115_IND_NAT_JUR, k1115_NAT_OPER, n, kBuffer1115);
  }
  // Unlike the sums by NAT_OPER, a dynamic PIX goes either to the partner or to RCAD_I, never to
  // both: 10,00 under a partner adds 1000 cents to SomaPIX and leaves PIXDinamico alone. The test
  // is on IND_TP_PIX, not on NAT_OPER. An overflow is reported on that field instead of VALOR.
  if (ind.TipoPIX == 0) {
    const LeiauteCampo& pix = f[k1115_IND_TP_PIX];
    if (e.ParceiraAtual != nullptr) {
      SomarParceira(e, c, pix, e.ParceiraAtual->SomaPIX, v);
    } else {
      SomarDinheiro(e, c, pix, e.ContadoresRCAD_I.PIXDinamico, v);
    }
  }
  // Needs all of it: NAT_OPER 6, IND_NAT_JUR 0, an 1100 without COD_IP_PAR and a current client
  // with a CNPJ. A blank VALOR gives v 0 and adds nothing.
  if (n == kNaturezaPIX && ind.NaturezaJuridica == 0 && g.r1100.Campos[k1100_COD_IP_PAR].Valor.empty() &&
      e.ClienteAtual != nullptr && e.ClienteAtual->TemCNPJ != 0) {
    SomarDinheiro(e, c, valor, e.ContadoresRCAD_I.PIXPessoaJuridica, v);
  }
  // A 1120 enters its order only once its fields entered R1120_Distintos:
  // an empty R1120_Distintos means both are empty, as after most 1115 lines.
  if (!e.R1120_Distintos.empty()) {
    // Both sets go together, so the same 1120 content under two different 1115 lines is no
    // repetition. Clearing only one would let orders of an earlier 1115 be quoted against the
    // next.
    e.R1120_Distintos.clear();
    e.R1120_Pedidos.clear();
  }
}

namespace {

enum Acusacao1120 : int {
  UF_FORA_DO_FISCO, CNPJ_E_CPF, CNPJ_E_ID, CPF_E_ID, ID_LONGO, SEM_DESTINATARIO, DUAS_ORIGENS, SEM_ORIGEM,
  LIQUIDANTE_AUSENTE, REPETIDO, PEDIDO_REPETIDO
};

// The 1120's findings, built off the clean path; primeiro is the earlier
// record a finding quotes (a duplicate, an order, the 1110 without CNPJ_LIQ).
[[gnu::cold, gnu::noinline]] void Acusar1120(ExecucaoValidacao& e, const ChamadaRegra& c, Acusacao1120 qual,
                                             const PrimeiroDistinto* primeiro = nullptr) {
  const LeiauteRegistro& r = *c.Registro;
  const LeiauteCampo& uf = r.Campos[k1120_UF_DEST];
  const LeiauteCampo& cnpj = r.Campos[k1120_CNPJ_DEST];
  const LeiauteCampo& cpf = r.Campos[k1120_CPF_DEST];
  const LeiauteCampo& id = r.Campos[k1120_ID_DEST];
  const LeiauteCampo& cnpjOrigem = r.Campos[k1120_CNPJ_ORIGEM];
  const LeiauteCampo& cpfOrigem = r.Campos[k1120_CPF_ORIGEM];
  // One of a pair of fields filled, so the other may not be.
  const auto jaPreenchido = [&](const LeiauteCampo& feito, const char* nomeFeito, const LeiauteCampo& vedado,
                                const char* nomeVedado) {
    RegistrarErroCampo(e, c, vedado,
                       Formatar("Já está preenchido o campo %02d - %s então não pode preencher o campo %02d - %s.",
                                feito.Indice + 1, nomeFeito, vedado.Indice + 1, nomeVedado),
                       kBuffer1120);
  };
  switch (qual) {
    case UF_FORA_DO_FISCO: {
      // Dereferenced without a test because ValidarRegistro_1120 returns before its first finding
      // when there is no current client. Likewise, the cases that quote primeiro need their caller
      // to pass it.
      const Cliente0100& cliente = *e.ClienteAtual;
      const LeiauteRegistro& r0100 = e.TabelaRegistros[LinhaRegistro("0100")];
      const LeiauteCampo& fisco = e.TabelaRegistros[LinhaRegistro("0000")].Campos[k0000_UF_FISCO];
      RegistrarErroCampo(e, c, uf,
                         Formatar("A UF_DEST informada no campo %02d do registro 1120 é '%s' e a UF informada no "
                                  "campo %02d do registro 0100 para o COD_CLIENTE '%s' é '%s' na linha %s e posição %s "
                                  "no arquivo. Uma delas deveria ser igual a UF_FISCO '%s' informada no campo %02d do "
                                  "registro 0000.",
                                  uf.Indice + 1, uf.Valor.c_str(), r0100.Campos[k0100_UF].Indice + 1,
                                  std::string(e.CodigoClienteAtual).c_str(), std::string(cliente.UF()).c_str(),
                                  Milhar(cliente.Linha).c_str(), Milhar(cliente.PosicaoNoArquivo).c_str(),
                                  e.Contexto.UF_Fisco.c_str(), fisco.Indice + 1),
                         kBuffer1120);
      break;
    }
    case CNPJ_E_CPF:
      jaPreenchido(cnpj, "CNPJ_DEST", cpf, "CPF_DEST");
      break;
    case CNPJ_E_ID:
      jaPreenchido(cnpj, "CNPJ_DEST", id, "ID_DEST");
      break;
    case CPF_E_ID:
      jaPreenchido(cpf, "CPF_DEST", id, "ID_DEST");
      break;
    case ID_LONGO:
      RegistrarErroCampo(e, c, id,
                         Formatar("O campo %02d - ID_DEST tem %d posições mas deveria ter no máximo %d posições.",
                                  id.Indice + 1, static_cast<int>(id.Valor.size()), id.TamanhoMaximo),
                         kBuffer1120);
      break;
    case SEM_DESTINATARIO:
      RegistrarErroCampo(e, c, cnpj,
                         Formatar("Faltou preencher o campo %02d - CNPJ_DEST ou %02d - CPF_DEST ou %02d - ID_DEST.",
                                  cnpj.Indice + 1, cpf.Indice + 1, id.Indice + 1),
                         kBuffer1120);
      break;
    case DUAS_ORIGENS:
      jaPreenchido(cnpjOrigem, "CNPJ_ORIGEM", cpfOrigem, "CPF_ORIGEM");
      break;
    case SEM_ORIGEM:
      RegistrarErroCampo(e, c, cnpjOrigem,
                         Formatar("Faltou preencher o campo %02d - CNPJ_ORIGEM ou %02d - CPF_ORIGEM.",
                                  cnpjOrigem.Indice + 1, cpfOrigem.Indice + 1),
                         kBuffer1120);
      break;
    case LIQUIDANTE_AUSENTE: {
      // The finding lands at that 1110.
      LeiauteRegistro& r1110 = e.TabelaRegistros[LinhaRegistro("1110")];
      const LeiauteCampo& liq = r1110.Campos[k1110_CNPJ_LIQ];
      // Saved with the line and position of that 1110, while the text quotes the 1120 that made
      // CNPJ_LIQ necessary. It bypasses RegistrarErroCampo, which works on the line of the call,
      // so the length cut is done here.
      SalvarErroArquivo(e, primeiro->Posicao, primeiro->Linha, &r1110, liq.Indice, &liq, ERRO_REJEICAO,
                        Formatar("O campo %02d - CNPJ_LIQ deve ser preenchido porque encontrou o registro 1120 na "
                                 "linha %s e posição %s no arquivo.",
                                 liq.Indice + 1, Milhar(c.Linha).c_str(), Milhar(c.Posicao).c_str())
                            .substr(0, kBuffer1120 - 1));
      break;
    }
    case REPETIDO:
      RegistrarErroCampo(e, c, r.Campos[0],
                         Formatar("Esse registro 1120 já foi encontrado na linha %s e posição %s no arquivo.",
                                  Milhar(primeiro->Linha).c_str(), Milhar(primeiro->Posicao).c_str()),
                         kBuffer1120);
      break;
    case PEDIDO_REPETIDO: {
      const LeiauteCampo& pedido = r.Campos[k1120_ID_PEDIDO];
      // The caller reports a repeated order only when CNPJ_DEST or CPF_DEST is filled, so the
      // second branch has a CPF to show. With both filled the CNPJ is named.
      const std::string quem =
          Informado(cnpj) ? "CNPJ " + std::string(cnpj.Valor) : "CPF " + std::string(cpf.Valor);
      RegistrarErroCampo(e, c, r.Campos[0],
                         Formatar("Esse registro 1120 de %s tem o mesmo identificador de pedido '%s' do registro 1120 "
                                  "encontrado na linha %s e posição %s no arquivo.",
                                  quem.c_str(), pedido.Valor.c_str(), Milhar(primeiro->Linha).c_str(),
                                  Milhar(primeiro->Posicao).c_str()),
                         kBuffer1120);
      break;
    }
  }
}

// The current 1110 without CNPJ_LIQ found in R1110_Distintos: its first
// record, looked up once a group, since every 1120 of it asks for the same key.
[[gnu::noinline]] const std::optional<PrimeiroDistinto>& Procurar1110SemLiquidante(ExecucaoValidacao& e) {
  const LeiauteRegistro& r1100 = e.TabelaRegistros[LinhaRegistro("1100")];
  const LeiauteRegistro& r1110 = e.TabelaRegistros[LinhaRegistro("1110")];
  Grupo1110Procurado& grupo = e.Grupo1120;
  // The size of the set is part of the test because a search without result is kept too: if a key
  // entered R1110_Distintos afterwards, the old answer could be out of date with the rows
  // unchanged. The returned reference is to this stored answer, which the next search overwrites.
  if (!grupo.Valido || grupo.Geracao1100 != r1100.Geracao || grupo.Geracao1110 != r1110.Geracao ||
      grupo.Tamanho != e.R1110_Distintos.size()) {
    // Parts and order have to match those of the keys stored in R1110_Distintos, or the search
    // finds nothing and the missing CNPJ_LIQ goes unreported.
    ChaveDistinta chave;
    chave << r1100.Campos[k1100_COD_CLIENTE].Valor << r1100.Campos[k1100_IND_COMEX].Valor
          << r1110.Campos[k1110_COD_MCAPT].Valor << r1110.Campos[k1110_DT_OP].Valor
          << r1110.Campos[k1110_CNPJ_LIQ].Valor;
    grupo.Primeiro = ProcurarDistinto(e.R1110_Distintos, chave);
    grupo.Geracao1100 = r1100.Geracao;
    grupo.Geracao1110 = r1110.Geracao;
    grupo.Tamanho = e.R1110_Distintos.size();
    grupo.Valido = true;
  }
  return grupo.Primeiro;
}

}  // namespace

void ValidarRegistro_1120(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_1120", {}, kRecuo);
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);
  Cliente0100* cliente = e.ClienteAtual;
  // Without a current client only the field checks above apply: the rules below need the client's
  // UF and beneficiary.
  if (cliente == nullptr) return;

  // The beneficiary is looked up once per run of lines of the same client. The client is
  // remembered even when no beneficiary is found, so the search is not repeated for its next 1120
  // lines.
  if (e.ClienteMarcado1120 != cliente) {
    if (BeneficiarioRCAD* b = BeneficiarioDe(e, *cliente)) b->TemR1120 = 1;
    e.ClienteMarcado1120 = cliente;
  }
  // A client without UF ends the rules here, before the recipient, origin and duplicate checks,
  // but its beneficiary has already been marked as having a 1120.
  if (cliente->SemUF()) return;
  // The slots once, kept in a register past the stores below.
  const LeiauteCampo* const f = r.Campos.data();

  const LeiauteCampo& uf = f[k1120_UF_DEST];
  if (Preenchido(uf)) {
    VerificarUFdoMunicipio(e, c, f[k1120_COD_MUN], uf);
    const ContextoValidacao& ctx = e.Contexto;
    // One of the two must be the UF_FISCO. With SP there, a client in RJ sending to SP passes, one
    // in RJ sending to MG is a finding. DestinoInformado is set after the finding too; only a
    // mismatch under finalidade 3 leaves it as it was.
    if (MesmoTextoCurto(uf.Valor, ctx.UF_Fisco) || MesmoTextoCurto(cliente->UF(), ctx.UF_Fisco)) {
      cliente->DestinoInformado = 1;
    } else if (ctx.Finalidade != 3) {
      Acusar1120(e, c, UF_FORA_DO_FISCO);
      cliente->DestinoInformado = 1;
    }
    // Counted for every filled UF_DEST that gets this far, whether or not it passed the comparison
    // above.
    e.RCAD_G.Contar(uf.Valor);
  }

  const bool temCnpj = Informado(f[k1120_CNPJ_DEST]);
  const bool temCpf = Informado(f[k1120_CPF_DEST]);
  const LeiauteCampo& id = f[k1120_ID_DEST];
  const bool temId = Informado(id);
  if (temCnpj && temCpf) Acusar1120(e, c, CNPJ_E_CPF);
  // Separate from the test before it, so with all three filled the line gets two findings,
  // CPF_DEST and ID_DEST each against CNPJ_DEST; the pair of CPF and ID is then not reported on
  // top.
  if (temCnpj && temId) {
    Acusar1120(e, c, CNPJ_E_ID);
  } else if (temCpf && temId) {
    Acusar1120(e, c, CPF_E_ID);
  } else if (temId && !temCnpj && !temCpf) {
    // The length is checked only when ID_DEST is the sole recipient, and a TamanhoMaximo of 0 or
    // less means there is no limit to compare with.
    if (id.TamanhoMaximo > 0 && id.Valor.size() > static_cast<std::size_t>(id.TamanhoMaximo)) {
      Acusar1120(e, c, ID_LONGO);
    }
  } else if (!temCnpj && !temCpf && !temId) {
    Acusar1120(e, c, SEM_DESTINATARIO);
  }

  // Exactly one origin is expected: both filled or both blank is a finding.
  const bool temCnpjOrigem = Informado(f[k1120_CNPJ_ORIGEM]);
  const bool temCpfOrigem = Informado(f[k1120_CPF_ORIGEM]);
  if (temCnpjOrigem && temCpfOrigem) {
    Acusar1120(e, c, DUAS_ORIGENS);
  } else if (!temCnpjOrigem && !temCpfOrigem) {
    Acusar1120(e, c, SEM_ORIGEM);
  }

  // The current 1110 without CNPJ_LIQ, found in R1110_Distintos, whose
  // capture means is not cash: the finding lands at that 1110.
  if (e.TabelaRegistros[LinhaRegistro("1110")].Campos[k1110_CNPJ_LIQ].Valor.empty()) {
    const std::optional<PrimeiroDistinto>& primeiro = Procurar1110SemLiquidante(e);
    const MeioCaptura0200* meio = e.MeioCapturaAtual;  // the 0200 of that 1110's COD_MCAPT
    if (primeiro && meio != nullptr && meio->TIPO_TECN != kTipoTecnDinheiro) {
      Acusar1120(e, c, LIQUIDANTE_AUSENTE, &*primeiro);
    }
  }

  // A repetition is sought only for a line with UF_DEST, ID_PEDIDO and some recipient. Lines short
  // of these do not enter the sets, so they are never quoted as the earlier record either.
  if (!Informado(uf) || !Informado(f[k1120_ID_PEDIDO]) || !(temCnpj || temCpf || temId)) return;
  // What the preparation read of this line, asked once for both keys.
  const LinhaPreparada* const preparada = ComDigestos(e, r);
  // The prepared digest stands in for DigestoCampos1120 of the row and must equal it, since both
  // kinds of line share one set.
  const Digesto128 d = preparada != nullptr ? preparada->Digesto : DigestoCampos1120(r);
  // The search also inserts, so the first line of a key is stored and later ones get it back. A
  // fully repeated line returns here and is not reported a second time as a repeated order; it
  // also means the order set is filled only after this one, which the clearing in
  // ValidarRegistro_1115 relies on.
  if (const auto distinto = e.R1120_Distintos.ProcurarOuInserir(d, PrimeiroDistinto{c.Linha, c.Posicao, 0}))
      [[unlikely]] {
    Acusar1120(e, c, REPETIDO, &*distinto);
    return;
  }
  const Digesto128 dp = preparada != nullptr ? preparada->Pedido : DigestoPedido1120(r);
  const auto pedidoAnterior = e.R1120_Pedidos.ProcurarOuInserir(dp, PrimeiroDistinto{c.Linha, c.Posicao, 0});
  // With only ID_DEST the order key holds two empty texts and ID_PEDIDO, so a match may come from
  // different recipients; such a match is dropped. With a CNPJ or CPF the key names the recipient
  // and the match is reported.
  if (!pedidoAnterior || !(temCnpj || temCpf)) return;
  Acusar1120(e, c, PEDIDO_REPETIDO, &*pedidoAnterior);
}

void InstalarRegrasTransacoes(RegrasValidacao& regras) {
  // The record code is the key under which the rule is called. Until this has run, neither record
  // has its rule from here.
  regras.Registro("1115") = &ValidarRegistro_1115;
  regras.Registro("1120") = &ValidarRegistro_1120;
}
