// Threads that report at once share the message file the syslog destination
// loads on first use.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/eventos.h"

namespace {

const std::string kBiblioteca = std::string(ZUV_PASTA_PROGRAMA) + "/" + kArquivoMensagensEventos;
constexpr int kThreads = 8;
constexpr int kEventos = 200;

TEST(TextoEventoConcorrencia, CadaThreadRecebeOSeuTexto) {
  std::vector<std::thread> threads;
  std::vector<int> errados(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &errados] {
      // Half of the threads also ask for a file that is not there.
      const std::string ausente = "/nao/existe/" + std::to_string(t % 2) + "/libzuvmsgs.so";
      for (int i = 0; i < kEventos; ++i) {
        const std::string texto = "E#C7226: thread " + std::to_string(t) + " evento " + std::to_string(i);
        if (FormatarTextoEvento(kBiblioteca, kIdMensagemEvento, texto) != texto + " \r\n") ++errados[t];
        if (FormatarTextoEvento(ausente, kIdMensagemEvento, texto) != texto) ++errados[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errados[t], 0) << "thread " << t;
}

}  // namespace
