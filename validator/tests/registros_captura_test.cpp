// The capture-means records 0200, 0201 and 0209: a table of one-change files
// with their exact findings, the tables they leave, and the end check of 0200.
#include "validator/registros_captura.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validator/regras_comuns.h"
#include "validator/tests/ajuda_bloco0.h"

namespace {

// Builds small DIMP files, changes one thing in each, validates them and compares every finding as
// a "line:field:message" string, so a surplus finding fails a case as much as a missing one. The
// expected strings come from a second lambda that reads the changed builder, because inserted
// lines move the line numbers. A separate test runs one file with several capture means and
// inspects the tables left in the execution state. The end-of-file rule for 0200 is called
// directly on a table of one entry, which lets it see states without composing a file for each.
const std::string kInformante = CompletarCNPJ("112223330001");
const std::string kWhiteLabel = CompletarCNPJ("445556660001");
const std::string kNiteroi = CompletarMunicipio("330330");
const std::string kTermProp = "TERM_PROP - Tipo de terminal: 0 - próprio, 1 - de terceiro";

// Gives a finding the form the table compares: L(8, 4, "x") is "8:4:x". Field 0 stands for a
// finding on the record as a whole, as the 0201 under a non-joint account shows.
std::string L(std::size_t linha, int campo, const std::string& msg) {
  return std::to_string(linha) + ":" + std::to_string(campo) + ":" + msg;
}

// A line after the n-th 0200.
void InserirApos0200(ConstrutorDIMP& c, int n, std::vector<std::string> campos) {
  // IndiceLinha counts from zero, so + 1 is the slot just below the 0200. Two calls with the same
  // n therefore end up in reverse order: the later one sits directly under the 0200 and pushes the
  // earlier one down.
  c.InserirRegistro(c.IndiceLinha("0200", n) + 1, std::move(campos));
}
// An own terminal (field 05 is 0) with a brand, SMARTPOS 0 and no CNPJ, so that a case can vary
// the code and the type without drawing other findings. The element at index k is field k + 1.
std::vector<std::string> Meio(const std::string& codigo, const std::string& tipo) {
  return {"0200", codigo, "LOG" + codigo, tipo, "0", "Marca", "0", ""};
}
// Valid as it stands: the CEP, the municipality and the UF all belong to SP. Cases change a copy
// by index, where index 1 is field 02 (CNPJ), 4 is field 05 (CEP), 5 is the municipality and 6 is
// field 07 (UF).
std::vector<std::string> WhiteLabel() {
  return {"0209", kWhiteLabel, "White Label Exemplo", "Rua B, 2", "01001000", "3550308", "SP", "", "", ""};
}

// Each entry holds a name, the file's purpose, the change and the findings expected after it. An
// empty vector is a real expectation: the change must draw nothing.
const std::vector<CasoBloco0>& Casos() {
  static const std::vector<CasoBloco0> casos = {
      {"Tecnologia5", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("0200", 1, 4, "5"); },
       [](const ConstrutorDIMP& c) {
         // Type 5 lies inside the span 1 to 9 but is left out of the accepted list, so a plain
         // range test would let it through.
         return std::vector<std::string>{
             L(LinhaDe(c, "0200", 1), 4,
               "No campo 04 - TIPO_TECN o tipo de tecnologia pode ser: 1, 2, 3, 4, 6, 7, 8 ou 9 e não: 5.")};
       }},
      {"TerceiroEcommerceSemMarcaNemCNPJ", 1,
       [](ConstrutorDIMP& c) {
         // Three faults in one record: e-commerce on a third-party terminal, no brand, and the
         // CNPJ of field 08 still empty from the base. All three are expected, in field order, so
         // the first fault must not end the checks of the record.
         c.DefinirCampo("0200", 1, 4, "4");
         c.DefinirCampo("0200", 1, 5, "1");
         c.DefinirCampo("0200", 1, 6, "");
       },
       [](const ConstrutorDIMP& c) {
         const std::size_t l = LinhaDe(c, "0200", 1);
         return std::vector<std::string>{
             L(l, 5,
               "O campo 04 - TIPO_TECN o tipo de tecnologia é '4 - E-commerce' e o campo 05 - TERM_PROP deve ser '0 - "
               "terminal próprio' e não: 1."),
             L(l, 6, "Para Terminal de Terceiro onde o campo 05 - TERM_PROP é igual a 1 deve ser informado o campo 06 - "
                     "MARCA."),
             L(l, 8, "O campo 08 - 'CNPJ da instituição' é obrigatório porque o campo 05 - '" + kTermProp + "' é 1.")};
       }},
      // TIPO_TECN 0 has no text: rule 7 names TERM_PROP and never quotes it.
      {"TerceiroTecnologia0", 1,
       [](ConstrutorDIMP& c) {
         // The brand stays filled, so field 06 is not reported here. An invalid type does not stop
         // the third-party rule on field 08 from running.
         c.DefinirCampo("0200", 1, 4, "0");
         c.DefinirCampo("0200", 1, 5, "1");
       },
       [](const ConstrutorDIMP& c) {
         const std::size_t l = LinhaDe(c, "0200", 1);
         return std::vector<std::string>{
             L(l, 4, "No campo 04 - TIPO_TECN o tipo de tecnologia pode ser: 1, 2, 3, 4, 6, 7, 8 ou 9 e não: 0."),
             L(l, 8, "O campo 08 - 'CNPJ da instituição' é obrigatório porque o campo 05 - '" + kTermProp + "' é 1.")};
       }},
      {"TerceiroTEFComMarcaECNPJ", 1,
       [](ConstrutorDIMP& c) {
         // The base's type 1 and brand are kept and the CNPJ is supplied, which meets each demand
         // made of a third-party terminal. It is the clean counterpart of the two cases above.
         c.DefinirCampo("0200", 1, 5, "1");
         c.DefinirCampo("0200", 1, 8, CompletarCNPJ("778889990001"));
       },
       [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"TerminalTipo2", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("0200", 1, 5, "2"); },
       [](const ConstrutorDIMP& c) {
         // Only the range of field 05 is reported. A 2 must not fall into the third-party branch,
         // which would also ask for the CNPJ of field 08.
         return std::vector<std::string>{
             L(LinhaDe(c, "0200", 1), 5, "O campo 05 - TERM_PROP o tipo de terminal pode ser 0 ou 1 e não: '2'.")};
       }},
      {"POSProprioSemSmartPOS", 1,
       [](ConstrutorDIMP& c) {
         // Type 3 is what makes SMARTPOS count. Emptying field 07 on an own terminal gives the
         // "obrigatório" message, not the one about allowed values.
         c.DefinirCampo("0200", 1, 4, "3");
         c.DefinirCampo("0200", 1, 7, "");
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0200", 1), 7,
                                           "O campo 07 - 'SMARTPOS - SmartPOS' é obrigatório porque o campo 05 - '" +
                                               kTermProp + "' é 0 - terminal próprio.")};
       }},
      {"POSSmartPOS7", 1,
       [](ConstrutorDIMP& c) {
         // A filled but unknown value takes the other message for field 07, so empty and invalid
         // are told apart.
         c.DefinirCampo("0200", 1, 4, "3");
         c.DefinirCampo("0200", 1, 7, "7");
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{
             L(LinhaDe(c, "0200", 1), 7, "No campo 07 - 'SMARTPOS - SmartPOS' o valor pode ser: 0 ou 1 e não: 7.")};
       }},
      {"MobileSmartPOS7", 1,
       [](ConstrutorDIMP& c) {
         // The same 7 that fails for type 3 passes for type 2: the content of field 07 is judged
         // by the type in field 04.
         c.DefinirCampo("0200", 1, 4, "2");
         c.DefinirCampo("0200", 1, 7, "7");
       },
       [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"CodigoRepetido", 1, [](ConstrutorDIMP& c) { InserirApos0200(c, 1, Meio("MC001", "2")); },
       [](const ConstrutorDIMP& c) {
         // The inserted line comes second and is the one reported. Its message points back to the
         // line and position of the first use of MC001.
         return std::vector<std::string>{L(LinhaDe(c, "0200", 2), 2,
                                           "Esse Código do Meio de Captura 'MC001' já foi encontrado " +
                                               LinhaEPosicao(c, LinhaDe(c, "0200", 1)))};
       }},
      {"CotitularDeContaIndividual", 1,
       [](ConstrutorDIMP& c) {
         // CLI0001 exists, so the only fault is the account type: a 0201 needs type 9 in the 0200
         // above it. The finding concerns the whole record, hence field 0.
         c.DefinirCampo("0200", 1, 4, "8");
         InserirApos0200(c, 1, {"0201", "CLI0001"});
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0201", 1), 0,
                                           "No registro 0200 anterior o campo 04 - 'TIPO_TECN - Tipo de tecnologia' tem "
                                           "valor 8 e não: '9 - Conta Conjunta'. Por isso esse registro é inválido.")};
       }},
      {"CotitularSemCliente", 1,
       [](ConstrutorDIMP& c) {
         // Type 9 makes the 0201 acceptable in itself, which leaves the unknown client as the one
         // finding.
         c.DefinirCampo("0200", 1, 4, "9");
         InserirApos0200(c, 1, {"0201", "CLI9999"});
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{
             L(LinhaDe(c, "0201", 1), 2, "Não existe nenhum registro 0100 com esse COD_CLIENTE 'CLI9999'.")};
       }},
      {"CotitularRepetidoNaConta", 1,
       [](ConstrutorDIMP& c) {
         c.DefinirCampo("0200", 1, 4, "9");
         // The two lines are equal, so it makes no difference that the second insertion lands
         // above the first. The lower one is reported.
         InserirApos0200(c, 1, {"0201", "CLI0001"});
         InserirApos0200(c, 1, {"0201", "CLI0001"});
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0201", 2), 2,
                                           "Esse Código de Cliente 'CLI0001' já foi encontrado " +
                                               LinhaEPosicao(c, LinhaDe(c, "0201", 1)))};
       }},
      {"CotitularEmDuasContas", 1,
       [](ConstrutorDIMP& c) {
         c.DefinirCampo("0200", 1, 4, "9");
         InserirApos0200(c, 1, {"0201", "CLI0001"});
         // The second account has to go below the first one's 0201. Placed right under the first
         // 0200, it would take that 0201 for itself. The final order is 0200, 0201, 0200, 0201,
         // with the same client under both accounts, and the repeat check starts afresh at each
         // 0200.
         c.InserirRegistro(c.IndiceLinha("0201", 1) + 1, Meio("MC002", "9"));
         InserirApos0200(c, 2, {"0201", "CLI0001"});
       },
       [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"WhiteLabelRepetido", 1,
       [](ConstrutorDIMP& c) {
         InserirApos0200(c, 1, WhiteLabel());
         InserirApos0200(c, 1, WhiteLabel());
       },
       [](const ConstrutorDIMP& c) {
         // One line draws two findings from two sources. The order check accepts a 0209 only after
         // a 0200, and the record's own rule then sees the repeated CNPJ, so an order error does
         // not keep the rule from running.
         const std::size_t l = LinhaDe(c, "0209", 2);
         return std::vector<std::string>{
             L(l, 2, "O registro anterior deveria ser 0200 e não 0209."),  // the order machine's
             L(l, 2, "Esse CNPJ da Instituição White-Label '" + kWhiteLabel + "' já foi encontrado " +
                         LinhaEPosicao(c, LinhaDe(c, "0209", 1)))};
       }},
      {"WhiteLabelEmOutroMeio", 1,
       [](ConstrutorDIMP& c) {
         // MC002 goes in first so that n = 2 can find it. Its 0209 is added before the one of the
         // first 0200, and the result is 0200, 0209, 0200, 0209, which satisfies the order check
         // as well.
         InserirApos0200(c, 1, Meio("MC002", "1"));
         InserirApos0200(c, 2, WhiteLabel());
         InserirApos0200(c, 1, WhiteLabel());
       },
       [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"WhiteLabelCepDeOutraUF", 1,
       [](ConstrutorDIMP& c) {
         auto linha = WhiteLabel();
         // The municipality moves to RJ together with the UF, so those two agree and only the SP
         // CEP is at odds.
         linha[5] = kNiteroi;
         linha[6] = "RJ";
         InserirApos0200(c, 1, linha);
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0209", 1), 5,
                                           "O campo 05 - 'CEP da instituição White-Label' contém '01001000' que "
                                           "pertence a UF 'SP' e não pertence a UF 'RJ' informado no campo 07 do "
                                           "registro 0209.")};
       }},
      {"WhiteLabelDoInformante", 1,
       [](ConstrutorDIMP& c) {
         // Field 02 takes the CNPJ of the informant. The message quotes it twice, once for the
         // 0209 and once for field 05 of the 0000.
         auto linha = WhiteLabel();
         linha[1] = kInformante;
         InserirApos0200(c, 1, linha);
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0209", 1), 2,
                                           "Não pode ter o campo 02 - 'CNPJ da instituição White-Label' com '" +
                                               kInformante + "' igual ao campo 05 - 'CNPJ do informante' com '" +
                                               kInformante + "' do registro 0000.")};
       }},
  };
  return casos;
}

// Joins the block-0 fixture, which validates the files, with the case as the test parameter.
class TabelaCaptura : public TesteBloco0, public ::testing::WithParamInterface<CasoBloco0> {};

TEST_P(TabelaCaptura, AchadosExatos) { RodarCaso(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Casos, TabelaCaptura, ::testing::ValuesIn(Casos()), NomeCasoBloco0);

class Captura : public TesteBloco0 {};

TEST_F(Captura, TabelasDosMeios) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 1);
  // MC001 (TEF), a POS with SmartPOS 1, a mobile with SmartPOS 7, a repeated
  // MC001, a second TEF like MC001, and a joint account with two co-holders.
  std::size_t i = c.IndiceLinha("0200", 1) + 1;
  // Inserting at i++ keeps the lines in the order written here, unlike repeated calls to
  // InserirApos0200.
  c.InserirRegistro(i++, {"0200", "MC002", "LOG2", "3", "0", "Marca", "1", ""});
  c.InserirRegistro(i++, {"0200", "MC003", "LOG3", "2", "0", "Marca", "7", ""});
  // The repeated MC001 differs in type and brand on purpose: if it replaced the first entry, the
  // checks on mc1 and on RCAD_D below would show it.
  c.InserirRegistro(i++, {"0200", "MC001", "LOG9", "2", "0", "Outra", "0", ""});
  c.InserirRegistro(i++, {"0200", "MC004", "LOG4", "1", "0", "Marca", "0", ""});
  c.InserirRegistro(i++, {"0200", "MC005", "LOG5", "9", "0", "", "", ""});
  c.InserirRegistro(i++, {"0201", "CLI0001"});
  c.InserirRegistro(i++, {"0201", "CLI0002"});
  c.Recontar();
  const auto r = ValidarConstrutor(c);
  const ExecucaoValidacao& e = *r.execucao;

  // Six 0200 lines but five different codes.
  ASSERT_EQ(e.R0200_MeiosCaptura.size(), 5u);
  const MeioCaptura0200& mc1 = e.R0200_MeiosCaptura.at("MC001");
  EXPECT_EQ(mc1.Linha, static_cast<std::int64_t>(LinhaDe(c, "0200", 1)));
  EXPECT_EQ(mc1.TIPO_TECN, 1);
  // SmartPOS is kept only for type 3. The TEF has a 0 in its field and MC003 a 7, yet both are
  // stored as -1, so -1 means "does not apply" and is not a value read from the file.
  EXPECT_EQ(mc1.SmartPOS, -1);
  EXPECT_EQ(e.R0200_MeiosCaptura.at("MC002").SmartPOS, 1);
  EXPECT_EQ(e.R0200_MeiosCaptura.at("MC003").SmartPOS, -1);
  EXPECT_EQ(e.R0200_MeiosCaptura.at("MC005").QtdCotitulares, 2u);
  // A 0201 marks its client twice, as co-holder and as referenced. The end check of 0100 depends
  // on both marks.
  EXPECT_EQ(e.R0100_Clientes.at("CLI0001").Cotitular, 1);
  EXPECT_EQ(e.R0100_Clientes.at("CLI0002").Referenciado, 1);

  // The repeat does not count; MC001 and MC004 share a key.
  ASSERT_EQ(e.RCAD_D.size(), 4u);
  // The key is fields 04 to 07, each followed by ';'. The code is not part of it, so MC001 and
  // MC004 add up to 2. An empty field keeps its separator, which is why the joint account is
  // "9;0;;;".
  const MeioCapturaRCAD& tef = e.RCAD_D.at("1;0;Marca;0;");
  EXPECT_EQ(tef.Quantidade, 2);
  EXPECT_EQ(tef.TIPO_TECN, 1);
  EXPECT_EQ(tef.MARCA, "Marca");
  EXPECT_EQ(e.RCAD_D.at("3;0;Marca;1;").SMARTPOS, "1");
  EXPECT_EQ(e.RCAD_D.at("9;0;;;").Quantidade, 1);
  EXPECT_EQ(e.RCAD_D.count("2;0;Outra;0;"), 0u);
}

// ---- VerificacaoRegistro_0200 over a prepared table ----

struct CasoFim0200 {
  const char* nome;
  std::uint8_t referenciado;
  std::int32_t tipo;
  std::uint32_t cotitulares;
  std::vector<std::string> mensagens;
};

class FimArquivo0200 : public ::testing::TestWithParam<CasoFim0200> {};

// No file is read: the entry is put straight into the table. Line, position and column get unlike
// numbers (8, 4321, 6) so that a mix-up between them cannot pass unnoticed.
TEST_P(FimArquivo0200, Mensagens) {
  const CasoFim0200& caso = GetParam();
  ExecucaoValidacao e;
  MeioCaptura0200 m;
  m.PosicaoNoArquivo = 4321;
  m.Linha = 8;
  m.ColunaCOD_MCAPT = 6;
  m.Referenciado = caso.referenciado;
  m.TIPO_TECN = caso.tipo;
  m.QtdCotitulares = caso.cotitulares;
  e.R0200_MeiosCaptura.emplace("MC001", m);
  // An empty call record is enough, since the findings take their position from the stored entry
  // and not from a current line.
  VerificacaoRegistro_0200(e, ChamadaRegra{});
  std::vector<std::string> mensagens;
  for (const ErroArquivo& erro : e.ListaErros) {
    mensagens.push_back(erro.Erro);
    EXPECT_EQ(erro.Linha, 8);
    EXPECT_EQ(erro.PosicaoNoArquivo, 4321);
    EXPECT_EQ(erro.TR, "0200");
    EXPECT_EQ(erro.Denominacao, "02-COD_MCAPT - Código do Meio de Captura");
    EXPECT_EQ(erro.Conteudo, "MC001");
    EXPECT_EQ(erro.PosicaoNoRegistro, 6);
  }
  // Comparing whole vectors also fixes the order: the missing reference comes before the missing
  // co-holder.
  EXPECT_EQ(mensagens, caso.mensagens);
}

const char* const kSemRef = "Registro 0200 com COD_MCAPT 'MC001' sem referência em nenhum outro registro.";
const char* const kSemCotitular =
    "Registro 0200 com COD_MCAPT 'MC001' tem no campo 04 - 'TIPO_TECN - Tipo de tecnologia' o valor '9 - Conta "
    "Conjunta' mas não foi encontrado nenhum registro 0201 com o COD_CLIENTE do cotitular.";

// The co-holder count matters only for type 9: "Referenciado" has none with type 1 and stays
// clean. "Ambos" shows that the two checks are independent, as the first does not hide the second.
INSTANTIATE_TEST_SUITE_P(Casos, FimArquivo0200,
                         ::testing::Values(CasoFim0200{"Referenciado", 1, 1, 0, {}},
                                           CasoFim0200{"SemReferencia", 0, 1, 0, {kSemRef}},
                                           CasoFim0200{"ContaConjuntaSemCotitular", 1, 9, 0, {kSemCotitular}},
                                           CasoFim0200{"Ambos", 0, 9, 0, {kSemRef, kSemCotitular}},
                                           CasoFim0200{"ContaConjuntaComCotitular", 1, 9, 1, {}}),
                         [](const ::testing::TestParamInfo<CasoFim0200>& i) { return std::string(i.param.nome); });

// Index 0, 10 and -1 all give an empty text and not a null pointer, so callers can print the
// result without a test.
TEST(TextosTipoTecnologia, ZeroEForaDaTabelaSaoVazios) {
  EXPECT_STREQ(TextoTipoTecnologia(0), "");
  EXPECT_STREQ(TextoTipoTecnologia(10), "");
  EXPECT_STREQ(TextoTipoTecnologia(-1), "");
  EXPECT_STREQ(TextoTipoTecnologia(9), "9 - Conta Conjunta");
  // Type 5 keeps its text although a 0200 may not use it. The literal is split because a hex
  // escape takes every hex digit that follows: in "\xEDdo" the 'd' would be read as part of the
  // number.
  EXPECT_STREQ(TextoTipoTecnologia(5), "5 - Exclu\xED" "do");  // Latin-1 in memory
}

}  // namespace
