// The parameter file at every table limit read by LerParametros (a full read,
// and the unchanged-file check that most calls take), and one reading of the
// process counters from the real /proc.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "support/contadores_processo.h"
#include "support/log.h"
#include "support/parametros.h"
#include "testing/arquivo_parametros_builder.h"
#include "testing/pasta_temporaria.h"

namespace {

// A full read: with no set in hand, every call reads the three passes.
void BM_LerParametrosCheio(benchmark::State& estado) {
  NivelLog.store(0);
  PastaTemporaria pasta("zuvbench_parametros");
  const std::string arquivo = pasta.Caminho() + "/parametros.dat";
  std::string msg;
  if (ConstrutorArquivoParametros::TabelasCheias().Gravar(arquivo, msg) != 0) {
    estado.SkipWithError(msg.c_str());
    return;
  }
  for (auto _ : estado) {
    std::shared_ptr<const TabelasParametros> tabelas;
    if (LerParametros(arquivo, tabelas, msg) != 1) {
      estado.SkipWithError(msg.c_str());
      return;
    }
    benchmark::DoNotOptimize(tabelas);
  }
  estado.SetItemsProcessed(estado.iterations());
}
BENCHMARK(BM_LerParametrosCheio)->Unit(benchmark::kMillisecond);

// The same file unchanged: a stat of the name against the set's identity.
void BM_LerParametrosInalterado(benchmark::State& estado) {
  NivelLog.store(0);
  PastaTemporaria pasta("zuvbench_parametros");
  const std::string arquivo = pasta.Caminho() + "/parametros.dat";
  std::string msg;
  std::shared_ptr<const TabelasParametros> tabelas;
  if (ConstrutorArquivoParametros::TabelasCheias().Gravar(arquivo, msg) != 0 ||
      LerParametros(arquivo, tabelas, msg) != 1) {
    estado.SkipWithError(msg.c_str());
    return;
  }
  for (auto _ : estado) benchmark::DoNotOptimize(LerParametros(arquivo, tabelas, msg));
  estado.SetItemsProcessed(estado.iterations());
}
BENCHMARK(BM_LerParametrosInalterado)->Unit(benchmark::kMicrosecond);

// One reading of the twelve figures (mode 2 reads at once, no interval gate),
// with its level-3 lines going to the memory log at level 0.
void BM_LerContadores(benchmark::State& estado) {
  NivelLog.store(0);
  LeitorContadores leitor;
  ContadoresProcesso registro;
  leitor.Ler("bench", 2, &registro);  // primes the rates
  for (auto _ : estado) benchmark::DoNotOptimize(leitor.Ler("bench", 2, &registro));
  estado.SetItemsProcessed(estado.iterations());
}
BENCHMARK(BM_LerContadores)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
