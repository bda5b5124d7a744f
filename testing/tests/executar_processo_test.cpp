// The test process runner against real children (/bin/sh as the program).
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "testing/executar_processo.h"

namespace {

// Runs as "sh -c script sh mais...". The last "sh" fills $0, so the entries of mais start at $1
// and are what "$@" expands to in the script.
PedidoProcesso Sh(const std::string& script, std::vector<std::string> mais = {}) {
  PedidoProcesso p;
  p.programa = "/bin/sh";
  p.argumentos = {"-c", script, "sh"};
  for (auto& m : mais) p.argumentos.push_back(std::move(m));
  return p;
}

TEST(ExecutarProcesso, ReadsBothOutputsAndTheExitStatus) {
  ResultadoProcesso r = ExecutarProcesso(Sh("printf saida; printf erros >&2; exit 3"));
  EXPECT_EQ(r.erro_partida, 0);
  EXPECT_GT(r.pid, 0);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.sinal, 0);
  EXPECT_FALSE(r.esgotado);
  EXPECT_EQ(r.saida, "saida");
  EXPECT_EQ(r.erros, "erros");
}

// Both sizes exceed a pipe's usual 64 KiB. The child fills standard output first and then standard
// error, so a runner that read either one to its end before touching the other would hang here.
TEST(ExecutarProcesso, MoreThanAPipeFullOnBothOutputsDoesNotDeadlock) {
  ResultadoProcesso r =
      ExecutarProcesso(Sh("head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; exit 0"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.saida.size(), 300000u);
  EXPECT_EQ(r.erros.size(), 200000u);
}

TEST(ExecutarProcesso, ArgumentsReachTheChildVerbatimWithoutAShell) {
  // printf reuses its format for each argument, so every bracket pair is one argument as the child
  // got it; a shell in between would have expanded * and $HOME.
  ResultadoProcesso r = ExecutarProcesso(Sh("printf '[%s]' \"$@\"", {"*", "$HOME", "a b", "-?"}));
  EXPECT_EQ(r.saida, "[*][$HOME][a b][-?]");
}

// An empty log or temporary folder leaves the test's own (the build folder's
// under ctest); any other empty seam removes the variable.
TEST(ExecutarProcesso, SetsTheSeamsAndRemovesTheEmptyOnes) {
  PedidoProcesso p = Sh(
      "printf '%s|%s|%s|%s|%s' \"${DIRLOG-nenhum}\" \"${TMPDIR-nenhum}\" "
      "\"${ZUV_PASTA_TRAVAS-nenhum}\" \"$TZ\" \"$OUTRA\"");
  p.dirlog = "/tmp/log";
  p.tmpdir = "";
  p.pasta_travas = "";
  p.outras_variaveis = {{"OUTRA", "sim"}};
  const char* antes = std::getenv("TMPDIR");
  // Copied because the setenv below may invalidate the pointer that getenv gave.
  const std::string tmpdir_antes = antes != nullptr ? antes : "";
  // The parent's own values make the two outcomes distinct: an inherited TMPDIR prints
  // /tmp/da-mae, while a removed ZUV_PASTA_TRAVAS prints "nenhum".
  setenv("TMPDIR", "/tmp/da-mae", 1);
  setenv("ZUV_PASTA_TRAVAS", "/tmp/travas-da-mae", 1);
  ResultadoProcesso r = ExecutarProcesso(p);
  unsetenv("ZUV_PASTA_TRAVAS");
  if (antes != nullptr) {
    setenv("TMPDIR", tmpdir_antes.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(r.saida, "/tmp/log|/tmp/da-mae|nenhum|UTC|sim");
}

TEST(ExecutarProcesso, KillsTheChildPastTheTimeLimit) {
  // exec puts sleep in the shell's place, so the process killed is the one holding the output
  // pipes open.
  PedidoProcesso p = Sh("printf antes; exec sleep 600");
  p.limite = std::chrono::seconds(2);
  ResultadoProcesso r = ExecutarProcesso(p);
  EXPECT_TRUE(r.esgotado);
  EXPECT_EQ(r.sinal, SIGKILL);
  // A child ended by a signal has no exit status, so status keeps -1 and only sinal tells how it
  // ended.
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.saida, "antes");
}

TEST(ExecutarProcesso, AProgramThatCannotStartSaysWhy) {
  PedidoProcesso p;
  p.programa = "/nao/existe/programa";
  ResultadoProcesso r = ExecutarProcesso(p);
  EXPECT_EQ(r.erro_partida, ENOENT);
  EXPECT_EQ(r.pid, -1);
}

}  // namespace
