// Counting of the error list: lines rejected once, types, the warning cap.
#include "validator/lista_erros.h"

#include <gtest/gtest.h>

#include "validator/execucao.h"

namespace {

// Feeds findings straight into a fresh ExecucaoValidacao through SalvarErroArquivo and
// SalvarErroCampo, then compares the run's totals, the record type's counters and the stored
// entries. No file is read, so each test picks line, kind of finding and field itself. gtest
// builds a new fixture per test, so ListaErros[0] is that test's own first finding. R returns a
// reference into the run's table, so counters read through it follow later calls.
class ListaErros : public ::testing::Test {
 protected:
  LeiauteRegistro& R(const char* codigo) { return e_.TabelaRegistros[IndiceRegistro(codigo)]; }
  ExecucaoValidacao e_;
};

TEST_F(ListaErros, TresErrosNumaLinhaRejeitamUmaVez) {
  LeiauteRegistro& r = R("0005");
  for (int i = 1; i <= 3; ++i) SalvarErroCampo(e_, 10, 3, r, r.Campos[i], "erro");
  EXPECT_EQ(e_.TotalErros, 3);
  EXPECT_EQ(e_.TotalRejeitados, 1);
  EXPECT_EQ(r.QtdErros, 3);
  EXPECT_EQ(r.QtdRejeitados, 1);
}

TEST_F(ListaErros, PrimeiroAchadoDecideOTipo) {
  SalvarErroArquivo(e_, 0, 5, nullptr, 0, nullptr, ERRO_REJEICAO, "linha");
  SalvarErroCampo(e_, 0, 5, R("0001"), R("0001").Campos[1], "campo");
  EXPECT_EQ(e_.TotalRejeitados, 1);
  EXPECT_EQ(R("0001").QtdRejeitados, 0);
  EXPECT_EQ(R("0001").QtdErros, 1);
  EXPECT_EQ(e_.TotalErros, 2);
}

TEST_F(ListaErros, LinhaZeroTambemRejeita) {
  // The missing-record findings of an empty file sit at line 0.
  SalvarErroArquivo(e_, 0, 0, &R("0000"), 0, nullptr, ERRO_REJEICAO, "falta");
  EXPECT_EQ(e_.TotalRejeitados, 1);
  EXPECT_EQ(e_.ListaErros[0].Numero, 0);
  EXPECT_EQ(e_.ListaErros[0].PosicaoNoRegistro, -1);
  EXPECT_EQ(e_.ListaErros[0].Tamanho, 0);
}

TEST_F(ListaErros, RejeicaoDeTipoContaOTipoUmaVez) {
  SalvarErroArquivo(e_, 0, 1, &R("0100"), 0, nullptr, ERRO_REJEICAO_TIPO, "a");
  SalvarErroArquivo(e_, 0, 2, &R("0100"), 0, nullptr, ERRO_REJEICAO_TIPO, "b");
  EXPECT_EQ(R("0100").QtdRejeitados, 1);
  EXPECT_EQ(R("0100").QtdErros, 2);
  EXPECT_EQ(e_.TotalRejeitados, 1);
  EXPECT_EQ(e_.TotalErros, 2);
}

TEST_F(ListaErros, AdvertenciasLimitadas) {
  LeiauteRegistro& r = R("0100");
  for (int i = 0; i < kMaxAdvertencias + 5; ++i) {
    SalvarErroArquivo(e_, 0, i + 1, &r, 7, &r.Campos[7], ERRO_ADVERTENCIA, "aviso");
  }
  SalvarErroCampo(e_, 0, 1, r, r.Campos[1], "erro depois");
  EXPECT_EQ(e_.TotalAdvertencias, kMaxAdvertencias);
  EXPECT_EQ(r.QtdAdvertencias, kMaxAdvertencias);
  EXPECT_EQ(static_cast<std::int64_t>(e_.ListaErros.size()), kMaxAdvertencias + 1);
  EXPECT_EQ(e_.TotalErros, 1);
  EXPECT_EQ(e_.TotalRejeitados, 1);
}

TEST_F(ListaErros, CampoNegativoELimitado) {
  LeiauteCampo& c = R("0209").Campos[1];
  c.Valor = "x";
  c.Posicao = 7;
  // Index -1 is stored as Numero 2 with Tamanho -1: a finding about field 02 that carries no
  // length.
  SalvarErroArquivo(e_, 3, 4, &R("0209"), -1, &c, ERRO_REJEICAO, std::string(400, 'm'));
  const ErroArquivo& e = e_.ListaErros[0];
  EXPECT_EQ(e.Numero, 2);
  EXPECT_EQ(e.Tamanho, -1);
  EXPECT_EQ(e.Denominacao, "02-CNPJ da instituição White-Label");
  EXPECT_EQ(e.PosicaoNoRegistro, 7);
  EXPECT_EQ(e.Conteudo, "x");
  EXPECT_EQ(e.Erro.size(), kTamMensagem - 1);
  EXPECT_EQ(e.TR, "0209");
}

TEST_F(ListaErros, NumeroExplicito) {
  LeiauteCampo c;
  c.Valor = "XYZ";
  SalvarErroArquivo(e_, 0, 1, nullptr, 0, &c, ERRO_REJEICAO, "m", 1);
  EXPECT_EQ(e_.ListaErros[0].Numero, 1);
  EXPECT_EQ(e_.ListaErros[0].Denominacao, "");
}

TEST_F(ListaErros, OrdenadaPorLinhaMantendoAOrdem) {
  SalvarErroArquivo(e_, 0, 9, nullptr, 0, nullptr, ERRO_REJEICAO, "9a");
  SalvarErroArquivo(e_, 0, 2, nullptr, 0, nullptr, ERRO_REJEICAO, "2a");
  SalvarErroArquivo(e_, 0, 9, nullptr, 0, nullptr, ERRO_REJEICAO, "9b");
  SalvarErroArquivo(e_, 0, 2, nullptr, 0, nullptr, ERRO_REJEICAO, "2b");
  // The sort must be stable: 9a 2a 9b 2b becomes 2a 2b 9a 9b.
  OrdenarListaErros(e_);
  std::string ordem;
  for (const auto& e : e_.ListaErros) ordem += e.Erro + " ";
  EXPECT_EQ(ordem, "2a 2b 9a 9b ");
}

}  // namespace
