// The service module in this process: Init, the instance mutex's status, the
// control handler, the lock count, the once-per-process registrations, the
// stop wait's failures and the stop file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>

#include "platform/latin1.h"
#include "platform/pedido_parada.h"
#include "platform/registro.h"
#include "platform/tests/systemctl_falso.h"
#include "support/log.h"
#include "transmitter/partida.h"
#include "transmitter/servico.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;

namespace {

// Runs the service module inside the test process, with its log, locks, registry, unit files and
// systemctl redirected through environment variables to a temporary folder made for each test. The
// tests drive a CServiceModule of their own, or the stop file writer, and then read what was left
// behind: status fields, the stop request, the recent grave log lines, registry keys and files.
// The log and the stop request belong to the process rather than to the module, so SetUp and
// TearDown both reset them to keep one test from leaking into the next.
class Servico : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable string and
    // holds the real path only after the call.
    std::string modelo = ModeloTemporario("zuv_servico_XXXXXX");
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    pasta_ = modelo;
    setenv("DIRLOG", pasta_.c_str(), 1);
    setenv("ZUV_PASTA_TRAVAS", (pasta_ / "travas").c_str(), 1);
    fs::create_directories(pasta_ / "travas");
    fs::create_directories(pasta_ / "unidades");
    systemctl_ = std::make_unique<SystemctlFalso>(pasta_ / "systemctl");
    setenv("ZUV_RAIZ_REGISTRO", (pasta_ / "registro").c_str(), 1);
    setenv("ZUV_PASTA_UNIDADES", (pasta_ / "unidades").c_str(), 1);
    setenv("ZUV_SYSTEMCTL", systemctl_->Programa().c_str(), 1);
    valores_.nome_programa = "zuvsend";
    // The closing slash matters: file names are appended directly, here and in the message library
    // path that the event source test expects.
    valores_.pasta_programa = (pasta_ / "bin").string() + "/";
    valores_.caminho_programa = valores_.pasta_programa + "zuvsend";
    PedidoParadaProcesso().Limpar();
    ReiniciarLog();
  }
  void TearDown() override {
    ReiniciarLog();
    unsetenv("DIRLOG");
    unsetenv("ZUV_PASTA_TRAVAS");
    unsetenv("ZUV_RAIZ_REGISTRO");
    unsetenv("ZUV_PASTA_UNIDADES");
    unsetenv("ZUV_SYSTEMCTL");
    PedidoParadaProcesso().Limpar();
    fs::remove_all(pasta_);
  }
  std::string Trava() const {
    // Must be the very file CriarMutexInstancia opens for kNomeMutexInstancia, or the obstacles
    // the cases put here would never be met.
    return (pasta_ / "travas" / "{531ACF40-9B54-4D00-AE78-498767165C10}.lock").string();
  }
  // Accumulates everything since the last ReiniciarLog; each entry carries its own newline, so a
  // whole line can be searched for.
  std::string LinhasGraves() {
    std::string tudo;
    for (const auto& e : CopiarErrosRecentes().graves.entradas) tudo += e.linha;
    return tudo;
  }
  // A module of zuvsend's names over this test's values.
  void Preparar(CServiceModule& m) {
    m.Init(0, kNomeServicoZuvsend, kIdBibliotecaTipos);
    // The module borrows a pointer to the fixture's values, so it must not outlive the test.
    m.contexto_run.valores = &valores_;
  }
  fs::path pasta_;
  std::unique_ptr<SystemctlFalso> systemctl_;
  ValoresPartida valores_;
};

TEST_F(Servico, InitKeepsTheNameAndMarksAServiceCandidate) {
  CServiceModule m;
  // Starts from a state other than the expected 1, so the check below proves that Init resets it.
  m.status.estado = 4;
  m.Init(0, std::string(300, 's'), kIdBibliotecaTipos);
  EXPECT_EQ(m.nome_servico, std::string(255, 's'));
  EXPECT_EQ(m.id_biblioteca_tipos, kIdBibliotecaTipos);
  EXPECT_EQ(m.m_bService, 1);
  EXPECT_EQ(m.status.tipo, 16u);
  EXPECT_EQ(m.status.estado, 1u);
  EXPECT_EQ(m.status.controles, 1u);
}

// One row of the lock table: preparar sets up the obstacle, and status is expected both as the
// return value and in instancia.status.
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
         // flock ties the lock to the open file description, so a second open of the same file
         // conflicts even within one process; this stands in for another instance.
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
    // Log and folder start anew for each row, so neither an error line nor a leftover obstacle of
    // the previous case can decide this one.
    ReiniciarLog();
    fs::remove_all(pasta_ / "travas");
    fs::create_directories(pasta_ / "travas");
    caso.preparar(pasta_, Trava());
    CServiceModule m;
    EXPECT_EQ(m.CriarMutexInstancia(m.instancia, kNomeMutexInstancia), caso.status);
    EXPECT_EQ(m.instancia.status, caso.status);
    EXPECT_EQ(m.instancia.mutex.Tomado(), caso.status == 0);
    // Carries the row's own status, such as "erro: 2" for ENOENT; rows with e5400 false require
    // this line to be absent.
    std::string esperado = "E#C5400: Falhou CreateMutex() com erro: " + std::to_string(caso.status) + "\n";
    EXPECT_EQ(LinhasGraves().find(esperado) != std::string::npos, caso.e5400) << LinhasGraves();
    // Closing drops the flock, and -1 keeps later rows from closing the descriptor again.
    if (retido >= 0) close(retido), retido = -1;
  }
  EXPECT_FALSE(fs::exists(pasta_ / "alvo"));  // the symlink's target was never created
}

TEST_F(Servico, TheStopControlReportsStopPendingAndRaisesTheStopRequest) {
  CServiceModule m;
  Preparar(m);
  m.m_bService = 0;  // nothing to tell a service manager
  m.Handler(kControleServicoParar);
  EXPECT_EQ(m.status.estado, kEstadoServicoParadaPendente);
  EXPECT_TRUE(PedidoParadaProcesso().Pedido());

  // Pause, continue, interrogate and shutdown change nothing; another code is an event.
  PedidoParadaProcesso().Limpar();
  m.m_bService = 0;
  testing::internal::CaptureStdout();
  // Only 0x80 may print, and in hexadecimal: the exact comparison below would fail if 2 to 5 wrote
  // anything.
  for (int c : {2, 3, 4, 5, 0x80}) m.Handler(c);
  std::string saida = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(PedidoParadaProcesso().Pedido());
  // Still the state left by the stop control above, as nothing has reset it.
  EXPECT_EQ(m.status.estado, kEstadoServicoParadaPendente);
  EXPECT_EQ(saida, Latin12Utf8("Pedido de serviço 80 é incorreto") + "\n");
}

TEST_F(Servico, TheLastUnlockOutsideServiceModePostsTheQuit) {
  CServiceModule m;
  Preparar(m);
  EXPECT_EQ(m.Lock(), 1);
  EXPECT_EQ(m.Lock(), 2);
  m.m_bService = 1;
  // The count goes 2, 1, 0 in service mode without raising the stop request; the same fall from 1
  // to 0 with m_bService at 0 raises it.
  EXPECT_EQ(m.Unlock(), 1);
  EXPECT_EQ(m.Unlock(), 0);
  EXPECT_FALSE(PedidoParadaProcesso().Pedido());  // a service stops through its handler
  m.m_bService = 0;
  m.Lock();
  EXPECT_EQ(m.Unlock(), 0);
  EXPECT_TRUE(PedidoParadaProcesso().Pedido());
}

TEST_F(Servico, TheEventSourceAndTheHandleValueAreWrittenOncePerProcess) {
  CServiceModule m;
  Preparar(m);
  const std::string fonte =
      "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\zuvsend";
  // These must be the first registrations in the process, since later ones write nothing and this
  // test's registry starts empty.
  m.RegistrarMensagesZUV();
  m.RegistrarUsodoHandle();
  ChaveRegistro chave;
  ASSERT_EQ(chave.Abrir(fonte), 0);
  std::string arquivo;
  std::uint32_t tipos = 0, aceito = 0;
  EXPECT_EQ(chave.LerTexto("EventMessageFile", arquivo), 0);
  EXPECT_EQ(arquivo, valores_.pasta_programa + "libzuvmsgs.so");
  EXPECT_EQ(chave.LerNumero("TypesSupported", tipos), 0);
  EXPECT_EQ(tipos, 7u);
  ASSERT_EQ(chave.Abrir(kChaveUsoHandle), 0);
  EXPECT_EQ(chave.LerNumero("EulaAccepted", aceito), 0);
  EXPECT_EQ(aceito, 1u);

  // The second calls touch nothing; the removal still works.
  ASSERT_EQ(ApagarChaveRegistro(kChaveUsoHandle), 0);
  m.RegistrarMensagesZUV();
  m.RegistrarUsodoHandle();
  EXPECT_EQ(chave.Abrir(kChaveUsoHandle), ENOENT);
  m.CancelarRegistroMensagesZUV();
  EXPECT_EQ(chave.Abrir(fonte), ENOENT);
}

TEST_F(Servico, TheStopWaitReportsAServiceItCannotAsk) {
  CServiceModule m;
  Preparar(m);
  // All three failures return 0, so only the error code in the log tells which step failed.
  EXPECT_EQ(m.IsStopped(), 0);  // not installed
  EXPECT_NE(LinhasGraves().find("E#C7244: Erro em OpenService(): 2 - "), std::string::npos) << LinhasGraves();

  // The unit file makes the service count as installed, which takes the call past OpenService to
  // the status query, where the missing systemctl program gives error 2.
  std::ofstream(pasta_ / "unidades" / "kelta-tef-transmissor.service") << "[Service]\n";
  setenv("ZUV_SYSTEMCTL", (pasta_ / "nenhum").c_str(), 1);
  EXPECT_EQ(m.IsStopped(), 0);
  EXPECT_NE(LinhasGraves().find("E#C7245: Erro em QueryServiceStatusEx(): 2 - "), std::string::npos);

  // A missing units folder fails at the manager step, before the service is looked up.
  setenv("ZUV_PASTA_UNIDADES", (pasta_ / "nenhuma").c_str(), 1);
  EXPECT_EQ(m.IsStopped(), 0);
  EXPECT_NE(LinhasGraves().find("E#C7243: Erro em OpenSCManager(): 2 - "), std::string::npos);
}

TEST_F(Servico, TheStopFileHoldsTheUserAndNeverFollowsALink) {
  const fs::path parada = pasta_ / ".parar_zuvsend";
  // Longer than the new content, so any old bytes left after the rewrite would show in the
  // comparison.
  std::ofstream(parada) << "um texto antigo e longo\n";
  EXPECT_EQ(GravarArquivoParada(parada.string(), "ana"), 0);
  std::ifstream f(parada, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "ana\n");

  fs::remove(parada);
  fs::create_symlink(pasta_ / "alvo", parada);
  EXPECT_EQ(GravarArquivoParada(parada.string(), "ana"), ELOOP);
  // The link dangles, so following it while creating the file would have made the target appear.
  EXPECT_FALSE(fs::exists(pasta_ / "alvo"));
  fs::remove(parada);
  fs::create_directory(parada);
  // Any nonzero error will do for a folder in the file's place.
  EXPECT_NE(GravarArquivoParada(parada.string(), "ana"), 0);
}

}  // namespace
