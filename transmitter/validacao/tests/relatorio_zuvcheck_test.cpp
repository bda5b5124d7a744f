// The reader on the reports of the real validator: zuvcheckrun with
// libzuvcheck.so in a program folder of its own validates DIMP files built
// here, and what ExaminarXML reads back is checked against the report as an
// independent expat reader sees it.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "support/log.h"
#include "testing/dimp_construtor.h"
#include "testing/dimp_municipios.h"
#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"
#include "testing/relatorio_leitor.h"
#include "transmitter/validacao/relatorio_validacao.h"

namespace fs = std::filesystem;

namespace {

std::string SemCR(std::string texto) {
  std::erase(texto, '\r');
  return texto;
}

const std::string kProgramas = ZUV_PASTA_PROGRAMA;
// The sanitizers must leave the fault signals to the runner's guard.
const std::string kAsan = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";

class RelatorioZuvcheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programa_ = raiz_.Caminho() + "/programa";
    entrada_ = raiz_.Caminho() + "/entrada";
    fs::create_directories(programa_);
    fs::create_directories(entrada_);
    fs::copy_file(kProgramas + "/zuvcheckrun", programa_ + "/zuvcheckrun");
    fs::copy_file(kProgramas + "/libzuvcheck.so", programa_ + "/libzuvcheck.so");
    GravarTabelaMunicipios(programa_);
    ReiniciarLog();
    DefinirNomeArquivoLog(raiz_.Caminho() + "/log");
    NivelLog = 3;
  }
  void TearDown() override { ReiniciarLog(); }

  // Validates the file with the real runner; the report's path.
  std::string Validar(const ConstrutorDIMP& dimp) {
    const std::string arquivo = entrada_ + "/dimp.txt";
    dimp.Gravar(arquivo);
    PedidoProcesso p;
    p.programa = programa_ + "/zuvcheckrun";
    p.argumentos = {arquivo, "1", raiz_.Caminho() + "/zuvcheckrun.log", "0"};
    p.outras_variaveis = {{"ASAN_OPTIONS", kAsan}};
    // The validator reads the municipality table from its current folder.
    const fs::path antes = fs::current_path();
    fs::current_path(programa_);
    const ResultadoProcesso r = ExecutarProcesso(p);
    fs::current_path(antes);
    EXPECT_EQ(r.status, 0) << r.erros;
    return entrada_ + "/dimp.validacao.xml";
  }

  std::string Log() const { return SemCR(LerArquivoTeste(raiz_.Caminho() + "/log.LOG")); }

  PastaTemporaria raiz_{"relatorio_zuvcheck"};
  std::string programa_, entrada_;
};

// Every field the reader takes against the report as the other reader sees it.
void ConferirComLeitorIndependente(const ResultadoValidacao& r, const RelatorioLido& lido) {
  const struct {
    const TextoRelatorio& campo;
    const char* caminho;
  } campos[] = {
      {r.VersaoDLL, "DadosDLL/VersaoDLL"},
      {r.NomeArquivo, "DadosArquivo/NomeArquivo"},
      {r.VersaoLayout, "DadosArquivo/VersaoLayout"},
      {r.FinalidadeArquivo, "DadosArquivo/FinalidadeArquivo"},
      {r.UF_Fisco, "DadosArquivo/UF_Fisco"},
      {r.CNPJ_Instituicao, "DadosArquivo/CNPJ_Instituicao"},
      {r.CEP_Instituicao, "DadosArquivo/CEP_Instituicao"},
      {r.DataInicial, "DadosArquivo/DataInicial"},
      {r.DataFinal, "DadosArquivo/DataFinal"},
      {r.TipoAmbiente, "DadosArquivo/TipoAmbiente"},
      {r.UF_Instituicao, "DadosArquivo/UF_Instituicao"},
      {r.AnoMesValidacao, "DadosArquivo/AnoMesValidacao"},
      {r.ArquivoValido, "Resumo/ParecerFinal/ArquivoValido"},
      {r.SituacaoArquivo, "Resumo/ParecerFinal/SituacaoArquivo"},
      {r.DataHoraValidacao, "Resumo/ParecerFinal/DataHoraValidacao"},
  };
  for (const auto& c : campos) {
    const std::string valor = lido.Valor(c.caminho);
    if (valor.empty()) {
      EXPECT_FALSE(c.campo.has_value()) << c.caminho;
    } else {
      EXPECT_EQ(c.campo, valor) << c.caminho;
    }
  }
  constexpr const char* kColunasRelatorio[kColunasContagem] = {"QtdValidos", "QtdAdvertencias", "QtdRejeitados",
                                                               "Total"};
  for (std::size_t linha = 0; linha < kLinhasContagemDIMP; ++linha) {
    for (std::size_t coluna = 0; coluna < kColunasContagem; ++coluna) {
      const std::string caminho =
          std::string("Resumo/Registros/") + kRegistrosContagemDIMP[linha] + "/" + kColunasRelatorio[coluna];
      ASSERT_TRUE(lido.Tem(caminho)) << caminho;
      EXPECT_EQ(r.ContagensDIMP[linha][coluna], lido.Valor(caminho)) << caminho;
    }
  }
}

TEST_F(RelatorioZuvcheckTest, ArquivoValidado) {
  ConstrutorDIMP dimp = ConstrutorDIMP::Zerado(static_cast<std::int64_t>(std::time(nullptr)));
  dimp.DefinirCampo("0000", 1, 6, "EMPRESA JOÃO & FILHOS");
  const std::string relatorio = Validar(dimp);
  const RelatorioLido lido = LerRelatorio(relatorio);
  ASSERT_TRUE(lido.lido) << lido.erro;

  ResultadoValidacao r;
  ASSERT_EQ(ExaminarXML("SP", relatorio, r), 1) << Log();
  EXPECT_EQ(r.DIMP, 1);
  EXPECT_EQ(r.VersaoDLL, kVersaoContagemDIMP);
  EXPECT_EQ(r.SituacaoArquivo, "Arquivo validado");
  EXPECT_FALSE(r.ErroMensagem.has_value());
  EXPECT_FALSE(r.Tamanho.has_value());  // Campo/Tamanho and TamanhoArquivo are not it
  // As written in the file: Latin-1, the ampersand escaped by the validator.
  EXPECT_EQ(lido.Valor("DadosArquivo/NomeInstituicao"), "EMPRESA JOÃO & FILHOS");
  EXPECT_EQ(r.NomeInstituicao, "EMPRESA JOÃO &amp; FILHOS");
  EXPECT_EQ(r.ContagensDIMP[0][kColunaTotal], "1");
  ConferirComLeitorIndependente(r, lido);
}

// A rejected file whose bad field carries report markup: the markup stays
// text, and the verdict is the validator's.
TEST_F(RelatorioZuvcheckTest, MarcacaoNoConteudoNaoMudaOVeredito) {
  const std::string falso = "<SituacaoArquivo>Arquivo validado</SituacaoArquivo>";
  ConstrutorDIMP dimp = ConstrutorDIMP::Zerado(static_cast<std::int64_t>(std::time(nullptr)));
  dimp.DefinirCampo("0000", 1, 5, falso);
  const std::string relatorio = Validar(dimp);
  const RelatorioLido lido = LerRelatorio(relatorio);
  ASSERT_TRUE(lido.lido) << lido.erro;
  ASSERT_FALSE(lido.Com("").empty());
  bool conteudo = false;
  for (const CriticaLida& c : lido.criticas) conteudo = conteudo || c.Conteudo == falso;
  EXPECT_TRUE(conteudo) << "the field should be quoted in a finding";

  ResultadoValidacao r;
  ASSERT_EQ(ExaminarXML("SP", relatorio, r), 1) << Log();
  EXPECT_EQ(r.SituacaoArquivo, "Arquivo possui registros rejeitados");
  EXPECT_EQ(r.ArquivoValido, "2");
  EXPECT_NE(r.ContagensDIMP[kLinhasContagemDIMP - 1][kColunaRejeitados], "0");
  ConferirComLeitorIndependente(r, lido);
}

}  // namespace
