// Fixture for the log tests: a per-test folder, a fixed clock, pid 1234 and
// tid 77, a clean log before and after.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/processo.h"
#include "platform/relogio.h"
#include "support/log.h"
#include "testing/pasta_temporaria.h"

class LogTeste : public ::testing::Test {
 public:
  // 14/11/2023 22:13:20.123 UTC
  static constexpr std::int64_t kAgora = 1700000000;

  // Resets the log first, because its settings are global and outlive a test. The alternative
  // folder is one that does not exist, so a default name falls through to the temporary folder
  // unless the test sets another.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    ReiniciarLog();
    FixarIdsProcesso(1234, 77);
    DefinirRelogio([] { return Instante{kAgora, 123}; });
    DefinirPastaLogAlternativa(pasta_ + "/nao-existe");
  }

  void TearDown() override {
    ReiniciarLog();
    DefinirRelogio({});
    FixarIdsProcesso(-1, -1);
  }

  static std::string Ler(const std::string& caminho) { return LerArquivoTeste(caminho); }
  static void Escrever(const std::string& caminho, const std::string& conteudo) {
    ASSERT_TRUE(EscreverArquivoTeste(caminho, conteudo)) << caminho;
  }
  static bool Existe(const std::string& caminho) { return ExisteCaminho(caminho); }

  // Gives the on-disk form of a text: "a\n" becomes "a\r\n". A "\r" already present is not looked
  // for, so the input must use bare "\n".
  static std::string CrLf(const std::string& texto) {
    std::string saida;
    for (char c : texto) {
      if (c == '\n') saida.push_back('\r');
      saida.push_back(c);
    }
    return saida;
  }

  // The prefix of a GravarLog line at the fixed time and ids.
  static std::string Prefixo(int nivel) {
    return "14/11 22:13:20.123[1234.77." + std::to_string(nivel) + "]:";
  }

  static std::string Inicio(int nivel) {
    return "\nINICIO DO LOG nivel " + std::to_string(nivel) + " em 14/11/2023 22:13:20\n\n";
  }

 protected:
  // Must stay declared before pasta_, whose initialiser asks it for the path; members are built in
  // this order.
  PastaTemporaria temporaria_{"zuvlog"};
  const std::string pasta_ = temporaria_.Caminho();
};

// Captures what is written to standard error while it lives.
class CapturaErroPadrao {
 public:
  explicit CapturaErroPadrao(const std::string& arquivo) : arquivo_(arquivo) {
    // Text still buffered goes out before the swap, or it would land in the capture file.
    std::fflush(stderr);
    salvo_ = dup(STDERR_FILENO);
    int fd = open(arquivo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~CapturaErroPadrao() { Restaurar(); }
  // Ends the capture first, so later output reaches the real standard error again; a file that
  // cannot be opened gives an empty text.
  std::string Texto() {
    Restaurar();
    std::string conteudo;
    FILE* f = std::fopen(arquivo_.c_str(), "rb");
    if (f == nullptr) return conteudo;
    char b[4096];
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) conteudo.append(b, n);
    std::fclose(f);
    return conteudo;
  }

 private:
  void Restaurar() {
    // -1 means already restored, so Texto followed by the destructor swaps back once.
    if (salvo_ < 0) return;
    dup2(salvo_, STDERR_FILENO);
    close(salvo_);
    salvo_ = -1;
  }
  std::string arquivo_;
  int salvo_ = -1;
};
