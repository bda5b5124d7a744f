// Several threads on the lists of one family and of two families at once:
// the dispatcher counting, a send thread taking packages out, a packer
// listing documents. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "transmitter/pastas/listas_arquivos.h"
#include "transmitter/pastas/tests/ambiente_pastas.h"

namespace {

constexpr int kIndice = 3;
constexpr int kPacotes = 20;
constexpr int kDocumentos = 15;
constexpr int kRodadas = 200;

TEST(ListasArquivosConcorrencia, ContagemRetiradaEListagemAoMesmoTempo) {
  AmbientePastas ambiente;
  NivelLog = 0;  // the traces would only slow the rounds down
  for (int i = 0; i < kPacotes; ++i) {
    ASSERT_TRUE(EscreverArquivoTeste(ambiente.encriptados + "/SP_TEF_" + std::to_string(100 + i) + ".zip", "pk"));
  }
  const std::string documentos = ambiente.transmitir + "/TEF/SP";
  AmbientePastas::CriarPastas(documentos);
  for (int i = 0; i < kDocumentos; ++i) {
    ASSERT_TRUE(EscreverArquivoTeste(documentos + "/d" + std::to_string(100 + i) + ".txt", "doc"));
  }

  std::atomic<bool> errado{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // dispatcher: counts the packages
    for (int r = 0; r < kRodadas; ++r) {
      std::int64_t primeiro = 0, bytes = 0;
      int quantidade = 0;
      ObterQtdeArquivosEncriptados("SP", "TEF", "SP_TEF_", primeiro, bytes, quantidade, kIndice);
      if (quantidade != kPacotes || bytes != 2 * kPacotes) errado = true;
    }
  });
  threads.emplace_back([&] {  // send thread: takes the next and drops it from the list
    for (int r = 0; r < kRodadas; ++r) {
      std::string caminho;
      std::int64_t tamanho = 0;
      if (ObterProximoArquivoEncriptadoSelecionado("SP", "TEF", caminho, tamanho, kIndice) == 1) {
        if (caminho.find("/SP_TEF_") == std::string::npos || tamanho != 2) errado = true;
        RemoverArquivoDaLista("SP", "TEF", caminho, kIndice);
      }
    }
  });
  threads.emplace_back([&] {  // packer: lists documents of another family
    for (int r = 0; r < kRodadas / 4; ++r) {
      std::int64_t bytes = 0;
      std::vector<std::string> entradas;
      int n = ObterListaArquivosTransmitir("SP", "TEF", kIndice, 1, kDocumentos, documentos, bytes, entradas);
      if (n != kDocumentos || bytes != 3 * kDocumentos) errado = true;
    }
  });
  threads.emplace_back([&] {  // another destination's lists of the same family
    for (int r = 0; r < kRodadas; ++r) {
      if (ObterListaArquivos("MG", "TEF", ambiente.encriptados, kIndice + 1, ".zip") != 0) errado = true;
    }
  });
  for (std::thread& t : threads) t.join();

  EXPECT_FALSE(errado.load());
  // The lists stay whole: a last rebuild sees the folder exactly.
  EXPECT_EQ(ObterListaArquivos("SP", "TEF", ambiente.encriptados, kIndice, ".zip"), kPacotes);
  ApagarListaArquivos("SP", "TEF", ambiente.encriptados, kIndice);
  ApagarListaArquivos("SP", "TEF", documentos, kIndice);
}

}  // namespace
