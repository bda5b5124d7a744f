// Send threads take the key each for their own connection slot while the
// main thread tests the base: every opening derives its own pass phrases and
// every caller writes its own file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "support/falhas_processo.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/certificados/tests/certificados_base_ajuda.h"

namespace {

constexpr int kThreads = 4;
constexpr int kVoltas = 5;

TEST(BaseCertificadosConcorrencia, ChavesEmParaleloComOTesteDaBase) {
  ASSERT_EQ(CadeiaDeTeste().erro, "");
  ReiniciarEstadoCertificados();
  PastaTemporaria pasta("zuvbaseconc");
  PedidoBaseCertificados pedido;
  pedido.arquivo = pasta.Caminho() + "/certificados.db";
  pedido.senha = "concorrente";
  pedido.linhas = LinhasCompletas(CadeiaDeTeste());
  ASSERT_EQ(ConstruirBaseCertificados(pedido), "");
  ConfigurarBase(pedido.arquivo, pedido.senha);

  std::vector<std::string> erros(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int v = 0; v < kVoltas; ++v) {
        const std::string arquivo = pasta.Caminho() + "/chave_" + std::to_string(t) + ".dat";
        ChaveCertificado chave;
        ObterChave(CLIENTE, arquivo, chave);
        if (chave.senha.Revelar() != kSenhaChaveTeste || LerArquivoTeste(arquivo) != CadeiaDeTeste().chave_ecnpj) {
          erros[static_cast<std::size_t>(t)] = "volta " + std::to_string(v);
        }
      }
    });
  }
  for (int v = 0; v < kVoltas; ++v) {
    ReiniciarBaseCertificados();  // the minute between tests, without waiting
    TestarBaseCertificados(1);
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(erros[static_cast<std::size_t>(t)], "") << t;
  EXPECT_EQ(FalhaBaseCertificados.load(), 0);
  ReiniciarConfiguracaoTEF();
}

}  // namespace
