/*
 * Checks the reading of process figures in two ways: from a made-up proc tree with known numbers,
 * and from the running test process itself. The fixture owns the tree; a test writes the figures,
 * may then damage or remove a file, and builds the sampler on the tree's root. The tree tests pin
 * exact values and the two kinds of trouble: a bad field becomes 0, while an unreadable file gives
 * an errno and its path. The real test compares a reading taken before and after a thread and a
 * descriptor are added.
 */
#include "platform/amostra_processo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "testing/arvore_proc.h"

namespace {

// Upper end of the descriptor numbers probed below, 0 to 65535; one open at or above it would be
// missed and the comparison would fail.
constexpr int kMaiorDescritorContado = 65536;

class AmostraProcessoTest : public ::testing::Test {
 protected:
  ArvoreProc arvore_{::testing::TempDir()};
};

TEST_F(AmostraProcessoTest, LeAsFigurasDaArvore) {
  FigurasProc f;
  f.utime = 1500;
  f.stime = 250;
  f.inicio = 98765;
  f.rss_anon_kb = 2048;
  f.vm_swap_kb = 16;
  f.vm_size_kb = 900000;
  f.vm_rss_kb = 5000;
  f.threads = 7;
  f.descritores = 5;
  f.uptime = 4321.25;
  arvore_.Escrever(f);

  AmostraProcesso a;
  FalhaAmostra falha;
  ASSERT_EQ(AmostradorProcesso(arvore_.Raiz()).Ler(a, falha), 0);
  EXPECT_EQ(a.tempo_usuario, 1500);
  EXPECT_EQ(a.tempo_sistema, 250);
  EXPECT_EQ(a.inicio, 98765);
  EXPECT_EQ(a.rss_anon_kb, 2048);
  EXPECT_EQ(a.vm_swap_kb, 16);
  EXPECT_EQ(a.vm_size_kb, 900000);
  EXPECT_EQ(a.vm_rss_kb, 5000);
  EXPECT_EQ(a.threads, 7);
  EXPECT_EQ(a.descritores, 5);
  EXPECT_DOUBLE_EQ(a.uptime, 4321.25);

  std::int64_t privados = 0;
  ASSERT_EQ(AmostradorProcesso(arvore_.Raiz()).LerBytesPrivados(privados, falha), 0);
  // Private bytes are anonymous memory plus swap, turned from kB into bytes: (2048 + 16) * 1024 =
  // 2113536.
  EXPECT_EQ(privados, (2048 + 16) * 1024);
}

// The command name may hold blanks and ")": fields count from the last ")".
TEST_F(AmostraProcessoTest, NomeComBrancosEParentesesNaoDeslocaCampos) {
  FigurasProc f;
  f.utime = 11;
  f.stime = 22;
  f.inicio = 33;
  for (const char* comando : {"a b", "x) (y", ") S 1 2 3", "))"}) {
    f.comando = comando;
    arvore_.Escrever(f);
    AmostraProcesso a;
    FalhaAmostra falha;
    ASSERT_EQ(AmostradorProcesso(arvore_.Raiz()).Ler(a, falha), 0) << comando;
    EXPECT_EQ(a.tempo_usuario, 11) << comando;
    EXPECT_EQ(a.tempo_sistema, 22) << comando;
    EXPECT_EQ(a.inicio, 33) << comando;
  }
}

// A missing or non-numeric field reads as 0; the reading still succeeds.
TEST_F(AmostraProcessoTest, CampoAusenteOuNaoNumericoDaZero) {
  FigurasProc f;
  f.threads = 3;
  arvore_.Escrever(f);
  struct Caso {
    const char* arquivo;
    const char* texto;
  } casos[] = {
      {"self/stat", "4242 (curto) S 1 2\n"},
      {"self/stat", "sem parenteses 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n"},
      {"self/stat", "1 (x) S 1 1 1 0 -1 0 0 0 0 0 abc def 0 0 20 0 1 0 xyz\n"},
      {"self/status", "Name:\tx\nThreads:\tmuitas\nVmRSS:\n"},
      {"uptime", "agora\n"},
      {"uptime", ""},
  };
  for (const Caso& c : casos) {
    // Writes the whole tree again, so that the file damaged by the previous case does not reach
    // this one.
    arvore_.Escrever(f);
    arvore_.EscreverArquivo(c.arquivo, c.texto);
    AmostraProcesso a;
    // Starting at -5 shows that a bad field is set to 0 and not merely left alone.
    a.tempo_usuario = a.threads = a.vm_rss_kb = -5;
    a.uptime = -5;
    FalhaAmostra falha;
    ASSERT_EQ(AmostradorProcesso(arvore_.Raiz()).Ler(a, falha), 0) << c.arquivo << ": " << c.texto;
    if (std::string(c.arquivo) == "self/stat") {
      EXPECT_EQ(a.tempo_usuario, 0);
      EXPECT_EQ(a.inicio, 0);
    } else if (std::string(c.arquivo) == "self/status") {
      EXPECT_EQ(a.threads, 0);
      EXPECT_EQ(a.vm_rss_kb, 0);
      EXPECT_EQ(a.rss_anon_kb, 0);
    } else {
      EXPECT_EQ(a.uptime, 0.0);
    }
  }
}

TEST_F(AmostraProcessoTest, ArquivoIlegivelDaCaminhoEErro) {
  for (const char* arquivo : {"self/stat", "self/status", "self/fd", "uptime"}) {
    // Brings back the file that the previous round removed, so that one file at a time is missing.
    arvore_.Escrever({});
    arvore_.Remover(arquivo);
    AmostraProcesso a;
    a.threads = 99;
    FalhaAmostra falha;
    EXPECT_EQ(AmostradorProcesso(arvore_.Raiz()).Ler(a, falha), ENOENT) << arquivo;
    EXPECT_EQ(falha.arquivo, arvore_.Raiz() + "/" + arquivo);
    EXPECT_EQ(a.threads, 99) << "a failed reading leaves the sample as it was";
  }
}

TEST_F(AmostraProcessoTest, CaminhoDoPrograma) {
  arvore_.Programa("/opt/zuv/zuvsend");
  std::string caminho;
  FalhaAmostra falha;
  ASSERT_EQ(AmostradorProcesso(arvore_.Raiz()).LerCaminhoPrograma(caminho, falha), 0);
  EXPECT_EQ(caminho, "/opt/zuv/zuvsend");
}

// The test process itself: a thread and a descriptor show in the figures.
TEST(AmostraProcessoReal, ThreadEDescritorAparecem) {
  AmostradorProcesso amostrador;
  AmostraProcesso antes;
  FalhaAmostra falha;
  ASSERT_EQ(amostrador.Ler(antes, falha), 0) << falha.arquivo;
  EXPECT_GT(antes.rss_anon_kb, 0);
  EXPECT_GT(antes.uptime, 0.0);
  EXPECT_GT(antes.inicio, 0);
  // The listing's own descriptor is not counted: the figure is what is open.
  int abertos = 0;
  // F_GETFD fails on a number that is not open, so this counts the open descriptors without
  // opening one.
  for (int i = 0; i < kMaiorDescritorContado; ++i) abertos += fcntl(i, F_GETFD) != -1 ? 1 : 0;
  EXPECT_EQ(antes.descritores, abertos);

  std::atomic<bool> parar{false};
  std::thread t([&] {
    while (!parar.load()) std::this_thread::yield();
  });
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  AmostraProcesso depois;
  // The result is checked after the join: a failed ASSERT leaves the function at once, and
  // destroying a thread that is still joinable ends the process.
  int erro = amostrador.Ler(depois, falha);
  close(fd);
  parar = true;
  t.join();
  ASSERT_EQ(erro, 0);
  EXPECT_GT(depois.threads, antes.threads);  // sanitizers may add threads of their own
  // The added thread opens nothing, so /dev/null accounts for the whole difference of one.
  EXPECT_EQ(depois.descritores, antes.descritores + 1);

  std::int64_t privados = 0;
  ASSERT_EQ(amostrador.LerBytesPrivados(privados, falha), 0);
  EXPECT_GT(privados, 0);
  std::string programa;
  ASSERT_EQ(amostrador.LerCaminhoPrograma(programa, falha), 0);
  EXPECT_NE(programa.find("amostra_processo_test"), std::string::npos);
}

}  // namespace
