// The block-1 detail rule sets over whole files of the builder: a file with
// movement draws no finding on its 1100-1120 lines, and a changed 1115 amount
// is reported at its 1110 line, on the rebuilt VALOR field, in the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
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
  // The summaries were kept while block 1 lasted (the end of block 1 frees them).
  EXPECT_TRUE(r.execucao->R1100_Resumos.empty());
  EXPECT_EQ(r.execucao->R0100_Clientes.at("CLI0001").TemR1100, 1);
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

TEST_F(ArquivoBloco1, ArquivosEscaladosValidados) {
  // A few MB with many clients (CNPJ and CPF) and capture means; then one
  // large 1110 group followed by small ones.
  EscalaDIMP muitos;
  muitos.clientes_cnpj = 12000;
  muitos.clientes_cpf = 8000;
  muitos.meios_captura = 15000;
  muitos.dias_por_1100 = 2;
  muitos.transacoes_por_dia = 1;
  EscalaDIMP grande;
  grande.clientes_cnpj = 500;
  grande.clientes_cpf = 500;
  grande.grupo_grande = 60000;
  for (const EscalaDIMP& escala : {muitos, grande}) {
    SCOPED_TRACE(escala.clientes_cnpj);
    const std::string arquivo = pasta_ / "escalado.txt";
    ConstrutorDIMP::GravarFluxoEscalado(arquivo, kAgoraFixo, escala);
    const Resultado r = Validar(arquivo);
    ASSERT_EQ(r.retorno, 1);
    for (std::size_t i = 0; i < r.execucao->ListaErros.size() && i < 5; ++i) {
      ADD_FAILURE() << r.execucao->ListaErros[i].Linha << ": " << r.execucao->ListaErros[i].Erro;
    }
    EXPECT_FALSE(r.lido.tem_criticas);
    EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo validado");
    EXPECT_EQ(r.execucao->R0100_Clientes.size(),
              static_cast<std::size_t>(escala.clientes_cnpj + escala.clientes_cpf));
  }
}

TEST_F(ArquivoBloco1, EscalaImpossivelRecusada) {
  EscalaDIMP e;
  e.meios_captura = 3;  // one client with one 1110 cannot name three capture means
  EXPECT_THROW(ConstrutorDIMP::GravarFluxoEscalado(pasta_ / "x.txt", kAgoraFixo, e), std::invalid_argument);
}

}  // namespace
