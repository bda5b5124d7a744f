/*
 * Four threads empty one open text file through LerRegistroArquivo, whose open file they share,
 * and the test checks that each line reaches exactly one of them unbroken. It writes the lines,
 * opens the file once, lets the threads read to the end, joins them and then counts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/utilitarios_arquivo.h"
#include "testing/pasta_temporaria.h"

namespace {

// Threads sharing the one text file: every line comes out once and whole.
TEST(LeitorLinhasConcorrencia, CadaLinhaUmaVezInteira) {
  std::string modelo = ModeloTemporario("leitor_XXXXXX");
  ASSERT_NE(::mkdtemp(modelo.data()), nullptr);
  const std::string nome = std::string(modelo) + "/linhas";
  constexpr int kLinhas = 20000;
  {
    std::ofstream out(nome, std::ios::binary);
    for (int i = 0; i < kLinhas; ++i) out << "linha " << i << " " << std::string(i % 50, 'x') << "\r\n";
  }
  char msg[200];
  ASSERT_EQ(AbrirArquivoBinario(nome.c_str(), msg, sizeof msg), 0) << msg;

  std::mutex mutex;
  std::vector<int> vistas(kLinhas, 0);
  bool inteiras = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      char buffer[128];
      char m[200];
      int comprimento = 0;
      while (LerRegistroArquivo(buffer, sizeof buffer, m, sizeof m, &comprimento) == 1) {
        int i = std::atoi(buffer + 6);
        std::string esperado = "linha " + std::to_string(i) + " " + std::string(i % 50, 'x');
        // Guards inteiras and vistas only; the read above is outside it, so the threads meet in
        // the reader itself.
        std::lock_guard<std::mutex> trava(mutex);
        if (esperado != buffer || comprimento != static_cast<int>(esperado.size())) inteiras = false;
        if (i >= 0 && i < kLinhas) ++vistas[static_cast<std::size_t>(i)];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(inteiras);
  EXPECT_EQ(std::count(vistas.begin(), vistas.end(), 1), kLinhas);
  std::filesystem::remove_all(modelo);
}

}  // namespace
