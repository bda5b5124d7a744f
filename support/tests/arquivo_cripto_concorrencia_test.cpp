// Record files from several threads: own objects never collide, and the
// default reader refuses a second opener instead of racing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/arquivo_cripto.h"
#include "testing/pasta_temporaria.h"

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 8;
constexpr int kRegistros = 200;

// Thread and index are both in the text, so a record that strayed from another file or came out of
// order fails the comparison.
std::string Texto(int thread, int i) {
  return "thread " + std::to_string(thread) + " registro " + std::to_string(i);
}

// The default reader is shared by the whole process; closing it here keeps a failed test from
// leaving it open for the next one.
class CriptoConcorrencia : public ::testing::Test {
 protected:
  void TearDown() override {
    FecharArquivoCripto();
  }
  PastaTemporaria temporaria_{"zuvcriptoconc"};
  // Built from temporaria_, so it must stay declared after it.
  const std::string pasta_ = temporaria_.Caminho();
};

TEST_F(CriptoConcorrencia, ObjetosPropriosAoLadoDoLeitorPadrao) {
  const std::string comum = pasta_ + "/comum.dat";
  {
    GravadorCripto g;
    std::string msg;
    ASSERT_EQ(g.Criar(comum, msg), 0);
    // 99 lies outside the thread numbers 0 to 7, so the common file's texts match none of the
    // threads' own.
    for (int i = 0; i < kRegistros; ++i) ASSERT_EQ(g.Gravar(Texto(99, i).c_str(), msg), 0);
    ASSERT_EQ(g.Fechar(msg), 0);
  }
  // The threads count their failures here and the main thread judges the sum after the joins.
  std::atomic<int> erros{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it. The rest is held by reference, which holds up
    // because the threads are joined before those variables end.
    threads.emplace_back([&, t] {
      const std::string nome = pasta_ + "/proprio" + std::to_string(t) + ".dat";
      std::string msg;
      GravadorCripto g;
      if (g.Criar(nome, msg) != 0) ++erros;
      for (int i = 0; i < kRegistros; ++i) {
        if (g.GravarEx(Texto(t, i).c_str(), "0123456789abcdef0123456789abcdef", "doze", msg) != 0) ++erros;
      }
      if (g.Fechar(msg) != 0) ++erros;
      LeitorCripto l;
      if (l.Abrir(nome, msg) != 0) ++erros;
      char buf[256], hexa[33];
      int n = 0;
      for (int i = 0; i < kRegistros; ++i) {
        // 1 is the full success of an Ex read; a plain 0 would count as an error here.
        if (l.LerEx(buf, sizeof buf, msg, n, hexa) != 1 || Texto(t, i) != buf) ++erros;
      }
      // The end of the file is -1 with an empty message; a message would mean a real failure.
      if (l.LerEx(buf, sizeof buf, msg, n, hexa) != -1 || !msg.empty()) ++erros;
    });
  }
  threads.emplace_back([&] {
    char msg[256], buf[256];
    int n = 0;
    // No other thread uses the default reader, so this open must succeed even while the others
    // work on their own objects.
    if (AbrirArquivoCripto(comum.c_str(), msg, sizeof msg) != 0) ++erros;
    for (int i = 0; i < kRegistros; ++i) {
      if (LerArquivoCripto(buf, sizeof buf, msg, sizeof msg, &n) != 0 || Texto(99, i) != buf) ++erros;
    }
    if (LerArquivoCripto(buf, sizeof buf, msg, sizeof msg, &n) != -1) ++erros;
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(erros.load(), 0);
}

TEST_F(CriptoConcorrencia, DoisAbrindoOLeitorPadrao) {
  const std::string nome = pasta_ + "/um.dat";
  {
    GravadorCripto g;
    std::string msg;
    ASSERT_EQ(g.Criar(nome, msg), 0);
    ASSERT_EQ(g.Gravar("unico", msg), 0);
    ASSERT_EQ(g.Fechar(msg), 0);
  }
  for (int rodada = 0; rodada < 20; ++rodada) {
    // Releases both threads together so that their opens overlap as closely as possible; twenty
    // rounds give different interleavings a chance.
    std::barrier juntos(2);
    // Each thread writes its own index alone, and the main thread reads after the joins, so no
    // lock is needed.
    int resultados[2];
    std::string mensagens[2];
    auto abrir = [&](int i) {
      char msg[256];
      juntos.arrive_and_wait();
      resultados[i] = AbrirArquivoCripto(nome.c_str(), msg, sizeof msg);
      mensagens[i] = msg;
    };
    std::thread a(abrir, 0), b(abrir, 1);
    a.join();
    b.join();
    // One open gives 0 and the other -1. Two successes would add up to 0 and two refusals to -2.
    EXPECT_EQ(resultados[0] + resultados[1], -1);
    const std::string& recusada = resultados[0] == -1 ? mensagens[0] : mensagens[1];
    EXPECT_EQ(recusada, "Já existe arquivo " + nome + " aberto!");
    // Frees the default reader; otherwise both opens of the next round would be refused.
    FecharArquivoCripto();
  }
}

}  // namespace
