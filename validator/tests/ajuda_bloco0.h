// Shared pieces of the block-0 rule-set tests: whole files from the builder,
// their findings on block-0 records as "line:field:message", and the
// offsets the repeat messages quote.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "validator/formatos.h"
#include "validator/tests/ajuda_validador.h"

// Byte offset of the 1-based line in the builder's text.
inline std::int64_t DeslocamentoLinha(const ConstrutorDIMP& c, std::size_t linha) {
  const std::string texto = c.Texto();
  std::size_t pos = 0;
  for (std::size_t i = 1; i < linha; ++i) pos = texto.find("\r\n", pos) + 2;
  return static_cast<std::int64_t>(pos);
}

// 1-based line of the n-th record of a type.
inline std::size_t LinhaDe(const ConstrutorDIMP& c, std::string_view tipo, int n) {
  return c.IndiceLinha(tipo, n) + 1;
}

// "na linha %s e posição %s" of a line of the builder.
inline std::string LinhaEPosicao(const ConstrutorDIMP& c, std::size_t linha) {
  return "na linha " + FormatarMilhar(static_cast<std::int64_t>(linha)) + " e posição " +
         FormatarMilhar(DeslocamentoLinha(c, linha)) + " no arquivo.";
}

struct CasoBloco0 {
  const char* nome;
  int finalidade;  // base
  std::function<void(ConstrutorDIMP&)> mudar;
  // Expected findings; each may name lines through the builder after the change.
  std::function<std::vector<std::string>(const ConstrutorDIMP&)> achados;
};

class TesteBloco0 : public TesteValidador {
 protected:
  // Block-0 findings (record types 0xxx) in the order recorded.
  static std::vector<std::string> AchadosBloco0(const Resultado& r) {
    std::vector<std::string> v;
    for (const ErroArquivo& e : r.execucao->ListaErros) {
      if (e.TR.empty() || e.TR[0] != '0') continue;
      v.push_back(std::to_string(e.Linha) + ":" + std::to_string(e.Numero) + ":" + e.Erro);
    }
    return v;
  }
  // Validates the builder's file; fimArquivo false leaves out the end-of-file
  // checks of 0100 and 0200 (references come from block 1).
  Resultado ValidarConstrutor(const ConstrutorDIMP& c, bool fimArquivo = false,
                              std::function<void(ExecucaoValidacao&)> preparar = {}) {
    c.Gravar(pasta_ / "dimp.txt");
    return Validar(pasta_ / "dimp.txt", "0", [fimArquivo, preparar](ExecucaoValidacao& e) {
      if (!fimArquivo) {
        e.Regras.Verificacao(VERIFICACAO_0100) = [](ExecucaoValidacao&, const ChamadaRegra&) {};
        e.Regras.Verificacao(VERIFICACAO_0200) = [](ExecucaoValidacao&, const ChamadaRegra&) {};
      }
      if (preparar) preparar(e);
    });
  }
  // Runs a table case and compares its block-0 findings.
  void RodarCaso(const CasoBloco0& caso) {
    ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, caso.finalidade);
    caso.mudar(c);
    c.Recontar();
    const auto r = ValidarConstrutor(c);
    EXPECT_EQ(AchadosBloco0(r), caso.achados(c));
  }
};

inline std::string NomeCasoBloco0(const ::testing::TestParamInfo<CasoBloco0>& i) { return i.param.nome; }
