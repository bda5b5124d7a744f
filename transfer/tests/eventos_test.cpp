/*
 * Exercises the socket events and timed alarms kept for each row, using real socket pairs and a
 * fake clock. ProgramarEvento and ProgramarAlarme register callbacks. VerificarEvento then waits
 * on the row's sockets, runs the callbacks of the ready ones and fires due alarms, while
 * TratarAlarmes handles alarms alone. The callbacks capture nothing and report through globals,
 * which the fixture resets along with the row's tables before each test. Many checks concern what
 * remains registered, and whether a socket is blocking, after a callback is cleared, throws or
 * loses its descriptor.
 */
#include "transfer/eventos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/tests/captura_log_ajuda.h"
#include "testing/relogio_falso.h"

namespace {

constexpr int kLinha = 7;

std::vector<std::string> g_chamadas;
int g_disparos = 0;

void Contar(std::int32_t) { ++g_disparos; }
// Registers itself again from inside its own firing. The argument is also the row number, so the
// new alarm has the same callback and argument as the one being fired.
void SeReprogramar(std::int32_t linha) {
  ++g_disparos;
  ProgramarAlarme(linha, 5, SeReprogramar, linha);
}
void Lancar(std::int32_t) {
  ++g_disparos;
  throw 42;
}

// Two connected sockets, closed on destruction; a failed socketpair leaves both at -1 and nothing
// to close. A copy would close the same descriptors twice, so objects of this type must be built
// in place, as the vector below does.
struct Par {
  int a = -1;
  int b = -1;
  Par() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      a = fds[0];
      b = fds[1];
    }
  }
  ~Par() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

// Needs an open descriptor: on a closed one fcntl returns -1, whose bits are all set, and the
// answer would be true.
bool NaoBloqueante(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

class EventosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_chamadas.clear();
    g_disparos = 0;
    LimparEventos(kLinha);
  }
  void TearDown() override { LimparEventos(kLinha); }
  RelogioFalso relogio_;
  CapturaLog log_{0};
};

TEST_F(EventosTest, AlarmeRepetidoFicaComOTempoMaisRecente) {
  ASSERT_EQ(ProgramarAlarme(kLinha, 10, Contar, 1), 0u);
  // The same callback and argument name the same alarm, so this call replaces the time instead of
  // adding an entry. At 15 s the old time of 10 s has passed and nothing fires; at 21 s the new
  // one has.
  ASSERT_EQ(ProgramarAlarme(kLinha, 20, Contar, 1), 0u);
  EXPECT_EQ(TemAlarme(kLinha), 1);
  relogio_.Avancar(15000);
  TratarAlarmes(kLinha);
  EXPECT_EQ(g_disparos, 0);
  relogio_.Avancar(6000);
  TratarAlarmes(kLinha);
  EXPECT_EQ(g_disparos, 1);
  EXPECT_EQ(TemAlarme(kLinha), 0);  // one-shot: gone after firing
  TratarAlarmes(kLinha);
  EXPECT_EQ(g_disparos, 1);
}

TEST_F(EventosTest, AlarmeQueSeRenovaFicaESempreDisparaTodaPassada) {
  ProgramarAlarme(kLinha, 5, SeReprogramar, kLinha);
  // A time of -1 makes an alarm that fires at every pass and stays registered.
  ProgramarAlarme(kLinha, -1, Contar, 2);
  for (int i = 0; i < 3; ++i) {
    relogio_.Avancar(5000);
    TratarAlarmes(kLinha);
  }
  // Three passes, 5 s apart: the renewing alarm is due at each one, and the permanent alarm fires
  // at each one.
  EXPECT_EQ(g_disparos, 3 + 3);
  EXPECT_EQ(TemAlarme(kLinha), 2);
  // A time of 0 deletes the alarm that has this callback and argument.
  ProgramarAlarme(kLinha, 0, Contar, 2);
  ProgramarAlarme(kLinha, 0, SeReprogramar, kLinha);
  EXPECT_EQ(TemAlarme(kLinha), 0);
}

TEST_F(EventosTest, TabelasCheiasRecusam) {
  // Only the argument differs, which is enough to make each one a separate alarm.
  for (int i = 0; i < kMaxAlarmes; ++i) ASSERT_EQ(ProgramarAlarme(kLinha, 10, Contar, i), 0u);
  EXPECT_EQ(ProgramarAlarme(kLinha, 10, Contar, kMaxAlarmes), kFalhaAlarme);
  EXPECT_TRUE(log_.Contem("E#I5900: Estourou a tabela de alarmes de tempo!"));
  // Reprogramming an existing one still works in a full table.
  EXPECT_EQ(ProgramarAlarme(kLinha, 30, Contar, 0), 0u);

  // One pair more than the table holds, so that the last socket is valid and can be refused only
  // for lack of room.
  std::vector<Par> pares(kMaxEventos + 1);
  for (int i = 0; i < kMaxEventos; ++i) {
    ASSERT_EQ(ProgramarEvento(kLinha, EV_RECEPCAO, pares[static_cast<std::size_t>(i)].a,
                              [](int, int) {}),
              0);
  }
  EXPECT_EQ(ProgramarEvento(kLinha, EV_RECEPCAO, pares.back().a, [](int, int) {}), -1);
  EXPECT_TRUE(log_.Contem("E#I6209: Estourou a tabela de eventos! (50)"));
}

// One invalid call, the result it must give and the log text it must leave. The calls capture
// nothing, so they fit in a plain function pointer.
struct CasoRuim {
  const char* nome;
  int (*chamar)();
  int esperado;
  const char* linha_log;
};

TEST_F(EventosTest, EntradasInvalidas) {
  // ProgramarAlarme returns an unsigned value, so its failure is cast to int to be compared with
  // -1 like the others.
  const CasoRuim casos[] = {
      {"socket negativo", [] { return ProgramarEvento(kLinha, EV_RECEPCAO, -3, [](int, int) {}); },
       -1, "E#I6200: Valor inválido para descritor! (-3)"},
      {"tipo", [] { return ProgramarEvento(kLinha, 7, 0, [](int, int) {}); }, -1,
       "E#I6201: Tipo inválido para evento! (7)"},
      {"modo", [] { return VerificarEvento(kLinha, 3); }, -1, "E#I6204: Modo inválido! (3)"},
      {"linha do evento", [] { return ProgramarEvento(1200, EV_RECEPCAO, 0, [](int, int) {}); },
       -1, "E#I6212"},
      {"linha da espera", [] { return VerificarEvento(-1, EV_TEMPO); }, -1, "E#I6212"},
      {"linha do alarme",
       [] { return static_cast<int>(ProgramarAlarme(kMaxSessoes, 5, Contar, 0)); }, -1, "E#I6212"},
      {"linha da contagem", [] { return TemAlarme(-5); }, -1, "E#I6212"},
      {"alarme sem callback", [] { return static_cast<int>(ProgramarAlarme(kLinha, 5, nullptr, 0)); },
       -1, "E#I5901"},
  };
  for (const CasoRuim& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(c.chamar(), c.esperado);
    EXPECT_TRUE(log_.Contem(c.linha_log));
  }
  // A refused call must leave no entry behind.
  EXPECT_EQ(TemEvento(kLinha), 0);
  EXPECT_EQ(TemAlarme(kLinha), 0);
}

TEST_F(EventosTest, UltimoCallbackDevolveOSocketAoModoBloqueante) {
  Par p;
  // Clearing an unregistered socket: 0 and nothing changes.
  EXPECT_EQ(ProgramarEvento(kLinha, EV_RECEPCAO, p.a, nullptr), 0);
  ASSERT_EQ(ProgramarEvento(kLinha, EV_RECEPCAO, p.a, [](int, int) {}), 0);
  ASSERT_EQ(ProgramarEvento(kLinha, EV_TRANSMISSAO, p.a, [](int, int) {}), 0);
  // Two directions on one socket make a single entry.
  EXPECT_EQ(TemEvento(kLinha), 1);
  EXPECT_FALSE(NaoBloqueante(p.a));
  // Registering leaves the socket's mode alone; it is the wait that makes it non-blocking.
  VerificarEvento(kLinha, EV_TEMPO);
  EXPECT_TRUE(NaoBloqueante(p.a));
  ProgramarEvento(kLinha, EV_TRANSMISSAO, p.a, nullptr);
  EXPECT_TRUE(NaoBloqueante(p.a));  // one callback left
  ProgramarEvento(kLinha, EV_RECEPCAO, p.a, nullptr);
  EXPECT_FALSE(NaoBloqueante(p.a));
  EXPECT_EQ(TemEvento(kLinha), 0);
}

TEST_F(EventosTest, LeituraAntesDaEscritaEContagemPorDirecao) {
  Par p;
  // The waiting byte makes p.a readable, and its empty send buffer makes it writable, so both
  // directions are ready in the same wait.
  ASSERT_EQ(send(p.b, "x", 1, 0), 1);
  ProgramarEvento(kLinha, EV_TRANSMISSAO, p.a, [](int, int s) { g_chamadas.push_back("w" + std::to_string(s)); });
  ProgramarEvento(kLinha, EV_RECEPCAO, p.a, [](int, int s) { g_chamadas.push_back("r" + std::to_string(s)); });
  // The result counts ready directions, not sockets. Reading runs first although writing was
  // registered first.
  EXPECT_EQ(VerificarEvento(kLinha, EV_TEMPO), 2);
  const std::vector<std::string> esperado{"r" + std::to_string(p.a), "w" + std::to_string(p.a)};
  EXPECT_EQ(g_chamadas, esperado);
}

// A global because the callback that needs this descriptor captures nothing.
int g_segundo = -1;
TEST_F(EventosTest, CallbackQueLimpaEntradaPosteriorImpedeOCallbackDela) {
  Par p1;
  Par p2;
  send(p1.b, "x", 1, 0);
  send(p2.b, "x", 1, 0);
  g_segundo = p2.a;
  ProgramarEvento(kLinha, EV_RECEPCAO, p1.a, [](int linha, int) {
    g_chamadas.push_back("primeiro");
    ProgramarEvento(linha, EV_RECEPCAO, g_segundo, nullptr);
  });
  ProgramarEvento(kLinha, EV_RECEPCAO, p2.a, [](int, int) { g_chamadas.push_back("segundo"); });
  // The count is of what the wait found ready, so it stays 2 although the first callback removes
  // the second before its turn.
  EXPECT_EQ(VerificarEvento(kLinha, EV_TEMPO), 2);  // both were ready
  EXPECT_EQ(g_chamadas, std::vector<std::string>{"primeiro"});
  EXPECT_FALSE(NaoBloqueante(p2.a));
}

TEST_F(EventosTest, CallbackQueLancaDeixaAsTabelasConsistentes) {
  Par p;
  send(p.b, "x", 1, 0);
  ProgramarEvento(kLinha, EV_RECEPCAO, p.a, [](int, int) { throw 7; });
  EXPECT_THROW(VerificarEvento(kLinha, EV_TEMPO), int);
  // The exception leaves through VerificarEvento and the entry survives it, so the caller still
  // has to clear the socket.
  EXPECT_EQ(TemEvento(kLinha), 1);
  EXPECT_EQ(ProgramarEvento(kLinha, EV_RECEPCAO, p.a, nullptr), 0);
  EXPECT_EQ(TemEvento(kLinha), 0);
  EXPECT_FALSE(NaoBloqueante(p.a));

  // A throwing alarm stays marked, never fires again, and goes when deleted.
  ProgramarAlarme(kLinha, 1, Lancar, 3);
  relogio_.Avancar(2000);
  EXPECT_THROW(TratarAlarmes(kLinha), int);
  relogio_.Avancar(2000);
  TratarAlarmes(kLinha);
  EXPECT_EQ(g_disparos, 1);
  EXPECT_EQ(TemAlarme(kLinha), 1);
  ProgramarAlarme(kLinha, 0, Lancar, 3);
  EXPECT_EQ(TemAlarme(kLinha), 0);
}

TEST_F(EventosTest, EsperaSemSocketsPorModo) {
  struct Caso {
    int modo;
    int nivel;
    std::vector<int> sonos;
  };
  // With no sockets the wait becomes a sleep in milliseconds: 100 for EV_TEMPO at log level 0 but
  // 1000 at level 3, none for EV_NAO_ESPERA and 1 for EV_ESPERA.
  const Caso casos[] = {{EV_TEMPO, 0, {100}}, {EV_TEMPO, 3, {1000}}, {EV_NAO_ESPERA, 0, {}},
                        {EV_ESPERA, 0, {1}}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.modo * 10 + c.nivel);
    NivelLog.store(static_cast<std::int16_t>(c.nivel));
    relogio_.LimparSonos();
    g_disparos = 0;
    ProgramarAlarme(kLinha, 1, Contar, 9);
    relogio_.Avancar(1000);
    // Fired alarms are not counted in the result, which is 0 although one fires here.
    EXPECT_EQ(VerificarEvento(kLinha, c.modo), 0);
    EXPECT_EQ(relogio_.Sonos(), c.sonos);
    EXPECT_EQ(g_disparos, 1);  // the due alarm fired
  }
  NivelLog.store(0);
}

TEST_F(EventosTest, DescritorAcimaDe1024EAtendido) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // The soft limit is raised only where the hard limit allows it; otherwise the duplication below
  // fails its assertion.
  if (lim.rlim_cur < 1600 && lim.rlim_max >= 1600) {
    lim.rlim_cur = 1600;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  Par p;
  // Returns the lowest free descriptor from 1500 up, beyond the 1024 that a select() set can hold.
  int alto = fcntl(p.a, F_DUPFD_CLOEXEC, 1500);
  ASSERT_GE(alto, 1500);
  send(p.b, "x", 1, 0);
  ProgramarEvento(kLinha, EV_RECEPCAO, alto, [](int, int s) { g_chamadas.push_back(std::to_string(s)); });
  EXPECT_EQ(VerificarEvento(kLinha, EV_TEMPO), 1);
  EXPECT_EQ(g_chamadas, std::vector<std::string>{std::to_string(alto)});
  // Cleared before the close, because clearing restores the blocking mode and needs an open
  // descriptor.
  ProgramarEvento(kLinha, EV_RECEPCAO, alto, nullptr);
  close(alto);
}

TEST_F(EventosTest, DescritorFechadoFalhaNaTrocaDeModo) {
  Par p;
  // A duplicate can be closed here while p.a stays open for the destructor of the pair.
  int fd = dup(p.a);
  ProgramarEvento(kLinha, EV_RECEPCAO, fd, [](int, int) {});
  // Closed before any wait, so the failure comes when VerificarEvento tries to make it
  // non-blocking.
  close(fd);
  EXPECT_EQ(VerificarEvento(kLinha, EV_TEMPO), -1);
  EXPECT_TRUE(log_.Contem("E#C6211: Erro em ioctlsocket(" + std::to_string(fd) + "): "));

  // Made non-blocking, then closed: clearing reports E#C6210 and still frees.
  LimparEventos(kLinha);
  fd = dup(p.a);
  ProgramarEvento(kLinha, EV_RECEPCAO, fd, [](int, int) {});
  // This wait returns at once and is here for its side effect: the socket becomes non-blocking, so
  // clearing it later has a mode to restore.
  VerificarEvento(kLinha, EV_NAO_ESPERA);
  close(fd);
  EXPECT_EQ(ProgramarEvento(kLinha, EV_RECEPCAO, fd, nullptr), -1);
  EXPECT_TRUE(log_.Contem("E#C6210: Erro em ioctlsocket("));
  EXPECT_EQ(TemEvento(kLinha), 0);
}

// A signal during the wait (SIGTERM to the service) is nothing ready: no
// error line, no callback.
TEST_F(EventosTest, SinalDuranteAEsperaNaoEErro) {
  struct sigaction acao{};
  struct sigaction antiga{};
  // An empty handler is needed because the default action of SIGUSR1 ends the process; ignoring
  // the signal would not interrupt the wait.
  acao.sa_handler = [](int) {};
  sigemptyset(&acao.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &acao, &antiga), 0);  // no SA_RESTART
  Par p;
  ProgramarEvento(kLinha, EV_RECEPCAO, p.a, [](int, int) { g_chamadas.push_back("r"); });
  std::atomic<bool> fim{false};
  // The signal is aimed at this thread, since one sent to the process could be delivered to the
  // sender and leave the wait undisturbed.
  const pthread_t alvo = pthread_self();
  std::thread sinais([&] {
    // Repeated every millisecond because a single signal could arrive before the wait begins.
    while (!fim.load()) {
      pthread_kill(alvo, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const int n = VerificarEvento(kLinha, EV_TEMPO);
  fim.store(true);
  sinais.join();
  // Restored only after the sender is joined: a late SIGUSR1 under the old action could end the
  // test process.
  sigaction(SIGUSR1, &antiga, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(g_chamadas.empty());
  EXPECT_FALSE(log_.Contem("E#I6208"));
}

TEST(EventosNomes, ModosETiposPorNome) {
  char b[32];
  EXPECT_STREQ(NomeModoEspera(EV_ESPERA, b, sizeof b), "EV_ESPERA");
  EXPECT_STREQ(NomeModoEspera(EV_NAO_ESPERA, b, sizeof b), "EV_NAO_ESPERA");
  // An unknown value is not an error: its number is written into the caller's buffer so that a log
  // line can still show it.
  EXPECT_STREQ(NomeModoEspera(9, b, sizeof b), "??? 9 ???");
  EXPECT_STREQ(NomeTipoEvento(EV_TRANSMISSAO, b, sizeof b), "EV_TRANSMISSAO");
  EXPECT_STREQ(NomeTipoEvento(-1, b, sizeof b), "??? -1 ???");
}

}  // namespace
