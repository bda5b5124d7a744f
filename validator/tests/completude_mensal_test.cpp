// Monthly completeness of finalidade-3 files: the per-summary check reports
// the client-months that can no longer come, each once; the end-of-block
// check reports what is still missing; both stop at the error limit.
#include "validator/completude_mensal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validator/execucao.h"
#include "validator/formatos.h"
#include "validator/lista_erros.h"
#include "validator/tests/ajuda_validador.h"

namespace {

// A run holding only what the checks read: the header facts and the clients.
class Completude : public ::testing::Test {
 protected:
  void Periodo(int finalidade, const std::string& ini, const std::string& fin) {
    e_.Contexto.Finalidade = finalidade;
    e_.Contexto.DataInicial = ini;
    e_.Contexto.DataFinal = fin;
  }
  void Clientes(const std::vector<std::string>& codigos) {
    for (const std::string& c : codigos) {
      e_.R0100_Clientes.try_emplace(c);
    }
  }
  ChamadaRegra Linha(const char* tipo, std::int64_t linha) {
    LeiauteRegistro& r = e_.TabelaRegistros[static_cast<std::size_t>(IndiceRegistro(tipo))];
    r.Campos[0].Valor = tipo;
    ChamadaRegra c;
    c.Posicao = linha * 100;
    c.Linha = linha;
    c.Registro = &r;
    return c;
  }
  // The 1100 of cliente for mes at linha (TemR1100 as its rule set sets it).
  void Resumo(const std::string& cliente, const std::string& mes, std::int64_t linha) {
    e_.R0100_Clientes[cliente].TemR1100 = 1;
    VerificarFaltaRegistroCliente_1100(e_, cliente, mes, Linha("1100", linha));
  }
  void Fim(std::int64_t linha) { VerificarFaltaRegistro_1100(e_, Linha("1990", linha)); }

  // "line:month/year:client" of each finding, in order.
  std::vector<std::string> Achados(const char* tipo = "1100") const {
    std::vector<std::string> v;
    const std::string prefixo = std::string("Faltou o registro ") + tipo + " do Resumo Mensal referente ao mês ";
    for (const ErroArquivo& a : e_.ListaErros) {
      EXPECT_EQ(a.Tipo, ERRO_REJEICAO_TIPO);
      EXPECT_EQ(a.Numero, 0);
      EXPECT_EQ(a.Erro.rfind(prefixo, 0), 0u) << a.Erro;
      // "MM de AAAA para o código de cliente 'X'."
      const std::string resto = a.Erro.substr(prefixo.size());
      const std::string mes = resto.substr(0, 2), ano = resto.substr(6, 4);
      const std::size_t aspas = resto.find('\'');
      v.push_back(std::to_string(a.Linha) + ":" + mes + "/" + ano + ":" +
                  resto.substr(aspas + 1, resto.size() - aspas - 3));
    }
    return v;
  }

  ExecucaoValidacao e_;
};

using V = std::vector<std::string>;

TEST_F(Completude, MesSaltadoDoClienteNaLinhaSeguinteEFaltasRestantesNoFim) {
  Periodo(3, "20240101", "20240331");
  Clientes({"A", "B"});
  Resumo("A", "202401", 10);
  Resumo("A", "202403", 11);
  EXPECT_EQ(Achados(), (V{"11:02/2024:A"}));
  Resumo("B", "202401", 12);  // nothing more for A
  EXPECT_EQ(Achados(), (V{"11:02/2024:A"}));
  Fim(20);
  EXPECT_EQ(Achados(), (V{"11:02/2024:A", "20:02/2024:B", "20:03/2024:B"}));
}

TEST_F(Completude, ClienteSemResumoAntesDoAtualTemTodosOsMesesNaLinhaDoAtual) {
  Periodo(3, "20240101", "20240331");
  Clientes({"A", "B"});
  Resumo("B", "202401", 7);
  EXPECT_EQ(Achados(), (V{"7:01/2024:A", "7:02/2024:A", "7:03/2024:A"}));
  Fim(9);  // A has no 1100: not reported again; B misses two months
  EXPECT_EQ(Achados(), (V{"7:01/2024:A", "7:02/2024:A", "7:03/2024:A", "9:02/2024:B", "9:03/2024:B"}));
}

TEST_F(Completude, CasosSemAchado) {
  struct Caso {
    const char* nome;
    int finalidade;
    const char* ini;
    const char* fin;
    const char* mes;
  };
  const Caso casos[] = {
      {"PeriodoAnteriorAoArquivo", 3, "20240101", "20240331", "202312"},
      {"OutraFinalidade", 1, "20240101", "20240331", "202403"},
      {"PeriodoInvertido", 3, "20240301", "20240101", "202403"},
      {"DataCurta", 3, "20240", "20240331", "202403"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    e_.ListaErros.clear();
    e_.TotalErros = 0;
    e_.R0100_Clientes.clear();
    e_.Completude1100 = {};
    Periodo(caso.finalidade, caso.ini, caso.fin);
    Clientes({"A"});
    Resumo("A", caso.mes, 5);
    if (std::string(caso.nome) == "PeriodoAnteriorAoArquivo") {
      EXPECT_TRUE(Achados().empty());
      Fim(6);  // the earlier month added nothing: all three still missing
      EXPECT_EQ(Achados(), (V{"6:01/2024:A", "6:02/2024:A", "6:03/2024:A"}));
      continue;
    }
    Fim(6);
    EXPECT_TRUE(Achados().empty());
  }
}

TEST_F(Completude, PeriodoQueViraOAno) {
  Periodo(3, "20231101", "20240229");
  Clientes({"A"});
  Resumo("A", "202311", 3);
  Resumo("A", "202402", 4);
  EXPECT_EQ(Achados(), (V{"4:12/2023:A", "4:01/2024:A"}));
  Fim(5);
  EXPECT_EQ(Achados().size(), 2u);
}

TEST_F(Completude, ClienteForaDeOrdemNaoRepeteAchados) {
  Periodo(3, "20240101", "20240229");
  Clientes({"A", "B", "C"});
  Resumo("C", "202401", 3);
  EXPECT_EQ(Achados(), (V{"3:01/2024:A", "3:02/2024:A", "3:01/2024:B", "3:02/2024:B"}));
  Resumo("A", "202401", 4);  // already reported: nothing
  Resumo("C", "202402", 5);
  Fim(6);
  EXPECT_EQ(Achados().size(), 4u);
}

TEST_F(Completude, Os1500TemSeuEstadoESuaMensagem) {
  Periodo(3, "20240101", "20240229");
  Clientes({"A", "B"});
  e_.R0100_Clientes["B"].TemR1500 = 1;
  VerificarFaltaRegistroCliente_1500(e_, "B", "202402", Linha("1500", 8));
  EXPECT_EQ(Achados("1500"), (V{"8:01/2024:A", "8:02/2024:A", "8:01/2024:B"}));
  Fim(9);  // the 1100 state saw nothing and no client has an 1100
  VerificarFaltaRegistro_1500(e_, Linha("1990", 9));
  EXPECT_EQ(Achados("1500").size(), 3u);
}

TEST_F(Completude, ParaNoLimiteDeErros) {
  Periodo(3, "20240101", "20241231");
  std::vector<std::string> codigos;
  for (int i = 0; i < 20000; ++i) codigos.push_back(Formatar("C%05d", i));
  Clientes(codigos);
  Resumo("C19999", "202401", 50);
  EXPECT_EQ(e_.TotalErros, kMaxErros);
  EXPECT_EQ(e_.ListaErros.size(), static_cast<std::size_t>(kMaxErros));
  Fim(60);  // nothing once the limit is reached
  Resumo("C19999", "202412", 61);
  EXPECT_EQ(e_.ListaErros.size(), static_cast<std::size_t>(kMaxErros));
}

}  // namespace
