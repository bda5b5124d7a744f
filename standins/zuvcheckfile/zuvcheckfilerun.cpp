// Stand-in of the earlier TEF validator's runner: validates one TEF file
// through libzuvcheckfile.so and leaves the report "<file without
// extension>.validacao.xml" beside it. While the library works it prints
// "i = 0", "i = 1", ... once a second on standard output, each line flushed,
// so that the caller sees it alive.
//
//   zuvcheckfilerun <file>
//
// Status 0 when the report was written (its verdict is in the report), 1 for a
// wrong command line or a report that could not be written.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/partes_caminho.h"
#include "standins/zuvcheckfile/zuvcheckfile.h"

namespace {

constexpr int kIntervaloPulsacaoMs = 1000;

std::string CaminhoRelatorio(const std::string& arquivo) {
  return std::string(SemExtensao(arquivo)) + ".validacao.xml";
}

}  // namespace

int main(int argc, char* argv[]) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "uso: zuvcheckfilerun <arquivo TEF>\n");
    return 1;
  }
  const std::string arquivo = argv[1];
  const std::string relatorio = CaminhoRelatorio(arquivo);
  // No stale verdict survives a run that fails.
  unlink(relatorio.c_str());

  std::mutex trava;
  std::condition_variable cv;
  bool parar = false;
  std::thread pulsacao([&] {
    std::unique_lock<std::mutex> t(trava);
    // The first line goes out even when the library is done at once.
    for (int i = 0;; ++i) {
      std::printf("i = %d\n", i);
      std::fflush(stdout);
      if (cv.wait_for(t, std::chrono::milliseconds(kIntervaloPulsacaoMs), [&] { return parar; })) break;
    }
  });
  const auto inicio = std::chrono::steady_clock::now();
  const int resultado = zuvcheckfile(arquivo.c_str(), relatorio.c_str());
  {
    std::lock_guard<std::mutex> t(trava);
    parar = true;
  }
  cv.notify_all();
  pulsacao.join();
  const auto segundos =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - inicio).count();
  std::printf("Tempo transcorrido: %lld segundos.\n", static_cast<long long>(segundos));
  if (resultado != 0) std::fprintf(stderr, "não gravou %s\n", relatorio.c_str());
  return resultado == 0 ? 0 : 1;
}
