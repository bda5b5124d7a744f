// The partner, authorisation, process and block-0 closing records 0300,
// 0600, 0700 and 0990: a table of one-change files with their exact
// findings, the tables they leave, and the end-of-block checks of 0600 and 0700.
#include "validator/registros_parceiros.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validator/tests/ajuda_bloco0.h"

namespace {

// Must equal the CNPJ in field 05 of the 0000 that the builder writes, or the cases that expect a
// clash with the informant would find none.
const std::string kInformante = CompletarCNPJ("112223330001");
const std::string kParceira = CompletarCNPJ("556667770001");
// Must equal the CNPJ in the base file's own 0600. The repetition cases add a second 0600 with
// this value and expect it to meet the first.
const std::string kAutorizada = CompletarCNPJ("667778880001");
// A municipality of RJ, used against records whose UF is SP.
const std::string kNiteroi = CompletarMunicipio("330330");
const std::string kDtIni = "DT_INI_AUT - Data de habilitação da instituição autorizada";
const std::string kDtFim = "DT_FIM_AUT - Data de cancelamento da habilitação da instituição autorizada";

// Gives the "<line>:<field>:<message>" form in which the findings are compared.
std::string L(std::size_t linha, int campo, const std::string& msg) {
  return std::to_string(linha) + ":" + std::to_string(campo) + ":" + msg;
}

// The record code is element 0, so element i is field i + 1: [2] is the CNPJ in field 03 and [6]
// the municipality in field 07. CEP, municipality and UF agree with each other, so a case that
// changes one of them gets one finding. The last three fields stay empty.
std::vector<std::string> Parceira(const std::string& codigo) {
  return {"0300", codigo, kParceira, "Parceira Exemplo", "Rua C, 3", "01001000", "3550308", "SP", "", "", ""};
}
void InserirParceira(ConstrutorDIMP& c, std::vector<std::string> campos) {
  // Looked up on each call because every insertion moves 0990 down. Going in just before it keeps
  // the records in call order. The totals are not touched here, so tests outside the table call
  // Recontar afterwards.
  const std::size_t antes = c.IndiceLinha("0990", 1);
  c.InserirRegistro(antes, std::move(campos));
}
// A second 0600 after the base's one (finalidade 6).
void InserirAutorizacao(ConstrutorDIMP& c, const std::string& tipo, const std::string& cnpj) {
  // Needs a base that already has a 0600: the start date in field 13 is copied from the first one.
  // The end date, field 14, stays empty.
  std::vector<std::string> linha = {"0600", tipo, cnpj, "1", "Autorizada", "Rua D, 4", "01001000", "3550308", "SP",
                                    "Ana", "11977776666", "ana@exemplo.com.br", c.Campo("0600", 1, 13), ""};
  c.InserirRegistro(c.IndiceLinha("0990", 1), std::move(linha));
}
// primeira is the occurrence number of the earlier 0600, from 1, and the message gives that
// record's line and position.
std::string AutorizadaRepetida(const ConstrutorDIMP& c, const std::string& cnpj, int primeira) {
  return "Esse CNPJ de Instituição Autorizada '" + cnpj + "' já foi encontrado " +
         LinhaEPosicao(c, LinhaDe(c, "0600", primeira));
}
// Both quoted numbers are the informant's because the case sets them equal. It serves 0300 and
// 0600, which both hold the CNPJ in field 03.
std::string IgualInformante(const std::string& campo) {
  return "Não pode ter o campo 03 - '" + campo + "' com '" + kInformante +
         "' igual ao campo 05 - 'CNPJ do informante' com '" + kInformante + "' do registro 0000.";
}

// Each entry gives a name, the finalidade of the base file, one change to it and the findings
// expected from the changed file. The number picks which records the base holds, such as 0600 for
// 6 and 0700 for 3.
const std::vector<CasoBloco0>& Casos() {
  static const std::vector<CasoBloco0> casos = {
      {"ParceiraRepetida", 1,
       [](ConstrutorDIMP& c) {
         InserirParceira(c, Parceira("PAR1"));
         InserirParceira(c, Parceira("PAR1"));
       },
       [](const ConstrutorDIMP& c) {
         // The second record carries the finding, on its code in field 2, and the text leads back
         // to the first.
         return std::vector<std::string>{L(LinhaDe(c, "0300", 2), 2,
                                           "Esse Código de Parceira 'PAR1' já foi encontrado " +
                                               LinhaEPosicao(c, LinhaDe(c, "0300", 1)))};
       }},
      {"ParceiraDoInformante", 1,
       [](ConstrutorDIMP& c) {
         auto linha = Parceira("PAR1");
         linha[2] = kInformante;
         InserirParceira(c, linha);
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0300", 1), 3, IgualInformante("CNPJ da instituição parceira"))};
       }},
      {"ParceiraMunicipioDeOutraUF", 1,
       [](ConstrutorDIMP& c) {
         auto linha = Parceira("PAR1");
         // UF stays SP, so the clash is between fields 07 and 08; it is reported on the
         // municipality and not on the UF.
         linha[6] = kNiteroi;
         InserirParceira(c, linha);
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0300", 1), 7,
                                           "O campo 07 - 'COD_MUN - Código IBGE do Município' contém '" + kNiteroi +
                                               "' que pertence a UF 'RJ' e não pertence a UF 'SP' informado no campo "
                                               "08 do registro 0300.")};
       }},
      {"AutorizacaoBase", 6, [](ConstrutorDIMP&) {}, [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"Cancelamento2DepoisDeHabilitacao1", 6, [](ConstrutorDIMP& c) { InserirAutorizacao(c, "2", kAutorizada); },
       [](const ConstrutorDIMP& c) {
         // For one CNPJ, a type 2 after a type 1 counts as a repetition, and so does a type equal
         // to the earlier one. The reverse order, 1 after 2, is accepted in the next case.
         return std::vector<std::string>{L(LinhaDe(c, "0600", 2), 3, AutorizadaRepetida(c, kAutorizada, 1))};
       }},
      {"Habilitacao1DepoisDeCancelamento2", 6,
       [](ConstrutorDIMP& c) {
         // Turns the base's own record into a type 2, so the inserted type 1 comes after it in the
         // file.
         c.DefinirCampo("0600", 1, 2, "2");
         InserirAutorizacao(c, "1", kAutorizada);
       },
       [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"Habilitacao1Repetida", 6, [](ConstrutorDIMP& c) { InserirAutorizacao(c, "1", kAutorizada); },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0600", 2), 3, AutorizadaRepetida(c, kAutorizada, 1))};
       }},
      {"Cancelamento2Repetido", 6,
       [](ConstrutorDIMP& c) {
         c.DefinirCampo("0600", 1, 2, "2");
         InserirAutorizacao(c, "2", kAutorizada);
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0600", 2), 3, AutorizadaRepetida(c, kAutorizada, 1))};
       }},
      {"Tipo3ComCNPJDoInformante", 6,
       [](ConstrutorDIMP& c) {
         // Two faults on one line show that a refused type does not stop the check of field 03.
         // The findings come in field order.
         c.DefinirCampo("0600", 1, 2, "3");
         c.DefinirCampo("0600", 1, 3, kInformante);
       },
       [](const ConstrutorDIMP& c) {
         const std::size_t l = LinhaDe(c, "0600", 1);
         return std::vector<std::string>{
             L(l, 2, "No campo 02 - 'TP_AUTORIZ - Tipo de registro de autorização' o tipo de autorização pode ser: 1 "
                     "ou 2 e não: 3."),
             L(l, 3, IgualInformante("CNPJ da instituição autorizada"))};
       }},
      {"TransacoesTipo2", 6, [](ConstrutorDIMP& c) { c.DefinirCampo("0600", 1, 4, "2"); },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0600", 1), 4,
                                           "No campo 04 - 'TP_TRANSAC - Existirão transações comverciais' pode ser: 0 "
                                           "(Não) ou 1 (Sim) e não: 2.")};
       }},
      {"FimUmDiaAntesDoInicio", 6,
       [](ConstrutorDIMP& c) {
         c.DefinirCampo("0600", 1, 13, "20240102");
         // One day before the start, the nearest date that is refused; the finding is on the end
         // date, field 14. The next case sets both dates equal and expects nothing.
         c.DefinirCampo("0600", 1, 14, "20240101");
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0600", 1), 14,
                                           "O campo 14 - '" + kDtFim + "' deve ser superior ao campo 13 - '" + kDtIni +
                                               "' 20240102 e não: 20240101.")};
       }},
      {"FimIgualAoInicio", 6,
       [](ConstrutorDIMP& c) {
         c.DefinirCampo("0600", 1, 13, "20240102");
         c.DefinirCampo("0600", 1, 14, "20240102");
       },
       [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"AutorizadaCepDeOutraUF", 6, [](ConstrutorDIMP& c) { c.DefinirCampo("0600", 1, 7, "20040002"); },
       [](const ConstrutorDIMP& c) {
         // The UF is field 09 in a 0600 but field 08 in a 0300, so the message has to name the
         // right number for each record.
         return std::vector<std::string>{L(LinhaDe(c, "0600", 1), 7,
                                           "O campo 07 - 'CEP' contém '20040002' que pertence a UF 'RJ' e não pertence "
                                           "a UF 'SP' informado no campo 09 do registro 0600.")};
       }},
      {"Finalidade6Sem0600", 6, [](ConstrutorDIMP& c) { c.RemoverLinha(c.IndiceLinha("0600", 1)); },
       [](const ConstrutorDIMP& c) {
         // With no 0600 to point at, the finding sits on the 0990 line that closes the block,
         // while the field number 3 refers to the 0600 layout.
         return std::vector<std::string>{L(LinhaDe(c, "0990", 1), 3,
                                           "Não encontrou o registro 0600 no arquivo de finalidade '6 - Autorização "
                                           "para Instituição Parceira'.")};
       }},
      {"Finalidade3Sem0700", 3, [](ConstrutorDIMP& c) { c.RemoverLinha(c.IndiceLinha("0700", 1)); },
       [](const ConstrutorDIMP& c) {
         // Placed on the 0990 line as for 0600, but with field 2, which belongs to the 0700.
         return std::vector<std::string>{L(LinhaDe(c, "0990", 1), 2,
                                           "Não encontrou o registro 0700 no arquivo de finalidade '3 - Remessa de "
                                           "arquivo para atender intimação'.")};
       }},
      {"Finalidade3Com0700", 3, [](ConstrutorDIMP&) {}, [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
  };
  return casos;
}

class TabelaParceiros : public TesteBloco0, public ::testing::WithParamInterface<CasoBloco0> {};

TEST_P(TabelaParceiros, AchadosExatos) { RodarCaso(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Casos, TabelaParceiros, ::testing::ValuesIn(Casos()), NomeCasoBloco0);

class Parceiros : public TesteBloco0 {};

TEST_F(Parceiros, TabelaDasParceiras) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 1);
  // "A;B" and "A" must stay separate keys, so the ';' is ordinary text in the code and does not
  // cut it.
  auto p1 = Parceira("A;B");
  p1[8] = "Resp";
  p1[9] = "11955554444";
  p1[10] = "par@exemplo.com.br";
  InserirParceira(c, p1);
  InserirParceira(c, Parceira("A"));
  auto repetida = Parceira("A;B");
  // A different name under the same code makes it visible whether the repeated record overwrote
  // the first.
  repetida[3] = "Outro Nome";
  InserirParceira(c, repetida);
  c.Recontar();
  const auto r = ValidarConstrutor(c);
  const ExecucaoValidacao& e = *r.execucao;
  // Three records but two entries, because the repeated code adds none.
  ASSERT_EQ(e.R0300_Parceiras.size(), 2u);
  const Parceira0300& p = e.R0300_Parceiras.at("A;B");
  EXPECT_EQ(p.Linha, static_cast<std::int64_t>(LinhaDe(c, "0300", 1)));
  EXPECT_EQ(p.PosicaoNoArquivo, DeslocamentoLinha(c, LinhaDe(c, "0300", 1)));
  EXPECT_EQ(p.CNPJ, kParceira);
  EXPECT_EQ(p.NOME, "Parceira Exemplo");  // the first stays
  EXPECT_EQ(p.NOME_RESP, "Resp");
  EXPECT_EQ(p.FONE_CONT, "11955554444");
  EXPECT_EQ(p.EMAIL_CONT, "par@exemplo.com.br");
  // Zero-based index, so 1 is field 02, the partner's code.
  EXPECT_EQ(p.COD_IP_PAR.Indice, 1);
  EXPECT_EQ(p.Referenciado, 0);
}

TEST_F(Parceiros, TabelasDasAutorizacoes) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 6);
  // The base record becomes a type 2 and the next line adds a type 1 for the same CNPJ, so that
  // CNPJ is found in both tables, each entry with its own line and dates.
  c.DefinirCampo("0600", 1, 2, "2");
  c.DefinirCampo("0600", 1, 14, c.Campo("0000", 1, 8));
  InserirAutorizacao(c, "1", kAutorizada);
  // Type 3 goes into neither table. Its CNPJ differs from the others, so a stray entry would raise
  // one of the sizes instead of hiding behind an existing key.
  InserirAutorizacao(c, "3", CompletarCNPJ("778889990001"));
  c.Recontar();
  const auto r = ValidarConstrutor(c);
  const ExecucaoValidacao& e = *r.execucao;
  ASSERT_EQ(e.RCAD_H1.size(), 1u);
  ASSERT_EQ(e.RCAD_H2.size(), 1u);
  const Autorizacao0600& h2 = e.RCAD_H2.at(kAutorizada);
  EXPECT_EQ(h2.Linha, static_cast<std::int64_t>(LinhaDe(c, "0600", 1)));
  EXPECT_EQ(h2.TP_TRANSAC, 1);
  EXPECT_EQ(h2.DT_INI_AUT, c.Campo("0600", 1, 13));
  EXPECT_EQ(h2.DT_FIM_AUT, c.Campo("0000", 1, 8));
  EXPECT_EQ(e.RCAD_H1.at(kAutorizada).Linha, static_cast<std::int64_t>(LinhaDe(c, "0600", 2)));
  // The inserted record has an empty field 14, and the table keeps it empty.
  EXPECT_TRUE(e.RCAD_H1.at(kAutorizada).DT_FIM_AUT.empty());
}

// The informed count first, the counted one second, with '.' groups.
TEST_F(Parceiros, ContagemDoBloco0) {
  const std::string contado = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 1).Campo("0990", 1, 2);
  // One below the real count, a number long enough for two '.' groups, and the right count, which
  // must give no finding.
  for (const std::string& informado : {std::to_string(std::stoll(contado) - 1), std::string("1234567"), contado}) {
    ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 1);
    // No Recontar after this, since it would replace the planted count.
    c.DefinirCampo("0990", 1, 2, informado);
    const auto r = ValidarConstrutor(c);
    std::vector<std::string> esperado;
    if (contado != informado) {
      // contado goes in without FormatarMilhar, which matches the message only while the base has
      // fewer than 1000 lines in block 0.
      esperado.push_back(L(LinhaDe(c, "0990", 1), 2,
                           "Informou " + FormatarMilhar(std::stoll(informado)) + " registros no Bloco 0 mas encontrou " +
                               contado + " registros."));
    }
    EXPECT_EQ(AchadosBloco0(r), esperado) << informado;
  }
}

TEST_F(Parceiros, AchadosDoFimDoBloco0SaoDoRegistro) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 6);
  c.RemoverLinha(c.IndiceLinha("0600", 1));
  c.Recontar();
  const auto r = ValidarConstrutor(c);
  const auto achados = r.lido.Com("Não encontrou o registro 0600");
  ASSERT_EQ(achados.size(), 1u);
  EXPECT_EQ(achados[0].TR, "0600");
  EXPECT_EQ(achados[0].Numero, 3);
  // -1 because the finding concerns a record that is absent, so no field text was measured.
  EXPECT_EQ(achados[0].Tamanho, -1);
  // TR names the absent 0600, but the line is that of the 0990 where the absence is noticed.
  EXPECT_EQ(achados[0].Linha, static_cast<std::int64_t>(LinhaDe(c, "0990", 1)));
}

// The order machine refuses a 0700 outside finalidade 3 before its rule set
// runs; the rule set still holds its own finding.
TEST(Registro0700, ForaDaFinalidade3) {
  ExecucaoValidacao e;
  e.Contexto.Finalidade = 1;
  // The rule reads its fields from this layout entry, so the test fills in by hand the values and
  // the number of fields read, then passes the entry through c.Registro.
  LeiauteRegistro& r = e.TabelaRegistros[static_cast<std::size_t>(IndiceRegistro("0700"))];
  r.Campos[0].Valor = "0700";
  r.Campos[1].Valor = "PROC-1";
  r.Campos[1].Posicao = 6;
  r.CamposLidos = 2;
  ChamadaRegra c;
  c.Posicao = 500;
  c.Linha = 9;
  c.Registro = &r;
  ValidarRegistro_0700(e, c);
  ASSERT_EQ(e.ListaErros.size(), 1u);
  EXPECT_EQ(e.ListaErros[0].Erro,
            "Só pode existir esse registro se o arquivo é da finalidade '3 - Remessa de arquivo para atender "
            "intimação' e não: '1 - Remessa de arquivo normal'.");
  EXPECT_EQ(e.ListaErros[0].Numero, 2);
  EXPECT_EQ(e.ListaErros[0].Tamanho, -1);
  // Emptied so that the second call is judged on its own: the same record under finalidade 3 must
  // add nothing.
  e.ListaErros.clear();
  e.Contexto.Finalidade = 3;
  ValidarRegistro_0700(e, c);
  EXPECT_TRUE(e.ListaErros.empty());
}

}  // namespace
