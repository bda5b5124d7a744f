/*
 * Runs one writer against one reader thread to show that no read catches a partly written file.
 * The main thread rewrites the file 300 times with a changing length while the reader loads it
 * over and over. They signal through atomics, and the tallies are judged after the join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "testing/pasta_temporaria.h"
#include "configuracao/configuracao.h"
#include "transmitter/contadores/arquivo_contadores.h"

namespace {

// A reader (zuvlocal serving the file) only ever sees a whole file.
TEST(ArquivoContadoresConcorrencia, LeitorVeSempreUmArquivoInteiro) {
  PastaTemporaria pasta("zuvcontadores");
  ReiniciarConfiguracaoTEF();
  auto cfg = std::make_shared<ConfiguracaoTEF>();
  cfg->arquivo_historico = pasta.Caminho() + "/historico.txt";
  PublicarConfiguracaoTEF(cfg);
  FonteContadores fonte;
  std::atomic<int> rodada{0};
  fonte.Gerais = [&](InfosGeraisContadores& g) { g.erro_grave = std::string(rodada.load() % 300, 'x'); };
  fonte.Erros = [] { return ErrosRecentes{}; };
  GravadorContadores gravador(fonte, OpcoesContadores{"maquina", "ZUVSEND", "operador", "", nullptr});
  const std::string final = pasta.Caminho() + "/ZUVSEND-contadores.xml";
  // Written before the reader starts; otherwise its first reads could find no file and count as
  // incomplete.
  gravador.Gravar(0);

  std::atomic<bool> fim{false};
  std::atomic<int> incompletos{0};
  std::atomic<int> lidos{0};
  std::thread leitor([&] {
    while (!fim.load()) {
      std::string texto = LerArquivoTeste(final);
      ++lidos;
      // The closing tag has 13 characters and CR LF adds two, hence 15; the size test keeps the
      // subtraction from wrapping.
      if (texto.rfind("<?xml", 0) != 0 || texto.size() < 15 ||
          texto.compare(texto.size() - 15, 15, "</contadores>\r\n") != 0) {
        ++incompletos;
      }
    }
  });
  for (int i = 0; i < 300; ++i) {
    rodada.store(i);
    gravador.Gravar(0);
  }
  fim.store(true);
  leitor.join();
  EXPECT_GT(lidos.load(), 0);
  EXPECT_EQ(incompletos.load(), 0);
  ReiniciarConfiguracaoTEF();
}

}  // namespace
