// The service module's start-up part: Init and the instance mutex's status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/log.h"
#include "transmitter/servico.h"

namespace fs = std::filesystem;

namespace {

class Servico : public ::testing::Test {
 protected:
  void SetUp() override {
    char modelo[] = "/tmp/zuv_servico_XXXXXX";
    ASSERT_NE(mkdtemp(modelo), nullptr);
    pasta_ = modelo;
    setenv("DIRLOG", pasta_.c_str(), 1);
    setenv("ZUV_PASTA_TRAVAS", (pasta_ / "travas").c_str(), 1);
    fs::create_directories(pasta_ / "travas");
    ReiniciarLog();
  }
  void TearDown() override {
    ReiniciarLog();
    unsetenv("DIRLOG");
    unsetenv("ZUV_PASTA_TRAVAS");
    fs::remove_all(pasta_);
  }
  std::string Trava() const {
    return (pasta_ / "travas" / "{531ACF40-9B54-4D00-AE78-498767165C10}.lock").string();
  }
  std::string LinhasGraves() {
    std::string tudo;
    for (const auto& e : CopiarErrosRecentes().graves.entradas) tudo += e.linha;
    return tudo;
  }
  fs::path pasta_;
};

TEST_F(Servico, InitKeepsTheNameAndMarksAServiceCandidate) {
  CServiceModule m;
  m.status.estado = 4;
  m.Init(0, std::string(300, 's'), kIdBibliotecaTipos);
  EXPECT_EQ(m.nome_servico, std::string(255, 's'));
  EXPECT_EQ(m.id_biblioteca_tipos, kIdBibliotecaTipos);
  EXPECT_EQ(m.m_bService, 1);
  EXPECT_EQ(m.status.tipo, 16u);
  EXPECT_EQ(m.status.estado, 1u);
  EXPECT_EQ(m.status.controles, 1u);
}

struct CasoTrava {
  const char* nome;
  std::function<void(const fs::path& pasta, const std::string& trava)> preparar;
  int status;
  bool e5400;  // logged as E#C5400
};

TEST_F(Servico, TheStatusTellsAnotherInstanceFromALockThatCannotBeMade) {
  int retido = -1;
  const CasoTrava casos[] = {
      {"free", [](const fs::path&, const std::string&) {}, 0, false},
      {"left behind, unlocked",
       [](const fs::path&, const std::string& t) { std::ofstream(t) << "velho"; }, 0, false},
      {"held by another open file",
       [&](const fs::path&, const std::string& t) {
         retido = open(t.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
         ASSERT_EQ(flock(retido, LOCK_EX | LOCK_NB), 0);
       },
       kMutexJaExiste, false},
      {"folder missing", [](const fs::path& p, const std::string&) { fs::remove_all(p / "travas"); },
       ENOENT, true},
      {"symlink in its place",
       [](const fs::path& p, const std::string& t) { fs::create_symlink(p / "alvo", t); }, ELOOP,
       true},
      {"folder in its place", [](const fs::path&, const std::string& t) { fs::create_directory(t); },
       EISDIR, true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    ReiniciarLog();
    fs::remove_all(pasta_ / "travas");
    fs::create_directories(pasta_ / "travas");
    caso.preparar(pasta_, Trava());
    CServiceModule m;
    EXPECT_EQ(m.CriarMutexInstancia(m.instancia, kNomeMutexInstancia), caso.status);
    EXPECT_EQ(m.instancia.status, caso.status);
    EXPECT_EQ(m.instancia.mutex.Tomado(), caso.status == 0);
    std::string esperado = "E#C5400: Falhou CreateMutex() com erro: " + std::to_string(caso.status) + "\n";
    EXPECT_EQ(LinhasGraves().find(esperado) != std::string::npos, caso.e5400) << LinhasGraves();
    if (retido >= 0) close(retido), retido = -1;
  }
  EXPECT_FALSE(fs::exists(pasta_ / "alvo"));  // the symlink's target was never created
}

}  // namespace
