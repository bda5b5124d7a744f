// The client records 0100, 0105 and 0109: a table of one-change files with
// their exact findings, the tables the rule sets leave, and the end checks of
// 0109 (end of block 0) and 0100 (end of file).
#include "validator/registros_clientes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "validator/tests/ajuda_bloco0.h"

namespace {

// Validates files made by changing one detail of a base and compares all block-0 findings with
// those expected, line and field included. Further tests read the tables left after a run:
// clients, beneficiaries, VANs and providers. Tables freed before the run ends are copied by a
// wrapper placed around the rule that closes block 1. The end check of 0100 is called directly on
// prepared clients, where references, UF and purpose can be set freely. The last tests cover the
// level 5 trace, numbers beyond 32 bits and the cut of long messages.
const std::string kInformante = CompletarCNPJ("112223330001");
const std::string kVan = CompletarCNPJ("223334440001");
const std::string kProvedor = CompletarCNPJ("334445550001");
// The CPF of the second client in the purpose 1 base. The table tests rely on this when they look
// up that client's beneficiary.
const std::string kCPF = CompletarCPF("123456780");
// A municipality of RJ, while the base clients are in SP.
const std::string kNiteroi = CompletarMunicipio("330330");

// Same form as the strings of AchadosBloco0, so both sides compare as plain text: L(5, 8, "x") is
// "5:8:x".
std::string L(std::size_t linha, int campo, const std::string& msg) {
  return std::to_string(linha) + ":" + std::to_string(campo) + ":" + msg;
}

// The caller passes the fields from 02 on and the record type is put in front. Each line goes
// directly under the client's 0100, so of two calls for one client the later one comes first in
// the file.
void InserirVan(ConstrutorDIMP& c, int cliente, std::vector<std::string> campos) {
  campos.insert(campos.begin(), "0105");
  c.InserirRegistro(c.IndiceLinha("0100", cliente) + 1, std::move(campos));
}

// %02d pads the field number as the validator does: k = 5 begins with "No campo 05 - ".
std::string ZeroNoCampo(int k, const char* nome) {
  return Formatar("No campo %02d - '%s' o valor é 0!", k, nome);
}

// Client 1 is identified by a CNPJ and client 2, in purpose 1, by a CPF. Cases pick the client
// according to the rule they need, and each change leaves the other fields consistent so that
// exactly the named rule reacts.
const std::vector<CasoBloco0>& Casos() {
  static const std::vector<CasoBloco0> casos = {
      {"Base", 1, [](ConstrutorDIMP&) {}, [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"MunicipioDeOutraUF", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("0100", 1, 8, kNiteroi); },
       [](const ConstrutorDIMP& c) {
         // CEP and UF stay in SP, so the municipality is the only field out of step. The message
         // blames field 08 and names both units.
         return std::vector<std::string>{L(LinhaDe(c, "0100", 1), 8,
                                           "O campo 08 - 'COD_MUN - Código IBGE do município' contém '" + kNiteroi +
                                               "' que pertence a UF 'RJ' e não pertence a UF 'SP' informado no campo "
                                               "09 do registro 0100.")};
       }},
      {"CepDeSaoPauloComUFRJ", 1,
       [](ConstrutorDIMP& c) {
         // UF and municipality move to RJ together. With only the UF changed, field 08 would be
         // reported too and the case would no longer isolate the CEP.
         c.DefinirCampo("0100", 1, 9, "RJ");
         c.DefinirCampo("0100", 1, 8, kNiteroi);
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0100", 1), 7,
                                           "O campo 07 - 'CEP do estabelecimento ou usuário' contém '01001000' que "
                                           "pertence a UF 'SP' e não pertence a UF 'RJ' informado no campo 09 do "
                                           "registro 0100.")};
       }},
      {"CepDeNenhumaUF", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("0100", 2, 7, "00000000"); },
       [](const ConstrutorDIMP& c) {
         // A CEP outside all ranges has its own message, without a UF, since there is no owner to
         // name.
         return std::vector<std::string>{L(LinhaDe(c, "0100", 2), 7,
                                           "O campo 07 - 'CEP do estabelecimento ou usuário' contém '00000000' que não "
                                           "pertence a nenhuma UF.")};
       }},
      {"NomeRespComCPF", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("0100", 2, 10, "Fulano"); },
       [](const ConstrutorDIMP& c) {
         // Client 2 has a CPF, which requires field 10 to be blank. The next case is the mirror
         // image: client 1 has a CNPJ, which requires it to be filled.
         return std::vector<std::string>{L(LinhaDe(c, "0100", 2), 10,
                                           "O campo 10 - 'NOME_RESP - Nome de contato ou responsável' contém 'Fulano' "
                                           "mas deveria estar em branco porque o campo 04 - 'CPF do Beneficiário ou "
                                           "Importador' está preenchido.")};
       }},
      {"CNPJSemNomeResp", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("0100", 1, 10, ""); },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0100", 1), 10,
                                           "O campo 10 - 'NOME_RESP - Nome de contato ou responsável' deveria estar "
                                           "preenchido porque o campo 03 - 'CNPJ do Estabelecimento ou Importador' "
                                           "está preenchido.")};
       }},
      {"IndSub2", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("0100", 1, 14, "2"); },
       [](const ConstrutorDIMP& c) {
         // The finding quotes the value read, so 2 appears in the text along with the two accepted
         // ones.
         return std::vector<std::string>{L(LinhaDe(c, "0100", 1), 14,
                                           "No campo 14 - 'IND_SUB - Indicador de operação de intermediação' o valor "
                                           "pode ser: 0 ou 1 e não: 2.")};
       }},
      {"CodigoRepetido", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("0100", 2, 2, "CLI0001"); },
       [](const ConstrutorDIMP& c) {
         // Only the code is repeated and the rest of the second line differs, so the code alone
         // decides. The message refers to the first line with it.
         return std::vector<std::string>{L(LinhaDe(c, "0100", 2), 2,
                                           "Esse Código de Cliente 'CLI0001' já foi encontrado " +
                                               LinhaEPosicao(c, LinhaDe(c, "0100", 1)))};
       }},
      {"Finalidade3DoisBeneficiarios", 3,
       [](ConstrutorDIMP& c) {
         // Turning client 2 into a CPF beneficiary takes three changes: the CNPJ goes, the CPF
         // comes in, and the contact name is cleared because a CPF requires it to be blank. The
         // case after this one leaves the base alone: two codes for one beneficiary are accepted.
         c.DefinirCampo("0100", 2, 3, "");
         c.DefinirCampo("0100", 2, 4, kCPF);
         c.DefinirCampo("0100", 2, 10, "");
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{
             L(LinhaDe(c, "0100", 2), 2, "Para finalidade 3 só pode existir um único beneficiário de pagamento por arquivo.")};
       }},
      {"Finalidade3MesmoBeneficiarioOutroCodigo", 3, [](ConstrutorDIMP&) {},
       [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"VanRepetidaNoCliente", 1,
       [](ConstrutorDIMP& c) {
         // Count and amount differ between the two lines, so they play no part in what counts as a
         // repeated VAN.
         InserirVan(c, 1, {kVan, "VAN A", "1", "10,00"});
         InserirVan(c, 1, {kVan, "VAN A", "2", "20,00"});
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0105", 2), 2,
                                           "Esse Cadastro de VAN já foi encontrado " +
                                               LinhaEPosicao(c, LinhaDe(c, "0105", 1)))};
       }},
      {"MesmaVanEmOutroCliente", 1,
       [](ConstrutorDIMP& c) {
         // One VAN may serve several clients: the repeat check covers a single client's 0105
         // lines.
         InserirVan(c, 2, {kVan, "VAN A", "1", "10,00"});
         InserirVan(c, 1, {kVan, "VAN A", "1", "10,00"});
       },
       [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"VanValorZero", 1, [](ConstrutorDIMP& c) { InserirVan(c, 1, {kVan, "VAN A", "3", "0,00"}); },
       [](const ConstrutorDIMP& c) {
         // Zero is refused here and 0,01 is accepted by the next case, which places the limit at
         // the smallest amount that can be written.
         return std::vector<std::string>{
             L(LinhaDe(c, "0105", 1), 5,
               ZeroNoCampo(5, "VALOR - Valor total das transações capturadas no beneficiário"))};
       }},
      {"VanValorUmCentavo", 1, [](ConstrutorDIMP& c) { InserirVan(c, 1, {kVan, "VAN A", "3", "0,01"}); },
       [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"VanQuantidadeZero", 1, [](ConstrutorDIMP& c) { InserirVan(c, 1, {kVan, "VAN A", "0", "5,00"}); },
       [](const ConstrutorDIMP& c) {
         // The amount of 5,00 is valid, so the zero count is reported by itself.
         return std::vector<std::string>{
             L(LinhaDe(c, "0105", 1), 4, ZeroNoCampo(4, "QTD - Quantidade de transações do cliente"))};
       }},
      {"VanComCNPJDoInformante", 1, [](ConstrutorDIMP& c) { InserirVan(c, 1, {kInformante, "VAN A", "1", "1,00"}); },
       [](const ConstrutorDIMP& c) {
         // The CNPJ of the VAN is compared with field 05 of the 0000, so the rule needs what was
         // kept from the opening record.
         return std::vector<std::string>{L(LinhaDe(c, "0105", 1), 2,
                                           "Não pode ter o campo 02 - 'CNPJ da VAN' com '" + kInformante +
                                               "' igual ao campo 05 - 'CNPJ do informante' com '" + kInformante +
                                               "' do registro 0000.")};
       }},
      {"ProvedorRepetidoNoCliente", 9,
       [](ConstrutorDIMP& c) { c.InserirRegistro(c.IndiceLinha("0109", 1) + 1, {"0109", kProvedor, "2", "3,00"}); },
       [](const ConstrutorDIMP& c) {
         // The base's first 0109 already uses kProvedor. The new line goes below it, with another
         // count and amount, and is the one reported.
         return std::vector<std::string>{L(LinhaDe(c, "0109", 2), 2,
                                           "Esse CNPJ do provedor '" + kProvedor + "' já foi encontrado " +
                                               LinhaEPosicao(c, LinhaDe(c, "0109", 1)))};
       }},
      {"ProvedorComCNPJDoInformante", 9, [](ConstrutorDIMP& c) { c.DefinirCampo("0109", 2, 2, kInformante); },
       [](const ConstrutorDIMP& c) {
         // The second 0109 is changed, the one of the last client, so the comparison is not
         // limited to the first client.
         return std::vector<std::string>{L(LinhaDe(c, "0109", 2), 2,
                                           "Não pode ter o campo 02 - 'CNPJ do provedor de serviços' com '" +
                                               kInformante + "' igual ao campo 05 - 'CNPJ do informante' com '" +
                                               kInformante + "' do registro 0000.")};
       }},
      {"ProvedorQuantidadeZero", 9, [](ConstrutorDIMP& c) { c.DefinirCampo("0109", 1, 3, "0"); },
       [](const ConstrutorDIMP& c) {
         // A zero count is refused for a provider just as for a VAN. A zero amount is not: the
         // next case expects no finding for 0,00 in field 04.
         return std::vector<std::string>{
             L(LinhaDe(c, "0109", 1), 3, ZeroNoCampo(3, "QTD - Quantidade total de transações"))};
       }},
      {"ProvedorValorZeroNaoTestado", 9, [](ConstrutorDIMP& c) { c.DefinirCampo("0109", 1, 4, "0,00"); },
       [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      // The last client lacks a 0109: the file still has one.
      {"Finalidade9UltimoClienteSem0109", 9, [](ConstrutorDIMP& c) { c.RemoverLinha(c.IndiceLinha("0109", 2)); },
       [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"Finalidade9Sem0109", 9,
       [](ConstrutorDIMP& c) {
         // Removal goes from the second to the first, as taking out the first would renumber the
         // other. The finding falls on the 0990 because only the end of the block can tell that no
         // 0109 came.
         c.RemoverLinha(c.IndiceLinha("0109", 2));
         c.RemoverLinha(c.IndiceLinha("0109", 1));
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(LinhaDe(c, "0990", 1), 2,
                                           "Não encontrou o registro 0109 no arquivo de finalidade '9 - Apenas "
                                           "transações White-Label'.")};
       }},
  };
  return casos;
}

// Runs the table on the block-0 fixture. Each case is a test of its own, named by NomeCasoBloco0.
class TabelaClientes : public TesteBloco0, public ::testing::WithParamInterface<CasoBloco0> {};

TEST_P(TabelaClientes, AchadosExatos) { RodarCaso(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Casos, TabelaClientes, ::testing::ValuesIn(Casos()), NomeCasoBloco0);

class Clientes : public TesteBloco0 {};

// Each of the 27 units' CEP range starts passes with its own UF and fails
// with its neighbour's.
TEST_F(Clientes, FaixasDeCEPPorUF) {
  // Two clients per unit with the same CEP, one under its own UF and one under the next in the
  // table: one file covers all pairs, where a file for each would need 54.
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 1);
  const std::size_t base = c.IndiceLinha("0100", 2) + 1;
  std::vector<std::string> esperados;
  for (std::size_t i = 0; i < TabelaUF.size(); ++i) {
    const UnidadeFederacao& uf = TabelaUF[i];
    // The remainder makes the last row take the first as its neighbour.
    const UnidadeFederacao& outra = TabelaUF[(i + 1) % TabelaUF.size()];
    // CEPInicial1 is the first half of a CEP, five digits with leading zeros. A start of 1000
    // becomes "01000000".
    const std::string cep = Formatar("%05d000", uf.CEPInicial1);
    for (const UnidadeFederacao* sigla : {&uf, &outra}) {
      // Row number and sigla together keep the codes apart, so none of the 54 is dropped as a
      // repeat.
      const std::string codigo = Formatar("CLU%02zu%s", i, sigla->Sigla);
      // The nine digits are a 2, the row in two digits, five zeros and a final 0 or 1 for own or
      // neighbour, which gives each client its own CPF. The municipality is left blank so that it
      // cannot contradict the UF. Every line goes in at the same index, so the file holds them in
      // reverse order.
      c.InserirRegistro(base, {"0100", codigo, "", CompletarCPF(Formatar("2%02zu00000%s", i, sigla == &uf ? "0" : "1")),
                               "Loja", "Rua", cep, "", sigla->Sigla, "", "11988887777", "", "20200115", "0"});
    }
  }
  c.Recontar();
  for (std::size_t i = 0; i < TabelaUF.size(); ++i) {
    const UnidadeFederacao& uf = TabelaUF[i];
    const UnidadeFederacao& outra = TabelaUF[(i + 1) % TabelaUF.size()];
    const std::string cep = Formatar("%05d000", uf.CEPInicial1);
    // Only the client under the neighbour's UF yields a message, one for each row.
    esperados.push_back("O campo 07 - 'CEP do estabelecimento ou usuário' contém '" + cep + "' que pertence a UF '" +
                        uf.Sigla + "' e não pertence a UF '" + outra.Sigla + "' informado no campo 09 do registro 0100.");
  }
  const auto r = ValidarConstrutor(c);
  std::vector<std::string> achados;
  for (const ErroArquivo& e : r.execucao->ListaErros) {
    // Looks at field 07 of the 0100 alone, so a finding on some other field would not disturb the
    // comparison.
    if (e.TR == "0100" && e.Numero == 7) achados.push_back(e.Erro);
  }
  // The lines stand in the file in reverse order of insertion, so both lists are sorted before
  // they are compared.
  std::sort(achados.begin(), achados.end());
  std::sort(esperados.begin(), esperados.end());
  EXPECT_EQ(achados, esperados);
}

// The municipality codes of the table's units, against their own UF and another.
TEST_F(Clientes, MunicipiosPorUF) {
  for (const std::string& codigo : tabela_.codigos) {
    const UnidadeFederacao* dono = AcharUFDoMunicipio(codigo);
    ASSERT_NE(dono, nullptr) << codigo;
    // SP is tried against RJ and every other unit against SP, so the second unit always differs
    // from the owner.
    const UnidadeFederacao* outra = ProcurarUF(std::string(dono->Sigla) == "SP" ? "RJ" : "SP");
    for (const UnidadeFederacao* uf : {dono, outra}) {
      // A new base for each pair keeps the changes of one round from reaching the next.
      ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 1);
      c.DefinirCampo("0100", 2, 8, codigo);
      c.DefinirCampo("0100", 2, 9, uf->Sigla);
      // A CEP of the UF tested, so only the municipality can disagree.
      c.DefinirCampo("0100", 2, 7, Formatar("%05d000", uf->CEPInicial1));
      c.Recontar();
      const auto r = ValidarConstrutor(c);
      std::vector<std::string> esperado;
      // Comparing pointers is enough here, as the loop runs over just these two and they carry
      // different siglas.
      if (uf != dono) {
        esperado.push_back(L(LinhaDe(c, "0100", 2), 8,
                             "O campo 08 - 'COD_MUN - Código IBGE do município' contém '" + codigo +
                                 "' que pertence a UF '" + dono->Sigla + "' e não pertence a UF '" + uf->Sigla +
                                 "' informado no campo 09 do registro 0100."));
      }
      EXPECT_EQ(AchadosBloco0(r), esperado) << codigo << " " << uf->Sigla;
    }
  }
}

// Keeps the CPFs of TransacoesComCPF when the end of block 1 checks them.
void GuardarCPFs(ExecucaoValidacao& e, std::vector<std::string>& cpfs) {
  RegraRegistro& verificacao = e.Regras.Verificacao(VERIFICACAO_1100_TRANSACOES_CPF);
  // The init capture copies the current rule before the assignment overwrites it. Capturing the
  // reference instead would make the wrapper call itself without end.
  verificacao = [&cpfs, original = verificacao](ExecucaoValidacao& ex, const ChamadaRegra& c) {
    // Clearing first also shows that the wrapper ran: a text put in the vector beforehand remains
    // only if it was never called.
    cpfs.clear();
    for (const auto& [cpf, t] : ex.TransacoesComCPF) cpfs.emplace_back(cpf);
    // The copy is taken before this call, because the table may be freed from here on.
    if (original) original(ex, c);
  };
}

TEST_F(Clientes, TabelasDosClientes) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 1);
  // CLI0003 shares CLI0001's CNPJ with an earlier DT_CREDEN and IND_SUB 1;
  // a repeated CLI0002 (CPF changed) only merges into RCAD_B.
  const std::string cnpj = c.Campo("0100", 1, 3);
  // The position is fixed before any 0105 goes in. The 0100 lines then read CLI0001, CLI0002,
  // CLI0003, CLI0002, and the VANs added later by client number still find the first two.
  const std::size_t apos = c.IndiceLinha("0100", 2) + 1;
  const std::string outroCPF = CompletarCPF("987654320");
  c.InserirRegistro(apos, {"0100", "CLI0003", cnpj, "", "Loja 3", "Rua", "01001000", "3550308", "SP", "Resp",
                           "11988887777", "", "20190101", "1"});
  // The repeat has its own CPF and an earlier date, so the checks below can tell what it may
  // touch: its own entry in RCAD_B, but not the client CLI0002.
  c.InserirRegistro(apos + 1, {"0100", "CLI0002", "", outroCPF, "Loja 2", "Rua", "01001000", "3550308", "SP", "",
                               "11988887777", "", "20180101", "0"});
  InserirVan(c, 1, {kVan, "VAN A", "5", "10,00"});
  InserirVan(c, 2, {kVan, "VAN C", "9", "10,00"});  // each goes right after the 0100
  InserirVan(c, 2, {kVan, "VAN B", "7", "10,00"});
  c.Recontar();
  std::vector<std::string> cpfs;  // TransacoesComCPF at the end of block 1, which then frees it
  // The hook installs the wrapper on this run's rules before the file is validated.
  const auto r = ValidarConstrutor(c, false, [&cpfs](ExecucaoValidacao& ex) { GuardarCPFs(ex, cpfs); });
  const ExecucaoValidacao& e = *r.execucao;

  // Four 0100 lines, three codes: the repeat makes no client.
  ASSERT_EQ(e.R0100_Clientes.size(), 3u);
  const Cliente0100& cli1 = e.R0100_Clientes.at("CLI0001");
  EXPECT_EQ(cli1.Linha, static_cast<std::int64_t>(LinhaDe(c, "0100", 1)));
  // Position is the byte offset of the start of the line, while Linha counts from 1.
  EXPECT_EQ(cli1.PosicaoNoArquivo, DeslocamentoLinha(c, LinhaDe(c, "0100", 1)));
  EXPECT_EQ(cli1.TemCNPJ, 1);
  EXPECT_EQ(cli1.UF(), "SP");
  EXPECT_EQ(cli1.ReferenciadoVAN, 1);
  TextoCompacto::Buffer buffer;
  // The key may be stored in a packed form, so the text is rebuilt with the help of the caller's
  // buffer, which must stay alive as long as the result is used.
  EXPECT_EQ(e.R0100_Clientes.Texto(e.R0100_Clientes.find("CLI0001")->first, buffer), "CLI0001");  // the table keeps the key
  EXPECT_EQ(cli1.ColunaCOD_CLIENTE, 7);
  const Cliente0100& cli2 = e.R0100_Clientes.at("CLI0002");
  // Remains a CPF client with its VAN mark: the mark came from the 0105 lines under the first
  // CLI0002.
  EXPECT_EQ(cli2.TemCNPJ, 0);
  EXPECT_EQ(cli2.ReferenciadoVAN, 1);
  EXPECT_EQ(e.R0100_Clientes.at("CLI0003").ReferenciadoVAN, 0);

  // One beneficiary per CNPJ or CPF; the repeat's CPF still has its entry.
  ASSERT_EQ(e.RCAD_B.size(), 3u);
  const BeneficiarioRCAD& b = e.RCAD_B.at(cnpj);
  // Two clients merged into one entry: the earlier date wins, here the one of the later line, and
  // IND_SUB is 1 once either of them has 1.
  EXPECT_EQ(b.DT_CREDEN(e.ComplementosRCAD_B), "20190101");
  EXPECT_EQ(b.IND_SUB, 1);
  // Compares addresses: the client leads to the entry inside RCAD_B, not to a copy of it.
  EXPECT_EQ(BeneficiarioDe(e, cli1), &b);
  EXPECT_EQ(e.RCAD_B.at(outroCPF).DT_CREDEN(e.ComplementosRCAD_B), "20180101");
  const auto doCPF = e.RCAD_B.find(kCPF);
  // CPF and CNPJ share one key space, and the entry knows which of them its key is. The reader for
  // the other kind therefore returns an empty text.
  EXPECT_EQ(doCPF->second.TextoCPF(doCPF->first, e.ComplementosRCAD_B), kCPF);
  EXPECT_EQ(doCPF->second.TextoCNPJ(doCPF->first), "");
  EXPECT_EQ(b.TextoCNPJ(e.RCAD_B.find(cnpj)->first), cnpj);
  // The repeated line did not redirect the client to its own CPF.
  EXPECT_EQ(BeneficiarioDe(e, cli2), &e.RCAD_B.at(kCPF));  // the first line stays

  // Only a new client with a CPF makes a CPF entry.
  EXPECT_EQ(cpfs, std::vector<std::string>{kCPF});

  // The VANs of the last client with a 0105, in their order.
  ASSERT_EQ(e.RCAD_C.Entradas.size(), 2u);
  EXPECT_EQ(e.RCAD_C.Entradas[0].NOME, "VAN B");
  EXPECT_EQ(e.RCAD_C.Entradas[0].QTD, 7);
  EXPECT_EQ(e.RCAD_C.Entradas[1].NOME, "VAN C");
}

// A 0105 after a 0100 whose COD_CLIENTE is empty marks no client and makes none.
TEST_F(Clientes, VanSemClienteNaoCriaCliente) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 1);
  c.DefinirCampo("0100", 2, 2, "");
  InserirVan(c, 2, {kVan, "VAN A", "1", "1,00"});
  c.Recontar();
  const auto r = ValidarConstrutor(c);
  EXPECT_EQ(r.execucao->R0100_Clientes.size(), 1u);
  EXPECT_EQ(r.execucao->R0100_Clientes.count(""), 0u);
}

TEST_F(Clientes, Finalidade3GuardaUmBeneficiario) {
  // The starting text is a sentinel. If the closing rule of block 1 never ran, it would still be
  // there and the last check would fail, so an empty result really means an empty table.
  std::vector<std::string> cpfs = {"nenhuma chamada"};
  const auto r = ValidarConstrutor(ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 3), false,
                                   [&cpfs](ExecucaoValidacao& ex) { GuardarCPFs(ex, cpfs); });
  const ExecucaoValidacao& e = *r.execucao;
  ASSERT_EQ(e.R0100_Beneficiarios.size(), 1u);
  // Both clients of this base are the same beneficiary under two codes, and the entry keeps the
  // first code.
  EXPECT_EQ(e.R0100_Beneficiarios.begin()->second, "CLI0001");
  EXPECT_EQ(cpfs, std::vector<std::string>{});
}

// The count runs over the whole file while the table holds the current client's providers only.
// With one 0109 under each of two clients that gives 2 and 1. A 0109 also counts as a reference to
// its client.
TEST_F(Clientes, ProvedoresPorClienteEContagemDoArquivo) {
  const auto r = ValidarConstrutor(ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 9));
  const ExecucaoValidacao& e = *r.execucao;
  EXPECT_EQ(e.QtdProvedores0109, 2);
  EXPECT_EQ(e.R0109_Provedores.size(), 1u);  // the last client's
  EXPECT_EQ(e.R0100_Clientes.at("CLI0001").Referenciado, 1);
  EXPECT_EQ(e.R0100_Clientes.at("CLI0002").Referenciado, 1);
}

// The block-0 finding is record-level: field 02 of the 0990, no length.
TEST_F(Clientes, Falta0109NoRegistro0990) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 9);
  c.RemoverLinha(c.IndiceLinha("0109", 2));
  c.RemoverLinha(c.IndiceLinha("0109", 1));
  c.Recontar();
  const auto r = ValidarConstrutor(c);
  const auto achados = r.lido.Com("Não encontrou o registro 0109");
  ASSERT_EQ(achados.size(), 1u);
  EXPECT_EQ(achados[0].TR, "0990");
  EXPECT_EQ(achados[0].Numero, 2);
  // -1 means that no field content was measured. The position is then the start of the 0990 line.
  EXPECT_EQ(achados[0].Tamanho, -1);
  EXPECT_EQ(achados[0].PosicaoNoArquivo, DeslocamentoLinha(c, LinhaDe(c, "0990", 1)));
}

// ---- VerificacaoRegistro_0100 over a prepared table ----

struct CasoFim0100 {
  const char* nome;
  std::function<void(Cliente0100&, ContextoValidacao&)> preparar;
  std::vector<std::string> mensagens;
};

// The full text for a client in RJ when the 0000 says SP, which is the state the test starts from.
const char* const kUFDiferente =
    "A UF informada no campo 09 do registro 0100 é 'RJ' e deveria ser igual a UF_FISCO 'SP' informada no campo 04 do "
    "registro 0000 ou ter um registro 0201, 1120 ou 1220.";
const char* const kSemReferencia = "Registro 0100 com COD_CLIENTE 'C1' sem referência em nenhum outro registro.";

class FimArquivo0100 : public ::testing::TestWithParam<CasoFim0100> {};

// The starting client is referenced and its UF differs from UF_Fisco under purpose 1, so without
// any change it yields the UF finding. A case then shows what removes or replaces it.
TEST_P(FimArquivo0100, Mensagens) {
  ExecucaoValidacao e;
  e.Contexto.UF_Fisco = "SP";
  e.Contexto.Finalidade = 1;
  Cliente0100 cli;
  cli.PosicaoNoArquivo = 1234;
  cli.Linha = 17;
  cli.ColunaCOD_CLIENTE = 6;
  cli.ColunaUF = 90;
  cli.GuardarUF("RJ");
  cli.Referenciado = 1;
  // Has to come before emplace, which stores a copy: later changes to cli would not reach the
  // table.
  GetParam().preparar(cli, e.Contexto);
  e.R0100_Clientes.emplace("C1", cli);
  VerificacaoRegistro_0100(e, ChamadaRegra{});
  std::vector<std::string> mensagens;
  // Only what both kinds of finding have in common is checked here, since one points to field 02
  // and the other to field 09.
  for (const ErroArquivo& erro : e.ListaErros) {
    mensagens.push_back(erro.Erro);
    EXPECT_EQ(erro.Linha, 17);
    EXPECT_EQ(erro.PosicaoNoArquivo, 1234);
    EXPECT_EQ(erro.TR, "0100");
  }
  EXPECT_EQ(mensagens, GetParam().mensagens);
}

// Co-holder, 1120 and 1220 marks each excuse the foreign UF alone, as do purpose 3 and an empty
// UF. "SoVan" has no reference except a VAN and draws neither message. "SemReferencia" still has
// RJ but gets one finding: a client without reference is not tested for its UF as well.
const std::vector<CasoFim0100>& CasosFim0100() {
  static const std::vector<CasoFim0100> casos = {
      {"UFDiferente", [](Cliente0100&, ContextoValidacao&) {}, {kUFDiferente}},
      {"MesmaUF", [](Cliente0100& c, ContextoValidacao&) { c.GuardarUF("SP"); }, {}},
      {"UFVazia", [](Cliente0100& c, ContextoValidacao&) { c.GuardarUF(""); }, {}},
      {"Finalidade3", [](Cliente0100&, ContextoValidacao& x) { x.Finalidade = 3; }, {}},
      {"Cotitular", [](Cliente0100& c, ContextoValidacao&) { c.Cotitular = 1; }, {}},
      {"Destino1120", [](Cliente0100& c, ContextoValidacao&) { c.DestinoInformado = 1; }, {}},
      {"Destino1220", [](Cliente0100& c, ContextoValidacao&) { c.DestinoCancelamentoInformado = 1; }, {}},
      {"SoVan", [](Cliente0100& c, ContextoValidacao&) {
         c.Referenciado = 0;
         c.ReferenciadoVAN = 1;
       }, {}},
      {"SemReferencia", [](Cliente0100& c, ContextoValidacao&) { c.Referenciado = 0; }, {kSemReferencia}},
  };
  return casos;
}

INSTANTIATE_TEST_SUITE_P(Casos, FimArquivo0100, ::testing::ValuesIn(CasosFim0100()),
                         [](const ::testing::TestParamInfo<CasoFim0100>& i) { return std::string(i.param.nome); });

// A client's UF, kept as its row of TabelaUF, reads back as the whole sigla
// of every row, and as "" when none was kept.
TEST(UFDoCliente, CadaSiglaVoltaInteira) {
  for (const UnidadeFederacao& uf : TabelaUF) {
    Cliente0100 cli;
    cli.GuardarUF(uf.Sigla);
    EXPECT_EQ(cli.UF(), std::string_view(uf.Sigla));
    EXPECT_FALSE(cli.SemUF());
  }
  Cliente0100 vazio;
  // Storing an empty sigla must leave the client without a UF, not point it to the first row of
  // the table.
  vazio.GuardarUF("");
  EXPECT_EQ(vazio.UF(), "");
  EXPECT_TRUE(vazio.SemUF());
}

// The end walk writes each COD_CLIENTE back from its key, whatever form the
// table keeps it in (the text itself, digits, a code of letters, digits and
// '-', the arena), in byte order, into the message and the rebuilt field.
TEST(FimArquivo0100Campos, CodigoDeCadaFormaVoltaNoAchado) {
  ExecucaoValidacao e;
  e.Contexto.UF_Fisco = "SP";
  e.Contexto.Finalidade = 1;
  std::vector<std::string> codigos = {"CLI1234567", "00000000001234", "C-1",      "cliente com espaço",
                                      "CLI_0001",   "ZZZZZZZZZZZ",    "Cli-00a9Z", "CLI123456"};
  for (std::size_t i = 0; i < codigos.size(); ++i) {
    Cliente0100 cli;
    cli.Linha = static_cast<std::int64_t>(i + 1);
    cli.ColunaCOD_CLIENTE = 6;
    e.R0100_Clientes.emplace(codigos[i], cli);
  }
  VerificacaoRegistro_0100(e, ChamadaRegra{});
  // std::string compares bytes, so digits precede capitals and capitals precede small letters:
  // "00000000001234", "C-1", "CLI123456", "CLI1234567", "CLI_0001", "Cli-00a9Z", "ZZZZZZZZZZZ",
  // "cliente com espaço". The insertion order above is a different one, so it cannot pass for
  // this.
  std::sort(codigos.begin(), codigos.end());
  ASSERT_EQ(e.ListaErros.size(), codigos.size());
  for (std::size_t i = 0; i < codigos.size(); ++i) {
    EXPECT_EQ(e.ListaErros[i].Conteudo, codigos[i]);
    // Length in bytes and not in letters: a 'ç' in UTF-8 counts as two.
    EXPECT_EQ(e.ListaErros[i].Tamanho, static_cast<int>(codigos[i].size()));
    EXPECT_EQ(e.ListaErros[i].Erro,
              "Registro 0100 com COD_CLIENTE '" + codigos[i] + "' sem referência em nenhum outro registro.");
  }
}

// First the rebuilt fields of both kinds of finding, then the same three clients in a second
// execution that is close to the error limit.
TEST(FimArquivo0100Campos, CampoRemontadoEPararNoLimite) {
  ExecucaoValidacao e;
  e.Contexto.UF_Fisco = "SP";
  e.Contexto.Finalidade = 1;
  for (int i = 0; i < 3; ++i) {
    Cliente0100 cli;
    cli.Linha = 10 + i;
    cli.ColunaCOD_CLIENTE = 6;
    cli.ColunaUF = 90;
    cli.GuardarUF("RJ");
    cli.Referenciado = 1;
    e.R0100_Clientes.emplace("C" + std::to_string(i), cli);
  }
  // C0 now yields the missing reference, while C1 and C2 keep the UF finding.
  e.R0100_Clientes.at("C0").Referenciado = 0;
  VerificacaoRegistro_0100(e, ChamadaRegra{});
  ASSERT_EQ(e.ListaErros.size(), 3u);
  EXPECT_EQ(e.ListaErros[0].Denominacao, "02-COD_CLIENTE - Código do cliente");
  EXPECT_EQ(e.ListaErros[0].Conteudo, "C0");
  EXPECT_EQ(e.ListaErros[0].PosicaoNoRegistro, 6);
  // This finding takes its column from ColunaUF and its length from the sigla, where the first
  // used ColunaCOD_CLIENTE.
  EXPECT_EQ(e.ListaErros[1].Denominacao, "09-Sigla da Unidade da Federação");
  EXPECT_EQ(e.ListaErros[1].Conteudo, "RJ");
  EXPECT_EQ(e.ListaErros[1].PosicaoNoRegistro, 90);
  EXPECT_EQ(e.ListaErros[1].Tamanho, 2);

  // Two errors short of the limit: the check stops on reaching it.
  ExecucaoValidacao cheia;
  cheia.Contexto = e.Contexto;
  // Only the context and the clients are carried over. The new execution begins with an empty list
  // of errors.
  cheia.R0100_Clientes = e.R0100_Clientes;
  cheia.TotalErros = kMaxErros - 2;
  VerificacaoRegistro_0100(cheia, ChamadaRegra{});
  // Three clients would give three findings, but with room for two the third is never added and
  // the total stops exactly at kMaxErros.
  EXPECT_EQ(cheia.ListaErros.size(), 2u);
  EXPECT_EQ(cheia.TotalErros, kMaxErros);
}

}  // namespace

namespace {

// Every base, end checks included, has no finding on a block-0 record.
class BasesBloco0 : public TesteBloco0, public ::testing::WithParamInterface<int> {};

// The cases above assume that a base brings no findings of its own. A failure here explains
// failures in the tables.
TEST_P(BasesBloco0, SemAchado) {
  const auto r = ValidarConstrutor(ConstrutorDIMP::BaseFinalidade(kAgoraFixo, GetParam()), true);
  EXPECT_EQ(AchadosBloco0(r), std::vector<std::string>{});
}

// The purposes with a base to test. There is no 7 or 8 among them.
INSTANTIATE_TEST_SUITE_P(Finalidades, BasesBloco0, ::testing::Values(1, 2, 3, 4, 5, 6, 9));

}  // namespace

namespace {

class ClientesDetalhes : public TesteBloco0 {};

// Level 5 traces each rule set; the extra argument follows the context.
TEST_F(ClientesDetalhes, TracoNivel5) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 1);
  InserirVan(c, 1, {kVan, "VAN A", "1", "1,00"});
  c.Recontar();
  c.Gravar(pasta_ / "dimp.txt");
  // The trace goes to log files in the test's folder, which are read back below.
  Validar(pasta_ / "dimp.txt", "5");
  std::string log;
  for (const auto& entrada : std::filesystem::directory_iterator(pasta_.Caminho())) {
    // rfind with position 0 only tries the start of the name, so it works as a prefix test.
    if (entrada.path().filename().string().rfind("log_DIMP_", 0) == 0) log += LerArquivo(entrada.path().string());
  }
  // The count held by the 0990 is also the extra argument its rule set prints, so it serves to
  // find that line in the log.
  const std::string contado = c.Campo("0990", 1, 2);
  EXPECT_NE(log.find("  ValidarRegistro_0100(" + std::to_string(DeslocamentoLinha(c, LinhaDe(c, "0100", 1))) + ", " +
                     std::to_string(LinhaDe(c, "0100", 1)) + ", 0x"),
            std::string::npos);
  const std::size_t van = log.find("  ValidarRegistro_0105(");
  ASSERT_NE(van, std::string::npos);
  // Cuts the trace to its own line. Without this the count of 'x' would take in the addresses of
  // all later lines.
  const std::string linhaVan = log.substr(van, log.find('\n', van) - van);
  // Three addresses, then the previous record.
  EXPECT_EQ(std::count(linhaVan.begin(), linhaVan.end(), 'x'), 3) << linhaVan;
  // The previous record is printed as a number, so 0100 appears as 100. In the same way the 0990
  // follows a 0200 and prints 200.
  EXPECT_NE(linhaVan.find(") Registro anterior: 100 Linha fonte: "), std::string::npos) << linhaVan;
  EXPECT_NE(log.find(", " + contado + ") Registro anterior: 200 Linha fonte: "), std::string::npos);
  EXPECT_NE(log.find("  VerificacaoRegistro_0100(0x"), std::string::npos);
}

// Numbers are read in 64 bits: a ten-digit QTD keeps its value; "100," is 100 reais.
TEST_F(ClientesDetalhes, NumerosGrandesEVirgulaFinal) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 1);
  InserirVan(c, 1, {kVan, "VAN A", "9999999999", "100,"});
  // 4294967296 is 2 to the power 32, whose lower 32 bits are all zero. Its line is inserted last
  // and so becomes the first 0105 of the file and entry 0 of the list.
  InserirVan(c, 1, {kVan, "VAN B", "4294967296", "0,"});
  c.Recontar();
  const auto r = ValidarConstrutor(c);
  const ExecucaoValidacao& e = *r.execucao;
  ASSERT_EQ(e.RCAD_C.Entradas.size(), 2u);
  EXPECT_EQ(e.RCAD_C.Entradas[0].QTD, 4294967296);  // would be 0 in 32 bits, and reported
  EXPECT_EQ(e.RCAD_C.Entradas[1].QTD, 9999999999);
  // "0," is read as zero and reported, while "100," is not. The zero amount is on the line with
  // the large count, so the single finding also shows that this count was not taken for zero.
  EXPECT_EQ(AchadosBloco0(r),
            std::vector<std::string>{L(LinhaDe(c, "0105", 1), 5,
                                       ZeroNoCampo(5, "VALOR - Valor total das transações capturadas no beneficiário"))});
}

// A long repeated code: the message is cut to the buffer's 299 bytes.
TEST_F(ClientesDetalhes, MensagemLongaCortada) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 1);
  // The opening words and the 255 letters fill nearly all of the room, so the end of the message,
  // with the line and position, falls to the cut.
  const std::string codigo(255, 'K');
  c.DefinirCampo("0100", 1, 2, codigo);
  c.DefinirCampo("0100", 2, 2, codigo);
  c.Recontar();
  const auto r = ValidarConstrutor(c);
  const auto v = AchadosBloco0(r);
  // The long code is accepted as such: the repeat on the second client is the one finding.
  ASSERT_EQ(v.size(), 1u);
  const ErroArquivo* achado = nullptr;
  for (const ErroArquivo& erro : r.execucao->ListaErros) {
    if (erro.TR == "0100") achado = &erro;
  }
  ASSERT_NE(achado, nullptr);
  EXPECT_EQ(achado->Erro.size(), kTamMensagem - 1);
  // The expected text is the full message cut at the same length, so what remains must match byte
  // for byte and have no ellipsis added.
  EXPECT_EQ(achado->Erro, ("Esse Código de Cliente '" + codigo + "' já foi encontrado " +
                           LinhaEPosicao(c, LinhaDe(c, "0100", 1))).substr(0, kTamMensagem - 1));
}

}  // namespace
