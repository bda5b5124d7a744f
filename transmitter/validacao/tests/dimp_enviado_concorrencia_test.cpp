// Send threads asking the duplicate check at once while receipts arrive,
// and reports read on several threads: every receipt published before a
// call is known to it, and no call sees the caches half updated.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/arquivo_cripto.h"
#include "support/log.h"
#include "testing/pasta_temporaria.h"
#include "configuracao/configuracao.h"
#include "transmitter/validacao/dimp_enviado.h"
#include "transmitter/validacao/relatorio_validacao.h"

namespace {

constexpr int kComprovantes = 40;
constexpr int kLeitores = 4;

std::string ShaDe(int i) {
  char texto[kTamSha256Texto + 1];
  std::snprintf(texto, sizeof texto, "%064x", i + 1);
  return texto;
}

bool GravarComprovante(const std::string& caminho, int i) {
  GravadorCripto gravador;
  std::string msg;
  const std::string linhas[] = {
      "  Protocolo ZUV: " + std::to_string(100 + i) + "    Data:01/02/2026       Hora:10:00:00",
      "  Documento:TEF-DIMP      Chave:12345678",
      "   SHA256:  " + ShaDe(i),
  };
  if (gravador.Criar(caminho, msg) != 0) return false;
  for (const std::string& l : linhas) {
    if (gravador.Gravar(l.c_str(), msg) != 0) return false;
  }
  return gravador.Fechar(msg) == 0;
}

TEST(DimpEnviadoConcorrencia, ComprovantesChegandoDuranteAsConsultas) {
  PastaTemporaria pasta("dimp_enviado_conc");
  ReiniciarLog();
  DefinirNomeArquivoLog(pasta.Caminho() + "/log");
  auto configuracao = std::make_shared<ConfiguracaoTEF>();
  configuracao->pasta_comprovantes = pasta.Caminho();
  PublicarConfiguracaoTEF(configuracao);
  EsquecerComprovantesDimp();
  VerificadorDimpEnviado proprio(pasta.Caminho());

  std::atomic<int> publicados{0};
  std::atomic<int> falhas{0};
  std::thread escritor([&] {
    for (int i = 0; i < kComprovantes; ++i) {
      const std::string nome = pasta.Caminho() + "/SP_W" + std::to_string(1000 + i) + ".RCB";
      if (!GravarComprovante(nome, i)) ++falhas;
      publicados.store(i + 1);
    }
  });
  std::vector<std::thread> leitores;
  for (int t = 0; t < kLeitores; ++t) {
    leitores.emplace_back([&, t] {
      int vistos = 0;
      while (vistos < kComprovantes) {
        vistos = publicados.load();
        for (int i = 0; i < vistos; ++i) {
          char quando[kTamQuandoDimp];
          char comprovante[kTamComprovanteDimp];
          const std::string sha = ShaDe(i);
          const int r = t % 2 == 0
                            ? VerificarSeArquivoDimpJaFoiEnviado("SP", "TEF-DIMP", sha.c_str(), quando, sizeof quando,
                                                                 comprovante, sizeof comprovante)
                            : proprio.Verificar("SP", "TEF-DIMP", sha.c_str(), quando, sizeof quando, comprovante,
                                                sizeof comprovante);
          if (r != 1 || std::string(quando) != "01/02/2026 10:00:00") ++falhas;
        }
        std::this_thread::yield();
      }
    });
  }
  escritor.join();
  for (std::thread& l : leitores) l.join();
  EXPECT_EQ(falhas.load(), 0);
  EsquecerComprovantesDimp();
  ReiniciarConfiguracaoTEF();
  ReiniciarLog();
}

TEST(RelatorioValidacaoConcorrencia, RelatoriosLidosEmVariasThreads) {
  PastaTemporaria pasta("relatorio_conc");
  ReiniciarLog();
  DefinirNomeArquivoLog(pasta.Caminho() + "/log");
  const std::string caminho = pasta.Caminho() + "/dimp.validacao.xml";
  ASSERT_TRUE(EscreverArquivoTeste(caminho,
                                   "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<DIMP><VersaoDLL>10.0.6"
                                   "</VersaoDLL><NomeInstituicao>JO\xC3O</NomeInstituicao><TR0000><Total>1</Total>"
                                   "</TR0000><SituacaoArquivo>Arquivo validado</SituacaoArquivo></DIMP>\r\n"));
  std::atomic<int> falhas{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kLeitores; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        ResultadoValidacao r;
        if (ExaminarXML("SP", caminho, r) != 1 || r.NomeInstituicao != "JO\xC3O" ||
            r.ContagensDIMP[0][kColunaTotal] != "1" || r.SituacaoArquivo != "Arquivo validado") {
          ++falhas;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(falhas.load(), 0);
  ReiniciarLog();
}

}  // namespace
