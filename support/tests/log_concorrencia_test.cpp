#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/tests/log_ajuda.h"

namespace {

constexpr int kEscritores = 4;
constexpr int kLinhasPorEscritor = 400;

// Writers log under a size limit, with an archive folder so that no half is
// deleted, while another thread copies the rings: every line reaches the files
// whole and exactly once, and every ring copy holds whole lines.
TEST_F(LogTeste, EscritoresComLimiteEAneisCopiados) {
  DefinirRelogio({});  // the real clock: the archive names follow the files' times
  const std::string arq = pasta_ + "/arq";
  ASSERT_EQ(mkdir(arq.c_str(), 0700), 0);
  DefinirNomeArquivoLog(pasta_ + "/t");
  DefinirPastaBackupLog(arq);
  TamanhoMaximoLog = 60000;
  NivelLog = 3;

  std::atomic<bool> fim{false};
  std::atomic<int> copias_ruins{0};
  std::thread leitor([&] {
    std::int64_t ultimo_total = 0;
    while (!fim.load()) {
      ErrosRecentes e = CopiarErrosRecentes();
      if (e.graves.total < ultimo_total) ++copias_ruins;
      ultimo_total = e.graves.total;
      int cheias = static_cast<int>(std::min<std::int64_t>(e.graves.total, kTamAnelErros));
      for (int i = 0; i < cheias; ++i) {
        const std::string& l = e.graves.entradas[static_cast<std::size_t>(i)].linha;
        if (l.find("]:E#C9999: escritor ") == std::string::npos || l.back() != '\n') ++copias_ruins;
      }
      if (e.graves.proximo != e.graves.total % kTamAnelErros) ++copias_ruins;
    }
  });
  std::vector<std::thread> escritores;
  for (int t = 0; t < kEscritores; ++t) {
    escritores.emplace_back([t] {
      for (int i = 0; i < kLinhasPorEscritor; ++i) {
        // Level 0 reaches the rings; level 3 makes up the bulk.
        GravarLog(i % 10 == 0 ? 0 : 3, "E#C9999: escritor %d linha %04d %s\n", t, i,
                  std::string(static_cast<std::size_t>(i % 97), 'z').c_str());
      }
    });
  }
  for (auto& e : escritores) e.join();
  fim = true;
  leitor.join();
  ReiniciarLog();
  EXPECT_EQ(copias_ruins.load(), 0);

  std::map<std::string, int> vistas;
  int linhas_estranhas = 0;
  auto contar = [&](const std::string& caminho) {
    std::string c = Ler(caminho);
    std::size_t pos = 0;
    while (pos < c.size()) {
      std::size_t fim_linha = c.find("\r\n", pos);
      ASSERT_NE(fim_linha, std::string::npos) << caminho;
      std::string linha = c.substr(pos, fim_linha - pos);
      pos = fim_linha + 2;
      auto marca = linha.find("]:E#C9999: escritor ");
      if (marca == std::string::npos) {
        if (!linha.empty() && linha.rfind("INICIO DO LOG", 0) != 0) ++linhas_estranhas;
        continue;
      }
      std::string chave = linha.substr(marca + 20, 12);  // "t linha iiii"
      int t = 0, i = 0;
      ASSERT_EQ(std::sscanf(chave.c_str(), "%d linha %d", &t, &i), 2) << linha;
      EXPECT_EQ(linha.size() - (marca + 20 + 12 + 1), static_cast<std::size_t>(i % 97)) << linha;
      ++vistas[chave];
    }
  };
  for (const auto& entrada : std::filesystem::directory_iterator(arq)) contar(entrada.path());
  for (const char* metade : {"/t_1.LOG", "/t_2.LOG"}) {
    if (Existe(pasta_ + metade)) contar(pasta_ + metade);
  }
  EXPECT_EQ(linhas_estranhas, 0);
  EXPECT_EQ(vistas.size(), static_cast<std::size_t>(kEscritores * kLinhasPorEscritor));
  for (const auto& [chave, vezes] : vistas) EXPECT_EQ(vezes, 1) << chave;
}

}  // namespace
