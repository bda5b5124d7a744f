#include "fuzz/ambiente_fuzz.h"

#include <stdlib.h>
#include <unistd.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/relogio.h"
#include "support/log.h"

namespace {

constexpr std::int64_t kTamanhoLogFuzz = 4 << 20;  // two files of half that, alternating

std::string& Pasta() {
  static std::string pasta;
  return pasta;
}

// Below ZUV_FUZZ_PASTA, else in memory (/dev/shm) where there is one: the
// readers sync what they write, and a disk would set the pace.
std::string CriarPasta() {
  std::string base = "/tmp";
  if (const char* p = std::getenv("ZUV_FUZZ_PASTA")) {
    base = p;
  } else if (access("/dev/shm", W_OK) == 0) {
    base = "/dev/shm";
  }
  std::string modelo = base + "/zuvfuzz_XXXXXX";
  if (mkdtemp(modelo.data()) == nullptr) throw std::runtime_error("mkdtemp " + modelo);
  return modelo;
}

}  // namespace

void PrepararAmbienteFuzz() {
  if (!Pasta().empty()) return;
  Pasta() = CriarPasta();
  // The folder goes with the process, unless ZUV_FUZZ_MANTER asks to keep it
  // (its log shows what the inputs did); a crash leaves it too.
  if (std::getenv("ZUV_FUZZ_MANTER") != nullptr) {
    std::fprintf(stderr, "pasta de trabalho: %s\n", Pasta().c_str());
  } else {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Pasta(), ec);
    });
  }
  setenv("TZ", "America/Sao_Paulo", 1);
  tzset();
  DefinirRelogio([] { return Instante{kAgoraFuzz, 0}; });
  DefinirNomeArquivoLog(Pasta() + "/fuzz");
  TamanhoMaximoLog.store(kTamanhoLogFuzz);
  ReportarEventLog.store(0);
  const char* nivel = std::getenv("ZUV_FUZZ_NIVEL_LOG");
  NivelLog.store(static_cast<std::int16_t>(nivel != nullptr ? std::atoi(nivel) : 0));
}

const std::string& PastaFuzz() { return Pasta(); }

std::string PastaDoAlvo(const std::string& nome) {
  PrepararAmbienteFuzz();
  const std::string pasta = PastaFuzz() + "/" + nome;
  std::filesystem::create_directories(pasta);
  return pasta;
}

bool GravarArquivoFuzz(const std::string& caminho, std::string_view bytes) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f.flush());
}

void EsvaziarPasta(const std::string& pasta) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(pasta, ec)) {
    std::filesystem::remove_all(e.path(), ec);
  }
}

std::vector<std::string_view> SepararLeituras(std::string_view entrada) {
  std::vector<std::string_view> leituras;
  for (;;) {
    const std::size_t p = entrada.find(kSeparadorLeituras);
    leituras.push_back(entrada.substr(0, p));
    if (p == std::string_view::npos) break;
    entrada.remove_prefix(p + kSeparadorLeituras.size());
  }
  return leituras;
}
