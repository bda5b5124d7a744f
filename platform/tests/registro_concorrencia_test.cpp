// Threads writing values of one key at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/registro.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;

namespace {

class Registro : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = ModeloTemporario("zuv_registro_XXXXXX");
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and modelo then holds the real path.
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    raiz_ = modelo;
    setenv("ZUV_RAIZ_REGISTRO", raiz_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZUV_RAIZ_REGISTRO");
    fs::remove_all(raiz_);
  }
  fs::path raiz_;
};

TEST_F(Registro, WritersOfOneKeyLoseNoValue) {
  ChaveRegistro chave;
  ASSERT_EQ(chave.Criar("HKEY_CURRENT_USER\\Software"), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Each thread opens its own object, so the writers share only the key on disk.
      ChaveRegistro c;
      // A failed open ends the thread quietly; it shows below as ten missing values.
      if (c.Abrir("HKEY_CURRENT_USER\\Software") != 0) return;
      // The names are distinct across threads, so all 40 must survive. Reading the key, adding a
      // value and writing it back without mutual exclusion would drop some.
      for (int i = 0; i < 10; ++i) c.GravarNumero("v" + std::to_string(t) + "_" + std::to_string(i), 1);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 10; ++i) {
      std::uint32_t n = 0;
      EXPECT_EQ(chave.LerNumero("v" + std::to_string(t) + "_" + std::to_string(i), n), 0);
    }
  }
  // No temporary file is left beside the values.
  int arquivos = 0;
  for (const auto& e : fs::directory_iterator(raiz_ / "HKEY_CURRENT_USER" / "Software")) {
    (void)e;
    ++arquivos;
  }
  // All 40 values live in one file, so a leftover temporary or lock file would raise the count to
  // 2.
  EXPECT_EQ(arquivos, 1);
}

}  // namespace
