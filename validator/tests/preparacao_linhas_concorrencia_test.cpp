// The lines prepared ahead on the preparation threads against the same lines
// checked in their own turn: the same report (hash of the lines read
// included), the same RCAD file and the same findings, for several counts of
// threads and block sizes (blocks smaller than a line put lines across
// lotes), wherever the run stops.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "validator/rcad.h"
#include "validator/tests/ajuda_validador.h"

namespace {

struct Caso {
  const char* nome;
  std::function<void(ConstrutorDIMP&)> mudar;
  std::function<ConstrutorDIMP()> base = [] { return ConstrutorDIMP::Zerado(kAgoraFixo); };
  const char* achado = nullptr;  // a finding the case must give
};

// The raw text of the n-th line of tipo, field k replaced when k > 0.
std::string Copia(const ConstrutorDIMP& c, const char* tipo, int n, int k = 0, const std::string& valor = {}) {
  std::string bruta = "|" + std::string(tipo) + "|";
  for (int i = 2;; ++i) {
    try {
      bruta += (i == k ? valor : c.Campo(tipo, n, i)) + "|";
    } catch (const std::out_of_range&) {
      return bruta;
    }
  }
}

std::vector<Caso> Casos() {
  const auto movimento = [] { return ConstrutorDIMP::ComMovimento(kAgoraFixo, MovimentoDIMP{3, 2, 3, 2, true}); };
  return {
      {"movimento", [](ConstrutorDIMP&) {}, movimento},
      {"movimento_com_achados",
       [](ConstrutorDIMP& c) {
         // From the end, so the indices stay those of the built file.
         c.InserirLinha(c.IndiceLinha("1115", 2), "|1115||A|T|0|1|99|1,001|1||||");
         c.DefinirFimLinha(c.IndiceLinha("1110", 1), "\n");
         c.InserirLinha(4, "");
         c.InserirLinha(3, "|XYZ|1|");
         c.SubstituirLinha(1, "|0001|1|2|");
       },
       movimento},
      // A 1115 and a 1120 line twice each, and a 1120 order twice: found by
      // the lines' prepared digests.
      {"duplicados",
       [](ConstrutorDIMP& c) {
         for (const char* tipo : {"1120", "1115"}) c.InserirLinha(c.IndiceLinha(tipo, 1) + 1, Copia(c, tipo, 1));
       },
       movimento, "já foi encontrado na linha"},
      {"pedido_repetido",
       [](ConstrutorDIMP& c) {
         c.DefinirCampo("1120", 1, 5, "11144477735");
         c.InserirLinha(c.IndiceLinha("1120", 1) + 1, Copia(c, "1120", 1, 13, "OUTRO"));
       },
       movimento, "tem o mesmo identificador de pedido"},
      // Findings late in the file that quote the 0000 line: with small
      // blocks its lote went back to the reader long before.
      {"cabecalho_citado_depois",
       [](ConstrutorDIMP& c) {
         c.DefinirCampo("0100", 2, 9, "RJ");
         for (int n = 1; n <= 18; ++n) c.DefinirCampo("1120", n, 2, "RJ");
       },
       movimento, "Uma delas deveria ser igual a UF_FISCO 'SP' informada no campo 04 do registro 0000."},
      // The numbers of 1115 lines, read ahead with their checks: codes out
      // of their ranges, a comma where none belongs, a long amount.
      {"numeros_1115",
       [](ConstrutorDIMP& c) {
         c.DefinirCampo("1115", 1, 9, "13");
         c.DefinirCampo("1115", 1, 6, "36");
         c.DefinirCampo("1115", 2, 5, "2");
         c.DefinirCampo("1115", 2, 6, "9,9");
         c.DefinirCampo("1115", 3, 8, "123456789012345678,99");
         c.DefinirCampo("1115", 3, 9, "1,0");
       },
       movimento, "a bandeira pode ter valor 1 a 35 ou 98 ou 99 e não: '36'"},
      {"zerado", [](ConstrutorDIMP&) {}},
      // A line its step refuses unchecked, whose row a later line's rules
      // read: a second 9990, read by the 9999.
      {"linha_recusada_lida_depois",
       [](ConstrutorDIMP& c) { c.InserirLinha(c.IndiceLinha("9990", 1) + 1, Copia(c, "9990", 1)); }},
      {"fins_de_linha",
       [](ConstrutorDIMP& c) {
         c.DefinirFimLinha(18, "\r");
         c.DefinirFimLinha(5, "\n");
         c.InserirLinha(3, "");
         c.SubstituirLinha(1, "X|0001|1");
       }},
      {"campos",
       [](ConstrutorDIMP& c) {
         c.DefinirCampo("0005", 1, 2, " " + std::string(256, 'A') + " ");
         c.SubstituirLinha(3, "|0990|");
         c.SubstituirLinha(1, std::string("|0001|\0|", 8));
       }},
      {"linha_maior_que_9999", [](ConstrutorDIMP& c) { c.SubstituirLinha(1, "|0001|" + std::string(23000, '1') + "|"); }},
      {"linhas_depois_do_9999",
       [](ConstrutorDIMP& c) {
         for (int i = 0; i < 40; ++i) c.InserirLinha(19 + static_cast<std::size_t>(i), "|0001|1|");
       }},
      {"cem_tipos_invalidos",
       [](ConstrutorDIMP& c) {
         for (int i = 0; i < 120; ++i) c.InserirLinha(1, "|XYZ|");
       }},
      {"tres_mil_erros",
       [](ConstrutorDIMP& c) {
         for (int i = 0; i < 3005; ++i) c.InserirLinha(2, "|0001|X|");
       }},
  };
}

struct Modo {
  std::int32_t trabalhadores;
  std::size_t bloco;  // 0: the default
};

class PreparacaoLinhas : public TesteValidador {
 protected:
  struct Saida {
    int retorno = 0;
    std::string relatorio, rcad;
    std::vector<ErroArquivo> erros;
  };

  Saida Rodar(const std::string& arquivo, const Modo& modo) {
    const auto r = Validar(arquivo, "0", [&](ExecucaoValidacao& e) {
      e.Configuracao.TrabalhadoresPreparacao = modo.trabalhadores;
      e.Configuracao.TamanhoBlocoLeitura = modo.bloco;
    });
    Saida s;
    s.retorno = r.retorno;
    s.relatorio = LerArquivo(r.relatorio);
    const std::string rcad = NomeArquivoRCAD(arquivo);
    if (access(rcad.c_str(), F_OK) == 0) s.rcad = LerArquivo(rcad);
    s.erros = r.execucao->ListaErros;
    return s;
  }
};

TEST_F(PreparacaoLinhas, MesmoResultadoQueNaVezDaLinha) {
  const std::vector<Modo> modos = {{1, 0}, {3, 0}, {1, 64}, {3, 5}, {2, 300}};
  for (const Caso& caso : Casos()) {
    SCOPED_TRACE(caso.nome);
    ConstrutorDIMP c = caso.base();
    caso.mudar(c);
    const std::string arquivo = pasta_ / "dimp.txt";
    GravarArquivo(arquivo, c.Texto());
    const Saida referencia = Rodar(arquivo, Modo{0, 0});
    ASSERT_FALSE(referencia.relatorio.empty());
    if (caso.achado != nullptr) {
      bool achou = false;
      for (const ErroArquivo& e : referencia.erros) achou = achou || e.Erro.find(caso.achado) != std::string::npos;
      ASSERT_TRUE(achou) << caso.achado;
    }
    for (const Modo& modo : modos) {
      SCOPED_TRACE(testing::Message() << modo.trabalhadores << " threads, block " << modo.bloco);
      const Saida s = Rodar(arquivo, modo);
      EXPECT_EQ(s.retorno, referencia.retorno);
      EXPECT_EQ(s.relatorio, referencia.relatorio);
      EXPECT_EQ(s.rcad, referencia.rcad);
      ASSERT_EQ(s.erros.size(), referencia.erros.size());
      for (std::size_t i = 0; i < s.erros.size(); ++i) {
        const ErroArquivo& a = s.erros[i];
        const ErroArquivo& b = referencia.erros[i];
        EXPECT_TRUE(a.PosicaoNoArquivo == b.PosicaoNoArquivo && a.Linha == b.Linha && a.TR == b.TR &&
                    a.Numero == b.Numero && a.PosicaoNoRegistro == b.PosicaoNoRegistro && a.Conteudo == b.Conteudo &&
                    a.Tamanho == b.Tamanho && a.Denominacao == b.Denominacao && a.Erro == b.Erro && a.Tipo == b.Tipo)
            << "finding " << i << ": " << a.Linha << " " << a.Erro << " / " << b.Linha << " " << b.Erro;
      }
    }
  }
}

// Lines prepared before the 0000 line is checked read COD_FIN as not
// filled, so their dates are never checked against today; in their turn,
// with the header known, they are checked again. A credential date after
// today is a finding only then.
TEST_F(PreparacaoLinhas, EstadoDoCabecalhoMudaDepoisDaPreparacao) {
  ConstrutorDIMP c = ConstrutorDIMP::ComMovimento(kAgoraFixo, MovimentoDIMP{3, 2, 3, 2, true});
  c.DefinirCampo("0100", 1, 13, "20300101");
  const std::string arquivo = pasta_ / "dimp.txt";
  GravarArquivo(arquivo, c.Texto());
  const auto adiantadas = [](const Saida& s) {
    int n = 0;
    for (const ErroArquivo& e : s.erros) n += e.Erro.find("contém data adiantada.") != std::string::npos ? 1 : 0;
    return n;
  };
  const Saida referencia = Rodar(arquivo, Modo{0, 0});
  ASSERT_EQ(adiantadas(referencia), 1);
  for (const Modo& modo : {Modo{1, 0}, Modo{3, 0}, Modo{2, 16}}) {
    const Saida s = Rodar(arquivo, modo);
    EXPECT_EQ(adiantadas(s), 1);
    EXPECT_EQ(s.relatorio, referencia.relatorio);
  }
}

// A row that points into a borrowed text keeps its slots' texts once the
// text is gone: those cut from the line move onto the row's copy; an
// emptied slot and a slot with a text of its own stay as they are.
TEST(GuardarTexto, SlotsDaLinhaPassamParaACopia) {
  TabelaLeiautes tabela = PreencherTabelaRegistros();
  LeiauteRegistro& r = tabela[LinhaRegistro("0005")];
  ASSERT_GE(r.QtdCampos, 5);
  std::string emprestado("|0005\0ABC\0\0DE\0", 15);
  const int emprestador = 0;
  r.Emprestado = emprestado;
  r.Emprestador = &emprestador;
  r.Campos[0].Valor.Apontar(emprestado.data() + 1, 4);
  r.Campos[1].Valor.Apontar(emprestado.data() + 6, 3);
  r.Campos[2].Valor.Apontar(emprestado.data() + 10, 0);  // empty, at the line's end of it
  r.Campos[3].Valor = std::string_view("PROPRIO");
  r.Campos[4].Valor.clear();
  GuardarTexto(r);
  emprestado.assign(emprestado.size(), 'X');
  EXPECT_EQ(r.Emprestador, nullptr);
  EXPECT_EQ(r.Linha, std::string("|0005\0ABC\0\0DE\0", 15));
  EXPECT_EQ(r.Campos[0].Valor, "0005");
  EXPECT_EQ(r.Campos[1].Valor, "ABC");
  EXPECT_EQ(r.Campos[1].Valor.data(), r.Linha.data() + 6);
  EXPECT_EQ(r.Campos[2].Valor, "");
  EXPECT_EQ(r.Campos[2].Valor.data(), r.Linha.data() + 10);
  EXPECT_EQ(r.Campos[3].Valor, "PROPRIO");
  EXPECT_EQ(r.Campos[4].Valor, "");
  GuardarTexto(r);  // a row of its own text: nothing to do
  EXPECT_EQ(r.Campos[1].Valor.data(), r.Linha.data() + 6);
}

}  // namespace
