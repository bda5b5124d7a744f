// The statistics records under their writers: the packing dispatcher (its
// thread and the reader of a fake child's progress lines), send threads
// with the transfer client's events and the send's figures, while the main
// thread writes the counters file from them. Run under ThreadSanitizer by
// scripts/test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/relogio.h"
#include "testing/leitor_contadores.h"
#include "testing/pasta_temporaria.h"
#include "transfer/servidores.h"
#include "configuracao/configuracao.h"
#include "transmitter/ligacoes_bloco.h"
#include "transmitter/envio/contexto_envio.h"
#include "transmitter/lote/despachante.h"
#include "transmitter/lote/tests/ambiente_despachante.h"

namespace {

namespace fs = std::filesystem;

constexpr int kThreadsEnvio = 3;
constexpr int kVoltasEnvio = 200;
constexpr auto kLimite = std::chrono::seconds(60);  // bounds the waits only

TEST(EstatisticasConcorrencia, EnviosEDespachanteAtualizamEnquantoOArquivoEGravado) {
  PastaTemporaria pasta("zuvestatisticas");
  const std::string base = pasta.Caminho();
  ReiniciarServidores();
  ASSERT_TRUE(PublicarPastasDespachante(base, base + "/historico.txt"));
  // The switch's 5 s pause is not waited for here.
  DefinirDormir([](int) {});

  auto bloco = std::make_shared<BlocoTrabalho>();
  auto tabelas = TabelasDespachante();
  bloco->tabelas_atuais.Publicar(tabelas);
  PublicarBlocoTrabalho(bloco);
  ContextoEnvio envio;
  envio.bloco = bloco;
  envio.versao_programa = "4.5.6";
  std::function<void(int)> gravar = FuncaoGravarContadores(OpcoesContadores{"maquina", "ZUVSEND", "op", "", nullptr});
  const std::string arquivo = base + "/ZUVSEND-contadores.xml";
  auto linha = [&](const std::string& nome) {
    ContadoresLidos r = LerContadoresXml(LerArquivoTeste(arquivo));
    auto v = r.instancias["TEF:JW"][TextoUtf8(nome)];
    return v.size() == 1 ? v[0] : std::string();
  };

  // A child that reports one file it is signing, then ends well.
  const std::string filho = base + "/filho.sh";
  ASSERT_TRUE(EscreverFilhoFalso(
      filho, "printf 'assinatura arquivo: \"/x/doc.txt\" tamanho: \"123\" progresso: \"50%%\"\\n'\nsleep 1\n"));
  FonteDespachante fonte;
  fonte.Tabelas = [bloco] { return bloco->tabelas_atuais.Ler(); };
  fonte.programa = filho;
  fonte.intervalo_ms = 20;
  fonte.PrepararCertificados = [](std::string&) { return 0; };
  std::string msg;
  ASSERT_EQ(IniciarEmpacotamentoArquivos(msg, fonte), 0) << msg;

  // The dispatcher alone while the file is written and the tables switch:
  // the child's progress line shows, then its end.
  const auto limite = std::chrono::steady_clock::now() + kLimite;
  bool viu_assinatura = false;
  int trocas = 0;
  while (std::chrono::steady_clock::now() < limite && !(viu_assinatura && trocas >= 3)) {
    gravar(0);
    if (linha("Nome do arquivo em empacotamento") == "/x/doc.txt" && linha("Em assinatura") == "1") {
      viu_assinatura = true;
    }
    if (trocas < 3) {
      auto antigas = bloco->tabelas_atuais.Ler();
      bloco->tabelas_atuais.Publicar(TabelasDespachante());
      ReiniciarEstatistica(envio, antigas.get());
      ++trocas;
    }
  }
  EXPECT_TRUE(viu_assinatura);

  // Send threads join in: the client's events and the send's figures.
  std::atomic<bool> fim{false};
  std::vector<std::thread> envios;
  for (int k = 0; k < kThreadsEnvio; ++k) {
    envios.emplace_back([&envio] {
      for (int i = 0; i < kVoltasEnvio; ++i) {
        ContarFiguraConexao(0, FiguraConexao::Recusada);
        IniciarFigurasTransmissao(0, 100000, "/enc/JW_TEF_x.zip", 150);
        AtualizarFaltaTransmitir(0, 50000);
        AtualizarProgressoTransmissao(0, "   48.83K  50%");
        RegistrarIPAcesso(0, "127.0.0.1");
        AtualizarEstatisticaTransmissao(envio, 0, i, kEstatisticaConectado, kVersaoServidorTeste, 10000, 171123221320);
        EstatisticaEnvio& e = envio.estatisticas[0];
        e.transmissoes.fetch_add(1);
        e.tamanho_transmitidos.fetch_add(1000);
        EncerrarFigurasTransmissao(0);
      }
    });
  }
  std::thread leitor([&] {
    while (!fim.load()) gravar(0);
  });
  for (auto& t : envios) t.join();
  fim.store(true);
  leitor.join();
  PararEmpacotamentoArquivos();
  DefinirDormir({});

  // Nothing was lost on the way.
  gravar(0);
  const int total = kThreadsEnvio * kVoltasEnvio;
  EXPECT_EQ(linha("Conexões recusadas"), std::to_string(total));
  EXPECT_EQ(linha("Arquivos transmitidos"), std::to_string(total));
  EXPECT_EQ(linha("Tamanho dos arquivos transmitidos"), std::to_string(total * 1000));
  EXPECT_EQ(linha("Em transmissão"), "0");
  EXPECT_EQ(linha("Versão do ZUV_SERVER"), std::to_string(kVersaoServidorTeste));
  EXPECT_EQ(linha("Em assinatura"), "0");

  PublicarBlocoTrabalho(nullptr);
  ReiniciarServidores();
  ReiniciarConfiguracaoTEF();
}

}  // namespace
