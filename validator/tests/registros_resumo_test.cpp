// The monthly summary and daily capture records 1100 and 1110: a table of
// mutations per record with exact findings, duplicates, the group closes and
// their figures, the CPF limits and the end check, the sums' limits.
#include "validator/registros_resumo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "validator/tests/ajuda_bloco1.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Labels of the zero-value findings, which quote the whole field name of the layout. The 1100 and
// the 1110 word theirs differently, so the two pairs can't be shared.
const std::string kValor1100 = "VALOR - Valor total das operações";
const std::string kQtd1100 = "QTD - Quantidade de operações";
const std::string kValor1110 = "VALOR - Valor total diário das operações realizadas na data";
const std::string kQtd1110 = "QTD - Quantidade total diária de operações realizadas na data";

// Base of the summary tests. Lines go in through Ler, which applies the rules at once; Fechar then
// closes the open group, and that is when the totals are compared. Findings read as
// "line:field:text", with field 0 for the record as a whole. Calling SetUp inside a test starts a
// new run whose lines count from 1 again.
class Resumo : public TesteBloco1 {
 protected:
  // Keeps the findings that contain the text, in the order they were reported, so a test can
  // compare its own subject exactly while other findings are present. An empty text would match
  // everything.
  std::vector<std::string> AchadosCom(const std::string& trecho) const {
    std::vector<std::string> v;
    for (const std::string& a : Achados()) {
      if (a.find(trecho) != std::string::npos) v.push_back(a);
    }
    return v;
  }
  // Runs the CPF end check through its entry in the rules table, as if a 1990 stood on the next
  // line. No 1990 is read, because that would free the block's tables; this is why a test may call
  // it twice and still look at the run afterwards. Call it after Fechar, when the last group is
  // counted.
  void VerificarCPF() {
    ChamadaRegra c;
    c.Linha = linha_ + 1;
    c.Registro = &Layout("1990");
    e_->Regras.Verificacao(VERIFICACAO_1100_TRANSACOES_CPF)(*e_, c);
  }
};

// One row of the 1100 table. The map gives a field number and its new text, and fields not named
// keep the valid values of Campos1100. An entry of the findings list may hold two findings joined
// by '|', which the test separates before comparing.
struct Caso1100 {
  const char* nome;
  int finalidade;
  std::map<int, std::string> mudar;
  std::vector<std::string> achados;
};

// An extemporaneous 1100 must have both dates before the start of the period, so a line dated
// inside May fails twice. Both findings, for fields 6 and 7, are returned in one string with '|'
// between them, so that a table row can write them as a single entry.
std::string Extemporaneo(const char* ini, const char* fin) {
  return std::string("1:6:Para informação extemporânea no campo DT_INI a data inicial deve ser inferior a data inicial "
                     "20240501 do campo DT_INI no registro 0000 e não: ") +
         ini + ".|1:7:Para informação extemporânea no campo DT_FIN a data final deve ser inferior a data inicial "
               "20240501 do campo DT_INI no registro 0000 e não: " +
         fin + ".";
}

// Splits at each '|'. Text without a bar comes back as one part, and an empty text as one empty
// part, so an ordinary finding passes through unchanged. A finding whose own words held a '|'
// could not be used in the table.
std::vector<std::string> Partes(const std::string& texto) {
  std::vector<std::string> v;
  std::size_t inicio = 0;
  // With "a|b" the bar is found at 1, "a" is stored and the start moves to 2; the next search
  // fails and the line after the loop stores "b".
  for (std::size_t barra; (barra = texto.find('|', inicio)) != std::string::npos; inicio = barra + 1) {
    v.push_back(texto.substr(inicio, barra - inicio));
  }
  v.push_back(texto.substr(inicio));
  return v;
}

class Regras1100 : public Resumo, public ::testing::WithParamInterface<Caso1100> {};

// Reads a lone 1100 and compares the whole list of findings, order included. There is no Fechar
// here: the close would compare VALOR and QTD with 1110 lines that were never read and add
// findings to the rows.
TEST_P(Regras1100, AchadosExatos) {
  const Caso1100& caso = GetParam();
  // Must come before Ler, since the purpose decides which findings the line gets as it is read.
  DefinirFinalidade(caso.finalidade);
  Ler(Linha("1100", Campos1100(), caso.mudar));
  std::vector<std::string> esperados;
  for (const std::string& a : caso.achados) {
    for (const std::string& p : Partes(a)) esperados.push_back(p);
  }
  EXPECT_THAT(Achados(), ElementsAreArray(esperados));
}

// The base line covers 20240501 to 20240531, exactly the period of the 0000, so ForaDoPeriodo
// misses by one day at each end and gets two findings. InicioDepoisDoFim stays inside the period
// and fails just on the order of its dates. An IND_EXTEMP of 3 is reported and the dates are still
// judged as extemporaneous, hence three findings. Zero VALOR and QTD are findings under purpose 1
// and accepted under purpose 3. ParceiraIgualAoCliente gets two because CLI1 is no partner and
// also equals field 3.
INSTANTIATE_TEST_SUITE_P(
    Casos, Regras1100,
    ::testing::Values(
        Caso1100{"Limpo", 1, {}, {}},
        Caso1100{"ParceiraDesconhecida", 1, {{2, "PARX"}},
                 {"1:2:Não existe nenhum registro 0300 com esse COD_IP_PAR 'PARX'."}},
        Caso1100{"ClienteDesconhecido", 1, {{3, "CLIX"}},
                 {"1:3:Não existe nenhum registro 0100 com esse COD_CLIENTE 'CLIX'."}},
        Caso1100{"ParceiraIgualAoCliente", 1, {{2, "CLI1"}},
                 {"1:2:Não existe nenhum registro 0300 com esse COD_IP_PAR 'CLI1'.",
                  "1:3:O conteúdo desse campo 'CLI1' não pode ser igual ao conteúdo do campo 02 - COD_IP_PAR 'CLI1'."}},
        Caso1100{"ComexDois", 1, {{4, "2"}},
                 {"1:4:No campo IND_COMEX o indicador de pagamento ao exterior pode ser 0 ou 1 e não: '2'."}},
        Caso1100{"ExtemporaneoTres", 1, {{5, "3"}},
                 {"1:5:No campo IND_EXTEMP o indicador de informação extemporânea pode ser 0 ou 1 e não: '3'.",
                  Extemporaneo("20240501", "20240531")}},
        // Not filled: judged as extemporaneous.
        Caso1100{"ExtemporaneoVazio", 1, {{5, ""}},
                 {"1:5:Campo 05 - 'IND_EXTEMP - Indicador de informação extemporânea' é obrigatório.",
                  Extemporaneo("20240501", "20240531")}},
        Caso1100{"ExtemporaneoAnterior", 1, {{5, "1"}, {6, "20240401"}, {7, "20240430"}}, {}},
        Caso1100{"ExtemporaneoNoPeriodo", 1, {{5, "1"}}, {Extemporaneo("20240501", "20240531")}},
        Caso1100{"ExtemporaneoEmRetificador", 2, {{5, "1"}, {6, "20240401"}, {7, "20240430"}},
                 {"1:5:Em remessa de arquivo retificador não são aceitos registros extemporâneos."}},
        Caso1100{"InicioDepoisDoFim", 1, {{6, "20240520"}, {7, "20240510"}},
                 {"1:7:No campo DT_FIN a data final deve ser superior a data inicial 20240520 do campo DT_INI e não: "
                  "20240510."}},
        Caso1100{"ForaDoPeriodo", 1, {{6, "20240430"}, {7, "20240601"}},
                 {"1:6:No campo DT_INI a data inicial deve ser igual ou superior a data inicial 20240501 do campo "
                  "DT_INI no registro 0000 e não: 20240430.",
                  "1:7:No campo DT_FIN a data final deve ser igual ou inferior a data final 20240531 do campo DT_FIN "
                  "no registro 0000 e não: 20240601."}},
        Caso1100{"ValorZero", 1, {{8, "0,00"}}, {"1:8:No campo 08 - '" + kValor1100 + "' o valor é 0,00!"}},
        Caso1100{"QtdZero", 1, {{9, "0"}}, {"1:9:No campo 09 - '" + kQtd1100 + "' o valor é 0!"}},
        Caso1100{"ZerosEmIntimacao", 3, {{8, "0,00"}, {9, "0"}}, {}}),
    [](const ::testing::TestParamInfo<Caso1100>& i) { return std::string(i.param.nome); });

// The clean group must leave no finding and still leave its marks: references on the client and
// the capture means, counters on the beneficiary, one summary row and the liquidator's sum.
TEST_F(Resumo, GrupoLimpoDeixaFigurasETabelas) {
  Ler(GrupoLimpo());
  Fechar();
  EXPECT_THAT(Achados(), IsEmpty());
  const Cliente0100& cli = e_->R0100_Clientes.at("CLI1");
  EXPECT_EQ(cli.Referenciado, 1);
  EXPECT_EQ(cli.TemR1100, 1);
  EXPECT_EQ(e_->R0200_MeiosCaptura.at("MC1").Referenciado, 1);
  EXPECT_EQ(BeneficiarioDe(*e_, cli)->QtdMeiosCaptura, 1);
  EXPECT_EQ(e_->Contexto.IndicadoresComex[0], 1);
  EXPECT_EQ(e_->Contexto.IndicadoresComex[1], 0);
  ASSERT_EQ(e_->R1100_Resumos.size(), 1u);
  // The summary is found by the client's number and code, two indicators and the month. The month
  // 202405 stands for the dates 20240501 to 20240531, so the days are not part of the key.
  const Resumo1100* achado = e_->R1100_Resumos.Procurar(
      ChaveResumo1100(e_->R0100_Clientes.NumeroDe("CLI1"), "CLI1", "0", "0", "202405"));
  // An ASSERT and not an EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(achado, nullptr);
  const Resumo1100& resumo = *achado;
  EXPECT_EQ(resumo.Linha(), 1);
  EXPECT_FALSE(resumo.Naturezas.test(1));  // NAT_OPER 1: not one the 1500 asks about
  EXPECT_EQ(resumo.Naturezas.count(), 0u);
  // RCAD_F is keyed by the first eight digits of the CNPJ, its root, so branches of one company
  // share a sum. The ASSERT stops the test before at() could throw for a missing key.
  ASSERT_EQ(e_->RCAD_F.count(kCNPJInformante.substr(0, 8)), 1u);
  // Sums are whole centavos: the 30,00 of the 1110 is 3000.
  EXPECT_EQ(e_->RCAD_F.at(kCNPJInformante.substr(0, 8)).Valor, 3000);
  // The closes cleared the 1100 figure; the 1110 sums stay for the step to clear.
  EXPECT_FALSE(e_->ContadoresR1100.Presente);
  EXPECT_EQ(e_->ContadoresR1110.SomaVALOR, 3000);
  // Counts 1110 lines, not operations; the QTD of that line is 3.
  EXPECT_EQ(e_->ContadoresR1110.Quantidade, 1);
}

// A parent's totals are compared with its children when the group closes, and the finding goes on
// the parent's line. In the first case the 1100 says 31,00 and 4 against one 1110 of 30,00 and 3.
// In the second the 1100 and the 1110 agree with each other, so what is left is the 1110 against
// its three 1115 lines of 10,00, where QTD is checked against the number of lines.
TEST_F(Resumo, FechamentosComparamAsSomas) {
  struct Caso {
    std::map<int, std::string> m1100, m1110;
    std::vector<std::string> achados;
  };
  const std::vector<Caso> casos = {
      {{{8, "31,00"}, {9, "4"}},
       {},
       {"1:8:Registro 1100 com VALOR '31,00' que não confere com o somatório VALOR '30,00' de 1 registro 1110.",
        "1:9:Registro 1100 com QTD '4' que não confere com o somatório QTD '3' de 1 registro 1110."}},
      {{{8, "31,00"}, {9, "4"}},
       {{4, "31,00"}, {5, "4"}},
       {"2:4:Registro 1110 com VALOR '31,00' que não confere com o somatório VALOR '30,00' de 3 registros 1115.",
        "2:5:Registro 1110 com QTD '4' que não confere com 3 registros 1115."}},
  };
  for (const Caso& caso : casos) {
    // A new run for each case. Without it the lines would go on from 9 and the same 1100 would be
    // reported as a duplicate.
    SetUp();
    // A fresh copy of the group, so the lines replaced for one case do not reach the next.
    std::vector<std::string> linhas = GrupoLimpo();
    linhas[0] = Linha("1100", Campos1100(), caso.m1100);
    linhas[1] = Linha("1110", Campos1110(), caso.m1110);
    Ler(linhas);
    Fechar();
    EXPECT_THAT(Achados(), ElementsAreArray(caso.achados));
  }
}

TEST_F(Resumo, CampoInvalidoNaoDeixaFiguraFantasma) {
  // An 1100 whose VALOR does not read leaves no current 1100: its close
  // reports nothing at line 0.
  std::vector<std::string> linhas = GrupoLimpo();
  linhas[0] = Linha("1100", Campos1100(), {{8, "12a"}});
  Ler(linhas);
  Fechar();
  for (const ErroArquivo& a : e_->ListaErros) EXPECT_EQ(a.Linha, 1) << a.Erro;
  EXPECT_THAT(AchadosCom("não confere"), IsEmpty());

  // A second 1110 whose VALOR does not read: the first, already closed 1110
  // is not compared again.
  SetUp();
  // 60,00 and 6 are the totals of two 1110 lines of 30,00 and 3, so the 1100 is written as if both
  // were good.
  Ler(Linha("1100", Campos1100(), {{8, "60,00"}, {9, "6"}}));
  Ler(Linha("1110", Campos1110()));
  for (const char* id : {"1", "2", "3"}) Ler(Linha("1115", Campos1115(id)));
  // The other date keeps this line from being a duplicate of the first 1110, which leaves the
  // unreadable VALOR as what it tests.
  Ler(Linha("1110", Campos1110(), {{3, "20240511"}, {4, "x"}}));
  for (const char* id : {"4", "5", "6"}) Ler(Linha("1115", Campos1115(id)));
  Fechar();
  for (const ErroArquivo& a : e_->ListaErros) EXPECT_NE(a.Linha, 2) << a.Erro;
}

// What makes an 1100 or a 1110 a repetition, and that joined key texts cannot be confused with
// each other.
TEST_F(Resumo, DuplicidadesComTextosLivres) {
  // The same 1100 in a later group.
  Ler(GrupoLimpo());
  Ler(Linha("1100", Campos1100()));
  EXPECT_THAT(Achados(), ElementsAreArray({"9:0:Esse registro 1100 já foi encontrado na linha 1 e posição 1.000 no "
                                           "arquivo."}));

  // Texts holding ';' are no duplicates of texts split elsewhere.
  SetUp();
  std::vector<std::string> a = GrupoLimpo(), b = GrupoLimpo();
  // Joined with ';', both pairs would give "A;B;C". The codes are unknown and have findings of
  // their own, so the check below looks for the duplicate text alone.
  a[0] = Linha("1100", Campos1100(), {{2, "A;B"}, {3, "C"}});
  b[0] = Linha("1100", Campos1100(), {{2, "A"}, {3, "B;C"}});
  Ler(a);
  Ler(b);
  EXPECT_THAT(AchadosCom("já foi encontrado"), IsEmpty());

  // The same 1110 twice under one 1100.
  SetUp();
  Ler(Linha("1100", Campos1100(), {{8, "60,00"}, {9, "6"}}));
  Ler(Linha("1110", Campos1110()));
  // A single 1115 of 10,00 under a 1110 of 30,00 does not match, but that finding is filtered out
  // below; the line is here to let a second 1110 follow.
  Ler(Linha("1115", Campos1115("1")));
  Ler(Linha("1110", Campos1110()));
  EXPECT_THAT(AchadosCom("já foi encontrado"),
              ElementsAreArray({"4:0:Esse registro 1110 já foi encontrado na linha 2 e posição 2.000 no arquivo."}));
}

// One row of the 1110 table, with changes for the 1100 above it as well, since dates and partner
// of the 1100 take part in judging the 1110.
struct Caso1110 {
  const char* nome;
  std::map<int, std::string> m1100, m1110;
  std::vector<std::string> achados;
};

class Regras1110 : public Resumo, public ::testing::WithParamInterface<Caso1110> {};

// Compares the findings of both lines, so a change to the 1100 must itself be valid. The group is
// left open and no totals are compared.
TEST_P(Regras1110, AchadosExatos) {
  const Caso1110& caso = GetParam();
  Ler(Linha("1100", Campos1100(), caso.m1100));
  Ler(Linha("1110", Campos1110(), caso.m1110));
  EXPECT_THAT(Achados(), ElementsAreArray(caso.achados));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Regras1110,
    ::testing::Values(
        Caso1110{"Limpo", {}, {}, {}},
        // Without a 0200 the second finding quotes line 0 and position 0.
        Caso1110{"MeioDesconhecidoSemLiquidante", {}, {{2, "MCX"}, {6, ""}},
                 {"2:2:Não existe nenhum registro 0200 com esse COD_MCAPT 'MCX'.",
                  "2:6:É obrigatório o preenchimento do campo 06 - CNPJ_LIQ porque no campo 04 - TIPO_TECN do "
                  "registro 0200 correspondente não tem o valor '7 - Pagamento em dinheiro' na linha 0 e posição 0 "
                  "no arquivo."}},
        Caso1110{"OperacaoAntesDoResumo", {}, {{3, "20240430"}},
                 {"2:3:No campo DT_OP a data da operação deve ser igual ou superior a data inicial 20240501 do campo "
                  "DT_INI no registro 1100 e não: 20240430."}},
        Caso1110{"OperacaoDepoisDoResumo", {}, {{3, "20240601"}},
                 {"2:3:No campo DT_OP a data da operação deve ser inferior ou igual a data final 20240531 do campo "
                  "DT_FIN no registro 1100 e não: 20240601."}},
        Caso1110{"DinheiroComLiquidante", {}, {{2, "MC7"}},
                 {"2:6:É vedado o preenchimento do campo 06 - CNPJ_LIQ porque no campo 04 - TIPO_TECN do registro "
                  "0200 correspondente tem o valor '7 - Pagamento em dinheiro' na linha 25 e posição 2.500 no "
                  "arquivo."}},
        Caso1110{"DinheiroSemLiquidante", {}, {{2, "MC7"}, {6, ""}}, {}},
        Caso1110{"LiquidanteDe0002", {}, {{6, kCNPJLiquidante}}, {}},
        Caso1110{"LiquidanteDaParceira", {{2, "PAR1"}}, {{6, kCNPJParceira}}, {}},
        Caso1110{"LiquidanteDesconhecido", {}, {{6, CompletarCNPJ("999888770001")}},
                 {"2:6:Não existe registro 0002 com este CNPJ raiz deste liquidante."}},
        Caso1110{"ValorZero", {}, {{4, "0,00"}}, {"2:4:No campo 04 - '" + kValor1110 + "' o valor é 0,00!"}},
        Caso1110{"QtdZero", {}, {{5, "0"}}, {"2:5:No campo 05 - '" + kQtd1110 + "' o valor é 0!"}}),
    [](const ::testing::TestParamInfo<Caso1110>& i) { return std::string(i.param.nome); });

// A liquidator other than the informant gets the reference and the sum under its own root, already
// when the 1110 is read; no close is needed.
TEST_F(Resumo, LiquidanteReferenciadoESomadoPorRaiz) {
  Ler(Linha("1100", Campos1100()));
  Ler(Linha("1110", Campos1110(), {{6, kCNPJLiquidante}}));
  const std::string raiz = kCNPJLiquidante.substr(0, 8);
  EXPECT_EQ(e_->R0002_Liquidantes.at(raiz).Referenciado, 1);
  EXPECT_EQ(e_->RCAD_F.at(raiz).Valor, 3000);
}

TEST_F(Resumo, NumerosSemEstouro) {
  // "100," is a hundred reais; a 10-digit QTD does not wrap.
  Ler(Linha("1100", Campos1100(), {{8, "100,"}, {9, "9999999999"}}));
  // The figures are looked at before any close, because the close clears them. "100," has no
  // decimals and gives 10000 centavos.
  EXPECT_EQ(e_->ContadoresR1100.VALOR.Valor, 10000);
  // 9999999999 is more than 4294967295, the largest unsigned 32-bit value, so this fails if QTD
  // passes through 32 bits.
  EXPECT_EQ(e_->ContadoresR1100.QTD.Valor, 9999999999);
}

TEST_F(Resumo, SomaAcimaDoLimiteTemUmAchado) {
  const std::string maximo = "92233720368547758,07";
  Ler(Linha("1100", Campos1100(), {{8, maximo}}));
  // The cash means with no liquidator, and NAT_OPER 5 below it, keep these lines free of findings
  // about means and nature. Each 1110 has its own date so none is a duplicate.
  Ler(Linha("1110", {"MC7", "20240510", "1,00", "1", ""}));
  Ler(Linha("1115", Campos1115("1"), {{9, "5"}}));
  Ler(Linha("1110", {"MC7", "20240511", maximo, "1", ""}));
  Ler(Linha("1115", Campos1115("2"), {{9, "5"}}));
  // One more amount after the limit was passed: the finding must not come a second time.
  Ler(Linha("1110", {"MC7", "20240512", "1,00", "1", ""}));
  Ler(Linha("1115", Campos1115("3"), {{9, "5"}}));
  Fechar();
  EXPECT_THAT(AchadosCom("leva a soma"),
              ElementsAreArray({"4:4:Campo 04 - '" + kValor1110 + "' com valor " + maximo +
                                " leva a soma acima do limite de 92.233.720.368.547.758,07."}));
  // The 1100 is told its sum does not match.
  EXPECT_EQ(AchadosCom("1:8:Registro 1100 com VALOR").size(), 1u);
}

// One row of the CPF table: a VALOR and QTD pair for each 1100 of the same CPF, then the capture
// means and the IND_EXTEMP shared by all of them.
struct CasoCPF {
  const char* nome;
  std::vector<std::pair<std::string, std::string>> resumos;  // VALOR, QTD per 1100
  std::string meio;
  std::string extemp;
  std::vector<std::string> achados;  // "Deve ser removido" findings
};

class CPF : public Resumo, public ::testing::WithParamInterface<CasoCPF> {};

// Writes one group of three lines per pair, all for CLI2, so the 1100 lines are 1, 4 and so on.
// Field 4 takes the index to keep the 1100 lines from being duplicates; since IND_COMEX may be 0
// or 1, a row can hold two pairs at most. Amounts do not match between the records, so the removal
// findings alone are compared.
TEST_P(CPF, LimitesEIsencao) {
  const CasoCPF& caso = GetParam();
  for (std::size_t i = 0; i < caso.resumos.size(); ++i) {
    // An extemporaneous 1100 needs dates before the period, so its dates and the DT_OP below it
    // move to April together.
    const bool extemp = caso.extemp == "1";
    Ler(Linha("1100", Campos1100(),
              {{3, "CLI2"},
               {4, std::to_string(i)},
               {5, caso.extemp},
               {6, extemp ? "20240401" : "20240501"},
               {7, extemp ? "20240430" : "20240531"},
               {8, caso.resumos[i].first},
               {9, caso.resumos[i].second}}));
    Ler(Linha("1110", Campos1110(), {{2, caso.meio}, {3, extemp ? "20240410" : "20240510"}}));
    Ler(Linha("1115", Campos1115(std::to_string(i))));
  }
  // Closes the last group first, so the check sees all groups of the CPF complete.
  Fechar();
  VerificarCPF();
  EXPECT_THAT(AchadosCom("Deve ser removido"), ElementsAreArray(caso.achados));
}

// The expected removal finding, on field 2 of the 1100. The text ends in "Motivo:" with no space,
// because each reason brings its own leading space; that also lets two reasons follow one another.
std::string Remover(int linha, const std::string& motivo) {
  return std::to_string(linha) +
         ":2:Deve ser removido esse registro 1100 e seus registros descendentes referente ao CPF " + kCPFCliente +
         ". Motivo:" + motivo;
}

// The limits are 3.375,00 and 30 a month, and reaching them is enough: 3.374,99 or 29 is a
// finding, the exact limits are not. Totals are taken over all 1100 lines of the CPF, so
// DuasLinhas adds 100,00 and 200,00 to 300,00 and 1 and 2 to 3, and both lines are told the same
// totals. A mobile capture means or an extemporaneous summary gives no finding even at 1,00.
INSTANTIATE_TEST_SUITE_P(
    Casos, CPF,
    ::testing::Values(
        CasoCPF{"ValorAbaixo", {{"3374,99", "30"}}, "MC8", "0",
                {Remover(1, " O valor total mensal de registros 1100 é 3.374,99 inferior a 3.375,00.")}},
        CasoCPF{"QtdAbaixo", {{"3375,00", "29"}}, "MC8", "0",
                {Remover(1, " A quantidade total mensal de registros 1100 é 29 inferior a 30.")}},
        CasoCPF{"LimitesAtingidos", {{"3375,00", "30"}}, "MC8", "0", {}},
        CasoCPF{"MeioMobile", {{"1,00", "1"}}, "MC2", "0", {}},
        CasoCPF{"Extemporaneo", {{"1,00", "1"}}, "MC8", "1", {}},
        CasoCPF{"DuasLinhas", {{"100,00", "1"}, {"200,00", "2"}}, "MC8", "0",
                {Remover(1, " O valor total mensal de registros 1100 é 300,00 inferior a 3.375,00. A quantidade "
                            "total mensal de registros 1100 é 3 inferior a 30."),
                 Remover(4, " O valor total mensal de registros 1100 é 300,00 inferior a 3.375,00. A quantidade "
                            "total mensal de registros 1100 é 3 inferior a 30.")}}),
    [](const ::testing::TestParamInfo<CasoCPF>& i) { return std::string(i.param.nome); });

TEST_F(Resumo, VerificacaoCPFParaNoLimiteDeErros) {
  for (const char* comex : {"0", "1"}) {
    // The two 1100 lines differ in IND_COMEX, so both are kept and both fall below the limits.
    // VALOR and QTD agree down the group, and NAT_OPER 3 is allowed with MC8, so nothing else is
    // reported.
    Ler(Linha("1100", Campos1100(), {{3, "CLI2"}, {4, comex}, {8, "1,00"}, {9, "1"}}));
    Ler(Linha("1110", Campos1110(), {{2, "MC8"}, {4, "1,00"}, {5, "1"}}));
    Ler(Linha("1115", Campos1115(comex), {{8, "1,00"}, {9, "3"}}));
  }
  Fechar();
  ASSERT_THAT(Achados(), IsEmpty());
  // Leaves room for one more error while two findings are due: the check must stop after the
  // first, and the second call must add none.
  e_->TotalErros = kMaxErros - 1;
  VerificarCPF();
  EXPECT_EQ(AchadosCom("Deve ser removido").size(), 1u);
  VerificarCPF();
  EXPECT_EQ(AchadosCom("Deve ser removido").size(), 1u);
}

TEST_F(Resumo, VerificacaoCPFNaOrdemDosCPFsSoDosNaoIsentos) {
  // CPF clients made out of CPF order, every other one exempt by a TIPO_TECN
  // 2 capture means: the findings come for the others alone, in CPF order,
  // as a walk of the whole table in key order gives them.
  const std::vector<std::string> raizes = {"900000001", "100000002", "500000003", "300000004", "700000005", "200000006"};
  // A std::map sorts by CPF, which is the order the findings must come in.
  std::map<std::string, int> naoIsentos;  // CPF -> its 1100 line
  for (std::size_t i = 0; i < raizes.size(); ++i) {
    const std::string codigo = "CPF" + std::to_string(i);
    const std::string cpf = CompletarCPF(raizes[i]);
    AdicionarCliente(codigo, "", cpf, "SP", 0, 40 + static_cast<std::int64_t>(i));
    const bool isento = i % 2 == 1;
    Ler(Linha("1100", Campos1100(), {{3, codigo}, {8, "1,00"}, {9, "1"}}));
    // Taken right after the 1100 is read, as linha_ moves on with the next line.
    if (!isento) naoIsentos.emplace(cpf, linha_);
    Ler(Linha("1110", Campos1110(), {{2, isento ? "MC2" : "MC8"}, {4, "1,00"}, {5, "1"}}));
    Ler(Linha("1115", Campos1115("1"), {{8, "1,00"}, {9, "3"}}));
  }
  Fechar();
  ASSERT_THAT(Achados(), IsEmpty());
  VerificarCPF();
  std::vector<std::string> esperados;
  for (const auto& [cpf, linha] : naoIsentos) {
    esperados.push_back(std::to_string(linha) +
                        ":2:Deve ser removido esse registro 1100 e seus registros descendentes referente ao CPF " +
                        cpf + ". Motivo: O valor total mensal de registros 1100 é 1,00 inferior a 3.375,00. A "
                              "quantidade total mensal de registros 1100 é 1 inferior a 30.");
  }
  EXPECT_THAT(AchadosCom("Deve ser removido"), ElementsAreArray(esperados));
}

TEST_F(Resumo, IntimacaoVerificaOsMesesDoCliente) {
  // Finalidade 3 over April and May: CLI2's May summary reports what can no
  // longer come (CLI1 before it, and CLI2's April); a summary across two
  // months has its own finding and is not counted.
  DefinirFinalidade(3);
  // Widens the period directly in the context so that it covers two months; the fixture's own
  // period is May.
  e_->Contexto.DataInicial = "20240401";
  // Under purpose 3 an 1100 with zero totals is valid and says that the month had no operations.
  Ler(Linha("1100", Campos1100(), {{3, "CLI2"}, {8, "0,00"}, {9, "0"}}));
  // Three are missing: April and May of CLI1, and April of CLI2.
  EXPECT_EQ(AchadosCom("Faltou o registro 1100").size(), 3u);

  SetUp();
  DefinirFinalidade(3);
  e_->Contexto.DataInicial = "20240401";
  // April to May in one line. The exact list below also shows that no missing month is reported
  // for it.
  Ler(Linha("1100", Campos1100(), {{6, "20240415"}, {7, "20240510"}, {8, "0,00"}, {9, "0"}}));
  EXPECT_THAT(Achados(), ElementsAreArray({"1:7:No campo 07 - DT_FIN o Ano/Mês da data final 202405 está diferente "
                                           "do Ano/Mês da data inicial 202404 do campo 06 - DT_INI."}));
}

// The VALOR of CLI3's 1100 goes to the intermediation sum of its own beneficiary when the line is
// read, and the other client's beneficiary stays at zero.
TEST_F(Resumo, IntermediacaoSomaNoBeneficiario) {
  Cliente0100& cli = AdicionarCliente("CLI3", CompletarCNPJ("665554440001"), "", "SP", 1, 13);
  Ler(Linha("1100", Campos1100(), {{3, "CLI3"}}));
  // The sum is asked for with the beneficiary's key and the table of complements, so the key is
  // first recovered from the number the client holds.
  const auto soma = [&](const Cliente0100& c) {
    return BeneficiarioDe(*e_, c)->SomaIntermediacao(*e_->RCAD_B.ChavePorNumero(c.NumeroBeneficiario),
                                                     e_->ComplementosRCAD_B);
  };
  EXPECT_EQ(soma(cli).Valor, 3000);
  const auto outro = e_->RCAD_B.find(kCNPJCliente);
  EXPECT_EQ(outro->second.SomaIntermediacao(outro->first, e_->ComplementosRCAD_B).Valor, 0);
}

TEST_F(Resumo, CompletudeMensalPelaTabelaDeRegras) {
  // The 1100 reaches the monthly completeness through the run's dispatch
  // entry, which a test may replace.
  std::vector<std::string> chamadas;
  // The replacement records its calls and reports nothing. The views are copied into strings, as
  // the text behind them may not last beyond the call.
  e_->Regras.FaltaRegistroCliente_1100 = [&chamadas](ExecucaoValidacao&, std::string_view cliente,
                                                     std::string_view mes, const ChamadaRegra& c) {
    chamadas.push_back(std::string(cliente) + ":" + std::string(mes) + ":" + std::to_string(c.Linha));
  };
  DefinirFinalidade(3);
  Ler(Linha("1100", Campos1100(), {{8, "0,00"}, {9, "0"}}));
  Ler(Linha("1100", Campos1100(), {{3, "CLI2"}, {8, "0,00"}, {9, "0"}}));
  // Both zero summaries reach the entry, each with its client, month and line; the second follows
  // the first directly, with no 1110 between them.
  EXPECT_THAT(chamadas, ElementsAreArray({"CLI1:202405:1", "CLI2:202405:2"}));
  EXPECT_THAT(Achados(), IsEmpty());
}

TEST_F(Resumo, TabelasDoBloco1SaoLiberadas) {
  // R1100_Distintos lives while 1100 lines can come; the end of block 1 frees
  // the block's summaries, CPF transactions and group tables.
  const std::string l1200 =
      Registro("1200", {"", "CLI1", "MC1", "", "AUT9", "TRX9", "20240510", "20240510", "1", "10,00", "10,00", "1", "", ""});
  const std::string l1500 = Registro("1500", {"", "CLI1", "0", "0", "202405", "30,00", "3", "MC1", "1", "", ""});
  // The last row, the 1990, leaves the run at the end of block 1.
  for (const std::string& saida : {l1200, l1500, Registro("1990", {"12"})}) {
    SCOPED_TRACE(saida);
    SetUp();
    // A client with a CPF, so that the table of CPF transactions has something to free.
    AdicionarCliente("CLI4", "", CompletarCPF("987654321"), "SP", 0, 14);
    Ler(GrupoLimpo());
    Ler(Linha("1100", Campos1100(), {{3, "CLI4"}}));
    Ler(Linha("1110", Campos1110()));
    Ler(Linha("1115", Campos1115("9")));
    // Shows that the table was filled; without this the check after the exit line would pass on a
    // table that was never used.
    ASSERT_FALSE(e_->R1100_Distintos.empty());
    Ler(saida);
    EXPECT_TRUE(e_->R1100_Distintos.empty());
  }
  EXPECT_EQ(e_->Passo, AGUARDANDO_REGISTRO_9001);
  EXPECT_TRUE(e_->R1100_Resumos.empty());
  // The summaries are gone by now, so the pointer to the current one must be null and not refer to
  // a freed row.
  EXPECT_EQ(e_->ResumoAtual, nullptr);
  EXPECT_TRUE(e_->TransacoesComCPF.empty());
  EXPECT_TRUE(e_->R1110_Distintos.empty());
  EXPECT_TRUE(e_->R1115_Distintos.empty());
  EXPECT_TRUE(e_->R1120_Distintos.empty());
  EXPECT_TRUE(e_->R1120_Pedidos.empty());
  // What the report and the RCAD read stays.
  EXPECT_FALSE(e_->RCAD_F.empty());
  EXPECT_FALSE(e_->R0100_Clientes.empty());
}

}  // namespace
