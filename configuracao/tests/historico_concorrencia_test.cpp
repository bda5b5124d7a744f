// Several writers, threads of one process and several processes at once,
// append to one monthly history file with a small limit and a backup folder.
// Every line must be found exactly once, whole, across the file and backups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/relogio.h"
#include "support/log.h"
#include "testing/pasta_temporaria.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"

// Both tests drive GravarHistoricoCompacto from competing writers and then read back what reached
// the disk. The fixture supplies a fresh folder, the backup folder and process-wide settings; the
// first test publishes a configuration and clock and writes from its own threads, while the second
// spawns gravador_historico, where each child sets up its own. Once the writers have been joined
// or waited for, ConferirTodas gathers the files, has ContarLinhas parse them and compares the
// counts with the expected ranges. Checking earlier would catch files still being written or
// moved.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A line takes at least 207 bytes, so the 1200 lines of the thread test exceed 248,000 bytes,
// nearly four times this limit, which forces several moves.
constexpr std::int64_t kLimite = 64 * 1024;

using Chave = std::tuple<int, int, int>;  // writer, thread, number

// Splits every history file into lines; each must be a whole line of the
// writers' form. Returns how often each (writer, thread, number) was seen.
std::map<Chave, int> ContarLinhas(const std::vector<fs::path>& arquivos, int& ruins) {
  // The match covers the whole line with exactly 150 "x", so a line cut short or mixed with
  // another counts as bad instead of being half accepted.
  static const std::regex forma(
      R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3}\[ESTACAO1\]<=\[SP\]\[\d+\.\d+\]: )"
      R"(w(\d+) t(\d+) n(\d+) x{150})");
  std::map<Chave, int> vistas;
  ruins = 0;
  for (const fs::path& arquivo : arquivos) {
    std::string texto = LerArquivoTeste(arquivo);
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
      std::size_t fim = texto.find("\r\n", inicio);
      if (fim == std::string::npos) {
        ++ruins;  // a line without its end
        break;
      }
      std::smatch partes;
      std::string linha = texto.substr(inicio, fim - inicio);
      if (std::regex_match(linha, partes, forma)) {
        ++vistas[{std::stoi(partes[1]), std::stoi(partes[2]), std::stoi(partes[3])}];
      } else {
        ++ruins;
      }
      // Skips the CR LF pair just found.
      inicio = fim + 2;
    }
  }
  return vistas;
}

class HistoricoConcorrenciaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(pasta_ / "bk");
    ReiniciarLog();
    DefinirNomeArquivoLog((pasta_ / "log").string());
    NivelLog = 0;
    // This program name gives no suffix, so "hist.log" becomes "hist_202612.log".
    DefinirProgramaHistorico("/opt/zuv/zuvsend");
  }
  void TearDown() override {
    // The clock, program name, configuration and log settings belong to the process, not the
    // fixture, and would leak into the next test.
    DefinirRelogio({});
    DefinirProgramaHistorico("");
    ReiniciarConfiguracaoTEF();
    ReiniciarLog();
  }

  std::vector<fs::path> ArquivosHistorico() {
    std::vector<fs::path> arquivos;
    for (const auto& entrada : fs::directory_iterator(pasta_)) {
      // The prefix leaves out the log files and the "bk" folder, which share this folder.
      if (entrada.path().filename().string().rfind("hist_", 0) == 0) arquivos.push_back(entrada);
    }
    for (const auto& entrada : fs::directory_iterator(pasta_ / "bk")) arquivos.push_back(entrada);
    return arquivos;
  }

  // Every (writer, thread, number) below the bounds seen exactly once.
  void ConferirTodas(int escritores, int threads, int linhas) {
    std::vector<fs::path> arquivos = ArquivosHistorico();
    // Needs the current file and at least two backups; without moves, the race between moving and
    // appending would go untested.
    EXPECT_GT(arquivos.size(), 2u) << "the limit should have moved files to the backup";
    int ruins = 0;
    std::map<Chave, int> vistas = ContarLinhas(arquivos, ruins);
    EXPECT_EQ(ruins, 0);
    for (int w = 0; w < escritores; ++w) {
      for (int t = 0; t < threads; ++t) {
        for (int n = 0; n < linhas; ++n) {
          // Uses find because operator[] would insert missing keys and spoil the size check below.
          auto achada = vistas.find({w, t, n});
          int vezes = achada == vistas.end() ? 0 : achada->second;
          ASSERT_EQ(vezes, 1) << "w" << w << " t" << t << " n" << n;
        }
      }
    }
    // Catches well-formed lines whose numbers lie outside the expected ranges.
    EXPECT_EQ(vistas.size(), static_cast<std::size_t>(escritores * threads * linhas));
  }

  PastaTemporaria temporaria_{"historico_conc"};
  // Must stay declared after temporaria_, which initializes it.
  const fs::path pasta_ = temporaria_.Caminho();
};

TEST_F(HistoricoConcorrenciaTest, ThreadsDeUmProcessoNaoPerdemLinhas) {
  auto configuracao = std::make_shared<ConfiguracaoTEF>();
  configuracao->arquivo_historico = (pasta_ / "hist.log").string();
  configuracao->diretorio_backup_historico = (pasta_ / "bk").string();
  configuracao->tamanho_maximo_historico = kLimite;
  configuracao->nome_computador = "ESTACAO1";
  PublicarConfiguracaoTEF(configuracao);
  // Atomic because the writer threads read the clock concurrently; the shared pointer keeps the
  // counter alive for as long as the clock function is installed.
  auto segundos = std::make_shared<std::atomic<std::int64_t>>(1796860800);
  DefinirRelogio([segundos] { return Instante{segundos->fetch_add(1), 0}; });

  constexpr int kThreads = 4;
  constexpr int kLinhas = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int n = 0; n < kLinhas; ++n) {
        std::string mensagem = "w0 t" + std::to_string(t) + " n" + std::to_string(n) + " ";
        mensagem.append(150, 'x');
        GravarHistoricoCompacto("SP", "=>", mensagem);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ConferirTodas(1, kThreads, kLinhas);
}

TEST_F(HistoricoConcorrenciaTest, ProcessosAoMesmoTempoNaoPerdemNemMisturamLinhas) {
  constexpr int kProcessos = 4;
  constexpr int kThreads = 2;
  constexpr int kLinhas = 300;
  const std::string historico = (pasta_ / "hist.log").string();
  const std::string backup = (pasta_ / "bk").string();
  std::vector<pid_t> filhos;
  for (int id = 0; id < kProcessos; ++id) {
    // The order must match the argv of gravador_historico: with the program path there are eight
    // entries, and any other count makes it exit with 2.
    std::vector<std::string> argumentos = {ZUV_GRAVADOR_HISTORICO,
                                           historico,
                                           backup,
                                           std::to_string(kLimite),
                                           std::to_string(id),
                                           std::to_string(kThreads),
                                           std::to_string(kLinhas),
                                           (pasta_ / ("log" + std::to_string(id))).string()};
    std::vector<char*> argv;
    // These pointers refer to the strings in argumentos, which must stay unchanged until
    // posix_spawn returns.
    for (std::string& argumento : argumentos) argv.push_back(argumento.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    filhos.push_back(pid);
  }
  // Waiting starts only after every child is spawned, so that their writes can overlap.
  for (pid_t pid : filhos) {
    int estado = 0;
    ASSERT_EQ(waitpid(pid, &estado, 0), pid);
    ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << "estado " << estado;
  }
  ConferirTodas(kProcessos, kThreads, kLinhas);
}

}  // namespace
