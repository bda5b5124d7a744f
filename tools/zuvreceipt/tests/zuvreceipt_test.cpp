// zuvreceipt as a real program: receipts written with the record writer the
// transfer step uses, printed line by line; the usage; missing, empty and
// damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/arquivo_cripto.h"
#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"

namespace {

const std::string kZuvreceipt = std::string(ZUV_PASTA_PROGRAMA) + "/zuvreceipt";

// The whole usage text. It carries the full program path because zuvreceipt prints argv[0], not a
// fixed name.
std::string TextoUso() {
  return "Sintaxe: " + kZuvreceipt +
         " -e <arquivo>\n"
         "    Onde:\n"
         "          -e <arq> - Nome do arquivo de comprovante.\n";
}

class ZuvReceipt : public ::testing::Test {
 protected:
  ResultadoProcesso Executar(std::vector<std::string> argumentos) {
    PedidoProcesso p;
    p.programa = kZuvreceipt;
    p.argumentos = std::move(argumentos);
    p.dirlog = pasta_.Caminho();
    p.tmpdir = pasta_.Caminho();
    return ExecutarProcesso(p);
  }

  // A receipt of the given lines, through the scrambled record writer.
  std::string Recibo(const std::vector<std::string>& linhas, const std::string& nome = "SP_T123.RCB") {
    const std::string caminho = pasta_.Caminho() + "/" + nome;
    GravadorCripto gravador;
    std::string msg;
    // EXPECT instead of ASSERT, since ASSERT returns without a value and this method must return
    // the path.
    EXPECT_EQ(gravador.Criar(caminho, msg), 0) << msg;
    for (const std::string& linha : linhas) EXPECT_EQ(gravador.Gravar(linha.c_str(), msg), 0) << msg;
    EXPECT_EQ(gravador.Fechar(msg), 0) << msg;
    return caminho;
  }

  PastaTemporaria pasta_{"zuvreceipt"};
};

// Holds an empty line, accented text and a line of kMaxTextoCripto characters, so one printed
// receipt covers all three.
const std::vector<std::string> kLinhas = {
    "                 COMPROVANTE DE TRANSMISSÃO DE ARQUIVO",
    "",
    "  Protocolo ZUV: 123456789    Data:16/12/2026       Hora:11:05:00",
    "    Tamanho: 1.234 bytes",
    std::string(kMaxTextoCripto, 'W'),
    "    Criação: 16/12/2026  10:59:58",
};

// Ends every line with a newline, the last and the empty one too, as zuvreceipt prints one after
// each record.
std::string Juntar(const std::vector<std::string>& linhas) {
  std::string texto;
  for (const std::string& l : linhas) texto += l + "\n";
  return texto;
}

// Runs the same receipt with the name as its own argument and attached to "-e"; both must give the
// same output.
TEST_F(ZuvReceipt, ImprimeCadaRegistroNumaLinha) {
  const std::string recibo = Recibo(kLinhas);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-e", recibo}, std::vector<std::string>{"-e" + recibo}}) {
    const ResultadoProcesso r = Executar(args);
    ASSERT_EQ(r.erro_partida, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.saida, Juntar(kLinhas));  // Latin-1 bytes as stored
    EXPECT_EQ(r.erros, "");
  }
}

// The first read already fails but leaves msg empty, which ExecutarZuvReceipt takes as the end of
// the file, so the status is 0.
TEST_F(ZuvReceipt, ArquivoVazioNaoImprimeNada) {
  const std::string vazio = pasta_.Caminho() + "/vazio.RCB";
  ASSERT_TRUE(EscreverArquivoTeste(vazio, ""));
  const ResultadoProcesso r = Executar({"-e", vazio});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.saida, "");
  EXPECT_EQ(r.erros, "");
}

// The second name is the test folder itself: a path that exists but cannot be opened as a receipt.
// The open error's message is not printed, so standard error stays empty.
TEST_F(ZuvReceipt, ArquivoQueNaoAbreDaUmSemSaida) {
  for (const std::string& nome : {pasta_.Caminho() + "/nao_existe.RCB", pasta_.Caminho()}) {
    const ResultadoProcesso r = Executar({"-e", nome});
    EXPECT_EQ(r.status, 1) << nome;
    EXPECT_EQ(r.saida, "") << nome;
    EXPECT_EQ(r.erros, "") << nome;
  }
}

// A receipt cut inside its last record must not pass for a whole one.
TEST_F(ZuvReceipt, RegistroIncompletoDaUmComAMensagemDoLeitor) {
  const std::string recibo = Recibo({"primeira", "segunda linha do comprovante"});
  std::string bytes = LerArquivoTeste(recibo);
  // Pins one fixed-size record per line; the cut below relies on it to fall inside the second
  // record.
  ASSERT_EQ(bytes.size(), 2 * kTamRegistroCripto);
  ASSERT_TRUE(EscreverArquivoTeste(recibo, bytes.substr(0, kTamRegistroCripto + 10)));
  const ResultadoProcesso r = Executar({"-e", recibo});
  EXPECT_EQ(r.status, 1);
  // Records are printed as they are read, so the first one is already out when the second fails.
  EXPECT_EQ(r.saida, "primeira\n");
  EXPECT_EQ(r.erros, "Leitura incompleta no arquivo " + recibo + ".\n");
}

// One wrong command line. The argument "<recibo>" is replaced by a real path inside the test,
// because the cases are built before any fixture has a folder.
struct CasoUso {
  const char* nome;
  std::vector<std::string> argumentos;
  std::string linha_opcao;  // ObterOpcao's own line before the usage, if any
};

class Uso : public ZuvReceipt, public ::testing::WithParamInterface<CasoUso> {};

// The receipt is valid, yet nothing of it may appear: all options are read before the file is
// opened, so one bad option anywhere wins.
TEST_P(Uso, ImprimeASintaxeEDaUm) {
  const std::string recibo = Recibo({"linha"});
  std::vector<std::string> args;
  for (const std::string& a : GetParam().argumentos) args.push_back(a == "<recibo>" ? recibo : a);
  const ResultadoProcesso r = Executar(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.saida, "");
  EXPECT_EQ(r.erros, GetParam().linha_opcao + TextoUso());
}

// "SoPosicional" passes a name but no option, so the loop ends at once with no option seen.
// "InterrogacaoDepoisDeE" has a good "-e", but the later "-?" still leads to the usage. Only the
// last two cases expect a line before the usage.
INSTANTIATE_TEST_SUITE_P(
    Casos, Uso,
    ::testing::Values(CasoUso{"SemOpcao", {}, ""}, CasoUso{"SoPosicional", {"<recibo>"}, ""},
                      CasoUso{"Interrogacao", {"-?"}, ""},
                      CasoUso{"InterrogacaoDepoisDeE", {"-e", "<recibo>", "-?"}, ""},
                      CasoUso{"LetraFora", {"-x", "-e", "<recibo>"}, kZuvreceipt + ": illegal option -- x\n"},
                      CasoUso{"ESemNome", {"-e"}, kZuvreceipt + ": option requires an argument -- e\n"}),
    [](const auto& info) { return info.param.nome; });

}  // namespace
