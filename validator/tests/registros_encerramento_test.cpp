// The closing records 9900-9999 and the end checks of the 9900 totals and the
// 0002 liquidators: a table of block-9 mutations over whole files (exact
// findings, with their line and field), and the 0002 check on a run object.
#include "validator/registros_encerramento.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "validator/formatos.h"
#include "validator/tests/ajuda_validador.h"

namespace {

// The messages of these rule sets and checks; other rule sets' findings on
// the same files are left out of the comparison.
const char* const kMinhasMensagens[] = {
    "Informou ", "Não encontrou o registro 9900", "O registro 9900 correspondente", "contém tipo de registro inválido",
    "Registro 0002 com CNPJ raiz", "acima do limite de 9223372036854775807",
};

// Matches by substring, so a finding with none of these fragments drops out of the table
// comparison without failing it. A new message in these checks needs a fragment in the list, or no
// case will see it.
bool Minha(const std::string& mensagem) {
  for (const char* m : kMinhasMensagens) {
    if (mensagem.find(m) != std::string::npos) return true;
  }
  return false;
}

// Line number (1-based) of the 9900 that totals tipo.
std::size_t Linha9900(const ConstrutorDIMP& c, const std::string& tipo) {
  // Campo and IndiceLinha count occurrences from 1, while IndiceLinha returns a zero-based line
  // index, hence the + 1. With several lines for the same tipo, the first one wins.
  for (int n = 1; n <= c.Quantidade("9900"); ++n) {
    if (c.Campo("9900", n, 2) == tipo) return c.IndiceLinha("9900", n) + 1;
  }
  // 0 is no line number. Callers that subtract 1 need the tipo to be present, because the unsigned
  // result would wrap.
  return 0;
}
// Same search as Linha9900, but it returns the occurrence number that Campo and DefinirCampo
// expect instead of a line number; 0 when no 9900 totals tipo.
int Ocorrencia9900(const ConstrutorDIMP& c, const std::string& tipo) {
  for (int n = 1; n <= c.Quantidade("9900"); ++n) {
    if (c.Campo("9900", n, 2) == tipo) return n;
  }
  return 0;
}

// Adds delta to the counts that include the 9900 lines themselves (9900 of
// 9900, 9990, 9999), after a 9900 line was added or taken away by hand.
void AjustarBloco9(ConstrutorDIMP& c, int delta) {
  const int n = Ocorrencia9900(c, "9900");
  // The count sits in field 3 of a 9900, but in field 2 of 9990 and 9999. In the zeroed file a
  // delta of -1 takes 9990 from 13 to 12 and 9999 from 19 to 18.
  c.DefinirCampo("9900", n, 3, std::to_string(std::stoll(c.Campo("9900", n, 3)) + delta));
  c.DefinirCampo("9990", 1, 2, std::to_string(std::stoll(c.Campo("9990", 1, 2)) + delta));
  c.DefinirCampo("9999", 1, 2, std::to_string(std::stoll(c.Campo("9999", 1, 2)) + delta));
}

std::int64_t Deslocamento(const ConstrutorDIMP& c, std::size_t linha) {
  const std::string texto = c.Texto();
  std::size_t pos = 0;
  for (std::size_t i = 1; i < linha; ++i) pos = texto.find("\r\n", pos) + 2;
  return static_cast<std::int64_t>(pos);
}

std::string L(std::size_t linha) { return std::to_string(linha); }

// Both members are functions: montar builds a fresh file for each test, and esperado works out
// line numbers from that built file, so lines moved by the mutation need no fixed numbers here.
struct CasoFechamento {
  const char* nome;
  std::function<ConstrutorDIMP()> montar;
  // Each "<line>:<field>:<message>" from the built file.
  std::function<std::vector<std::string>(const ConstrutorDIMP&)> esperado;
};

ConstrutorDIMP Zerado() { return ConstrutorDIMP::Zerado(kAgoraFixo); }
// n clients give n records of type 0100, which the two cases on 0100 counts rely on.
ConstrutorDIMP ComClientes(int n) {
  MovimentoDIMP m;
  m.clientes = n;
  return ConstrutorDIMP::ComMovimento(kAgoraFixo, m);
}

// The table is filled on the first call, and montar runs inside the test body, so registering the
// cases builds no file.
const std::vector<CasoFechamento>& Casos() {
  static const std::vector<CasoFechamento> casos = {
      {"ZeradoSemAchado", Zerado, [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"Anunciou5Encontrou4",
       [] {
         ConstrutorDIMP c = ComClientes(4);
         // Changes the announced count alone. The lines and the 9990 and 9999 totals still agree,
         // so a single finding is expected.
         c.DefinirCampo("9900", Ocorrencia9900(c, "0100"), 3, "5");
         return c;
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(Linha9900(c, "0100")) +
                                         ":3:Informou 5 registros do tipo 0100 mas encontrou 4 registros."};
       }},
      {"Anunciou1Encontrou2",
       [] {
         ConstrutorDIMP c = ComClientes(2);
         c.DefinirCampo("9900", Ocorrencia9900(c, "0100"), 3, "1");
         return c;
       },
       [](const ConstrutorDIMP& c) {
         // The noun follows each number separately: "1 registro" for the informed count, "2
         // registros" for the counted one.
         return std::vector<std::string>{L(Linha9900(c, "0100")) +
                                         ":3:Informou 1 registro do tipo 0100 mas encontrou 2 registros."};
       }},
      {"Anunciou2Encontrou1",
       [] {
         ConstrutorDIMP c = Zerado();
         // Leading zeros are accepted: "0002" is read as 2, and the message shows 2.
         c.DefinirCampo("9900", Ocorrencia9900(c, "0000"), 3, "0002");
         return c;
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(Linha9900(c, "0000")) +
                                         ":3:Informou 2 registros do tipo 0000 mas encontrou 1 registro."};
       }},
      {"Sem9900Para0005",
       [] {
         ConstrutorDIMP c = Zerado();
         // RemoverLinha takes a zero-based index and Linha9900 is 1-based, hence the - 1.
         c.RemoverLinha(Linha9900(c, "0005") - 1);
         // Without this the three totals would each be one too high and add their own "Informou"
         // findings.
         AjustarBloco9(c, -1);
         return c;
       },
       [](const ConstrutorDIMP& c) {
         // No 9900 line exists to point at, so the finding lands on the last line of the file with
         // field 0.
         return std::vector<std::string>{L(c.Linhas()) + ":0:Não encontrou o registro 9900 correspondente ao registro 0005."};
       }},
      {"Duplicado",
       [] {
         ConstrutorDIMP c = Zerado();
         // The 1-based line of the 0001 total equals the zero-based index of the line after it, so
         // the copy goes in directly below that total.
         c.InserirRegistro(Linha9900(c, "0001"), {"9900", "0000", "1"});
         AjustarBloco9(c, 1);
         return c;
       },
       [](const ConstrutorDIMP& c) {
         // The search stops at the first match, so this is still the original line and not the
         // copy.
         const std::size_t primeira = Linha9900(c, "0000");
         // The 9900 lines run 0000, 0001, then the copy, which puts the copy two lines below the
         // first. The message gives the line in plain digits and the byte offset with '.' groups.
         return std::vector<std::string>{L(primeira + 2) + ":2:O registro 9900 correspondente ao registro 0000 já foi "
                                                           "encontrado na linha " +
                                         L(primeira) + " e posição " +
                                         FormatarMilhar(Deslocamento(c, primeira)) + " no arquivo."};
       }},
      {"TipoInvalido0999",
       [] {
         ConstrutorDIMP c = Zerado();
         c.InserirRegistro(Linha9900(c, "0000"), {"9900", "0999", "1"});
         AjustarBloco9(c, 1);
         return c;
       },
       [](const ConstrutorDIMP& c) {
         // The invalid line was inserted directly below the total for 0000, hence + 1. The finding
         // is on field 2, the type, and no count finding joins it.
         return std::vector<std::string>{L(Linha9900(c, "0000") + 1) +
                                         ":2:O campo 'REG_BLC - Registro que será totalizado no próximo campo' contém "
                                         "tipo de registro inválido."};
       }},
      {"QtdAlemDoInt64",
       [] {
         ConstrutorDIMP c = Zerado();
         // Twenty digits, one more than the largest int64 has. The finding quotes the text as
         // written, and no count comparison is reported for the line.
         c.DefinirCampo("9900", Ocorrencia9900(c, "0001"), 3, "99999999999999999999");
         return c;
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(Linha9900(c, "0001")) +
                                         ":3:Campo 03 - 'QTD_REG_BLC - Total de registros do tipo informado no campo "
                                         "anterior' tem valor 99999999999999999999 acima do limite de "
                                         "9223372036854775807."};
       }},
      {"Bloco9NaLinha9990",
       [] {
         ConstrutorDIMP c = Zerado();
         c.DefinirCampo("9990", 1, 2, "1000");
         return c;
       },
       [](const ConstrutorDIMP& c) {
         // 13 is the number of block 9 lines in the zeroed file. The informed 1000 appears as
         // 1.000.
         return std::vector<std::string>{L(c.IndiceLinha("9990", 1) + 1) +
                                         ":2:Informou 1.000 registros no Bloco 9 mas encontrou 13 registros."};
       }},
      {"QtdLinComMilhar",
       [] {
         ConstrutorDIMP c = Zerado();
         c.DefinirCampo("9999", 1, 2, "1234567");
         return c;
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{
             L(c.Linhas()) + ":2:Informou 1.234.567 registros no arquivo digital mas encontrou 19 registros."};
       }},
      {"CodigoDesconhecidoNaoConta",
       [] {
         ConstrutorDIMP c = Zerado();
         // The totals are left alone on purpose of the check: 9999 still says 19 with 20 lines in
         // the file, and no count finding is expected because a line of unknown type is not
         // counted.
         c.InserirLinha(c.IndiceLinha("0990", 1), "|0777|x|");
         return c;
       },
       [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"RecusadoConta",
       [] {
         // A second 0001 is refused by the record order but still a line of a
         // known type: 9900, 9990 and 9999 count it.
         ConstrutorDIMP c = Zerado();
         c.InserirRegistro(c.IndiceLinha("0990", 1), {"0001", "1"});
         // Brings the announced totals in step with the added line, so the absence of findings
         // shows that the refused line was counted.
         c.Recontar();
         return c;
       },
       [](const ConstrutorDIMP&) { return std::vector<std::string>{}; }},
      {"TerminaAntesDo9999",
       [] {
         ConstrutorDIMP c = Zerado();
         // Removes the closing 9999 while its 9900 still announces one. The total in 9999 goes
         // away with the line, so the mismatch shows up on the 9900.
         c.RemoverLinha(c.Linhas() - 1);
         return c;
       },
       [](const ConstrutorDIMP& c) {
         return std::vector<std::string>{L(Linha9900(c, "9999")) +
                                         ":3:Informou 1 registro do tipo 9999 mas encontrou 0 registros."};
       }},
  };
  return casos;
}

// Tests written with TEST_F on this class have no parameter, so they must not call GetParam.
class Fechamento : public TesteValidador, public ::testing::WithParamInterface<CasoFechamento> {};

TEST_P(Fechamento, AchadosNoLugarCerto) {
  // The same built object is written to disk and later handed to esperado, so the expected lines
  // refer to the very file that was validated.
  const ConstrutorDIMP c = GetParam().montar();
  c.Gravar(pasta_ / "dimp.txt");
  const Resultado r = Validar(pasta_ / "dimp.txt");
  std::vector<std::string> achados;
  // Findings are compared in list order, so a case with several would have to list them in the
  // order they are reported.
  for (const ErroArquivo& e : r.execucao->ListaErros) {
    if (Minha(e.Erro)) achados.push_back(std::to_string(e.Linha) + ":" + std::to_string(e.Numero) + ":" + e.Erro);
  }
  EXPECT_EQ(achados, GetParam().esperado(c));
}

// nome becomes part of the test name, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Casos, Fechamento, ::testing::ValuesIn(Casos()),
                         [](const ::testing::TestParamInfo<CasoFechamento>& i) { return std::string(i.param.nome); });

// The count finding shows the 9900 line's field: its column, and the informed
// number in decimal as content.
TEST_F(Fechamento, ContagemMostraCampoDaLinha9900) {
  ConstrutorDIMP c = Zerado();
  const int n = Ocorrencia9900(c, "0001");
  // "007" separates the parsed number from the text: message and content both show 7, not the
  // digits as written.
  c.DefinirCampo("9900", n, 3, "007");
  c.Gravar(pasta_ / "dimp.txt");
  const Resultado r = Validar(pasta_ / "dimp.txt");
  const std::vector<CriticaLida> achados = r.lido.Com("Informou 7 registros do tipo 0001 mas encontrou 1 registro.");
  ASSERT_EQ(achados.size(), 1u);
  EXPECT_EQ(achados[0].TR, "9900");
  EXPECT_EQ(achados[0].Linha, static_cast<std::int64_t>(Linha9900(c, "0001")));
  EXPECT_EQ(achados[0].Conteudo, "7");
  EXPECT_EQ(achados[0].Numero, 3);
  EXPECT_EQ(achados[0].PosicaoNoRegistro, 12);  // "|9900|0001|" then the count
  EXPECT_EQ(achados[0].Denominacao, "03-QTD_REG_BLC - Total de registros do tipo informado no campo anterior");
  EXPECT_EQ(r.lido.ArquivoValido(), "2");
}

TEST_F(Fechamento, ZeradoPublicaArquivoValidado) {
  Zerado().Gravar(pasta_ / "dimp.txt");
  const Resultado r = Validar(pasta_ / "dimp.txt");
  EXPECT_EQ(r.retorno, 1);
  // Unlike the table, this looks at the total without the Minha filter, so a finding from another
  // rule set also fails it.
  EXPECT_EQ(r.execucao->TotalErros, 0);
  EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo validado");
}

// ---- The 0002 check on a run object ----

class Liquidantes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points into the table owned by e_, so the entries stay valid as long as the fixture does.
    r0002_ = &e_.TabelaRegistros[static_cast<std::size_t>(IndiceRegistro("0002"))];
    for (const char* raiz : {"11111111", "22222222", "33333333"}) {
      Liquidante0002 l;
      l.posicao = 100;
      l.linha = 3;
      l.Registro = r0002_;
      // Index 1 is field 02. It starts at column 7, after the six characters of "|0002|", and is
      // 14 long: the 8-digit root plus "000100".
      l.LIQ_TERC = CopiaCampo{1, 7, 14, std::string(raiz) + "000100"};
      e_.R0002_Liquidantes.emplace(raiz, l);
    }
  }
  ExecucaoValidacao e_;
  LeiauteRegistro* r0002_ = nullptr;
  ChamadaRegra c_;
};

TEST_F(Liquidantes, SemReferenciaUmaVezComCampoReconstruido) {
  e_.R0002_Liquidantes.at("22222222").Referenciado = 1;
  VerificacaoRegistro_0002(e_, c_);
  VerificacaoRegistro_0002(e_, c_);  // run again at a later block end
  // Three liquidators less the referenced one leaves two. A repeated report from the second run
  // would make it four.
  ASSERT_EQ(e_.ListaErros.size(), 2u);
  const ErroArquivo& a = e_.ListaErros[0];
  EXPECT_EQ(a.Erro, "Registro 0002 com CNPJ raiz de Liquidante '11111111' sem referência em nenhum outro registro.");
  EXPECT_EQ(a.Linha, 3);
  EXPECT_EQ(a.PosicaoNoArquivo, 100);
  EXPECT_EQ(a.TR, "0002");
  EXPECT_EQ(a.Numero, 2);
  EXPECT_EQ(a.PosicaoNoRegistro, 7);
  EXPECT_EQ(a.Tamanho, 14);
  EXPECT_EQ(a.Conteudo, "11111111000100");
  EXPECT_EQ(a.Denominacao, "02-LIQ_TERC - CNPJ do liquidante");
  EXPECT_NE(e_.ListaErros[1].Erro.find("'33333333'"), std::string::npos);
}

TEST_F(Liquidantes, ParaNoLimiteDeErros) {
  // Room for one finding while three liquidators are unreferenced, so the check has to stop
  // partway through its loop.
  e_.TotalErros = kMaxErros - 1;
  VerificacaoRegistro_0002(e_, c_);
  EXPECT_EQ(e_.ListaErros.size(), 1u);  // the 3000th, then no more
  e_.TotalErros = kMaxErros;
  // The list is emptied but TotalErros stays at the limit: the counter, not the list size, decides
  // whether more is reported.
  e_.ListaErros.clear();
  VerificacaoRegistro_0002(e_, c_);
  EXPECT_TRUE(e_.ListaErros.empty());
}

TEST(Encerramento, NoLimiteDeErros9900NaoRelata) {
  ExecucaoValidacao e;
  e.TotalErros = kMaxErros;
  ChamadaRegra c;
  VerificacaoRegistro_9900(e, c);  // 0000 and others mandatory, no 9900 at all
  EXPECT_TRUE(e.ListaErros.empty());
  // Room for two, with more than two mandatory types lacking their 9900, so the limit also cuts
  // the list short midway.
  e.TotalErros = kMaxErros - 2;
  VerificacaoRegistro_9900(e, c);
  EXPECT_EQ(e.ListaErros.size(), 2u);
}

}  // namespace
