// Named mutexes as flocks on lock files, against the real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/mutex_nomeado.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;

namespace {

class Mutex : public ::testing::Test {
 protected:
  std::string Trava(const char* nome) const { return (pasta_ / nome).string() + ".lock"; }
  PastaTemporaria temporaria_{"zuv_mutex"};
  // Declared after temporaria_ because members initialise in declaration order and this one asks
  // it for the path.
  const fs::path pasta_ = temporaria_.Caminho();
};

TEST(CaminhoTrava, DropsTheNamespaceAndRefusesAnythingButABareName) {
  // The prefix is dropped before the name is judged: "Global\\../x" leaves "../x", refused for its
  // slash, and "Global\\" leaves nothing. A refused name gives an empty path.
  const std::pair<std::string, std::string> casos[] = {
      {"Global\\{531ACF40-9B54}", "/run/lock/{531ACF40-9B54}.lock"},
      {"Local\\x", "/run/lock/x.lock"},
      {"x", "/run/lock/x.lock"},
      {"Global\\../x", ""},
      {"Global\\a\\b", ""},
      {"a/b", ""},
      {"..", ""},
      {"Global\\", ""},
      {"", ""},
  };
  for (const auto& [nome, caminho] : casos) EXPECT_EQ(CaminhoTrava(nome, "/run/lock"), caminho) << nome;
  EXPECT_EQ(CaminhoTrava("x", "/run/lock/"), "/run/lock/x.lock");
}

TEST(PastaTravas, TheVariableWinsWhenSet) {
  setenv("ZUV_PASTA_TRAVAS", "/tmp/travas", 1);
  EXPECT_EQ(PastaTravas(), "/tmp/travas");
  // An empty variable counts as unset, so the default folder applies.
  setenv("ZUV_PASTA_TRAVAS", "", 1);
  EXPECT_EQ(PastaTravas(), "/run/lock");
  unsetenv("ZUV_PASTA_TRAVAS");
  EXPECT_EQ(PastaTravas(), "/run/lock");
}

TEST_F(Mutex, OneHolderAtATimeAndReleasedWithItsOwner) {
  // Held through a pointer so that reset() can destroy the owner in mid-test and show that
  // destruction alone releases the lock.
  auto primeiro = std::make_unique<MutexNomeado>();
  ASSERT_EQ(primeiro->Criar("Global\\x", pasta_.string()), 0);
  EXPECT_TRUE(primeiro->Tomado());
  EXPECT_EQ(primeiro->Caminho(), Trava("x"));

  MutexNomeado segundo;
  // A flock belongs to the open file description, so a second open of the same file conflicts even
  // within one process.
  EXPECT_EQ(segundo.Criar("Global\\x", pasta_.string()), EWOULDBLOCK);
  EXPECT_FALSE(segundo.Tomado());
  EXPECT_TRUE(segundo.ExistiaAntes());

  primeiro.reset();
  // The object whose first attempt failed can try again; failure leaves it reusable.
  EXPECT_EQ(segundo.Criar("Global\\x", pasta_.string()), 0);
  segundo.Liberar();
  EXPECT_TRUE(fs::exists(Trava("x")));  // the file stays and blocks no one
  EXPECT_EQ(segundo.Criar("Global\\x", pasta_.string()), 0);
}

TEST_F(Mutex, TheLockFileIsReadableByEveryAccountWhateverTheUmask) {
  // A umask of 077 would cut a mode of 0644 passed to open down to 0600, so the mode must not
  // depend on it.
  mode_t antes = umask(077);
  MutexNomeado m;
  int r = m.Criar("x", pasta_.string());
  // Restored before the first assertion, because a failing ASSERT returns at once and would leave
  // the mask set for later tests.
  umask(antes);
  ASSERT_EQ(r, 0);
  EXPECT_FALSE(m.ExistiaAntes());
  struct stat st {};
  ASSERT_EQ(stat(Trava("x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(Mutex, ALockNameThatIsNotARegularFileIsRefusedWithoutHanging) {
  std::ofstream(pasta_ / "alvo") << "intocado";
  fs::create_symlink(pasta_ / "alvo", Trava("link"));
  // A dangling link: an open that followed it with O_CREAT would create "nenhum", which the check
  // after the loop rules out.
  fs::create_symlink(pasta_ / "nenhum", Trava("pendente"));
  // Opening a FIFO for reading or writing alone normally blocks until the other end opens, so a
  // plain open could hang here.
  ASSERT_EQ(mkfifo(Trava("fifo").c_str(), 0644), 0);
  fs::create_directory(Trava("pasta"));
  const std::pair<const char*, int> casos[] = {
      {"link", ELOOP}, {"pendente", ELOOP}, {"fifo", EINVAL}, {"pasta", EISDIR}};
  for (const auto& [nome, erro] : casos) {
    MutexNomeado m;
    EXPECT_EQ(m.Criar(nome, pasta_.string()), erro) << nome;
    EXPECT_FALSE(m.Tomado());
  }
  EXPECT_FALSE(fs::exists(pasta_ / "nenhum"));
  std::ifstream f(pasta_ / "alvo");
  std::string conteudo;
  f >> conteudo;
  EXPECT_EQ(conteudo, "intocado");
}

TEST_F(Mutex, AMissingFolderOrABadNameIsAnError) {
  MutexNomeado m;
  // A missing folder is reported, not created, and nothing counts as having existed before.
  EXPECT_EQ(m.Criar("x", (pasta_ / "falta").string()), ENOENT);
  EXPECT_FALSE(m.ExistiaAntes());
  EXPECT_EQ(m.Criar("../x", pasta_.string()), EINVAL);
  EXPECT_FALSE(m.Tomado());
}

}  // namespace
