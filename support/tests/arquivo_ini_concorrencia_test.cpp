/*
 * Runs a reader thread against 200 rounds of rewrites of one INI file and counts the reads that
 * fall back to the default. The atomics are the shared state: fim stops the reader, padroes counts
 * defaults and leituras shows that it really ran. The file must exist before the thread starts,
 * since a missing file gives the default too.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/arquivo_ini.h"
#include "testing/pasta_temporaria.h"

namespace {

// While the writer rewrites the file, a reader sees the old or the new file,
// never a missing or half-written one: it never gets the default.
TEST(ArquivoIniConcorrencia, LeitorNuncaVeOPadrao) {
  std::string modelo = ModeloTemporario("zuvinic_XXXXXX");
  ASSERT_NE(mkdtemp(modelo.data()), nullptr);
  const std::string pasta = modelo;
  const std::string arquivo = pasta + "/zuvsend.ini";
  {
    std::ofstream f(arquivo, std::ios::binary);
    f << "[QMBSRVR]\r\nTempo de Espera Geral (segundos)=30\r\n";
    // The filler brings the file above 15,000 bytes, so a half-written state would last long
    // enough to be seen.
    for (int i = 0; i < 300; ++i) f << "Chave" << i << "=" << std::string(40, 'v') << "\r\n";
  }
  std::atomic<bool> fim{false};
  std::atomic<int> padroes{0};
  std::atomic<int> leituras{0};
  std::thread leitor([&] {
    while (!fim.load()) {
      // The stored values stay within 30 to 36, so only the default -1 is negative.
      if (LerInteiroPerfil("QMBSRVR", "Tempo de Espera Geral (segundos)", -1, arquivo) < 0) padroes.fetch_add(1);
      if (GetPrivateProfileInt("QMBSRVR", "Tempo de Espera Geral (segundos)", -1, arquivo.c_str()) < 0) {
        padroes.fetch_add(1);
      }
      leituras.fetch_add(1);
    }
  });
  int falhas = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string valor = std::to_string(30 + i % 7);
    if (GravarTextoPerfil("QMBSRVR", "Tempo de Espera Geral (segundos)", valor, arquivo) != 1) ++falhas;
    if (WritePrivateProfileString("QMBSRVR", "Chave7", valor.c_str(), arquivo.c_str()) != 1) ++falhas;
  }
  while (leituras.load() == 0) std::this_thread::yield();
  // Waiting for one full pass first keeps the test from passing with nothing read.
  fim.store(true);
  leitor.join();
  EXPECT_EQ(falhas, 0);
  EXPECT_EQ(padroes.load(), 0);
  std::error_code erro;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta), {}), 1);
  std::filesystem::remove_all(pasta, erro);
}

}  // namespace
