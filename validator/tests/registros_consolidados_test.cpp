// Block 1 after the daily groups: cancellations (1200, 1220), consolidated
// records (1500, 1600) and the block's close (1990), over whole files built
// by the DIMP builder: a base that passes, one mutation per case, exact
// findings; the ';' keys, the PIX amount counted once, the CPF limits of the
// 1500 half and the monthly completeness of finalidade 3.
#include "validator/registros_consolidados.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "validator/formatos.h"
#include "validator/analisar_registro.h"
#include "validator/registros_cancelamento.h"
#include "validator/registros_resumo.h"
#include "validator/tests/ajuda_validador.h"

namespace {

using V = std::vector<std::string>;

// A normal file (May 2024) with two clients (CLI0001 by CNPJ, CLI0002 by
// CPF), the builder's capture means MC001 (TIPO_TECN 1) and an account
// capture means MC008 (TIPO_TECN 8), a partner PAR1, a CPF client CLI0009
// with no 1100, and after the daily groups: one 1200 with its 1220, three
// 1500 (one through PAR1 with a PIX, one that brings CLI0009 to the CPF
// limits) and one 1600.
ConstrutorDIMP Base(int finalidade = 1) {
  // One client-day with a single transaction keeps the daily part small, so the figures the tests
  // expect come almost wholly from the records added below.
  MovimentoDIMP m;
  m.clientes = 2;
  m.dias_por_cliente = 1;
  m.transacoes_por_dia = 1;
  m.destinos = false;
  ConstrutorDIMP c = ConstrutorDIMP::ComMovimento(kAgoraFixo, m);
  c.DefinirCampo("0000", 1, 3, std::to_string(finalidade));
  std::vector<std::string> cpf;
  // Campo counts fields from 1 while the vector counts from 0, so cpf[1] is field 2 (the client
  // code) and cpf[3] is field 4 (the CPF). The other twelve stay as CLI0002 has them.
  for (int k = 1; k <= 14; ++k) cpf.push_back(c.Campo("0100", 2, k));
  cpf[1] = "CLI0009";
  cpf[3] = CompletarCPF("987654321");
  // Placed before the first 0200, so it follows the builder's clients: CLI0001 and CLI0002 stay
  // the first and second 0100, which later tests address by number.
  c.InserirRegistro(c.IndiceLinha("0200", 1), cpf);
  // The + 1 puts MC008 after MC001, so that occurrence 1 of the 0200 is still MC001.
  c.InserirRegistro(c.IndiceLinha("0200", 1) + 1, {"0200", "MC008", "LOG00008", "8", "0", "", "", ""});
  c.InserirRegistro(c.IndiceLinha("0990", 1),
                    {"0300", "PAR1", CompletarCNPJ("556667770001"), "Parceira Exemplo", "Rua Augusta, 5", "01001000",
                     "3550308", "SP", "Maria Souza", "11977776666", "parceira@exemplo.com.br"});
  for (int n = 1; n <= c.Quantidade("1110"); ++n) c.DefinirCampo("1110", n, 6, CompletarCNPJ("112223330001"));
  // The index of the 1990 is taken once. Inserting record i at fim + i then keeps the list's order
  // and pushes the 1990 down behind it.
  const std::size_t fim = c.IndiceLinha("1990", 1);
  // The tests reach these records by type and occurrence, so their order matters: 1500 number 1 is
  // the plain one, number 2 the PIX through PAR1, number 3 that of CLI0009. The last sits exactly
  // on both CPF limits, 3375,00 and 30, so one cent or one transaction less is enough for a
  // finding.
  const std::vector<std::vector<std::string>> bloco = {
      {"1200", "", "CLI0001", "MC001", "NSU9", "AUT9", "TRX9", "20240415", "20240510", "1", "100,00", "50,00", "1",
       "", ""},
      {"1220", "SP", "", "", "", "ID1", "PED1"},
      {"1500", "", "CLI0001", "0", "0", "202405", "100,00", "2", "MC008", "3", "", ""},
      {"1500", "PAR1", "CLI0001", "0", "0", "202405", "100,00", "2", "MC008", "6", "", "0"},
      {"1500", "", "CLI0009", "0", "0", "202405", "3375,00", "30", "MC008", "3", "", ""},
      {"1600", "", "CLI0001", "202404", "10,00", "3", "MC008", "1", "", ""},
  };
  for (std::size_t i = 0; i < bloco.size(); ++i) c.InserirRegistro(fim + i, bloco[i]);
  c.Recontar();
  return c;
}

// Shared by all the suites below: it writes the built file into the test's folder, runs the
// validator over it and turns the findings into text that can be compared whole.
class Consolidados : public TesteValidador {
 protected:
  Resultado ValidarConstrutor(const ConstrutorDIMP& c) {
    c.Gravar(pasta_ / "dimp.txt");
    return Validar(pasta_ / "dimp.txt");
  }
  // Each finding becomes "type:field:message", where field 0 stands for the record as a whole. The
  // vector keeps the order of ListaErros, so a comparison checks order and count as well as text;
  // the line number is not part of it.
  static V Achados(const Resultado& r) {
    V v;
    for (const ErroArquivo& a : r.execucao->ListaErros) {
      v.push_back(a.TR + ":" + std::to_string(a.Numero) + ":" + a.Erro);
    }
    return v;
  }
};

// Every exact list below relies on this one: with a finding in the base itself, no case could be
// read as the effect of its own mutation.
TEST_F(Consolidados, BasePassa) {
  const Resultado r = ValidarConstrutor(Base());
  EXPECT_EQ(Achados(r), V{});
  EXPECT_EQ(r.retorno, 1);
}

// The 1-based field k's name of a record type.
std::string Nome(const char* tipo, int k) {
  return kDescricaoRegistros[static_cast<std::size_t>(IndiceRegistro(tipo))].Campos[k - 1].Nome;
}

// Lines of block 1 in the built file.
std::string LinhasBloco1(const ConstrutorDIMP& c) {
  int n = 0;
  // The total is the sum over this list, so a record type of block 1 added to Base must be added
  // here too, or the expected count falls short.
  for (const char* t : {"1001", "1100", "1110", "1115", "1120", "1200", "1220", "1500", "1600", "1990"}) {
    n += c.Quantidade(t);
  }
  return std::to_string(n);
}

// Goes right after the first 0200, between MC001 and MC008, which leaves MC001 as occurrence 1.
void Inserir0200(ConstrutorDIMP& c, const char* codigo, const char* tipoTecn) {
  c.InserirRegistro(c.IndiceLinha("0200", 1) + 1, {"0200", codigo, "LOG00002", tipoTecn, "0", "Marca", "", ""});
}

// Byte offset of the 0-based line.
std::int64_t Deslocamento(const ConstrutorDIMP& c, std::size_t indice) {
  const std::string texto = c.Texto();
  std::size_t pos = 0;
  for (std::size_t l = 0; l < indice; ++l) pos = texto.find("\r\n", pos) + 2;
  return static_cast<std::int64_t>(pos);
}

// CLI0001 (named by the 1200) moves to Niterói, outside UF_FISCO.
void MudarParaRJ(ConstrutorDIMP& c) {
  c.DefinirCampo("0100", 1, 7, "24020000");
  c.DefinirCampo("0100", 1, 8, CompletarMunicipio("330330"));
  c.DefinirCampo("0100", 1, 9, "RJ");
}

// One row of the table: a name, the finalidade for Base, the mutation and the findings it must
// cause. The name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct Caso {
  const char* nome;
  int finalidade;
  std::function<void(ConstrutorDIMP&)> mudar;
  // Called with the builder after the mutation and the recount, so the line numbers and offsets it
  // works out are those of the file that was validated.
  std::function<V(const ConstrutorDIMP&)> achados;
};

// Without it GoogleTest would print a failing parameter as raw bytes.
void PrintTo(const Caso& caso, std::ostream* os) { *os << caso.nome; }

// The expected texts are built inside lambdas, so Nome and the record table are read only when a
// test runs, not while this list is being set up.
const std::vector<Caso>& Casos() {
  static const std::vector<Caso> casos = {
      {"FinalidadeRetificadora", 2, [](ConstrutorDIMP&) {},
       [](const ConstrutorDIMP&) {
         // The 1200 and the 1600 are refused as whole records, hence field 0. The 1220 and the
         // ordinary 1500 raise nothing in a finalidade 2 file.
         return V{"1200:0:Registro 1200 de cancelamento extemporâneo são aceitos apenas em remessa de arquivo com "
                  "finalidade 01 - Normal.",
                  "1600:0:Registro 1600 de cancelamento extemporâneo consolidado são aceitos apenas em remessa de "
                  "arquivo com finalidade 01 - Normal."};
       }},
      {"DtOpIgualAoInicio", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1200", 1, 8, "20240501"); },
       [](const ConstrutorDIMP&) {
         // The bound is strict: an operation on the first day of the period, 20240501, is already
         // refused.
         return V{"1200:8:No campo DT_OP a data da operação deve ser inferior a data inicial 20240501 do campo DT_INI "
                  "no registro 0000 e não: 20240501."};
       }},
      {"DtCancAposOFim", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1200", 1, 9, "20240601"); },
       [](const ConstrutorDIMP&) {
         // One day past the end. The bound here is inclusive, unlike that of DT_OP.
         return V{"1200:9:No campo DT_CANC a data do cancelamento deve ser igual ou inferior a data final 20240531 do "
                  "campo DT_FIN no registro 0000 e não: 20240601."};
       }},
      {"CanceladoAcimaDoOriginal", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1200", 1, 12, "100,01"); },
       [](const ConstrutorDIMP&) {
         // One cent above the original 100,00; the next case shows that an equal amount passes.
         return V{"1200:12:No campo VL_CANC o valor cancelado deve ser igual ou inferior ao campo VL_ORIG do valor "
                  "total e não: '100,01'."};
       }},
      {"CanceladoIgualAoOriginal", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1200", 1, 12, "100,00"); },
       [](const ConstrutorDIMP&) { return V{}; }},
      {"Natureza9No1200", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1200", 1, 13, "9"); },
       [](const ConstrutorDIMP&) {
         return V{"1200:13:No campo 13 - '" + Nome("1200", 13) + "' o valor pode ser 1 a 8, ou 11 ou 12 e não: 9."};
       }},
      {"PIXSemIndicadorNo1200", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1200", 1, 13, "6"); },
       [](const ConstrutorDIMP&) {
         // The finding falls on the empty field 15, not on field 13, whose change to PIX made it
         // compulsory.
         return V{"1200:15:O preenchimento do campo 15 - '" + Nome("1200", 15) +
                  "' é obrigatório quando o campo 13 - '" + Nome("1200", 13) + "' tem valor '6 - PIX'."};
       }},
      {"ClienteDesconhecidoNo1200", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1200", 1, 3, "CLI7777"); },
       [](const ConstrutorDIMP&) {
         // The 1220 after it gets only the field checks.
         return V{"1200:3:Não existe nenhum registro 0100 com esse COD_CLIENTE 'CLI7777'."};
       }},
      {"TextosComPontoEVirgulaNaoSeConfundem", 1,
       [](ConstrutorDIMP& c) {
         // Joined by ';' without escaping, "1;2" with "3" and "1" with "2;3" both give "1;2;3".
         // Two cancellations that differ only in where the text is split must still count as
         // different, so neither may be reported as a repeat.
         c.DefinirCampo("1200", 1, 5, "1;2");
         c.DefinirCampo("1200", 1, 6, "3");
         c.InserirRegistro(c.IndiceLinha("1500", 1),
                           {"1200", "", "CLI0001", "MC001", "1", "2;3", "TRX9", "20240415", "20240510", "1",
                            "100,00", "50,00", "1", "", ""});
         // The 1500 has moved down by one since the last insertion, so looking it up again puts
         // this 1220 right behind the new 1200.
         c.InserirRegistro(c.IndiceLinha("1500", 1), {"1220", "SP", "", "", "", "ID1", "PED1"});
       },
       [](const ConstrutorDIMP&) { return V{}; }},
      {"1200Repetido", 1,
       [](ConstrutorDIMP& c) {
         const std::size_t i = c.IndiceLinha("1500", 1);
         std::vector<std::string> campos;
         // All 15 fields are copied, so the second 1200 equals the first whatever fields the key
         // is made of.
         for (int k = 1; k <= 15; ++k) campos.push_back(c.Campo("1200", 1, k));
         c.InserirRegistro(i, campos);
         c.InserirRegistro(i + 1, {"1220", "SP", "", "", "", "ID1", "PED1"});
       },
       [](const ConstrutorDIMP& c) {
         const std::size_t i = c.IndiceLinha("1200", 1);
         const std::string texto = c.Texto();
         std::size_t pos = 0;
         for (std::size_t l = 0; l < i; ++l) pos = texto.find("\r\n", pos) + 2;
         // It points back to the first 1200, not to the copy: the line counts from 1, hence i + 1,
         // while the position is a byte offset from 0. Both are written with thousands separators.
         return V{"1200:0:Esse registro 1200 já foi encontrado na linha " + FormatarMilhar(static_cast<std::int64_t>(i) + 1) +
                  " e posição " + FormatarMilhar(static_cast<std::int64_t>(pos)) + " no arquivo."};
       }},
      {"DestinoComCNPJEId", 1,
       [](ConstrutorDIMP& c) { c.DefinirCampo("1220", 1, 4, CompletarCNPJ("998887770001")); },
       [](const ConstrutorDIMP&) {
         // The finding goes to the later of the two filled fields, ID_DEST, although the mutation
         // filled CNPJ_DEST.
         return V{"1220:6:Já está preenchido o campo CNPJ_DEST então não pode preencher o campo ID_DEST."};
       }},
      {"DestinoAusente", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1220", 1, 6, ""); },
       [](const ConstrutorDIMP&) { return V{"1220:4:Faltou preencher o campo CNPJ_DEST ou CPF_DEST ou ID_DEST."}; }},
      {"DestinoDoCancelamentoSalvaAUF", 1, [](ConstrutorDIMP& c) { MudarParaRJ(c); },
       [](const ConstrutorDIMP&) { return V{}; }},
      {"NenhumaUFIgualAUFFisco", 1,
       [](ConstrutorDIMP& c) {
         // Both sides must leave SP for the finding: the client goes to RJ and the destination to
         // MG. The case before moves only the client, and the 1220's SP is then enough.
         MudarParaRJ(c);
         c.DefinirCampo("1220", 1, 2, "MG");
       },
       [](const ConstrutorDIMP& c) {
         // The 1220 still marks the client: no finding of 0100 at the end.
         return V{"1220:2:A UF_DEST informada no campo 02 do registro 1220 é 'MG' e a UF informada no campo 09 do "
                  "registro 0100 para o COD_CLIENTE 'CLI0001' é 'RJ' na linha " +
                  std::to_string(c.IndiceLinha("0100", 1) + 1) + " e posição " +
                  FormatarMilhar(Deslocamento(c, c.IndiceLinha("0100", 1))) +
                  " no arquivo. Uma delas deveria ser igual a UF_FISCO 'SP' informada no campo 04 do registro 0000."};
       }},
      {"PeriodoDiferenteDoInicio", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1500", 1, 6, "202404"); },
       [](const ConstrutorDIMP&) {
         // Field 5 is "0" here, so the month must be exactly that of DT_INI; an earlier one passes
         // only with field 5 at "1", as in the next case.
         return V{"1500:6:No campo PERIODO o período deve ser igual ao período 202405 do campo DT_INI no registro "
                  "0000 e não: 202404."};
       }},
      {"ExtemporaneoAnterior", 1,
       [](ConstrutorDIMP& c) {
         c.DefinirCampo("1500", 1, 5, "1");
         c.DefinirCampo("1500", 1, 6, "202404");
       },
       [](const ConstrutorDIMP&) { return V{}; }},
      {"ExtemporaneoNoPeriodo", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1500", 1, 5, "1"); },
       [](const ConstrutorDIMP&) {
         // With field 5 at "1" the month must come strictly before 202405, so the base's own month
         // now fails.
         return V{"1500:6:Para informação extemporânea no campo PERIODO o período deve ser inferior ao período 202405 "
                  "do campo DT_INI no registro 0000 e não: 202405."};
       }},
      {"ExtemporaneoEmRetificadora", 2, [](ConstrutorDIMP& c) {
         c.DefinirCampo("1500", 1, 5, "1");
         c.DefinirCampo("1500", 1, 6, "202404");
       },
       [](const ConstrutorDIMP&) {
         // The same mutation passes in finalidade 1. Here the 1500 is refused by its field 5,
         // between the two findings that finalidade 2 causes in any case; the findings come in
         // file order.
         return V{"1200:0:Registro 1200 de cancelamento extemporâneo são aceitos apenas em remessa de arquivo com "
                  "finalidade 01 - Normal.",
                  "1500:5:Em remessa de arquivo retificador não são aceitos registros extemporâneos.",
                  "1600:0:Registro 1600 de cancelamento extemporâneo consolidado são aceitos apenas em remessa de "
                  "arquivo com finalidade 01 - Normal."};
       }},
      {"MeioDeCapturaNaoDeConta", 1,
       [](ConstrutorDIMP& c) {
         // MC002 is new and no earlier record uses it, so its first use is in the 1500 and its
         // type is tested there. The next case names MC001, of type 1 but already used by earlier
         // records, and gets no finding.
         Inserir0200(c, "MC002", "2");
         c.DefinirCampo("1500", 1, 9, "MC002");
       },
       [](const ConstrutorDIMP&) {
         return V{"1500:9:No campo 09 - '" + Nome("1500", 9) +
                  "' tem valor 'MC002' do registro 0200 com tipo de captura 2 inválido. Só pode ser 8 ou 9."};
       }},
      {"MeioJaUsadoNaoETestado", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1500", 1, 9, "MC001"); },
       [](const ConstrutorDIMP&) { return V{}; }},
      {"NaturezaInvalidaNo1500", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1500", 1, 10, "5"); },
       [](const ConstrutorDIMP&) {
         // The 1500 takes fewer natures than the 1200: 5 lies within the 1 to 8 allowed there but
         // is refused here.
         return V{"1500:10:No campo 10 - '" + Nome("1500", 10) + "' o valor pode ser 3, 4, 6, 8 ou 12 e não: '5'."};
       }},
      {"PIXSemIndicadorNo1500", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1500", 2, 12, ""); },
       [](const ConstrutorDIMP&) {
         // Occurrence 2 is the base's PIX record, whose field 12 holds "0"; emptying it is enough
         // to cause the finding.
         return V{"1500:12:O preenchimento do campo 12 - '" + Nome("1500", 12) +
                  "' é obrigatório quando o campo 10 - '" + Nome("1500", 10) + "' tem valor '6 - PIX'."};
       }},
      {"1500Repetido", 1,
       [](ConstrutorDIMP& c) {
         std::vector<std::string> campos;
         for (int k = 1; k <= 12; ++k) campos.push_back(c.Campo("1500", 1, k));
         // The copy goes right after the original. The PAR1 record that follows shares client and
         // month too, but differs in partner and nature, so it is not a repeat.
         c.InserirRegistro(c.IndiceLinha("1500", 1) + 1, campos);
       },
       [](const ConstrutorDIMP& c) {
         const std::size_t i = c.IndiceLinha("1500", 1);
         const std::string texto = c.Texto();
         std::size_t pos = 0;
         for (std::size_t l = 0; l < i; ++l) pos = texto.find("\r\n", pos) + 2;
         return V{"1500:0:Esse registro 1500 já foi encontrado na linha " + FormatarMilhar(static_cast<std::int64_t>(i) + 1) +
                  " e posição " + FormatarMilhar(static_cast<std::int64_t>(pos)) + " no arquivo."};
       }},
      {"PeriodoDo1600NoInicio", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1600", 1, 4, "202405"); },
       [](const ConstrutorDIMP&) {
         return V{"1600:4:No campo PERIODO o período das transações deve ser inferior a data 20240501 do campo DT_INI "
                  "no registro 0000 e não: 202405."};
       }},
      {"QuantidadeZeroNo1600", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1600", 1, 8, "0"); },
       [](const ConstrutorDIMP&) { return V{"1600:8:No campo 08 - '" + Nome("1600", 8) + "' o valor é 0!"}; }},
      {"ContagemDoBloco1", 1, [](ConstrutorDIMP&) {},
       [](const ConstrutorDIMP& c) {
         // The mutation is empty because the wrong total is written by the test body, after the
         // recount. The number found comes from counting the lines of the built file.
         return V{"1990:2:Informou 5 registros no Bloco 1 mas encontrou " + LinhasBloco1(c) + " registros."};
       }},
      {"CPFAbaixoDoValor", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1500", 3, 7, "3374,99"); },
       [](const ConstrutorDIMP&) {
         // One cent short while the quantity stays at 30, so only the amount is given as the
         // motive. The next case does the reverse, with 29 transactions and the full 3375,00.
         return V{"1500:2:Deve ser removido esse registro 1500 referente ao CPF " + CompletarCPF("987654321") +
                  ". Motivo: O valor total mensal de registros 1500 é 3.374,99 inferior a 3.375,00."};
       }},
      {"CPFAbaixoDaQuantidade", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("1500", 3, 8, "29"); },
       [](const ConstrutorDIMP&) {
         return V{"1500:2:Deve ser removido esse registro 1500 referente ao CPF " + CompletarCPF("987654321") +
                  ". Motivo: A quantidade total mensal de registros 1500 é 29 inferior a 30."};
       }},
  };
  return casos;
}

// Consolidados already brings the GoogleTest fixture, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class TabelaBloco1 : public Consolidados, public ::testing::WithParamInterface<Caso> {};

TEST_P(TabelaBloco1, AchadosExatos) {
  const Caso& caso = GetParam();
  ConstrutorDIMP c = Base(caso.finalidade);
  caso.mudar(c);
  // Mutations may add records, so the totals are recounted before validating; otherwise each such
  // case would also report wrong counts.
  c.Recontar();
  // Has to come after the recount, which would otherwise put the right total back over the 5.
  if (std::string(caso.nome) == "ContagemDoBloco1") c.DefinirCampo("1990", 1, 2, "5");
  EXPECT_EQ(Achados(ValidarConstrutor(c)), caso.achados(c));
}

INSTANTIATE_TEST_SUITE_P(Casos, TabelaBloco1, ::testing::ValuesIn(Casos()),
                         [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nome); });

// A PIX of a 1500 through a partner counts once, in the partner's sums; a
// 1600 adds to no sum.
TEST_F(Consolidados, PIXContaUmaVez) {
  const Resultado r = ValidarConstrutor(Base());
  ASSERT_EQ(Achados(r), V{});
  const ExecucaoValidacao& e = *r.execucao;
  const Parceira0300& par = e.R0300_Parceiras.at("PAR1");
  // Sums are in cents and indexed by nature: the 100,00 of the PIX through PAR1 is 10000 under
  // nature 6.
  EXPECT_EQ(par.Somas[6], 10000);
  EXPECT_EQ(par.SomaPIX, 10000);
  // Stays at zero although the file has a PIX: its amount went to the partner's SomaPIX, and
  // adding it here as well would count it twice.
  EXPECT_EQ(e.ContadoresRCAD_I.PIXDinamico.Valor, 0);
  EXPECT_EQ(e.ContadoresRCAD_I.PorNatureza[6].Valor, 10000);
  // The direct 1500 of 100,00 and that of CLI0009, 3375,00, make 347500 cents. The 10,00 of the
  // 1600 would show as 348500.
  EXPECT_EQ(e.ContadoresRCAD_I.PorNatureza[3].Valor, 100 * 100 + 3375 * 100);
  EXPECT_EQ(e.Contexto.IndicadoresComex[2], 1);
  EXPECT_EQ(e.Contexto.IndicadoresComex[3], 0);
  EXPECT_EQ(e.R0100_Clientes.at("CLI0009").TemR1500, 1);
  EXPECT_EQ(e.R0100_Clientes.at("CLI0001").TemR1500, 1);
}

// CLI0002 (CPF) with its small 1100 through a capture means that does not
// exempt it, and a 1500 that brings the two halves to or short of the limits.
struct CasoConjunto {
  // The total that the 1100 and the 1500 of the client must reach together, not the amount of the
  // 1500 alone: the test subtracts the 1100's part first.
  std::int64_t valor1500;  // cents
  bool removido;
};

void PrintTo(const CasoConjunto& caso, std::ostream* os) { *os << caso.valor1500; }

class LimitesCPFConjunto : public Consolidados, public ::testing::WithParamInterface<CasoConjunto> {};

TEST_P(LimitesCPFConjunto, LimitesDas1100E1500Juntas) {
  ConstrutorDIMP c = Base();
  // Occurrence 1 is MC001, the capture means of the builder's 1100 records, so this takes away the
  // exemption that CLI0002 has in the base.
  c.DefinirCampo("0200", 1, 4, "6");
  c.DefinirCampo("0200", 1, 5, "0");
  std::int64_t v1100 = 0;
  ASSERT_TRUE(ConverterCentavos(c.Campo("1100", 2, 8), v1100));
  const std::int64_t q1100 = std::stoll(c.Campo("1100", 2, 9));
  // What the 1500 must add to the 1100. With an 1100 of 100,00 and a target of 337500, it would be
  // 327500 cents, written as "3275,00".
  const std::int64_t v = GetParam().valor1500 - v1100;
  // The quantity fills up exactly what the 1100 leaves of the limit, so only the amount can fall
  // short and the motive is a single one.
  c.InserirRegistro(c.IndiceLinha("1600", 1),
                    {"1500", "", "CLI0002", "0", "0", "202405", Formatar("%lld,%02lld", static_cast<long long>(v / 100),
                                                                          static_cast<long long>(v % 100)),
                     std::to_string(LimiteQtdCPF - q1100), "MC008", "3", "", ""});
  c.Recontar();
  const V achados = Achados(ValidarConstrutor(c));
  if (!GetParam().removido) {
    EXPECT_EQ(achados, V{});
    return;
  }
  const std::string cpf = c.Campo("0100", 2, 4);
  const std::string motivo = " O valor total mensal de registros 1100 e 1500 é " +
                             FormatarValor(GetParam().valor1500) + " inferior a 3.375,00.";
  // Each half gets its own finding with the same motive, which quotes the joint total of 3.374,99
  // and not the share of either record.
  EXPECT_EQ(achados, (V{"1100:2:Deve ser removido esse registro 1100 e seus registros descendentes referente ao CPF " +
                            cpf + ". Motivo:" + motivo,
                        "1500:2:Deve ser removido esse registro 1500 referente ao CPF " + cpf + ". Motivo:" + motivo}));
}

INSTANTIATE_TEST_SUITE_P(Limites, LimitesCPFConjunto,
                         ::testing::Values(CasoConjunto{337500, false}, CasoConjunto{337499, true}),
                         [](const ::testing::TestParamInfo<CasoConjunto>& i) {
                           return i.param.removido ? std::string("Abaixo") : std::string("Atingido");
                         });

// An amount beyond int64 in a sum: one finding at the line that would pass
// it, and the sum keeps its last value.
TEST_F(Consolidados, SomaAlemDoLimiteNaoDaVolta) {
  ConstrutorDIMP c = Base();
  const char* kMaximo = "9999999999999999,99";
  for (int mes = 1; mes <= 10; ++mes) {
    // Each line has a month of its own, so none repeats another, and field 5 is "1" because months
    // before 202405 pass only as extemporaneous.
    c.InserirRegistro(c.IndiceLinha("1600", 1), {"1500", "", "CLI0001", "0", "1", Formatar("2023%02d", mes), kMaximo,
                                                 "1", "MC008", "3", "", ""});
  }
  c.Recontar();
  const Resultado r = ValidarConstrutor(c);
  EXPECT_EQ(Achados(r), (V{"1500:7:Campo 07 - '" + Nome("1500", 7) + "' com valor " + kMaximo +
                           " leva a soma acima do limite de 92.233.720.368.547.758,07."}));
  const std::int64_t umaLinha = 999999999999999999;
  // The base's two direct 1500 of nature 3 and nine lines: the refused tenth leaves no partial
  // amount behind.
  EXPECT_EQ(r.execucao->ContadoresRCAD_I.PorNatureza[3].Valor, 10000 + 337500 + 9 * umaLinha);
}

// An 1115 nature of the same client, month and indicators already given.
TEST_F(Consolidados, NaturezaJaInformadaEm1115) {
  ConstrutorDIMP c = Base();
  // The 1115 and the first 1500 both belong to CLI0001 and May; giving them the same nature, 4, is
  // what makes the two overlap. The message refers to the 1100 above the 1115, hence the lookup
  // below.
  c.DefinirCampo("1115", 1, 9, "4");
  c.DefinirCampo("1500", 1, 10, "4");
  c.Recontar();
  const std::size_t i = c.IndiceLinha("1100", 1);
  const std::string texto = c.Texto();
  std::size_t pos = 0;
  for (std::size_t l = 0; l < i; ++l) pos = texto.find("\r\n", pos) + 2;
  // (The 1115 gets its own TIPO_TECN finding: not this rule's business.)
  V achados;
  for (const std::string& a : Achados(ValidarConstrutor(c))) {
    if (a.rfind("1500:", 0) == 0) achados.push_back(a);
  }
  EXPECT_EQ(achados,
            (V{"1500:0:A transação desse registro 1500 com natureza '4 - Transferência de Recursos' já foi encontrado "
               "em ao menos uma transação de registro 1115 com natureza '4 - Transferência de Recursos' referente ao "
               "registro 1100 na linha " +
               FormatarMilhar(static_cast<std::int64_t>(i) + 1) + " e posição " +
               FormatarMilhar(static_cast<std::int64_t>(pos)) + " no arquivo."}));
}

// The CPF check of the 1500 half judges nothing in finalidade 3 and skips
// an exempt CPF.
TEST_F(Consolidados, VerificacaoCPFSemAchado) {
  for (const int caso : {0, 1, 2}) {
    ExecucaoValidacao e;
    e.Contexto.Finalidade = caso == 0 ? 3 : 1;
    TransacoesCPF& t = e.TransacoesComCPF["12345678909"];
    // Gives the 1500 half a line to report, with no amount or quantity set, so that an empty
    // result comes from the reason under test and not from having nothing to judge.
    e.LinhasCPF.Acrescentar(e.LinhasCPF.Metade1500(t).Linhas, 10, 2);
    if (caso == 1) t.Isento = 1;
    if (caso == 2) t.IsentoConjunto = 1;
    VerificacaoRegistro_1500_TransacoesComCPF(e, ChamadaRegra{});
    EXPECT_TRUE(e.ListaErros.empty()) << caso;
  }
}

// Finalidade 3 over April and May 2024 (the builder's base: CLI0001 and
// CLI0002 with one 1100 group per month).
void RemoverGrupo1100(ConstrutorDIMP& c, int n) {
  const std::size_t i = c.IndiceLinha("1100", n);
  std::size_t fim = c.IndiceLinha("1100", n + 1);
  if (fim == std::string::npos) fim = c.IndiceLinha("1990", 1);
  for (std::size_t k = fim; k > i; --k) c.RemoverLinha(k - 1);
}

// The 1-based line as plain digits, without thousands separators, to match the text the test makes
// from ErroArquivo.
std::string Linha(const ConstrutorDIMP& c, const char* tipo, int n) {
  return std::to_string(c.IndiceLinha(tipo, n) + 1);
}

struct CasoF3 {
  const char* nome;
  std::function<void(ConstrutorDIMP&)> mudar;
  std::function<V(const ConstrutorDIMP&)> achados;  // "line:message"
};

void PrintTo(const CasoF3& caso, std::ostream* os) { *os << caso.nome; }

class Finalidade3 : public Consolidados, public ::testing::WithParamInterface<CasoF3> {};

TEST_P(Finalidade3, MesesFaltantes) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 3);
  // The expected messages name April and May 2024, so a builder with another period must stop the
  // test here rather than fail with confusing texts.
  ASSERT_EQ(c.Campo("0000", 1, 7).substr(0, 6), "202404");
  ASSERT_EQ(c.Campo("0000", 1, 8).substr(0, 6), "202405");
  GetParam().mudar(c);
  c.Recontar();
  const Resultado r = ValidarConstrutor(c);
  // Only the findings of these rules: the month and period ones.
  V achados;
  // Keeps the line instead of the field, because what these cases check is at which record a
  // missing month is noticed.
  for (const ErroArquivo& a : r.execucao->ListaErros) {
    if (a.Erro.rfind("Faltou o registro 1", 0) == 0 || a.Erro.rfind("No campo PERIODO", 0) == 0) {
      achados.push_back(std::to_string(a.Linha) + ":" + a.Erro);
    }
  }
  EXPECT_EQ(achados, GetParam().achados(c));
}

const char* kFalta1100 = "Faltou o registro 1100 do Resumo Mensal referente ao mês ";
const char* kFalta1500 = "Faltou o registro 1500 do Resumo Mensal referente ao mês ";

INSTANTIATE_TEST_SUITE_P(
    Casos, Finalidade3,
    ::testing::Values(
        CasoF3{"AbrilDoPrimeiroNoMaioDele", [](ConstrutorDIMP& c) { RemoverGrupo1100(c, 1); },
               [](const ConstrutorDIMP& c) {
                 // The groups run CLI0001 April, May, then CLI0002 April, May. With the first
                 // gone, occurrence 1 is CLI0001's May, and there the gap shows.
                 return V{Linha(c, "1100", 1) + ":" + kFalta1100 + "04 de 2024 para o código de cliente 'CLI0001'."};
               }},
        CasoF3{"MaioDoUltimoNo1990", [](ConstrutorDIMP& c) { RemoverGrupo1100(c, 4); },
               [](const ConstrutorDIMP& c) {
                 // No later 1100 follows to reveal the gap, so it is found only when the block
                 // closes.
                 return V{Linha(c, "1990", 1) + ":" + kFalta1100 + "05 de 2024 para o código de cliente 'CLI0002'."};
               }},
        CasoF3{"PrimeiroClienteSemResumo",
               [](ConstrutorDIMP& c) {
                 // The higher number goes first: removing group 1 would renumber the rest, and
                 // group 2 would then be CLI0002's April.
                 RemoverGrupo1100(c, 2);
                 RemoverGrupo1100(c, 1);
               },
               [](const ConstrutorDIMP& c) {
                 // CLI0001 has no 1100 at all: reported at CLI0002's first, not at the end.
                 const std::string l = Linha(c, "1100", 1) + ":";
                 return V{l + kFalta1100 + "04 de 2024 para o código de cliente 'CLI0001'.",
                          l + kFalta1100 + "05 de 2024 para o código de cliente 'CLI0001'."};
               }},
        CasoF3{"PeriodoForaAindaVerifica",
               [](ConstrutorDIMP& c) {
                 const std::size_t fim = c.IndiceLinha("1990", 1);
                 // April is given, May is skipped and June lies outside the period. The June
                 // record gets its own period finding and still triggers the check that misses
                 // May, so both findings fall on the second 1500.
                 c.InserirRegistro(fim, {"1500", "", "CLI0001", "0", "0", "202404", "10,00", "1", "MC001", "3", "", ""});
                 c.InserirRegistro(fim + 1,
                                   {"1500", "", "CLI0001", "0", "0", "202406", "10,00", "1", "MC001", "3", "", ""});
               },
               [](const ConstrutorDIMP& c) {
                 const std::string l = Linha(c, "1500", 2) + ":";
                 return V{l + "No campo PERIODO o período deve ser igual ou superior ao período 202404 do campo DT_INI "
                              "e menor ou igual ao período 202405 do campo DT_FIM no registro 0000 e não: 202406.",
                          l + kFalta1500 + "05 de 2024 para o código de cliente 'CLI0001'."};
               }}),
    [](const ::testing::TestParamInfo<CasoF3>& i) { return std::string(i.param.nome); });

// 20000 clients without their months: the completeness findings stop at the
// error limit and the run ends incomplete.
TEST_F(Consolidados, MuitosClientesParamNoLimite) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 3);
  std::vector<std::string> modelo;
  for (int k = 1; k <= 14; ++k) modelo.push_back(c.Campo("0100", 1, k));
  const std::size_t i = c.IndiceLinha("0100", 1);
  for (int n = 0; n < 20000; ++n) {
    // 'A' sorts before 'I', so the codes stay in ascending order, both among themselves and ahead
    // of CLI0001.
    modelo[1] = Formatar("CLA%05d", n);  // before CLI0001
    c.InserirRegistro(i + static_cast<std::size_t>(n), modelo);
  }
  c.Recontar();
  const Resultado r = ValidarConstrutor(c);
  std::size_t faltas = 0;
  for (const ErroArquivo& a : r.execucao->ListaErros) faltas += a.Erro.rfind(kFalta1100, 0) == 0;
  // With two missing months each, 20000 clients could give 40000 findings. The list must stop
  // exactly at kMaxErros, so the test has a point only while that limit is below 40000.
  EXPECT_EQ(faltas, static_cast<std::size_t>(kMaxErros));
  // The status is read from the result in r.lido, so a failed reading must stop the test first,
  // with its error shown.
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  EXPECT_EQ(r.lido.SituacaoValidacao(), "Validação Incompleta");
}

}  // namespace
