// The program's path through a /proc tree built by the test, and its folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/programa.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;

namespace {

class Programa : public ::testing::Test {
 protected:
  // Only the "self" folder is made here; each test decides what "exe" is, or leaves it absent.
  void SetUp() override { fs::create_directories(raiz_ / "self"); }
  PastaTemporaria temporaria_{"zuv_programa"};
  const fs::path raiz_ = temporaria_.Caminho();
};

TEST_F(Programa, ReadsTheLinkOfTheInjectedRootUnchanged) {
  // The second target is 1 + 4000 + 8 = 4009 characters, just under Linux's limit of 4096, so a
  // short read buffer would cut it.
  const std::string alvos[] = {
      "/opt/Zuv Send-2/bin/zuvsend",
      "/" + std::string(4000, 'p') + "/zuvsend",  // as long as a link target may be
  };
  for (const auto& alvo : alvos) {
    // create_symlink fails on an existing name, so the link of the previous round goes first.
    fs::remove(raiz_ / "self" / "exe");
    fs::create_symlink(alvo, raiz_ / "self" / "exe");  // a link need not resolve
    // Starts with junk to show that the result replaces the string instead of being appended to
    // it.
    std::string caminho = "lixo";
    EXPECT_EQ(CaminhoPrograma(caminho, raiz_.string()), 0);
    EXPECT_EQ(caminho, alvo);
  }
}

TEST_F(Programa, AFailedReadGivesTheErrorAndNoPath) {
  std::string caminho = "lixo";
  EXPECT_EQ(CaminhoPrograma(caminho, raiz_.string()), ENOENT);
  EXPECT_EQ(caminho, "");
  std::ofstream(raiz_ / "self" / "exe") << "not a link";
  // readlink gives EINVAL for a file that is not a link. The path was already emptied by the
  // previous call, so this also shows it stays empty.
  EXPECT_EQ(CaminhoPrograma(caminho, raiz_.string()), EINVAL);
  EXPECT_EQ(caminho, "");
}

TEST(ProgramaReal, TheRealRootNamesThisTest) {
  std::string caminho;
  ASSERT_EQ(CaminhoPrograma(caminho), 0);
  // Ties the test to its binary's name: renaming the executable breaks this check and the next.
  EXPECT_EQ(fs::path(caminho).filename(), "programa_test");
  EXPECT_EQ(PastaPrograma(caminho) + "programa_test", caminho);
}

TEST(PastaPrograma, KeepsTheTrailingSlashAndSplitsOnlyAtSlash) {
  const std::pair<std::string, std::string> casos[] = {
      {"/opt/zuv/bin/zuvsend", "/opt/zuv/bin/"},
      {"/zuvsend", "/"},
      {"zuvsend", ""},
      {"/opt/a\\b/zuvsend", "/opt/a\\b/"},
  };
  // The folder keeps its slash so a file name can be appended directly; a path without one gives
  // "", not ".".
  for (const auto& [caminho, pasta] : casos) EXPECT_EQ(PastaPrograma(caminho), pasta) << caminho;
}

}  // namespace
