// The record-order state machine: a table of order cases per state and
// finalidade over a stub rule table that logs every call, the closing of each
// group once, and the end of the reading.
#include "validator/passo_validacao.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "validator/analisar_registro.h"
#include "validator/tests/ajuda_validador.h"

namespace {

// Entries that log the call, then run the opening records' rule sets (0000
// sets the finalidade) or the layout check alone, so IND_MOV and the slots are
// judged as in a real run while the order cases stay apart from the other rule
// sets. The stub 1100 also keeps its VALOR and QTD in ContadoresR1100, as the
// 1100 rule set does. The end checks only log.
void InstalarStub(ExecucaoValidacao& e, std::vector<std::string>& log) {
  // The default entries are taken first so that the stubs can wrap them. Records up to 0006 in
  // table order keep their full rule set; those after it are cut down to AnalisarRegistro, so a
  // finding in these tests comes from the order, the opening records or the layout.
  const RegrasValidacao padrao = RegrasPadrao();
  const int ultima_abertura = IndiceRegistro("0006");
  for (int i = 0; i < kQtdRegistros; ++i) {
    const std::string codigo = kDescricaoRegistros[static_cast<std::size_t>(i)].Codigo;
    RegraRegistro original = padrao.Registros[static_cast<std::size_t>(i)];
    if (i > ultima_abertura) {
      original = [](ExecucaoValidacao& ex, const ChamadaRegra& c) { AnalisarRegistro(ex, c.Posicao, c.Linha, *c.Registro); };
    }
    // The log is captured by reference and must outlive the run, while the wrapped entry and the
    // code are copied because they end with each loop turn.
    e.Regras.Registros[static_cast<std::size_t>(i)] = [&log, original, codigo](ExecucaoValidacao& ex,
                                                                               const ChamadaRegra& c) {
      std::string s = codigo + "@" + std::to_string(c.Linha) + " ant " + std::to_string(c.TipoAnterior);
      // Just these two codes log RegistroAnterior, with "-" standing for a null pointer.
      if (codigo == "0105" || codigo == "0109") {
        s += " reg " + (c.RegistroAnterior != nullptr ? c.RegistroAnterior->Codigo : std::string("-"));
      }
      if (codigo == "0990" || codigo == "1990") s += " bloco " + std::to_string(c.QtdBloco);
      if (codigo == "9999") s += " bloco " + std::to_string(c.QtdBloco) + " total " + std::to_string(c.QtTotal);
      // Logged before the wrapped entry runs, so the log keeps the order in which the state
      // machine made its calls, whatever the entry finds.
      log.push_back(s);
      original(ex, c);
      if (codigo == "1100") {
        const LeiauteRegistro& r = *c.Registro;
        // Cleared first so nothing of an earlier 1100 remains. The state machine's next decision
        // depends on these two values: in finalidade 3, "1100:0,00:0" lets another 1100 or the
        // 1990 follow, while "1100:500,00:3" makes either of them a refusal that asks for 1110.
        ex.ContadoresR1100 = {};
        ConverterCentavos(r.Campos[7].Valor, ex.ContadoresR1100.VALOR.Valor);
        ConverterQuantidade(r.Campos[8].Valor, ex.ContadoresR1100.QTD.Valor);
      }
    };
  }
  for (int v = 0; v < kQtdVerificacoes; ++v) {
    const auto verificacao = static_cast<VerificacaoRegra>(v);
    // The group and block checks leave a log line and no finding, so a sequence whose sums would
    // not agree can still be expected to have no findings.
    e.Regras.Verificacoes[static_cast<std::size_t>(v)] = [&log, verificacao](ExecucaoValidacao&,
                                                                             const ChamadaRegra& c) {
      log.push_back(std::string(NomeVerificacao(verificacao)) + "@" + std::to_string(c.Linha));
    };
  }
}

class PassoValidacao : public TesteValidador {
 protected:
  // The outcome of one run in comparable form: findings as text, the calls the stubs logged, and
  // the name of the state the reading ended in. The full result stays beside them for tests that
  // look at single findings or at the report.
  struct Execucao {
    std::vector<std::string> achados;  // "linha:campo:texto", obligation findings of the end left out
    std::vector<std::string> chamadas;
    std::string passo;
    Resultado resultado;
  };
  // Writes the codes as a file, validates it with the stubs installed and flattens the findings.
  // An item may carry field values after a colon: "0001:0" sets IND_MOV to 0, and "1100:500,00:3"
  // sets VALOR and QTD. The stubs log into x, which lives until Validar is done with them.
  Execucao Rodar(int finalidade, const std::vector<std::string>& codigos) {
    Execucao x;
    ConstrutorDIMP::Sequencia(kAgoraFixo, finalidade, codigos).Gravar(pasta_ / "seq.txt");
    x.resultado = Validar(pasta_ / "seq.txt", "0", [&x](ExecucaoValidacao& e) { InstalarStub(e, x.chamadas); });
    for (const ErroArquivo& erro : x.resultado.execucao->ListaErros) {
      // The sequences are short and lack many required records. Without this filter nearly every
      // expected list would have to repeat the end-of-file findings about them.
      if (erro.Erro.find("é obrigatório mas não foi encontrado no arquivo.") != std::string::npos) continue;
      // The middle number is the field: 0 for a finding about the record as a whole, 2 for one
      // about field 02.
      x.achados.push_back(std::to_string(erro.Linha) + ":" + std::to_string(erro.Numero) + ":" + erro.Erro);
    }
    x.passo = NomePassoValidacao(x.resultado.execucao->Passo);
    return x;
  }
};

// Prefixes of the sequences.
std::vector<std::string> Com(std::vector<std::string> a, const std::vector<std::string>& b) {
  // The first list is a by-value copy, so extending it leaves kAbertura intact for the next case.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const std::vector<std::string> kAbertura = {"0000", "0001", "0005"};
const std::vector<std::string> kFecho = {"9001", "9900", "9990", "9999"};

// One row of the order table: the codes to write and what must come out. The findings are listed
// in full and in order, and the state is the one left after the last line read, which shows
// whether a line moved the machine or was refused.
struct CasoPasso {
  const char* nome;
  int finalidade;
  std::vector<std::string> codigos;
  std::vector<std::string> achados;
  const char* passo;
};

const char* const kF1 = "1 - Remessa de arquivo normal";
const std::string kParaF = "Para finalidade de arquivo '";

const std::vector<CasoPasso>& Casos() {
  static const std::vector<CasoPasso> casos = {
      {"ComecaSem0000", 1, {"0001", "0005", "0000", "0001", "0005"},
       {"1:0:Deveria ter o registro 0000 e não o 0001.", "2:0:Deveria ter o registro 0000 e não o 0005."},
       "AGUARDANDO_REGISTRO_0006"},
      {"IndMov0001Zero", 1, {"0000", "0001:0", "0005"},
       {"2:2:No registro 0001 é obrigatório o Indicador de movimento = 1."}, "AGUARDANDO_REGISTRO_0006"},
      {"IndMov0001Dois", 1, {"0000", "0001:2", "0005", "0001", "0002"},
       {"2:2:Indicador de movimento pode ser 0 ou 1 e não 2.", "3:0:Deveria ter o registro 0001 e não o 0005."},
       "AGUARDANDO_REGISTRO_0002"},
      {"IndMov0001Vazio", 1, {"0000", "0001:", "0005"},
       {"2:2:Campo 02 - 'IND_MOV - Indicador de movimento' é obrigatório.",
        "3:0:Deveria ter o registro 0001 e não o 0005."},
       "AGUARDANDO_REGISTRO_0001"},
      {"Estado0002", 1, {"0000", "0001", "0002", "0100", "0005", "0002"},
       {"4:0:Deveria ter o registro 0002 ou 0005 e não o 0100.", "6:0:Deveria ter o registro 0006 ou 0100 e não o 0002."},
       "AGUARDANDO_REGISTRO_0006"},
      {"Finalidade6", 6, Com(kAbertura, {"0006", "0100", "0200", "0600", "0300", "0600", "0990", "1001:0", "1990"}),
       {"5:0:Para finalidade de arquivo '6 - Autorização para Instituição Parceira' não pode ter o registro 0100.",
        "6:0:Deveria ter o registro 0006 ou 0600 e não o 0200.", "8:0:Deveria ter o registro 0600 ou 0990 e não o 0300."},
       "AGUARDANDO_REGISTRO_9001"},
      {"Finalidade1Recusa0600", 1, Com(kAbertura, {"0600", "0100", "0600", "0990"}),
       {"4:0:Para finalidade de arquivo '1 - Remessa de arquivo normal' não pode ter o registro 0600.Esse registro "
        "deve ser usado para finalidade '6 - Autorização para Instituição Parceira'.",
        "6:0:Para finalidade de arquivo '1 - Remessa de arquivo normal' não pode ter o registro 0600.Esse registro "
        "deve ser usado para finalidade '6 - Autorização para Instituição Parceira'."},
       "AGUARDANDO_REGISTRO_1001"},
      {"Zerado4Recusa0100", 4, Com(kAbertura, {"0100", "0200", "0990"}),
       {"4:0:Para finalidade de arquivo '4 - Remessa de arquivo zerado' não pode ter o registro 0100.",
        "5:0:Deveria ter o registro 0006 ou 0100 e não o 0200."},
       "AGUARDANDO_REGISTRO_1001"},
      {"Finalidade1Recusa0700", 1, Com(kAbertura, {"0100", "0700", "0990"}),
       {"5:0:Para finalidade de arquivo '1 - Remessa de arquivo normal' não pode ter o registro 0700.Esse registro "
        "deve ser usado para finalidade '3 - Remessa de arquivo para atender intimação'."},
       "AGUARDANDO_REGISTRO_1001"},
      {"Finalidade3Aceita0700", 3, Com(kAbertura, {"0100", "0700", "0100"}),
       {"6:0:Deveria ter o registro 0990 e não o 0100."}, "AGUARDANDO_REGISTRO_0990"},
      {"0700Apos0105", 1, Com(kAbertura, {"0100", "0105", "0700", "0990"}), {}, "AGUARDANDO_REGISTRO_1001"},
      {"0700Apos0200", 2, Com(kAbertura, {"0100", "0200", "0700", "0990"}), {}, "AGUARDANDO_REGISTRO_1001"},
      {"Finalidade9", 9, Com(kAbertura, {"0100", "0109", "0109", "0105", "0109", "0100", "0200", "0109"}),
       {"7:0:Para finalidade de arquivo '9 - Apenas transações White-Label' não pode ter o registro 0105.",
        "8:0:O registro anterior deveria ser 0100 ou 0109 e não 0105.",
        "11:0:Deveria ter o registro 0200, 0201, 0300, 0700 ou 0990 e não o 0109."},
       "AGUARDANDO_REGISTRO_0201"},
      {"Finalidade1Recusa0109", 1, Com(kAbertura, {"0100", "0109"}),
       {"5:0:Para finalidade de arquivo '1 - Remessa de arquivo normal' não pode ter o registro 0109."},
       "AGUARDANDO_REGISTRO_0100"},
      {"0105AposRecusado", 1, Com(kAbertura, {"0100", "1100", "0105"}),
       {"5:0:Deveria ter o registro 0100, 0105, 0200, 0300, 0600, 0700 ou 0990 e não o 1100.",
        "6:0:O registro anterior deveria ser 0100 e não 1100."},
       "AGUARDANDO_REGISTRO_0105"},
      {"Estado0105", 1, Com(kAbertura, {"0100", "0105", "0105", "0600", "0100", "0105", "0300"}),
       {"7:0:Deveria ter o registro 0100, 0105, 0200, 0300, 0700 ou 0990 e não o 0600."}, "AGUARDANDO_REGISTRO_0300"},
      {"0201Apos0300", 1, Com(kAbertura, {"0100", "0300", "0201", "0300"}),
       {"6:0:Deveria ter o registro 0300, 0700 ou 0990 e não o 0201."}, "AGUARDANDO_REGISTRO_0300"},
      {"0201Apos0209", 1, Com(kAbertura, {"0100", "0200", "0201", "0201", "0209", "0201", "0200", "0201"}),
       {"9:0:O registro anterior deveria ser 0200 e não 0209."}, "AGUARDANDO_REGISTRO_0201"},
      {"0209Apos0209", 1, Com(kAbertura, {"0100", "0200", "0209", "0209", "0209", "0100"}),
       {"7:2:O registro anterior deveria ser 0200 e não 0209.", "8:2:O registro anterior deveria ser 0200 e não 0209.",
        "9:0:Deveria ter o registro 0200, 0201, 0300, 0700 ou 0990 e não o 0100."},
       "AGUARDANDO_REGISTRO_0200"},
      {"0201ForaDeOrdemEm0201", 1, Com(kAbertura, {"0100", "0200", "0209", "0200", "0300", "0201"}),
       {"9:0:Deveria ter o registro 0300, 0700 ou 0990 e não o 0201."}, "AGUARDANDO_REGISTRO_0300"},
      {"Estado0990", 1, Com(kAbertura, {"0100", "0700", "0990", "0990"}),
       {"5:0:Para finalidade de arquivo '1 - Remessa de arquivo normal' não pode ter o registro 0700.Esse registro "
        "deve ser usado para finalidade '3 - Remessa de arquivo para atender intimação'.",
        "7:0:Deveria ter o registro 1001 e não o 0990."},
       "AGUARDANDO_REGISTRO_1001"},
      {"Bloco1SemDados", 4, Com(kAbertura, {"0990", "1001:0", "1100", "1990"}),
       {"6:0:Deveria ter o registro 1990 e não o 1100 porque o campo 02 - 'IND_MOV - Indicador de movimento' do "
        "registro 1001 tem valor 0 - 'Bloco sem dados informados'."},
       "AGUARDANDO_REGISTRO_9001"},
      {"IndMov1001Normal0", 1, Com(kAbertura, {"0990", "1001:0"}),
       {"5:2:O Indicador de movimento deve ser 1 para remessa de arquivo normal."}, "AGUARDANDO_REGISTRO_1990"},
      {"IndMov1001Zerado1", 4, Com(kAbertura, {"0990", "1001:1"}),
       {"5:2:O Indicador de movimento deve ser 0 para remessa de arquivo zerado."}, "AGUARDANDO_REGISTRO_1100"},
      {"IndMov1001Encerramento0", 5, Com(kAbertura, {"0990", "1001:0"}),
       {"5:2:O Indicador de movimento deve ser 1 para remessa de arquivo de encerramento de atividades."},
       "AGUARDANDO_REGISTRO_1990"},
      {"IndMov1001Encerramento1", 5, Com(kAbertura, {"0990", "1001:1"}), {}, "AGUARDANDO_REGISTRO_1100"},
      {"IndMov1001Retificador0", 2, Com(kAbertura, {"0990", "1001:0"}), {}, "AGUARDANDO_REGISTRO_1990"},
      {"IndMov1001Dois", 1, Com(kAbertura, {"0990", "1001:2"}),
       {"5:2:Indicador de movimento pode ser 0 ou 1 e não 2."}, "AGUARDANDO_REGISTRO_1100"},
      {"IndMov1001Vazio", 1, Com(kAbertura, {"0990", "1001:", "1100"}),
       {"5:2:Campo 02 - 'IND_MOV - Indicador de movimento' é obrigatório.",
        "6:0:Deveria ter o registro 1001 e não o 1100."},
       "AGUARDANDO_REGISTRO_1001"},
      {"Estado1100", 1, Com(kAbertura, {"0990", "1001", "1110", "1200", "1115"}),
       {"6:0:Deveria ter o registro 1100, 1200, 1500 ou 1600 e não o 1110.",
        "8:0:Deveria ter o registro 1200, 1220, 1500, 1600 ou 1990 e não o 1115."},
       "AGUARDANDO_REGISTRO_1200"},
      {"Intimacao1100AposZerado", 3, Com(kAbertura, {"0990", "1001", "1100:0,00:0", "1100:0,00:0", "1110"}), {},
       "AGUARDANDO_REGISTRO_1115"},
      {"Intimacao1100AposValor", 3, Com(kAbertura, {"0990", "1001", "1100:500,00:3", "1100"}),
       {"7:0:Deveria ter o registro 1110 e não o 1100."}, "AGUARDANDO_REGISTRO_1110"},
      {"Normal1100Apos1100", 1, Com(kAbertura, {"0990", "1001", "1100:0,00:0", "1100", "1990"}),
       {"7:0:Deveria ter o registro 1110 e não o 1100.", "8:0:Deveria ter o registro 1110 e não o 1990."},
       "AGUARDANDO_REGISTRO_1110"},
      {"Intimacao1990AposZerado", 3, Com(kAbertura, {"0990", "1001", "1100:0,00:0", "1990"}), {},
       "AGUARDANDO_REGISTRO_9001"},
      {"Intimacao1990AposValor", 3, Com(kAbertura, {"0990", "1001", "1100:500,00:3", "1990"}),
       {"7:0:Deveria ter o registro 1110 e não o 1990."}, "AGUARDANDO_REGISTRO_1110"},
      {"Estado1115", 1,
       Com(kAbertura, {"0990", "1001", "1100", "1110", "1100", "1120", "1115", "1600", "1115", "1120", "1220"}),
       {"8:0:Deveria ter o registro 1115 e não o 1100.", "9:0:Deveria ter o registro 1115 e não o 1120.",
        "11:0:Deveria ter o registro 1100, 1110, 1115, 1120, 1200 ou 1990 e não o 1600.",
        "14:0:Deveria ter o registro 1100, 1110, 1115, 1120, 1200 ou 1990 e não o 1220."},
       "AGUARDANDO_REGISTRO_1115"},
      {"Estados1500E1600", 1, Com(kAbertura, {"0990", "1001", "1500", "1500", "1200", "1600", "1500", "1990"}),
       {"8:0:Deveria ter o registro 1500, 1600 ou 1990 e não o 1200.",
        "10:0:Deveria ter o registro 1600 ou 1990 e não o 1500."},
       "AGUARDANDO_REGISTRO_9001"},
      {"IndMov9001", 1, Com(kAbertura, {"0990", "1001:0", "1990", "9001:", "9001:0", "9900"}),
       {"5:2:O Indicador de movimento deve ser 1 para remessa de arquivo normal.",
        "7:2:Campo 02 - 'IND_MOV - Indicador de movimento' é obrigatório.",
        "8:2:No registro 9001 é obrigatório o Indicador de movimento = 1."},
       "AGUARDANDO_REGISTRO_9900"},
      {"IndMov9001Dois", 2, Com(kAbertura, {"0990", "1001:0", "1990", "9900", "9001:2", "9990"}),
       {"7:0:Deveria ter o registro 9001 e não o 9900.", "8:2:Indicador de movimento pode ser 0 ou 1 e não 2."},
       "AGUARDANDO_REGISTRO_9999"},
      {"IndMov9001Um", 2, Com(kAbertura, {"0990", "1001:0", "1990", "9001:1", "9999", "9990", "9900"}),
       {"8:0:Deveria ter o registro 9900 ou 9990 e não o 9999.", "10:0:Deveria ter o registro 9999 e não o 9900."},
       "AGUARDANDO_REGISTRO_9999"},
      {"DepoisDo9999", 2, Com(kAbertura, {"0990", "1001:0", "1990", "9001", "9900", "9990", "9999", "0000", "0001"}),
       {"11:0:Deveria ter encerrado o arquivo mas ainda encontrou o registro 0000."}, "AGUARDANDO_ENCERRAR"},
  };
  return casos;
}

// Joins the fixture, and so its folder and Rodar, with a table row as parameter; each row becomes
// a test of its own with a fresh fixture.
class TabelaPasso : public PassoValidacao, public ::testing::WithParamInterface<CasoPasso> {};

TEST_P(TabelaPasso, AchadosEPassoFinal) {
  const CasoPasso& caso = GetParam();
  const auto x = Rodar(caso.finalidade, caso.codigos);
  // The whole lists are compared, so an extra, missing or reordered finding fails the row just as
  // a wrong text does.
  EXPECT_EQ(x.achados, caso.achados);
  EXPECT_EQ(x.passo, caso.passo);
}

// The row's nome becomes part of the test name, so it must be unique in the table and made of
// letters and digits, without spaces or accents.
INSTANTIATE_TEST_SUITE_P(Casos, TabelaPasso, ::testing::ValuesIn(Casos()),
                         [](const ::testing::TestParamInfo<CasoPasso>& i) { return std::string(i.param.nome); });

// The refused line counts as the previous record: 0105 still runs and sees it.
TEST_F(PassoValidacao, RecusadoEhOAnterior) {
  const auto x = Rodar(1, Com(kAbertura, {"0100", "1100", "0105"}));
  std::vector<std::string> regras;
  for (const std::string& s : x.chamadas) {
    // The log mixes rule sets and closing checks; dropping the names that start with Verificacao
    // leaves the records whose rules ran.
    if (s.rfind("Verificacao", 0) != 0) regras.push_back(s);
  }
  const std::vector<std::string> esperado = {"0000@1 ant -1", "0001@2 ant 0", "0005@3 ant 1", "0100@4 ant 5",
                                             "0105@6 ant 1100 reg 1100"};
  EXPECT_EQ(regras, esperado);
}

// 0209 after 0209: a record-level finding about field 02, without length.
TEST_F(PassoValidacao, Registro0209Apos0209NoCampo02) {
  const auto x = Rodar(1, Com(kAbertura, {"0100", "0200", "0209", "0209"}));
  const auto& lista = x.resultado.execucao->ListaErros;
  // Stops the test here, since front() on an empty list is undefined behaviour.
  ASSERT_FALSE(lista.empty());
  const ErroArquivo& erro = lista.front();
  EXPECT_EQ(erro.Linha, 7);
  EXPECT_EQ(erro.Numero, 2);
  EXPECT_EQ(erro.Tamanho, -1);
  EXPECT_EQ(erro.Denominacao, "02-CNPJ da instituição White-Label");
  ASSERT_TRUE(x.resultado.lido.lido) << x.resultado.lido.erro;
  // The same finding is looked up in the written report, to show that the -1 length survives the
  // output and is not turned into 0.
  const auto criticas = x.resultado.lido.Com("O registro anterior deveria ser 0200 e não 0209.");
  ASSERT_EQ(criticas.size(), 1u);
  EXPECT_EQ(criticas[0].Tamanho, -1);
}

// A refusal sits on REG with field 0: no field block in the report, and the
// rule set did not run (no field finding for the refused line).
TEST_F(PassoValidacao, RecusaSemBlocoDeCampo) {
  ConstrutorDIMP c = ConstrutorDIMP::Sequencia(kAgoraFixo, 1, Com(kAbertura, {"0100", "1100"}));
  c.DefinirCampo("1100", 1, 8, "abc");  // a layout fault that the refused line never reaches
  c.Gravar(pasta_ / "r.txt");
  // No stubs here: the default rule table runs, so the 1100 rules would judge the "abc" if the
  // line reached them.
  const auto r = Validar(pasta_ / "r.txt");
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  const auto criticas = r.lido.Com("e não o 1100.");
  ASSERT_EQ(criticas.size(), 1u);
  EXPECT_FALSE(criticas[0].tem_campo);
  // Had the layout check run on the refused line, the bad value would have brought a finding that
  // names VALOR.
  EXPECT_TRUE(r.lido.Com("VALOR").empty());
  // Though its rules never ran, the refused line counts both as a record of its type and as a
  // rejected one.
  EXPECT_EQ(r.lido.Valor("Resumo/Registros/TR1100/QtdRejeitados"), "1");
  EXPECT_EQ(r.lido.Valor("Resumo/Registros/TR1100/Total"), "1");
}

// The counts handed to 0990, 1990 and 9999: refused lines count, unknown ones do not.
TEST_F(PassoValidacao, ContagensDosBlocos) {
  const auto x = Rodar(2, Com(kAbertura, {"0100", "0006", "0999", "0990", "1001:0", "1100", "1990", "9001", "9900",
                                          "9990", "9999"}));
  std::vector<std::string> fechos;
  for (const std::string& s : x.chamadas) {
    // These three closing records are the ones whose log lines carry block counts.
    if (s.rfind("0990", 0) == 0 || s.rfind("1990", 0) == 0 || s.rfind("9999", 0) == 0) fechos.push_back(s);
  }
  // The unknown 0999 is no record: the previous one stays the refused 0006.
  const std::vector<std::string> esperado = {"0990@7 ant 6 bloco 6", "1990@10 ant 1100 bloco 3",
                                             "9999@14 ant 9990 bloco 4 total 13"};
  EXPECT_EQ(fechos, esperado);
  EXPECT_EQ(x.passo, "AGUARDANDO_FIM");
}

// Every closing and block check, in order, over a full block 1: each 1110 and
// the 1100 are closed once, block 1 is ended once.
TEST_F(PassoValidacao, FechaCadaGrupoUmaVez) {
  const auto x = Rodar(1, Com(kAbertura, {"0100", "0200", "0990", "1001", "1100", "1110", "1115", "1115", "1110",
                                          "1115", "1200", "1220", "1500", "1600", "1990", "9001", "9900", "9990",
                                          "9999"}));
  std::vector<std::string> fechos;
  for (const std::string& s : x.chamadas) {
    // 1990 is kept among the checks to show that the block's closing checks run before its own
    // rule set.
    if (s.rfind("Verificacao", 0) == 0 || s.rfind("1990", 0) == 0) fechos.push_back(s);
  }
  const std::vector<std::string> esperado = {
      "VerificacaoRegistro_0109@6",
      "VerificacaoRegistro_0600@6",
      "VerificacaoRegistro_0700@6",
      "VerificacaoRegistro_1110@12",
      "VerificacaoRegistro_1110@14",
      "VerificacaoRegistro_1100@14",
      "VerificacaoRegistro_0002@16",
      "VerificacaoRegistro_1100_TransacoesComCPF@18",
      "VerificacaoRegistro_0002@18",
      "VerificacaoRegistro_1500_TransacoesComCPF@18",
      "1990@18 ant 1600 bloco 12",
      "VerificacaoRegistro_9900@22",
      "VerificacaoRegistro_0100@22",
      "VerificacaoRegistro_0200@22",
  };
  EXPECT_EQ(fechos, esperado);
  // gtest evaluates the streamed text only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(x.achados.empty()) << x.achados.front();
  EXPECT_EQ(x.passo, "AGUARDANDO_FIM");
}

// 1990 straight after the details of an 1110: close both, then the block checks.
TEST_F(PassoValidacao, FimDoBloco1AposDetalhe) {
  const auto x = Rodar(1, Com(kAbertura, {"0990", "1001", "1100", "1110", "1115", "1990", "9001"}));
  std::vector<std::string> fechos;
  for (const std::string& s : x.chamadas) {
    if (s.rfind("Verificacao", 0) == 0 && s.find("@9") != std::string::npos) fechos.push_back(s);
  }
  const std::vector<std::string> esperado = {
      "VerificacaoRegistro_1110@9", "VerificacaoRegistro_1100@9", "VerificacaoRegistro_0002@9",
      "VerificacaoRegistro_1100_TransacoesComCPF@9", "VerificacaoRegistro_1500_TransacoesComCPF@9"};
  // The order matters: the 1110 is closed before the 1100 that contains it, and the checks over
  // the whole block come last.
  EXPECT_EQ(fechos, esperado);
  EXPECT_EQ(x.passo, "AGUARDANDO_REGISTRO_9900");
}

// Fault 1: in finalidade 3 an 1100 with value and no 1110, then a 1500: the
// 1100 is still compared with its empty sums before the 1500 runs.
TEST_F(PassoValidacao, Intimacao1500Fecha1100) {
  const auto x = Rodar(3, Com(kAbertura, {"0990", "1001", "1100:500,00:3", "1500", "1990"}));
  std::vector<std::string> depois;
  for (std::size_t i = 0; i < x.chamadas.size(); ++i) {
    // The search is anchored at the start of the text, so it finds the 1100 rule set's own entry
    // and not the check whose name contains 1100. What remains is the calls made after that
    // record.
    if (x.chamadas[i].rfind("1100@", 0) == 0) depois.assign(x.chamadas.begin() + static_cast<long>(i) + 1, x.chamadas.end());
  }
  // Both entries are indexed below, so a shorter list has to stop the test.
  ASSERT_GE(depois.size(), 2u);
  EXPECT_EQ(depois[0], "VerificacaoRegistro_1100@7");
  EXPECT_EQ(depois[1], "1500@7 ant 1100");
  // Expected even with a value of 500,00 and no details, because the stubbed check logs its call
  // without comparing.
  EXPECT_TRUE(x.achados.empty());
  EXPECT_EQ(x.passo, "AGUARDANDO_REGISTRO_9001");
}

// A line after 9999 ends the reading: later lines are not read.
TEST_F(PassoValidacao, LinhaApos9999EncerraLeitura) {
  const auto x = Rodar(2, Com(kAbertura, {"0990", "1001:0", "1990", "9001", "9900", "9990", "9999", "0000", "0001",
                                          "0005"}));
  EXPECT_EQ(x.resultado.execucao->Contexto.NumeroRegistrosLido, 11);
  EXPECT_EQ(x.resultado.lido.SituacaoValidacao(), "Validação Incompleta");
}

// A missing 0000 refuses every line until the 3000-error stop.
TEST_F(PassoValidacao, CascataAteOLimiteDeErros) {
  // Each line brings one refusal, so 3005 lines are enough to pass the limit.
  std::vector<std::string> codigos(3005, "0001");
  const auto x = Rodar(1, codigos);
  const auto& lista = x.resultado.execucao->ListaErros;
  // A lower bound, as findings may still follow the stop message; it also makes the two indexes
  // below valid.
  ASSERT_GE(lista.size(), 3001u);
  EXPECT_EQ(lista[2999].Erro, "Deveria ter o registro 0000 e não o 0001.");
  // Index 2999 is the 3000th refusal, and the stop message comes right after it.
  EXPECT_EQ(lista[3000].Erro, "Parou a validação porque encontrou muitos erros!");
  EXPECT_EQ(x.resultado.lido.SituacaoValidacao(), "Validação Incompleta");
}

TEST(NomePassoValidacao, NomesDoTraco) {
  EXPECT_STREQ(NomePassoValidacao(AGUARDANDO_REGISTRO_0000), "AGUARDANDO_REGISTRO_0000");
  EXPECT_STREQ(NomePassoValidacao(AGUARDANDO_ENCERRAR), "AGUARDANDO_ENCERRAR");
  EXPECT_STREQ(NomePassoValidacao(-1), "vazio");
  // kQtdPassos is one past the last state, so both sides of the valid range are covered, and
  // neither may index the name table.
  EXPECT_STREQ(NomePassoValidacao(kQtdPassos), "vazio");
}

// Each form an entry is given in calls what it was given: a plain function
// straight, a lambda with or without captures, a copy, an entry given again
// over another form; an empty entry is false and its call throws.
int marcada = 0;  // which entry ran
void MarcarUm(ExecucaoValidacao&, const ChamadaRegra&) { marcada = 1; }
void MarcarDois(ExecucaoValidacao&, const ChamadaRegra&) { marcada = 2; }

TEST(RegraRegistro, CadaFormaChamaOQueRecebeu) {
  int capturado = 3;
  // Holds a reference to capturado, which therefore has to live until the last call in the loop
  // below.
  const RegraRegistro com_captura = [&capturado](ExecucaoValidacao&, const ChamadaRegra&) { marcada = capturado; };
  RegraRegistro funcao_sobre_lambda = com_captura;
  // Assigning over an entry that holds a capturing lambda must drop it completely: a call has to
  // give 2, not the 3 of the lambda. The next pair tests the opposite direction.
  funcao_sobre_lambda = &MarcarDois;
  RegraRegistro lambda_sobre_funcao = &MarcarUm;
  lambda_sobre_funcao = com_captura;
  // Made from a temporary, so the entry must hold the function itself and nothing that belongs to
  // the temporary.
  const RegraRegistro copia_funcao = RegraRegistro(MarcarUm);
  struct Caso {
    const char* nome;
    RegraRegistro regra;
    int esperado;
  };
  // Filling the rows copies or converts every entry once more, so the calls below go through
  // copies and not through the variables above.
  const Caso casos[] = {
      {"função", &MarcarUm, 1},
      {"nome da função", MarcarDois, 2},
      {"lambda sem captura", [](ExecucaoValidacao&, const ChamadaRegra&) { marcada = 4; }, 4},
      {"lambda com captura", com_captura, 3},
      {"cópia de função", copia_funcao, 1},
      {"função sobre lambda", funcao_sobre_lambda, 2},
      {"lambda sobre função", lambda_sobre_funcao, 3},
  };
  ExecucaoValidacao e;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Calling an empty entry throws, so an entry that lost its target stops the test here with the
    // row's name.
    ASSERT_TRUE(static_cast<bool>(caso.regra));
    // Reset per row so that an entry which runs nothing leaves 0 and cannot pass on the mark of
    // the row before.
    marcada = 0;
    caso.regra(e, ChamadaRegra{});
    EXPECT_EQ(marcada, caso.esperado);
  }
  RegraRegistro vazia;
  EXPECT_FALSE(static_cast<bool>(vazia));
  EXPECT_THROW(vazia(e, ChamadaRegra{}), std::bad_function_call);
  vazia = lambda_sobre_funcao;
  // Filled first and then cleared, to show that assigning {} empties an entry that held a target,
  // not just one that was empty from the start.
  vazia = {};
  EXPECT_FALSE(static_cast<bool>(vazia));
}

}  // namespace
