// zuvsample's documents pass what they are written for: the TEF document is
// the one the end-to-end road sends, the DIMP file passes the validator, and
// the program never writes over a file nor leaves a partial one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"
#include "testing/relatorio_leitor.h"
#include "tools/zuvsample/zuvsample.h"
#include "testing/tef_teste.h"
#include "validator/tests/ajuda_validador.h"

namespace fs = std::filesystem;

namespace {

constexpr char kCNPJ[] = "12345678000195";

TEST(ZuvSample, DocumentoTEFEhODaEstradaDePontaAPonta) {
  // The road's records; its header with the fields the receipt shows filled
  // in, the CNPJ and the layout where the record checks read them.
  const std::string esperado = tef_teste::Arquivo({tef_teste::Registro65("JW")});
  const std::string documento = DocumentoTEFExemplo("JW", kCNPJ, kAgoraFixo);
  ASSERT_EQ(documento.size(), esperado.size());
  EXPECT_EQ(documento.substr(128), esperado.substr(128));
  std::string cabecalho = documento.substr(0, 128);
  cabecalho.replace(16, 47, 47, ' ');  // 17-63: IE, name
  cabecalho.replace(65, 61, 61, ' ');  // 66-126: municipality to finalidade
  EXPECT_EQ(cabecalho, tef_teste::Cabecalho());
}

// What the TEF validator stand-in reports of the sample: every field of the
// receipt's contributor and document sections.
TEST(ZuvSample, ValidadorTEFRelataCadaCampoDoComprovante) {
  PastaValidador pasta;
  const std::string arquivo = pasta / "JW_exemplo.txt";
  ASSERT_TRUE(EscreverArquivoTeste(arquivo, DocumentoTEFExemplo("JW", kCNPJ, kAgoraFixo)));
  PedidoProcesso p;
  p.programa = std::string(ZUV_PASTA_PROGRAMA) + "/zuvcheckfilerun";
  p.argumentos = {arquivo};
  const ResultadoProcesso r = ExecutarProcesso(p);
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  const RelatorioLido relatorio = LerRelatorio(pasta / "JW_exemplo.validacao.xml");
  ASSERT_TRUE(relatorio.lido) << relatorio.erro;
  const std::pair<const char*, std::string> esperados[] = {
      {"CNPJ", kCNPJ},
      {"IE", "0012345678"},
      {"NomeInstituicao", "Empresa de Exemplo"},
      {"Municipio", "Município de Exemplo"},
      {"UF", "JW"},
      {"UF_Fisco", "JW"},
      {"VersaoLayout", "03"},
      {"DataInicial", "20240501"},  // the month before kAgoraFixo's (June 2024)
      {"DataFinal", "20240531"},
      {"NaturezaOperacao", "4"},
      {"FinalidadeArquivo", "1"},
  };
  for (const auto& [elemento, valor] : esperados) {
    EXPECT_EQ(relatorio.Valor(std::string("DadosArquivo/") + elemento), valor) << elemento;
  }
  EXPECT_EQ(relatorio.SituacaoArquivo(), "Arquivo validado");
}

class ZuvSampleDIMP : public TesteValidador {};

TEST_F(ZuvSampleDIMP, ArquivoDIMPPassaNoValidadorERendeUmResumoRCAD) {
  std::string msg;
  const std::string texto = DocumentoDIMPExemplo("SP", kCNPJ, kAgoraFixo, msg);
  ASSERT_FALSE(texto.empty()) << msg;
  const auto r = ValidarTexto(texto);
  ASSERT_EQ(r.retorno, 1);
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  for (const auto& c : r.lido.criticas) ADD_FAILURE() << c.Linha << ": " << c.Erro;
  EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo validado");
  EXPECT_EQ(r.lido.ArquivoValido(), "0");
  EXPECT_TRUE(fs::exists(pasta_ / "dimp.rcad.txt"));
}

TEST(ZuvSample, UFForaDoLeiauteDIMPEhRecusada) {
  std::string msg;
  EXPECT_EQ(DocumentoDIMPExemplo("JW", kCNPJ, kAgoraFixo, msg), "");
  EXPECT_EQ(msg, "A UF JW não é uma das 27 UFs do leiaute DIMP.");
}

class ZuvSamplePrograma : public ::testing::Test {
 protected:
  ResultadoProcesso Rodar(std::vector<std::string> argumentos) {
    PedidoProcesso p;
    p.programa = std::string(ZUV_PASTA_PROGRAMA) + "/zuvsample";
    p.argumentos = std::move(argumentos);
    return ExecutarProcesso(p);
  }
  PastaValidador pasta_;
};

TEST_F(ZuvSamplePrograma, GravaODocumentoSemNuncaSubstituirUmArquivo) {
  const std::string arquivo = pasta_ / "JW_exemplo.txt";
  const std::int64_t antes = static_cast<std::int64_t>(std::time(nullptr));
  ResultadoProcesso r = Rodar({"TEF", "JW", kCNPJ, arquivo});
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_EQ(r.saida, arquivo + "\n");
  const std::string escrito = LerArquivo(arquivo);
  // Written now: the period is the month before this one's.
  EXPECT_THAT(escrito, ::testing::AnyOf(DocumentoTEFExemplo("JW", kCNPJ, antes),
                                        DocumentoTEFExemplo("JW", kCNPJ, std::time(nullptr))));
  r = Rodar({"DIMP", "SP", kCNPJ, arquivo});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.erros, "O arquivo " + arquivo + " já existe.\n");
  EXPECT_EQ(LerArquivo(arquivo), escrito);
  std::vector<std::string> nomes;
  for (const auto& e : fs::directory_iterator(pasta_.Caminho())) nomes.push_back(e.path().filename().string());
  EXPECT_EQ(nomes, std::vector<std::string>{"JW_exemplo.txt"});  // no partial file left
}

TEST_F(ZuvSamplePrograma, ArgumentosInvalidosDizemPorque) {
  struct Caso {
    std::vector<std::string> argumentos;
    std::string erro;  // the start of standard error
  };
  const std::string txt = pasta_ / "x.txt";
  const Caso casos[] = {
      {{}, "Sintaxe: "},
      {{"PDF", "SP", kCNPJ, txt}, "Sintaxe: "},
      {{"TEF", "sp", kCNPJ, txt}, "A UF sp deve ter duas letras maiúsculas.\n"},
      {{"TEF", "SP", "1234", txt}, "O CNPJ 1234 deve ter 14 dígitos.\n"},
      {{"TEF", "SP", "12345678000194", txt}, "O CNPJ 12345678000194 é inválido: "},
      {{"TEF", "SP", kCNPJ, pasta_ / "x.dat"}, "O arquivo " + (pasta_ / "x.dat") + " deve terminar em .txt"},
      {{"DIMP", "JW", kCNPJ, txt}, "A UF JW não é uma das 27 UFs do leiaute DIMP.\n"},
  };
  for (const Caso& c : casos) {
    const ResultadoProcesso r = Rodar(c.argumentos);
    EXPECT_EQ(r.status, 1) << c.erro;
    EXPECT_EQ(r.erros.substr(0, c.erro.size()), c.erro);
  }
  EXPECT_FALSE(fs::exists(txt));
}

}  // namespace
