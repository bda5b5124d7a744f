// The block-1 detail rule sets over whole files of the builder: a file with
// movement draws no finding on its 1100-1120 lines, and a changed 1115 amount
// is reported at its 1110 line, on the rebuilt VALOR field, in the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "validator/tests/ajuda_validador.h"

namespace {

class ArquivoBloco1 : public TesteValidador {
 protected:
  Resultado ValidarConstrutor(const ConstrutorDIMP& c) {
    c.Gravar(pasta_ / "dimp.txt");
    return Validar(pasta_ / "dimp.txt");
  }
};

const std::set<std::string> kTipos = {"1100", "1110", "1115", "1120"};

TEST_F(ArquivoBloco1, MovimentoSemAchadosNosDetalhes) {
  MovimentoDIMP m;
  m.clientes = 4;
  m.dias_por_cliente = 3;
  m.transacoes_por_dia = 3;
  const Resultado r = ValidarConstrutor(ConstrutorDIMP::ComMovimento(kAgoraFixo, m));
  ASSERT_EQ(r.retorno, 1);
  for (const ErroArquivo& e : r.execucao->ListaErros) {
    EXPECT_EQ(kTipos.count(e.TR), 0u) << e.Linha << ": " << e.Erro;
  }
  EXPECT_FALSE(r.execucao->R1100_Resumos.empty());
}

TEST_F(ArquivoBloco1, SomaDiferenteNoRelatorio) {
  ConstrutorDIMP c = ConstrutorDIMP::ComMovimento(kAgoraFixo, MovimentoDIMP{});
  const std::string valor1110 = c.Campo("1110", 1, 4);
  c.DefinirCampo("1115", 1, 8, "99,99");
  const std::int64_t linha1110 = static_cast<std::int64_t>(c.IndiceLinha("1110", 1)) + 1;
  const Resultado r = ValidarConstrutor(c);
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  const std::vector<CriticaLida> achadas = r.lido.Com("que não confere com o somatório VALOR");
  ASSERT_EQ(achadas.size(), 1u);
  const CriticaLida& a = achadas[0];
  EXPECT_EQ(a.TR, "1110");
  EXPECT_EQ(a.Linha, linha1110);
  EXPECT_EQ(a.Denominacao, "04-VALOR - Valor total diário das operações realizadas na data");
  EXPECT_EQ(a.Conteudo, valor1110);
  EXPECT_NE(a.Erro.find("de 2 registros 1115."), std::string::npos) << a.Erro;
}

TEST_F(ArquivoBloco1, TracosDosDetalhes) {
  const ConstrutorDIMP c = ConstrutorDIMP::ComMovimento(kAgoraFixo, MovimentoDIMP{});
  c.Gravar(pasta_ / "dimp.txt");
  const Resultado r = Validar(pasta_ / "dimp.txt", "5");
  ASSERT_EQ(r.retorno, 1);
  std::string log;
  for (const auto& f : std::filesystem::directory_iterator(pasta_.Caminho())) {
    if (f.path().extension() == ".log" || f.path().extension() == ".LOG") log += LerArquivo(f.path());
  }
  // Each line is "<time>[<ids>.<level>]:<text>".
  for (const char* trecho : {".5]:  ValidarRegistro_1100(", ".5]:    ValidarRegistro_1110(", ".5]:      ValidarRegistro_1115(",
                             ".5]:      ValidarRegistro_1120(", ".5]:  VerificacaoRegistro_1110(0x",
                             ".5]:  Zerando Contadores R1100 Linha fonte: ",
                             ".5]:  VerificacaoRegistro_1100_TransacoesComCPF("}) {
    EXPECT_NE(log.find(trecho), std::string::npos) << trecho;
  }
}

}  // namespace
