/*
 * Checks that a file is moved without ever replacing the target, whichever way the move is done.
 * The parameterized fixture forces an error on the rename call, so the same expectations run over
 * three paths: the plain call, the one taken on EINVAL and the one taken on EXDEV. Tests write
 * files into a temporary folder, move them, then compare the folder's names, contents, mode and
 * time. The last test forces EXDEV by itself, with a folder and a symlink as sources.
 */
#include "platform/arquivos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/pasta_temporaria.h"

namespace {

class MoverSemSubstituirTeste : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { ForcarErroRenomear(GetParam()); }
  void TearDown() override {
    // The forced error outlives the fixture, so it is set back to 0 or later tests would take a
    // fallback too.
    ForcarErroRenomear(0);
  }

  void Escrever(const std::string& nome, const std::string& conteudo, mode_t modo = 0600) {
    int fd = open((pasta_ + "/" + nome).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, modo);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, conteudo.data(), conteudo.size()), static_cast<ssize_t>(conteudo.size()));
    close(fd);
    // The mode given to open is reduced by the umask; chmod sets it exactly, as the later check
    // for 0640 needs.
    chmod((pasta_ + "/" + nome).c_str(), modo);
  }
  std::string Ler(const std::string& nome) {
    std::string c;
    FILE* f = std::fopen((pasta_ + "/" + nome).c_str(), "rb");
    // The marker keeps a missing file apart from an empty one.
    if (f == nullptr) return "<ausente>";
    char b[4096];
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) c.append(b, n);
    std::fclose(f);
    return c;
  }
  std::vector<std::string> Nomes() {
    std::vector<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(pasta_)) {
      nomes.push_back(e.path().filename().string());
    }
    // Directory order is unspecified; sorting lets the tests compare whole lists, in which a
    // leftover file would also show.
    std::sort(nomes.begin(), nomes.end());
    return nomes;
  }
  std::string Caminho(const std::string& nome) { return pasta_ + "/" + nome; }

  // Must be declared before pasta_, which is initialized from it.
  PastaTemporaria temporaria_{"zuvmover"};
  const std::string pasta_ = temporaria_.Caminho();
};

// Each case runs the real call (0) and the fallbacks it would take on
// another file system (EXDEV) or without renameat2 support (EINVAL).
TEST_P(MoverSemSubstituirTeste, MoveEMantemModoEData) {
  // 200003 bytes with a distinct ending, so that a copy cut short or missing its last block shows.
  std::string conteudo(200000, 'x');
  conteudo += "fim";
  Escrever("a", conteudo, 0640);
  // A time far in the past: a copy that kept its own creation time would fail the check.
  timespec tempos[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Caminho("a").c_str(), tempos, 0), 0);
  ASSERT_EQ(MoverSemSubstituir(Caminho("a"), Caminho("b")), 0);
  EXPECT_EQ(Nomes(), std::vector<std::string>{"b"});
  EXPECT_EQ(Ler("b"), conteudo);
  struct stat info {};
  ASSERT_EQ(stat(Caminho("b").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_mtim.tv_sec, 1600000000);
}

TEST_P(MoverSemSubstituirTeste, DestinoOcupadoNaoMudaNada) {
  Escrever("a", "novo");
  Escrever("b", "antigo");
  EXPECT_EQ(MoverSemSubstituir(Caminho("a"), Caminho("b")), EEXIST);
  EXPECT_EQ(Nomes(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Ler("a"), "novo");
  EXPECT_EQ(Ler("b"), "antigo");
}

TEST_P(MoverSemSubstituirTeste, OrigemAusente) {
  EXPECT_EQ(MoverSemSubstituir(Caminho("nada"), Caminho("b")), ENOENT);
  EXPECT_TRUE(Nomes().empty());
}

TEST_P(MoverSemSubstituirTeste, PastaDeDestinoAusente) {
  Escrever("a", "x");
  EXPECT_NE(MoverSemSubstituir(Caminho("a"), Caminho("nao/b")), 0);
  EXPECT_EQ(Nomes(), std::vector<std::string>{"a"});
}

INSTANTIATE_TEST_SUITE_P(Caminhos, MoverSemSubstituirTeste, ::testing::Values(0, EINVAL, EXDEV),
                         [](const auto& info) {
                           // Test names may not hold arbitrary characters, so the errno values are
                           // turned into plain words.
                           return std::string(info.param == 0        ? "Renameat2"
                                              : info.param == EINVAL ? "LinkUnlink"
                                                                     : "Copia");
                         });

// Across file systems only regular files are copied; a symlink stays as it is.
TEST(MoverSemSubstituirCopia, SoArquivoRegular) {
  std::string modelo = ModeloTemporario("zuvmover_XXXXXX");
  // mkdtemp writes the final name over the X's in place, so modelo is the folder's path
  // afterwards.
  ASSERT_NE(mkdtemp(modelo.data()), nullptr);
  std::string pasta = modelo;
  ASSERT_EQ(mkdir((pasta + "/d").c_str(), 0700), 0);
  // The link points to a regular file, so a move that followed it would copy that file instead of
  // giving EXDEV.
  ASSERT_EQ(symlink("/etc/passwd", (pasta + "/l").c_str()), 0);
  ForcarErroRenomear(EXDEV);
  EXPECT_EQ(MoverSemSubstituir(pasta + "/d", pasta + "/d2"), EXDEV);
  EXPECT_EQ(MoverSemSubstituir(pasta + "/l", pasta + "/l2"), EXDEV);
  ForcarErroRenomear(0);
  std::vector<std::string> nomes;
  for (const auto& e : std::filesystem::directory_iterator(pasta)) {
    nomes.push_back(e.path().filename().string());
  }
  std::sort(nomes.begin(), nomes.end());
  EXPECT_EQ(nomes, (std::vector<std::string>{"d", "l"}));
  std::filesystem::remove_all(pasta);
}

}  // namespace
