// Throughput of the block-digest file and the CRC-32.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/assinatura_arquivo.h"
#include "support/crc32.h"
#include "support/md5.h"

namespace {

constexpr std::size_t kTamBuffer = 64u << 20;    // 64 MiB
constexpr std::size_t kTamArquivo = 256u << 20;  // 1000 blocks of 268436 bytes

// The fixed seed gives the same bytes on every run, so timings compare like with like. Only whole
// 8-byte words are filled: a size of 20 would leave its last 4 bytes zero, while both sizes used
// here are multiples of 8.
std::vector<unsigned char> BufferAleatorio(std::size_t tamanho) {
  std::vector<unsigned char> bytes(tamanho);
  std::mt19937_64 gerador(42);
  for (std::size_t i = 0; i + 8 <= tamanho; i += 8) {
    std::uint64_t v = gerador();
    std::memcpy(&bytes[i], &v, 8);
  }
  return bytes;
}

void BM_AtualizarCrc32(benchmark::State& estado) {
  const auto bytes = BufferAleatorio(kTamBuffer);
  for (auto _ : estado) {
    // DoNotOptimize keeps the otherwise unused result alive, so the compiler cannot drop the call.
    // The third argument is the same each time, so no iteration depends on the one before.
    benchmark::DoNotOptimize(AtualizarCrc32(bytes.data(), bytes.size(), 0xFFFFFFFFu));
  }
  estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations() * bytes.size()));
}
BENCHMARK(BM_AtualizarCrc32)->Unit(benchmark::kMillisecond);

void BM_CalcularMD5(benchmark::State& estado) {
  const auto bytes = BufferAleatorio(kTamBuffer);
  DigestoMD5 d{};
  for (auto _ : estado) {
    CalcularMD5(bytes.data(), bytes.size(), d);
    benchmark::DoNotOptimize(d);
  }
  estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations() * bytes.size()));
}
BENCHMARK(BM_CalcularMD5)->Unit(benchmark::kMillisecond);

// The file is written once and read once before timing, so it sits in the
// page cache: this measures the digesting, not the disk.
void BM_CriarAssinaturaArquivo(benchmark::State& estado) {
  char modelo[] = "/tmp/bench_assinatura_XXXXXX";
  // mkdtemp writes the folder's real name over the X's, which is why modelo is a writable array;
  // the final remove_all relies on that name.
  if (::mkdtemp(modelo) == nullptr) {
    estado.SkipWithError("mkdtemp");
    return;
  }
  const std::string nome = std::string(modelo) + "/transferencia";
  {
    // The inner scope frees this 256 MiB buffer before the timed loop starts.
    const auto bytes = BufferAleatorio(kTamArquivo);
    int fd = ::open(nome.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      estado.SkipWithError("write");
      return;
    }
    ::close(fd);
  }
  std::vector<DigestoMD5> aquecer;
  // The division is rounded up so that 1000 blocks cover the file: 268435456 / 1000 + 1 = 268436,
  // and the last block holds the remaining 267892 bytes.
  ObterAssinaturaArquivo(nome, aquecer, 1000, static_cast<std::int64_t>(kTamArquivo / 1000 + 1));
  char msg[512];
  for (auto _ : estado) {
    estado.PauseTiming();
    // Every iteration must start without the ".ass" file; its removal stays off the clock.
    std::filesystem::remove(nome + ".ass");
    estado.ResumeTiming();
    if (CriarAssinaturaArquivo(nome.c_str(), msg, sizeof msg) != 0) {
      estado.SkipWithError(msg);
      // Leaves the loop instead of returning, so the folder is still removed below.
      break;
    }
  }
  estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations() * kTamArquivo));
  std::filesystem::remove_all(modelo);
}
BENCHMARK(BM_CriarAssinaturaArquivo)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
