// The whole road of a document through the built zuvsend in its plain run, on
// an installation of its own (testing/instalacao/), with the server double on
// loopback as the JW authority's server: the TEF document, dropped into the
// root of the to-transmit folder, is taken in, validated, signed and packed
// into the encrypted folder by a "-Lote" child, sent after the
// synchronisation and the connection test, and its ".RCB" receipt stored;
// the stop file then ends the run with 0.
//
// The client takes the server's port from the services entry "ZuvServer"
// (default 8017) and the parameter file's address is a bare host, so the
// double listens on 127.0.0.1:8017; the test runs in a network namespace of
// its own (testing/em_rede_propria.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <memory>
#include <vector>

#include "testing/instalacao/execucao_zuvsend.h"
#include "testing/instalacao/instalacao_zuvsend.h"
#include "testing/pasta_temporaria.h"
#include "testing/servidor_zuv_teste.h"
#include "transfer/conexao.h"
#include "configuracao/chaves_configuracao.h"
#include "testing/tef_teste.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;

namespace {

// The client's port when no services entry names "ZuvServer".
constexpr int kPortaZuvServer = kPortaZuvServerPadrao;
// Bounds of the waits; they never decide a result.
constexpr auto kPrazo = std::chrono::seconds(90);
constexpr int kTempoMaxServidor = 100;
constexpr int kConexoesServidor = 1200;  // it is stopped at the end

class ZuvsendPontaAPonta : public ::testing::Test {
 protected:
  void SetUp() override {
    OpcoesInstalacao opcoes;
    opcoes.pasta_build = ZUV_PASTA_PROGRAMA;
    opcoes.tabela_municipios = std::string(ZUV_PASTA_FONTES) + "/testing/municipios-de-teste.csv";
    opcoes.parametros = ParametrosTEFDaCasa();
    ASSERT_EQ(MontarInstalacaoZuvsend(pasta_.Caminho() + "/inst", opcoes, inst_), "");
    DefinirChaveInstalacao(inst_, ch::kTempoEsperaGeral, "1");
    execucao_ = std::make_unique<ExecucaoZuvsend>(inst_);
    ASSERT_EQ(execucao_->Registrar(), "");
  }

  PastaTemporaria pasta_{"zuv_ponta_a_ponta"};
  InstalacaoZuvsend inst_;
  std::unique_ptr<ExecucaoZuvsend> execucao_;
};

TEST_F(ZuvsendPontaAPonta, ADroppedDocumentIsPackedSentAndItsReceiptStored) {
  // The double answers by the announced name: the synchronisation, the
  // connection tests (as many as the run makes), the send.
  ServidorZuvTeste servidor;
  OpcoesServidorZuv o;
  o.pasta = pasta_.Caminho() + "/servidor";
  fs::create_directories(o.pasta);
  o.texto_roteiro =
      "recibo protocolo=1234567\n"
      "nome IDENTIF.\n"
      "resposta nome=IDENTIF.RET texto=\"VERSAO;1.0.0;0;1.0.0;1.0.0\"\n"
      "nome TESTECNX.\n"
      "resposta nome=TESTECNX.TXT eco\n";
  o.conexoes = kConexoesServidor;
  o.tempo_max = kTempoMaxServidor;
  o.extras = {"--porta", std::to_string(kPortaZuvServer)};  // the later "--porta" holds
  std::string erro;
  ASSERT_TRUE(servidor.Iniciar(o, erro)) << erro;
  ASSERT_EQ(servidor.Porta(), kPortaZuvServer);

  // Dropped into the root of the to-transmit folder; the intake moves it into TEF/JW.
  const std::string deixado =
      DeixarDocumento(inst_, "documento.txt", tef_teste::Arquivo({tef_teste::Registro65("JW")}));
  const fs::path pasta_documento = fs::path(inst_.transmitir) / "TEF" / "JW";
  const fs::path documento = pasta_documento / "documento.txt";

  ExecucaoZuvsend& z = *execucao_;
  z.Iniciar();
  const auto limite = std::chrono::steady_clock::now() + kPrazo;  // one bound for the whole road
  const bool empacotado = EsperarAte(limite, [&] {
    return z.Terminou() || (!fs::exists(deixado) && !fs::exists(documento) && (AlgumNaPasta(inst_.encriptados, "JW_TEF_", ".zip") ||
                                                       !NomesNaPasta(inst_.comprovantes).empty()));
  });
  const bool recebido = empacotado && EsperarAte(limite, [&] {
    return z.Terminou() || AlgumNaPasta(inst_.comprovantes, "JW_", ".RCB");
  });
  const bool parou_sozinho = z.Terminou();
  const ResultadoProcesso& r = z.Parar();
  servidor.Parar();

  const std::string h = z.Historico();
  const std::string log = z.TodosOsLogs();
  EXPECT_FALSE(parou_sozinho) << h << log;
  EXPECT_TRUE(recebido) << h << "\n" << servidor.Transcricao() << log;
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_FALSE(r.esgotado);
  EXPECT_TRUE(NomesNaPasta(pasta_documento.string()).empty());
  EXPECT_FALSE(fs::exists(deixado));
  EXPECT_TRUE(NomesNaPasta(inst_.rejeitados).empty());
  EXPECT_TRUE(fs::exists(fs::path(inst_.comprovantes) / "JW_E_A1234567.RCB"))
      << ::testing::PrintToString(NomesNaPasta(inst_.comprovantes));
  EXPECT_FALSE(AlgumNaPasta(inst_.encriptados, "JW_TEF_", ".zip"));  // sent, so removed
  EXPECT_EQ(servidor.DocumentosRecebidos().size(), 1u);  // sent once
  // The history of the road, in order: the run, the batch child's lines,
  // the send thread's, the end of the run.
  const std::string doc = documento.string();
  const std::string pacote = inst_.encriptados + "/JW_TEF_";
  const std::string linhas[] = {
      "ZUVSEND ativado - versão ",
      "USANDO PARAMETROS 1.0.0\r\n",
      "]: INICIEI VALIDAR " + doc + " de ",
      "]: VALIDEI " + doc + " de ",
      "]: CRIEI ASSINATURA " + pasta_documento.string() + "/documento.p7b de " + doc + " de ",
      "]: CRIEI ENCRIPTADO " + pacote,
      "]: TRANSMITI JW_TEF_",
      " Protocolo 1234567 ",
      "ZUVSEND desativado PID: " + std::to_string(r.pid) + " pelo usuário: ",
  };
  std::size_t pos = 0;
  for (const auto& l : linhas) {
    const auto achado = h.find(l, pos);
    ASSERT_NE(achado, std::string::npos) << "missing, or out of order: " << l << "\n" << h;
    pos = achado + l.size();
  }
}

}  // namespace
