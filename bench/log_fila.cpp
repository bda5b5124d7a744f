// Lines per second of the log (to the file and into the memory log) and a
// queue round trip of 1000 bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fila.h"
#include "support/log.h"

namespace {

// Ties a scratch folder to a scope: the constructor creates it and the destructor removes it with
// its contents. If mkdtemp fails, caminho() stays empty.
class PastaTemporaria {
 public:
  PastaTemporaria() {
    char modelo[] = "/tmp/zuvbench_XXXXXX";
    if (mkdtemp(modelo) != nullptr) caminho_ = modelo;
  }
  ~PastaTemporaria() {
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the program.
    std::error_code erro;
    std::filesystem::remove_all(caminho_, erro);
  }
  const std::string& caminho() const { return caminho_; }

 private:
  std::string caminho_;
};

void GravarLogArquivo(benchmark::State& estado) {
  PastaTemporaria pasta;
  ReiniciarLog();
  DefinirNomeArquivoLog(pasta.caminho() + "/bench");
  NivelLog = 3;
  int i = 0;
  for (auto _ : estado) GravarLog(3, "  EnviarArquivo(%s, %d)\n", "SP_TEF_20240101.txt", ++i);
  estado.SetItemsProcessed(estado.iterations());
  // Runs while pasta still exists: its destructor deletes the folder only after this last
  // statement.
  ReiniciarLog();
}
BENCHMARK(GravarLogArquivo);

// Writes the same line at the same level as GravarLogArquivo; only NivelLog differs, so the gap
// between the two results is the cost of the destination.
void GravarLogMemoria(benchmark::State& estado) {
  PastaTemporaria pasta;
  ReiniciarLog();
  DefinirNomeArquivoLog(pasta.caminho() + "/bench");
  NivelLog = 0;
  int i = 0;
  for (auto _ : estado) GravarLog(3, "  EnviarArquivo(%s, %d)\n", "SP_TEF_20240101.txt", ++i);
  estado.SetItemsProcessed(estado.iterations());
  ReiniciarLog();
}
BENCHMARK(GravarLogMemoria);

// At level 0 the writers' traces and dumps go to the memory log, as in service.
void EscreverLerFila(benchmark::State& estado) {
  PastaTemporaria pasta;
  ReiniciarLog();
  DefinirNomeArquivoLog(pasta.caminho() + "/bench");
  NivelLog = 0;
  std::vector<char> dados(1000, 'q');
  std::vector<char> lido(2048);
  Fila fila;
  for (auto _ : estado) {
    // The benchmark argument, 0 or 1, becomes the last parameter, giving one result for each
    // setting. The 2048-byte read buffer has room for the 1000 bytes written.
    escrever_fila(dados.data(), 1000, &fila, estado.range(0) != 0);
    benchmark::DoNotOptimize(ler_fila(lido.data(), static_cast<int>(lido.size()), &fila));
  }
  estado.SetItemsProcessed(estado.iterations());
  // A round trip counts its 1000 bytes once, although they are both written and read.
  estado.SetBytesProcessed(estado.iterations() * 1000);
  ReiniciarLog();
}
BENCHMARK(EscreverLerFila)->ArgName("sigiloso")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
