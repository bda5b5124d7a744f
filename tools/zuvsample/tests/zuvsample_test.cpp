// zuvsample's documents pass what they are written for: the TEF document is
// the one the end-to-end road sends, the DIMP file passes the validator, and
// the program never writes over a file nor leaves a partial one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/executar_processo.h"
#include "tools/zuvsample/zuvsample.h"
#include "testing/tef_teste.h"
#include "validator/tests/ajuda_validador.h"

namespace fs = std::filesystem;

namespace {

constexpr char kCNPJ[] = "12345678000195";

TEST(ZuvSample, DocumentoTEFEhODaEstradaDePontaAPonta) {
  const std::string esperado = tef_teste::Arquivo({tef_teste::Registro65("JW")});
  EXPECT_EQ(DocumentoTEFExemplo("JW", kCNPJ), esperado);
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
  ResultadoProcesso r = Rodar({"TEF", "JW", kCNPJ, arquivo});
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_EQ(r.saida, arquivo + "\n");
  EXPECT_EQ(LerArquivo(arquivo), DocumentoTEFExemplo("JW", kCNPJ));
  r = Rodar({"DIMP", "SP", kCNPJ, arquivo});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.erros, "O arquivo " + arquivo + " já existe.\n");
  EXPECT_EQ(LerArquivo(arquivo), DocumentoTEFExemplo("JW", kCNPJ));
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
