/*
 * Runs several producers and consumers on one queue and checks that each message arrives once,
 * with its bytes intact. Mensagem builds the same text for the same producer and sequence, so a
 * consumer reads the two numbers from the header and rebuilds the message to compare. Arrival
 * order is not checked, as a third of the writes go to the front.
 */
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/fila.h"
#include "support/tests/log_ajuda.h"

namespace {

constexpr int kProdutores = 4;
constexpr int kConsumidores = 3;
constexpr int kMensagensPorProdutor = 500;

// A message: producer, sequence and a body whose length and bytes follow from them.
std::string Mensagem(int produtor, int seq) {
  char cabecalho[32];
  int n = std::snprintf(cabecalho, sizeof cabecalho, "%d:%05d:", produtor, seq);
  std::string m(cabecalho, static_cast<std::size_t>(n));
  // Bodies run from 0 to 1699 bytes. With the 8-byte header a message has at most 1707 bytes,
  // which takes four 512-byte buffers and fits the consumers' 4096-byte area uncut.
  std::size_t corpo = static_cast<std::size_t>((seq * 37 + produtor * 101) % 1700);
  for (std::size_t i = 0; i < corpo; ++i) m.push_back(static_cast<char>('a' + (i + seq) % 26));
  return m;
}

TEST_F(LogTeste, ProdutoresEConsumidoresNumaFila) {
  DefinirNomeArquivoLog(pasta_ + "/fila");
  Fila fila;
  // One counter per message, at producer * 500 + sequence: producer 2, sequence 7 is slot 1007.
  std::vector<std::atomic<int>> recebidas(kProdutores * kMensagensPorProdutor);
  std::atomic<int> total{0};
  std::atomic<int> ruins{0};

  std::vector<std::thread> threads;
  for (int p = 0; p < kProdutores; ++p) {
    threads.emplace_back([&, p] {
      for (int s = 0; s < kMensagensPorProdutor; ++s) {
        std::string m = Mensagem(p, s);
        int r = s % 3 == 0 ? reescrever_fila(m.data(), static_cast<int>(m.size()), &fila)
                           : escrever_fila(m.data(), static_cast<int>(m.size()), &fila, s % 2 == 0);
        if (r != 0) ++ruins;
      }
    });
  }
  for (int c = 0; c < kConsumidores; ++c) {
    threads.emplace_back([&] {
      std::vector<char> b(4096);
      while (total.load() < kProdutores * kMensagensPorProdutor) {
        int n = ler_fila(b.data(), static_cast<int>(b.size()), &fila);
        // ler_fila does not wait for a message, so an empty queue gives 0 and the consumer tries
        // again.
        if (n <= 0) {
          std::this_thread::yield();
          continue;
        }
        int p = 0, s = 0;
        std::string m(b.data(), static_cast<std::size_t>(n));
        if (std::sscanf(m.c_str(), "%d:%d:", &p, &s) != 2 || p < 0 || p >= kProdutores || s < 0 ||
            s >= kMensagensPorProdutor || m != Mensagem(p, s)) {
          ++ruins;
        } else {
          recebidas[static_cast<std::size_t>(p * kMensagensPorProdutor + s)]++;
        }
        // Bad messages count too; otherwise the total would not be reached and the consumers would
        // loop on.
        ++total;
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(ruins.load(), 0);
  for (std::size_t i = 0; i < recebidas.size(); ++i) EXPECT_EQ(recebidas[i].load(), 1) << i;
  EXPECT_EQ(fila.mensagens, 0);
  EXPECT_EQ(fila.total_buffers, 0);
  // Nothing in use any more: the pool holds every buffer ever allocated.
  EXPECT_EQ(BuffersLivresFila(), BuffersAlocadosFila());
}

}  // namespace
