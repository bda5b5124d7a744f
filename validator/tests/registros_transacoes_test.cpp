// The transaction and destination records 1115 and 1120: tables of mutations
// with exact findings, the duplicate and split pairs, the capture means'
// technology against the nature of the operation, GEO in two locales, the PIX
// indicators and sums, destinations, origins and orders.
#include "validator/registros_transacoes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "validator/formatos.h"
#include "validator/regras_comuns.h"
#include "validator/tests/ajuda_bloco1.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Field labels as the findings quote them, for fields 9, 10, 12 and 11 of the 1115.
const std::string kNatOper = "NAT_OPER - Natureza da operação";
const std::string kGeo = "GEO - Georeferenciamento";
const std::string kTpPix = "IND_TP_PIX - Indicador de tipo de PIX";
const std::string kNatJur = "IND_NAT_JUR - Natureza Jurídica da Origem da Operação";

class Transacoes : public TesteBloco1 {
 protected:
  // The 1100 (line 1) and the 1110 (line 2) of the group.
  void Grupo(const std::map<int, std::string>& m1100 = {}, const std::map<int, std::string>& m1110 = {}) {
    Ler(Linha("1100", Campos1100(), m1100));
    Ler(Linha("1110", Campos1110(), m1110));
  }
  // Findings whose own line is the given one or later, which leaves out those on the opening
  // lines. Achados must give one text per entry of ListaErros, in the same order, since the index
  // joins the two. A finding placed on an earlier 1110 because of a later 1120 is left out as
  // well; tests of those use Achados.
  std::vector<std::string> AchadosDesde(std::int64_t linha) const {
    std::vector<std::string> v;
    const std::vector<std::string> todos = Achados();
    for (std::size_t i = 0; i < todos.size(); ++i) {
      if (e_->ListaErros[i].Linha >= linha) v.push_back(todos[i]);
    }
    return v;
  }
};

// One row of the 1115 table. The 1110 can be changed too, because its capture means decides which
// natures are allowed.
struct Caso1115 {
  const char* nome;
  std::map<int, std::string> m1110, m1115;
  std::vector<std::string> achados;
};

std::string NaoPode(const char* natureza, const char* tecnologia, int linha) {
  return "3:9:O campo 09 - NAT_OPER não pode ser '" + std::string(natureza) +
         "' porque o campo 04 - TIPO_TECN tem valor '" + tecnologia +
         "' no registro 0200 correspondente encontrado na linha " + std::to_string(linha) + " e posição " +
         FormatarMilhar(linha * 100) + " no arquivo.";
}
// The cash means has a different text: it names the one nature allowed, 5, and not the nature
// found.
const std::string kDeveSerDinheiro =
    "3:9:O campo 09 - NAT_OPER deve ser '5 - Pagamento em Dinheiro' porque o campo 04 - TIPO_TECN tem valor '7 - "
    "Pagamento em dinheiro' no registro 0200 correspondente encontrado na linha 25 e posição 2.500 no arquivo.";
// Wraps a text of the coordinate reader in the finding for field 10; the reader's text has no
// final period, so it is added here.
std::string Geo(const char* valor, const char* texto) {
  return "3:10:O campo 10 - '" + kGeo + "' contém '" + valor + "': " + texto + ".";
}

class Regras1115 : public Transacoes, public ::testing::WithParamInterface<Caso1115> {};

TEST_P(Regras1115, AchadosExatos) {
  const Caso1115& caso = GetParam();
  Grupo({}, caso.m1110);
  Ler(Linha("1115", Campos1115("1"), caso.m1115));
  EXPECT_THAT(AchadosDesde(3), ElementsAreArray(caso.achados));
}

// Rows with MC7 clear the 1110's liquidator, which cash does not allow. PosComDinheiro fills GEO
// because MC3 is the SmartPOS means. Nature 50 has no text to quote, so under MC6 it gets the
// range finding alone, and under MC7 also the one that asks for 5. PIX, nature 6 or 12, needs
// field 12, and type 1 needs field 11 too. Nature 8 may come with or without the type, and nature
// 1 must not have it. A field 11 outside 0 and 1 is a finding under card credit as well.
INSTANTIATE_TEST_SUITE_P(
    Casos, Regras1115,
    ::testing::Values(
        Caso1115{"Limpo", {}, {}, {}},
        Caso1115{"SemNSUNemTransacao",
                 {},
                 {{2, ""}, {4, ""}},
                 {"3:4:Campo 04 - 'ID_TRANSAC - Identificação da transação de pagamento' é obrigatório.",
                  "3:4:O campo 04 - ID_TRANSAC é obrigatório porque o campo NSU está vazio."}},
        Caso1115{"SplitDois", {}, {{5, "2"}},
                 {"3:5:No campo 05 - IND_SPLIT o indicador de operação splitada pode ser 0 ou 1 e não: '2'."}},
        Caso1115{"NaturezaExcluida", {}, {{9, "9"}},
                 {"3:9:No campo 09 - '" + kNatOper + "' o valor pode ser 1 a 8, ou 11 ou 12 e não: 9."}},
        Caso1115{"TefComTransferencia", {}, {{9, "4"}}, {NaoPode("4 - Transferência de Recursos", "1 - TEF-POS INTEGRADOS", 21)}},
        Caso1115{"PosComDinheiro", {{2, "MC3"}}, {{9, "5"}, {10, "1,1"}}, {NaoPode("5 - Pagamento em Dinheiro", "3 - POS", 23)}},
        Caso1115{"MobileComSaque", {{2, "MC2"}}, {{9, "8"}, {12, "0"}}, {}},
        Caso1115{"UraComBoleto", {{2, "MC6"}}, {{9, "3"}}, {NaoPode("3 - Boleto", "6 - URA / MOTO", 24)}},
        Caso1115{"UraComVoucher", {{2, "MC6"}}, {{9, "7"}}, {}},
        Caso1115{"ContaComCredito", {{2, "MC8"}}, {{9, "1"}},
                 {NaoPode("1 - Cartão de Crédito", "8 - Conta de titularidade individual", 26)}},
        Caso1115{"DinheiroComCredito", {{2, "MC7"}, {6, ""}}, {{9, "1"}}, {kDeveSerDinheiro}},
        Caso1115{"DinheiroComDinheiro", {{2, "MC7"}, {6, ""}}, {{9, "5"}}, {}},
        // N beyond the texts: only the rows that quote no text of N.
        Caso1115{"UraComNaturezaCinquenta", {{2, "MC6"}}, {{9, "50"}},
                 {"3:9:No campo 09 - '" + kNatOper + "' o valor pode ser 1 a 8, ou 11 ou 12 e não: 50."}},
        Caso1115{"DinheiroComNaturezaCinquenta", {{2, "MC7"}, {6, ""}}, {{9, "50"}},
                 {"3:9:No campo 09 - '" + kNatOper + "' o valor pode ser 1 a 8, ou 11 ou 12 e não: 50.",
                  kDeveSerDinheiro}},
        Caso1115{"ValorZero", {}, {{8, "0,00"}}, {"3:8:No campo 08 - 'VALOR - Valor da operação' o valor é 0,00!"}},
        Caso1115{"BandeiraTrintaESeis", {}, {{6, "36"}},
                 {"(1)3:6:No campo 06 - BANDEIRA a bandeira pode ter valor 1 a 35 ou 98 ou 99 e não: '36'."}},
        Caso1115{"BandeiraNoventaENove", {}, {{6, "99"}}, {}},
        Caso1115{"GeoSemVirgula", {}, {{10, "-23.5;-46.6"}},
                 {Geo("-23.5;-46.6", "Não encontrou a vírgula de separação da latitude e longitude")}},
        Caso1115{"GeoLatitudeAlta", {}, {{10, "91,0"}}, {Geo("91,0", "A latitude tem valor maior que 90.0")}},
        Caso1115{"GeoComBrancoInterno", {}, {{10, "-23.5, -46.6"}}, {}},
        Caso1115{"PixSemTipo", {}, {{9, "6"}},
                 {"3:12:O preenchimento do campo 12 - '" + kTpPix + "' é obrigatório quando o campo 09 - '" +
                  kNatOper + "' tem valor '6 - PIX'."}},
        Caso1115{"SaqueComTipo", {}, {{9, "8"}, {12, "1"}}, {}},
        Caso1115{"CreditoComTipo", {}, {{12, "0"}},
                 {"3:12:Não deve ser preenchido o campo 12 - '" + kTpPix + "' quando o campo 09 - '" + kNatOper +
                  "' tem valor '1 - Cartão de Crédito'."}},
        Caso1115{"PixTipoDois", {}, {{9, "6"}, {12, "2"}},
                 {"3:12:No campo 12 - ' " + kTpPix +
                  "' pode ter valor '0 - PIX Dinâmico' ou '1 - PIX Não Dinâmico' e não: 2."}},
        Caso1115{"PixNaoDinamicoSemNatureza", {}, {{9, "6"}, {12, "1"}},
                 {"3:11:O preenchimento do campo 11 - '" + kNatJur + "' é obrigatório quando o campo 09 - '" +
                  kNatOper + "' tem valor '6 - PIX'."}},
        Caso1115{"PixNaturezaDois", {}, {{9, "6"}, {11, "2"}, {12, "0"}},
                 {"3:11:No campo 11 - ' " + kNatJur + "' pode ter valor 0 ou 1 e não: 2."}},
        // One of the two fields alone, or NAT_OPER 12 with neither.
        Caso1115{"PixGarantidoSemTipo", {}, {{9, "12"}},
                 {"3:12:O preenchimento do campo 12 - '" + kTpPix + "' é obrigatório quando o campo 09 - '" +
                  kNatOper + "' tem valor '12 - PIX Garantido'."}},
        Caso1115{"CreditoComNaturezaDois", {}, {{11, "2"}},
                 {"3:11:No campo 11 - ' " + kNatJur + "' pode ter valor 0 ou 1 e não: 2."}}),
    [](const ::testing::TestParamInfo<Caso1115>& i) { return std::string(i.param.nome); });

// Every valid NAT_OPER under the TIPO_TECN of each capture means of the
// fixture: the finding exactly where the pair is barred.
TEST_F(Transacoes, NaturezaVedadaPorTecnologiaEmCadaPar) {
  struct Meio {
    const char* codigo;
    const char* tecnologia;
    int linha0200;
    std::set<int> vedadas;
  };
  // The natures barred for each means, with the line of its 0200 in the fixture. MC7 is not here,
  // because its finding has another text.
  const Meio meios[] = {
      {"MC1", "1 - TEF-POS INTEGRADOS", 21, {4, 5}},
      {"MC2", "2 - MOBILE", 22, {4, 5}},
      {"MC3", "3 - POS", 23, {4, 5}},
      {"MC6", "6 - URA / MOTO", 24, {3, 4, 5, 6, 8, 11, 12}},
      {"MC8", "8 - Conta de titularidade individual", 26, {1, 2, 5, 7, 11, 12}},
  };
  // All means go through one run, so lines keep counting and the same 1100 comes back each time.
  // Findings on those opening lines fall before the line being checked.
  for (const Meio& m : meios) {
    Grupo({}, {{2, m.codigo}});
    for (const int n : {1, 2, 3, 4, 5, 6, 7, 8, 11, 12}) {
      std::map<int, std::string> campos{{9, std::to_string(n)}};
      // The PIX natures need field 12, and 0 is a valid type.
      if (n == 6 || n == 12) campos[12] = "0";
      // The number of the line about to be read. It also serves as the identifier, so no 1115
      // repeats another.
      const std::int64_t linha = linha_ + 1;
      Ler(Linha("1115", Campos1115(std::to_string(linha)), campos));
      std::vector<std::string> vistos, esperados;
      for (const std::string& a : AchadosDesde(linha)) {
        if (a.find("NAT_OPER não pode ser") != std::string::npos) vistos.push_back(a);
      }
      if (m.vedadas.count(n) != 0) {
        esperados.push_back(std::to_string(linha) + NaoPode(TextoNaturezaOperacao(n), m.tecnologia, m.linha0200).substr(1));
      }
      EXPECT_EQ(vistos, esperados) << m.codigo << " NAT_OPER " << n;
    }
  }
}

// NAT_OPER 1 to 8, 11 and 12 are valid: every code around them, and the
// ends of int64, which a rule set may be given from a long text.
TEST(NaturezaOperacao, ValidasSaoUmAOitoOnzeEDoze) {
  const std::set<std::int64_t> validas = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12};
  // The range goes past 64 on both sides: a test by bit mask whose shift wrapped at 64 would take
  // 65 for 1.
  for (std::int64_t n = -70; n <= 70; ++n) EXPECT_EQ(NaturezaValida(n), validas.count(n) == 1) << n;
  // Values that look valid once cut to 32 bits: 2^32 + 6 would become 6 and must still be refused.
  for (const std::int64_t n : {INT64_MIN, INT64_MIN + 1, std::int64_t{-1} << 32, std::int64_t{1} << 32,
                               (std::int64_t{1} << 32) + 6, INT64_MAX - 1, INT64_MAX}) {
    EXPECT_FALSE(NaturezaValida(n)) << n;
  }
}

// The inline comparisons of a UF: whole texts only, and a NUL inside a
// field is a byte like any other.
TEST(TextoCurto, SiglaETextoInteiros) {
  using namespace std::string_view_literals;
  // A text, the short code it is compared with, and whether the two are equal.
  struct Caso {
    std::string_view texto;
    const char* sigla;
    bool igual;
  };
  // Covers a prefix, a longer text, one differing letter at either place, and empty against empty.
  // The sv suffix keeps the NUL in the length: "S\0" is two bytes and so is not "S", which a
  // comparison that stops at the NUL would accept.
  for (const Caso& c : {Caso{"SP", "SP", true}, Caso{"S", "SP", false}, Caso{"SPX", "SP", false},
                        Caso{"", "SP", false}, Caso{"RJ", "SP", false}, Caso{"S\0"sv, "S", false},
                        Caso{"\0"sv, "", false}, Caso{"", "", true}, Caso{"SX", "SP", false},
                        Caso{"XP", "SP", false}, Caso{"S\0"sv, "SP", false}}) {
    // The size is printed because a NUL would not show in the message. Both functions must give
    // the same answer on all rows.
    EXPECT_EQ(MesmaSigla(c.texto, c.sigla), c.igual) << c.texto.size() << " " << c.sigla;
    EXPECT_EQ(MesmoTextoCurto(c.texto, c.sigla), c.igual) << c.texto.size() << " " << c.sigla;
  }
}

// The 1100 and 1110 part of the 1115 key is kept only for a 1110 whose key
// fields are filled: a group without DT_OP finds no repeated 1115, before or
// after whole groups, and each whole group finds its own.
TEST_F(Transacoes, ChaveDoGrupoSoComOGrupoInteiro) {
  const std::map<int, std::string> semData{{3, ""}}, inteiro{};
  // The order matters: an incomplete group comes first and again after two whole ones, so a key
  // left over from a whole group would show up as a repetition.
  for (const auto* m1110 : {&semData, &inteiro, &inteiro, &semData, &inteiro}) {
    const std::int64_t inicio = linha_ + 1;
    Grupo({}, *m1110);
    Ler(Linha("1115", Campos1115("A")));
    Ler(Linha("1115", Campos1115("A")));
    int repetidos = 0;
    for (const std::string& a : AchadosDesde(inicio)) {
      if (a.find("Esse registro já foi encontrado") != std::string::npos) ++repetidos;
    }
    // An empty map means a whole group, with its DT_OP. It finds one repetition, its second line;
    // identifier A was also used in earlier groups, and those must not count.
    EXPECT_EQ(repetidos, m1110->empty() ? 1 : 0) << "grupo da linha " << inicio;
  }
}

// Two 1115 lines with the same identifiers are fine if both are marked as split, a duplicate if
// neither is, and a finding on IND_SPLIT if they disagree. That last finding names the values of
// both lines.
TEST_F(Transacoes, DuplicidadeEOperacaoSplitada) {
  struct Caso {
    const char* primeiro;
    const char* segundo;
    std::vector<std::string> achados;
  };
  const std::vector<Caso> casos = {
      {"1", "1", {}},
      {"0", "0", {"4:0:Esse registro já foi encontrado na linha 3 e posição 3.000 no arquivo."}},
      {"0", "1",
       {"4:5:No campo 05 - IND_SPLIT tem valor 1 mas no mesmo campo do registro anterior tem valor 0 encontrado na "
        "linha 3 e posição 3.000 no arquivo."}},
      {"1", "0",
       {"4:5:No campo 05 - IND_SPLIT tem valor 0 mas no mesmo campo do registro anterior tem valor 1 encontrado na "
        "linha 3 e posição 3.000 no arquivo."}},
  };
  for (const Caso& caso : casos) {
    SetUp();
    Grupo();
    Ler(Linha("1115", Campos1115("1"), {{5, caso.primeiro}}));
    Ler(Linha("1115", Campos1115("1"), {{5, caso.segundo}}));
    EXPECT_THAT(AchadosDesde(3), ElementsAreArray(caso.achados)) << caso.primeiro << caso.segundo;
  }
  // Texts holding ';' do not meet texts split elsewhere.
  SetUp();
  Grupo();
  // Both pairs would read "1;2;3" if joined with ';' and must stay different.
  Ler(Linha("1115", Campos1115("1"), {{2, "1;2"}, {3, "3"}}));
  Ler(Linha("1115", Campos1115("1"), {{2, "1"}, {3, "2;3"}}));
  EXPECT_THAT(AchadosDesde(3), IsEmpty());
}

// The 1115 key against a map of its texts over random groups: the group part
// is kept between lines, so the rows change under it (new 1100 and 1110
// lines, and refused ones, which overwrite their row but leave its fields
// unfilled, so no key is made until the next accepted one).
TEST_F(Transacoes, ChaveDe1115AcompanhaOsTextos) {
  // A fixed seed. The output of mt19937 is set by the C++ standard and no distribution is used, so
  // the same lines are made wherever the test runs.
  std::mt19937 g(11);
  // Picks one text of the list at random.
  const auto um = [&g](const std::vector<std::string>& v) { return v[g() % v.size()]; };
  // Short lists make equal keys frequent. The identifiers "", "A" and "AA" are there so that keys
  // joined without a boundary would collide: "A" with "AA" reads the same as "AA" with "A".
  const std::vector<std::string> clientes = {"CLI1", "CLI2"}, comex = {"0", "1"}, meios = {"MC1", "MC2"},
                                 datas = {"20240510", "20240511"}, liquidantes = {kCNPJInformante, ""},
                                 ids = {"", "A", "AA"};
  std::array<std::string, 2> grupo1100;
  std::array<std::string, 3> grupo1110;
  // Whether the last 1100 and the last 1110 were accepted. While either is false, the model
  // expects no duplicate.
  bool aceito1100 = false, aceito1110 = false;
  // The model: all eight texts of a key, with the line where it was first seen.
  std::map<std::array<std::string, 8>, std::int64_t> vistos;
  std::vector<std::string> esperados;
  // Reads an 1100 with random key fields. The caller says whether the run should accept it at this
  // point. An accepted one starts a new group, so earlier 1115 lines no longer count and the model
  // is cleared.
  const auto ler1100 = [&](bool aceito) {
    grupo1100 = {um(clientes), um(comex)};
    Ler(Linha("1100", Campos1100(), {{3, grupo1100[0]}, {4, grupo1100[1]}}));
    aceito1100 = aceito;
    if (aceito) vistos.clear();
  };
  // The same for a 1110, which also starts a fresh set of 1115 lines. A refused line turns the
  // flag off, and it stays off until a 1110 is accepted.
  const auto ler1110 = [&](bool aceito) {
    grupo1110 = {um(meios), um(datas), um(liquidantes)};
    Ler(Linha("1110", Campos1110(), {{2, grupo1110[0]}, {3, grupo1110[1]}, {6, grupo1110[2]}}));
    aceito1110 = aceito;
    if (aceito) vistos.clear();
  };
  for (int i = 0; i < 3000; ++i) {
    const unsigned sorte = g() % 100;
    // The first two branches follow the state of the run, which decides which record may come. The
    // others use the draw: after a 1115, values 0 to 7 give a new 1100, 8 to 19 a new 1110, and
    // the rest another 1115.
    if (e_->Passo == AGUARDANDO_REGISTRO_1100) {
      ler1100(true);
    } else if (e_->Passo == AGUARDANDO_REGISTRO_1110) {
      ler1110(true);
    } else if (e_->TipoAnterior != 1115 && sorte < 20) {
      // Right after a 1110 (or a refused line) only a 1115 is accepted.
      if (sorte < 10) {
        // Out of order on purpose, so the run refuses it; the rows it overwrote must not give a
        // key to the 1115 lines that follow.
        ler1100(false);
      } else {
        ler1110(false);
      }
    } else if (e_->TipoAnterior == 1115 && sorte < 8) {
      ler1100(true);
    } else if (e_->TipoAnterior == 1115 && sorte < 20) {
      ler1110(true);
    } else {
      const std::array<std::string, 3> proprio = {um(ids), um(ids), um(ids)};
      Ler(Linha("1115", Campos1115("1"), {{2, proprio[0]}, {3, proprio[1]}, {4, proprio[2]}}));
      // The line has been read, but the model leaves it out when a group line was refused or when
      // all three identifiers are empty, since no duplicate is looked for then.
      if (!aceito1100 || !aceito1110 || (proprio[0].empty() && proprio[1].empty() && proprio[2].empty())) continue;
      const std::array<std::string, 8> chave = {grupo1100[0], grupo1100[1], grupo1110[0], grupo1110[1],
                                                grupo1110[2], proprio[0],   proprio[1],   proprio[2]};
      // emplace keeps the entry already there, so a third equal line is also expected to point to
      // the first one and not to the second.
      const auto [it, novo] = vistos.emplace(chave, linha_);
      if (!novo) {
        esperados.push_back(std::to_string(linha_) + ":0:Esse registro já foi encontrado na linha " +
                            FormatarMilhar(it->second) + " e posição " + FormatarMilhar(it->second * 1000) +
                            " no arquivo.");
      }
    }
  }
  std::vector<std::string> duplicados;
  for (const std::string& a : Achados()) {
    if (a.find("Esse registro já foi encontrado") != std::string::npos) duplicados.push_back(a);
  }
  // Makes sure the random lines did produce duplicates; two empty lists would match as well.
  EXPECT_GT(esperados.size(), 100u);
  EXPECT_THAT(duplicados, ElementsAreArray(esperados));
}

TEST_F(Transacoes, SmartPOSExigeGeoNaPrimeiraTransacao) {
  Grupo({}, {{2, "MC3"}});
  Ler(Linha("1115", Campos1115("1")));
  Ler(Linha("1115", Campos1115("2")));
  EXPECT_THAT(AchadosDesde(3),
              ElementsAreArray({"3:10:O campo 10 - '" + kGeo + "' tem preenchimento obrigatório porque o campo 09 - '" +
                                kNatOper +
                                "' tem o valor '1 - Cartão de Crédito' e o meio de captura informado no campo 02 do "
                                "registro 1110 é \"SmartPOS\", conforme campo 07 do registro 0200."}));
}

// GEO pairs and their texts; the same in the C and in a decimal-comma locale.
class LeituraGeo : public ::testing::TestWithParam<const char*> {
 protected:
  // The locale belongs to the whole process, so it is put back for the tests that run afterwards.
  void TearDown() override { std::setlocale(LC_NUMERIC, "C"); }
};

TEST_P(LeituraGeo, TabelaDeCoordenadas) {
  // setlocale gives null when the locale is not installed. The test then fails instead of passing
  // in the locale that was already set.
  ASSERT_NE(std::setlocale(LC_NUMERIC, GetParam()), nullptr) << GetParam();
  // An empty text means that the pair is accepted. The limits themselves, 90 and 180, are inside.
  // The first comma separates the two, so "-23,5,-46" is latitude -23 and an unreadable longitude
  // "5,-46". Spaces may stand before a number but not after it. 1e-400 underflows and is accepted,
  // while 1e400 counts as too large and not as unreadable. Hexadecimal, nan and inf are refused.
  // When both parts are wrong, one text names both.
  const std::vector<std::pair<const char*, const char*>> casos = {
      {"-23.5,-46.6", ""},
      {"+23.5,0", ""},
      {"-23.5, -46.6", ""},
      {"  12,  13", ""},
      {"90,180", ""},
      {"-90.0,-180.0", ""},
      {".5,5.", ""},
      {"1e-400,0", ""},
      {"2.5E1,-1.2e2", ""},
      {"-23.5;-46.6", "Não encontrou a vírgula de separação da latitude e longitude"},
      {"91,0", "A latitude tem valor maior que 90.0"},
      {"0,181", "A longitude tem valor maior que 180.0"},
      {"0,-180.5", "A longitude tem valor menor que -180.0"},
      {"x,y", "A latitude e a longitude tem valores inválidos"},
      {"nan,nan", "A latitude e a longitude tem valores inválidos"},
      {"inf,0", "A latitude tem valor inválido"},
      {"0x10,0", "A latitude tem valor inválido"},
      {"12 ,13", "A latitude tem valor inválido"},
      {"-23,5,-46", "A longitude tem valor inválido"},
      {"1e,0", "A latitude tem valor inválido"},
      {"1e400,0", "A latitude tem valor maior que 90.0"},
      {"-1e400,x", "A latitude tem valor menor que -90.0 e a longitude tem valor inválido"},
      {"x,200", "A latitude tem valor inválido e a longitude tem valor maior que 180.0"},
      {"-91,-181", "A latitude tem valor menor que -90.0 e a longitude tem valor menor que -180.0"},
      {"95,x", "A latitude tem valor maior que 90.0 e a longitude tem valor inválido"},
      {",", "A latitude e a longitude tem valores inválidos"},
  };
  for (const auto& [geo, texto] : casos) EXPECT_EQ(LerGeorreferenciamento(geo), texto) << geo;
}

INSTANTIATE_TEST_SUITE_P(Locais, LeituraGeo, ::testing::Values("C", "pt_BR.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           // Test names allow letters, digits and underscores, so "pt_BR.UTF-8"
                           // cannot be used as it is.
                           return std::string(i.param[0] == 'C' ? "C" : "ptBR");
                         });

// Where the 10,00 of one PIX operation is added, with and without a partner, and that it is added
// once.
TEST_F(Transacoes, SomasDeNaturezaEPIXContamUmaVez) {
  // Outside a partner: line I's PIX sums.
  Grupo();
  Ler(Linha("1115", Campos1115("1"), {{9, "6"}, {12, "0"}}));
  EXPECT_THAT(AchadosDesde(3), IsEmpty());
  const SomasRCAD_I& i = e_->ContadoresRCAD_I;
  EXPECT_EQ(i.PorNatureza[6].Valor, 1000);
  EXPECT_EQ(i.PIXDinamico.Valor, 1000);
  // Field 11 is empty here and the type is 0, dynamic; the amount still counts among those of
  // legal persons.
  EXPECT_EQ(i.PIXPessoaJuridica.Valor, 1000);
  // The nature is also marked on the open summary, bit 6 for NAT_OPER 6.
  EXPECT_TRUE(e_->ResumoAtual->Naturezas.test(6));

  // Through a partner: its sums, not line I's PIX sums.
  SetUp();
  Grupo({{2, "PAR1"}});
  Ler(Linha("1115", Campos1115("1"), {{9, "6"}, {12, "0"}}));
  const Parceira0300& p = e_->R0300_Parceiras.at("PAR1");
  EXPECT_EQ(p.Referenciado, 1);
  EXPECT_EQ(p.Somas[6], 1000);
  EXPECT_EQ(p.SomaPIX, 1000);
  // The sum by nature takes the operation whether or not it came through a partner; the two PIX
  // sums below do not.
  EXPECT_EQ(e_->ContadoresRCAD_I.PorNatureza[6].Valor, 1000);
  EXPECT_EQ(e_->ContadoresRCAD_I.PIXDinamico.Valor, 0);
  EXPECT_EQ(e_->ContadoresRCAD_I.PIXPessoaJuridica.Valor, 0);

  // An excluded nature is in no sum.
  SetUp();
  Grupo();
  Ler(Linha("1115", Campos1115("1"), {{9, "9"}}));
  for (const SomaCentavos& s : e_->ContadoresRCAD_I.PorNatureza) EXPECT_EQ(s.Valor, 0);
  // The group's sum of 1115 lines still takes the amount, so a nature that is not valid does not
  // also make the 1110 fail on its total.
  EXPECT_EQ(e_->ContadoresR1115.SomaVALOR, 1000);
}

// One row of the 1120 table. The 1100 can be changed because its client decides which state checks
// apply.
struct Caso1120 {
  const char* nome;
  int finalidade;
  std::map<int, std::string> m1100, m1120;
  std::vector<std::string> achados;
};

class Regras1120 : public Transacoes, public ::testing::WithParamInterface<Caso1120> {};

TEST_P(Regras1120, AchadosExatos) {
  const Caso1120& caso = GetParam();
  DefinirFinalidade(caso.finalidade);
  Grupo(caso.m1100);
  Ler(Linha("1115", Campos1115("1")));
  Ler(Linha("1120", Campos1120("1"), caso.m1120));
  EXPECT_THAT(AchadosDesde(4), ElementsAreArray(caso.achados));
}

const std::string kForaDoFisco =
    "4:2:A UF_DEST informada no campo 02 do registro 1120 é 'RJ' e a UF informada no campo 09 do registro 0100 para "
    "o COD_CLIENTE 'CLI2' é 'RJ' na linha 12 e posição 1.200 no arquivo. Uma delas deveria ser igual a UF_FISCO "
    "'SP' informada no campo 04 do registro 0000.";

// One of the two states being SP is enough, so CLI1 may send to RJ; with CLI2, which is in RJ, it
// is a finding, except under purpose 3. Rows with RJ change the municipality along with it,
// because field 14 must belong to the state of field 2. Recipient and origin take exactly one
// identification: a second one is reported on the later field, and none at all on the first field
// of the set. In ClienteDesconhecido all three changes would be findings if the client were known.
INSTANTIATE_TEST_SUITE_P(
    Casos, Regras1120,
    ::testing::Values(
        Caso1120{"Limpo", 1, {}, {}, {}},
        Caso1120{"ClienteDoFiscoComDestinoFora", 1, {}, {{2, "RJ"}, {14, kMunicipioRJ}}, {}},
        Caso1120{"AmbosForaDoFisco", 1, {{3, "CLI2"}}, {{2, "RJ"}, {14, kMunicipioRJ}}, {kForaDoFisco}},
        Caso1120{"AmbosForaDoFiscoEmIntimacao", 3, {{3, "CLI2"}}, {{2, "RJ"}, {14, kMunicipioRJ}}, {}},
        Caso1120{"MunicipioDeOutraUF", 1, {}, {{14, kMunicipioRJ}},
                 {"4:14:O campo 14 - 'COD_MUN - Códido IBGE do Município' contém '" + kMunicipioRJ +
                  "' que pertence a UF 'RJ' e não pertence a UF 'SP' informado no campo 02 do registro 1120."}},
        Caso1120{"CNPJECPF", 1, {}, {{5, kCPFCliente}},
                 {"4:5:Já está preenchido o campo 04 - CNPJ_DEST então não pode preencher o campo 05 - CPF_DEST."}},
        Caso1120{"CNPJEIdentificacao", 1, {}, {{6, "X1"}},
                 {"4:6:Já está preenchido o campo 04 - CNPJ_DEST então não pode preencher o campo 06 - ID_DEST."}},
        Caso1120{"CPFEIdentificacao", 1, {}, {{4, ""}, {5, kCPFCliente}, {6, "X1"}},
                 {"4:6:Já está preenchido o campo 05 - CPF_DEST então não pode preencher o campo 06 - ID_DEST."}},
        Caso1120{"SoIdentificacao", 1, {}, {{4, ""}, {6, "X1"}}, {}},
        Caso1120{"SemDestinatario", 1, {}, {{4, ""}},
                 {"4:4:Faltou preencher o campo 04 - CNPJ_DEST ou 05 - CPF_DEST ou 06 - ID_DEST."}},
        Caso1120{"DuasOrigens", 1, {}, {{12, kCPFCliente}},
                 {"4:12:Já está preenchido o campo 10 - CNPJ_ORIGEM então não pode preencher o campo 12 - "
                  "CPF_ORIGEM."}},
        Caso1120{"SemOrigem", 1, {}, {{10, ""}},
                 {"4:10:Faltou preencher o campo 10 - CNPJ_ORIGEM ou 12 - CPF_ORIGEM."}},
        // Without its 0100 only the layout checks run.
        Caso1120{"ClienteDesconhecido", 1, {{3, "CLIX"}}, {{4, ""}, {10, ""}, {14, kMunicipioRJ}}, {}}),
    [](const ::testing::TestParamInfo<Caso1120>& i) { return std::string(i.param.nome); });

// A 1120 marks the client and its beneficiary and counts one destination for its state, all when
// it is read.
TEST_F(Transacoes, DestinoMarcaClienteEContaUF) {
  Grupo({{3, "CLI2"}});
  Ler(Linha("1115", Campos1115("1")));
  Ler(Linha("1120", Campos1120("1")));
  const Cliente0100& cli = e_->R0100_Clientes.at("CLI2");
  EXPECT_EQ(cli.DestinoInformado, 1);
  EXPECT_EQ(BeneficiarioDe(*e_, cli)->TemR1120, 1);
  EXPECT_EQ(e_->RCAD_G.at("SP"), 1);
}

TEST_F(Transacoes, PedidoRepetidoSoNaMesmaTransacao) {
  Grupo();
  Ler(Linha("1115", Campos1115("1")));
  Ler(Linha("1120", Campos1120("1")));                   // 4
  Ler(Linha("1120", Campos1120("1")));                   // 5: the same line
  Ler(Linha("1120", Campos1120("1"), {{13, "SELLER2"}}));  // 6: same order, other seller
  // A new 1115 starts a new set of orders, so PED1 may come again under it.
  Ler(Linha("1115", Campos1115("2")));
  Ler(Linha("1120", Campos1120("1")));  // 8: under the next 1115
  // ';' in the texts: no duplicate.
  Ler(Linha("1120", Campos1120("1"), {{11, "P;"}, {13, "S"}}));
  // Order and seller joined would read "P;;S" on both lines if ';' were the separator.
  Ler(Linha("1120", Campos1120("1"), {{11, "P"}, {13, ";S"}}));
  EXPECT_THAT(AchadosDesde(3),
              ElementsAreArray(std::vector<std::string>{"5:0:Esse registro 1120 já foi encontrado na linha 4 e posição 4.000 no arquivo.",
                                "6:0:Esse registro 1120 de CNPJ " + kCNPJCliente +
                                    " tem o mesmo identificador de pedido 'PED1' do registro 1120 encontrado na "
                                    "linha 4 e posição 4.000 no arquivo."}));
}

// Each 1120 compares its own UF_DEST and COD_MUN, whatever the line before
// held: the same unit twice, then one field of the pair changed at a time.
TEST_F(Transacoes, MunicipioDeOutraUFEmCadaLinha) {
  Grupo();
  Ler(Linha("1115", Campos1115("1")));
  // Expected finding for a line whose municipality belongs to one state while field 2 names
  // another.
  const auto outra = [](int linha, const std::string& municipio, const char* dono, const char* uf) {
    return std::to_string(linha) + ":14:O campo 14 - 'COD_MUN - Códido IBGE do Município' contém '" + municipio +
           "' que pertence a UF '" + dono + "' e não pertence a UF '" + uf +
           "' informado no campo 02 do registro 1120.";
  };
  Ler(Linha("1120", Campos1120("1")));                                  // 4: SP, SP
  Ler(Linha("1120", Campos1120("2")));                                  // 5: SP, SP again
  Ler(Linha("1120", Campos1120("3"), {{14, kMunicipioRJ}}));            // 6: SP, RJ
  Ler(Linha("1120", Campos1120("4")));                                  // 7: SP, SP
  Ler(Linha("1120", Campos1120("5"), {{2, "RJ"}}));                     // 8: RJ, SP
  Ler(Linha("1120", Campos1120("6"), {{2, "RJ"}, {14, kMunicipioRJ}}));  // 9: RJ, RJ
  Ler(Linha("1120", Campos1120("7"), {{2, "RJ"}}));                     // 10: RJ, SP
  EXPECT_THAT(AchadosDesde(4), ElementsAreArray(std::vector<std::string>{outra(6, kMunicipioRJ, "RJ", "SP"),
                                                                         outra(8, kMunicipioSP, "SP", "RJ"),
                                                                         outra(10, kMunicipioSP, "SP", "RJ")}));
  EXPECT_EQ(e_->RCAD_G.at("SP"), 4);
  EXPECT_EQ(e_->RCAD_G.at("RJ"), 3);
}

// The 1110 a 1120 lacks a liquidator for is its own group's, each group
// after another, and every 1120 of a group has its finding.
TEST_F(Transacoes, LiquidanteDoProprio1110EmCadaGrupo) {
  // The 1110 is accepted without its liquidator in the case where no 1120 follows; the first 1120
  // under it is what makes the field required.
  Grupo({}, {{6, ""}});
  Ler(Linha("1115", Campos1115("1")));
  Ler(Linha("1120", Campos1120("1")));                     // 4
  Ler(Linha("1120", Campos1120("2")));                     // 5
  Ler(Linha("1110", Campos1110(), {{3, "20240511"}, {6, ""}}));  // 6
  Ler(Linha("1115", Campos1115("2")));
  Ler(Linha("1120", Campos1120("3")));  // 8
  Ler(Linha("1110", Campos1110(), {{3, "20240512"}}));  // 9: with its liquidator
  Ler(Linha("1115", Campos1115("3")));
  Ler(Linha("1120", Campos1120("4")));                          // 11: no finding
  Ler(Linha("1100", Campos1100(), {{3, "CLI2"}}));                // 12
  Ler(Linha("1110", Campos1110(), {{3, "20240511"}, {6, ""}}));  // 13: another client's
  Ler(Linha("1115", Campos1115("4")));
  Ler(Linha("1120", Campos1120("5")));  // 15
  std::vector<std::string> tardios;
  for (const std::string& a : Achados()) {
    // These findings are on the line of the 1110, which lies before the 1120 that caused them, so
    // they are picked by text and not by line.
    if (a.find("porque encontrou o registro 1120") != std::string::npos) tardios.push_back(a);
  }
  // Takes the line that gets the finding and the line of the 1120 it names; the position quoted is
  // that of the 1120.
  const auto falta = [](int linha1110, int linha1120) {
    return std::to_string(linha1110) +
           ":6:O campo 06 - CNPJ_LIQ deve ser preenchido porque encontrou o registro 1120 na linha " +
           std::to_string(linha1120) + " e posição " + FormatarMilhar(linha1120 * 1000) + " no arquivo.";
  };
  EXPECT_THAT(tardios, ElementsAreArray(std::vector<std::string>{falta(2, 4), falta(2, 5), falta(6, 8),
                                                                 falta(13, 15)}));
}

TEST_F(Transacoes, DestinoExigeLiquidanteNo1110) {
  Grupo({}, {{6, ""}});
  Ler(Linha("1115", Campos1115("1")));
  Ler(Linha("1120", Campos1120("1")));
  // Reads the findings anew at each call, so it serves for both runs of this test.
  const auto tardios = [this] {
    std::vector<std::string> v;
    for (const std::string& a : Achados()) {
      if (a.find("porque encontrou o registro 1120") != std::string::npos) v.push_back(a);
    }
    return v;
  };
  EXPECT_THAT(tardios(), ElementsAreArray(std::vector<std::string>{
                             "2:6:O campo 06 - CNPJ_LIQ deve ser preenchido porque encontrou o registro 1120 na linha 4 "
                             "e posição 4.000 no arquivo."}));
  // Cash needs no liquidator.
  SetUp();
  // With the cash means the empty field 6 is the valid form, so a 1120 below it must not ask for
  // it, and the whole group is free of findings.
  Grupo({}, {{2, "MC7"}, {6, ""}});
  Ler(Linha("1115", Campos1115("1"), {{9, "5"}}));
  Ler(Linha("1120", Campos1120("1")));
  EXPECT_THAT(tardios(), IsEmpty());
  EXPECT_THAT(Achados(), IsEmpty());
}

}  // namespace
