// The systemd layer: unit files in a unit folder of the test's own, a
// stand-in systemctl that records its arguments, the notify datagram on a
// real socket, and the signals that reach the control thread.
#include "platform/servicos_sistema.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/latin1.h"
#include "platform/relogio.h"
#include "platform/relogio_monotonico.h"
#include "platform/tests/systemctl_falso.h"
#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own and points the unit folder and the systemctl program at it
// through the environment. A test may change these variables freely, because SetUp sets them again
// and TearDown clears them.
class ServicosSistema : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a writable string; base_ is
    // taken only afterwards.
    std::string modelo = ModeloTemporario("zuv_servicos_XXXXXX");
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    base_ = modelo;
    fs::create_directories(base_ / "unidades");
    // Built here and not as a plain member, because its folder lies under base_, which has no
    // value before this point.
    systemctl_.emplace(base_ / "falso");
    setenv("ZUV_PASTA_UNIDADES", (base_ / "unidades").c_str(), 1);
    setenv("ZUV_SYSTEMCTL", systemctl_->Programa().c_str(), 1);
    // A test run started by systemd could inherit this variable, and notifications would then go
    // to the real manager.
    unsetenv("NOTIFY_SOCKET");
  }
  void TearDown() override {
    unsetenv("ZUV_PASTA_UNIDADES");
    unsetenv("ZUV_SYSTEMCTL");
    unsetenv("NOTIFY_SOCKET");
    // The replaced sleep and clock capture a test's locals by reference, so they must not outlive
    // that test.
    DefinirDormir({});
    DefinirRelogioMonotonico({});
    fs::remove_all(base_);
  }
  fs::path base_;
  std::optional<SystemctlFalso> systemctl_;
};

// Gaps at either end give no dash, so "  a//b..c " becomes a-b-c. A name with no letter or digit,
// such as "../..", falls back to "servico", so the result cannot climb out of the unit folder.
TEST(NomeUnidade, LettersAndDigitsInLowerCaseAndOneDashForEachGap) {
  const std::pair<const char*, const char*> casos[] = {
      {"Kelta TEF Transmissor", "kelta-tef-transmissor.service"},
      {"Kelta TEF Local", "kelta-tef-local.service"},
      {"  a//b..c ", "a-b-c.service"},
      {"../..", "servico.service"},
  };
  for (const auto& [nome, unidade] : casos) EXPECT_EQ(NomeUnidade(nome), unidade) << nome;
}

TEST_F(ServicosSistema, TheSeamsComeFromTheEnvironmentElseTheSystem) {
  EXPECT_EQ(PastaUnidades(), (base_ / "unidades").string());
  EXPECT_EQ(ProgramaSystemctl(), systemctl_->Programa());
  unsetenv("ZUV_PASTA_UNIDADES");
  unsetenv("ZUV_SYSTEMCTL");
  EXPECT_EQ(PastaUnidades(), "/etc/systemd/system");
  EXPECT_EQ(ProgramaSystemctl(), "systemctl");
}

TEST_F(ServicosSistema, AUnitIsWrittenOnceInUtf8AndNeverReplaced) {
  DescricaoUnidade d;
  d.nome_servico = "Kelta TEF Transmissor";
  // The description is held in Latin-1 and the unit file is UTF-8, which is why the expected line
  // goes through Latin12Utf8. systemd reads a lone percent sign as the start of a specifier, so
  // each one is written twice.
  d.descricao = "Serviço de Transmissão 100%";
  d.caminho_programa = "/opt/zuv bin/50%/zuvsend";
  d.interativo = true;
  bool instalada = true, interativo = false;
  ASSERT_EQ(ConsultarUnidade(d.nome_servico, instalada, &interativo), 0);
  EXPECT_FALSE(instalada);

  ASSERT_EQ(GravarUnidade(d), 0);
  fs::path arquivo = base_ / "unidades" / "kelta-tef-transmissor.service";
  std::string texto = LerArquivoTeste(arquivo);
  EXPECT_NE(texto.find(Latin12Utf8("Description=Serviço de Transmissão 100%%\n")), std::string::npos) << texto;
  EXPECT_NE(texto.find("Type=notify\n"), std::string::npos);
  // Without the quotes systemd would split the path at its blank and take "/opt/zuv" as the
  // program.
  EXPECT_NE(texto.find("ExecStart=\"/opt/zuv bin/50%%/zuvsend\"\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find("WantedBy=multi-user.target\n"), std::string::npos);
  // Mode 0644: the owner writes, everyone reads. Comparing the whole mask also catches a bit too
  // many.
  EXPECT_EQ((fs::status(arquivo).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(ConsultarUnidade(d.nome_servico, instalada, &interativo), 0);
  EXPECT_TRUE(instalada);
  EXPECT_TRUE(interativo);

  d.descricao = "outra";
  // An existing unit wins even when the new description differs: the call answers EEXIST and the
  // text on disk stays byte for byte the same.
  EXPECT_EQ(GravarUnidade(d), EEXIST);
  EXPECT_EQ(LerArquivoTeste(arquivo), texto);
  int arquivos = 0;
  for (const auto& e : fs::directory_iterator(base_ / "unidades")) arquivos += e.is_regular_file();
  EXPECT_EQ(arquivos, 1);  // no temporary left behind

  EXPECT_EQ(ApagarUnidade(d.nome_servico), 0);
  EXPECT_EQ(ApagarUnidade(d.nome_servico), ENOENT);
}

TEST_F(ServicosSistema, AServiceUserUnitIsHardenedAndPassesSystemdAnalyze) {
  struct Caso {
    std::vector<std::string> pastas;
    bool tmp_privado, home_protegido;
  };
  // PrivateTmp gives the service its own /tmp and /var/tmp, and ProtectHome hides /home, so each
  // is left out when a writable folder lies below it. The third case has a folder under both and
  // loses both settings.
  const Caso casos[] = {
      {{"/var/lib/zuv/registro", "/opt/zuv/hist"}, true, true},
      {{"/tmp/zuv/dados", "/var/lib/zuv"}, false, true},  // a folder in /tmp: no private /tmp
      {{"/home/fiscal/zuv", "/var/tmp/x"}, false, false},
  };
  for (const Caso& caso : casos) {
    DescricaoUnidade d;
    d.nome_servico = "Kelta TEF Local";
    d.descricao = "Serviço local";
    // The program has to exist, since systemd-analyze verify also complains about a command it
    // cannot run.
    d.caminho_programa = "/bin/true";
    d.usuario = "zuv";
    d.pastas_gravaveis = caso.pastas;
    ASSERT_EQ(GravarUnidade(d), 0);
    fs::path arquivo = base_ / "unidades" / "kelta-tef-local.service";
    std::string texto = LerArquivoTeste(arquivo);
    for (const char* linha : {"User=zuv\n", "NoNewPrivileges=yes\n", "ProtectSystem=strict\n"}) {
      EXPECT_NE(texto.find(linha), std::string::npos) << linha << texto;
    }
    for (const std::string& pasta : caso.pastas) {
      // The dash before the quoted path tells systemd to ignore a folder that does not exist
      // instead of failing the start.
      EXPECT_NE(texto.find("ReadWritePaths=-\"" + pasta + "\"\n"), std::string::npos) << texto;
    }
    // Comparing presence with the expected flag fails in both directions: a missing line and one
    // that should not be there.
    EXPECT_EQ(texto.find("PrivateTmp=yes\n") != std::string::npos, caso.tmp_privado) << texto;
    EXPECT_EQ(texto.find("ProtectHome=yes\n") != std::string::npos, caso.home_protegido) << texto;
    // systemd's own reader: it exits 0 even for a setting it ignores, so its
    // words count too.
    PedidoProcesso p;
    p.programa = "/usr/bin/systemd-analyze";
    p.argumentos = {"verify", arquivo.string()};
    ResultadoProcesso r = ExecutarProcesso(p);
    EXPECT_EQ(r.erro_partida, 0);
    EXPECT_EQ(r.status, 0) << r.erros;
    EXPECT_EQ(r.saida + r.erros, "") << texto;
    // The cases share one service name and GravarUnidade refuses an existing unit, so the next
    // round needs this one gone.
    ASSERT_EQ(ApagarUnidade(d.nome_servico), 0);
  }
}

TEST_F(ServicosSistema, TheInstallCreatesAMissingUserAndGivesItTheFolders) {
  fs::create_directories(base_ / "dados" / "sub");
  std::ofstream(base_ / "dados" / "sub" / "arquivo") << "x";
  // An existing user: no account is made, the folder tree is given to it
  // (as root another user, "nobody"; else only the test's own can be).
  std::string dono = geteuid() == 0 ? "nobody" : getenv("ZUV_USUARIO_SERVICO");
  passwd* pw = getpwnam(dono.c_str());
  ASSERT_NE(pw, nullptr);
  // getpwnam returns storage that a later lookup may overwrite, and PrepararUsuarioServico may
  // look users up, so the number is copied first.
  uid_t uid = pw->pw_uid;
  EXPECT_EQ(PrepararUsuarioServico(dono, {(base_ / "dados").string(), "/usr/local", "/etc"}), 0);
  EXPECT_FALSE(fs::exists(base_ / "falso" / "contas"));
  for (const fs::path& p : {base_ / "dados", base_ / "dados" / "sub", base_ / "dados" / "sub" / "arquivo"}) {
    struct stat st {};
    // lstat examines the entry itself, so a link would not be judged by its target's owner.
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid) << p;
  }
  struct stat sistema {};
  ASSERT_EQ(stat("/usr/local", &sistema), 0);
  EXPECT_NE(sistema.st_uid, uid);  // the system's own trees are never given away
  // A missing user is made as a system account; when it still is not there, ENOENT.
  EXPECT_EQ(PrepararUsuarioServico("zuv-sem-conta", {(base_ / "dados").string()}), ENOENT);
  EXPECT_EQ(LerArquivoTeste(base_ / "falso" / "contas"),
            "[--system][--user-group][--no-create-home][--home-dir][/nonexistent][--shell]"
            "[/usr/sbin/nologin][zuv-sem-conta]\n");
}

TEST_F(ServicosSistema, AMissingOrReadOnlyUnitFolderIsReported) {
  EXPECT_EQ(VerificarPastaUnidades(), 0);
  setenv("ZUV_PASTA_UNIDADES", (base_ / "nenhuma").c_str(), 1);
  EXPECT_EQ(VerificarPastaUnidades(), ENOENT);
  DescricaoUnidade d;
  d.nome_servico = "x";
  EXPECT_EQ(GravarUnidade(d), ENOENT);
}

TEST_F(ServicosSistema, SystemctlGetsAnArgumentVectorAndItsResultIsReported) {
  // The blank, the semicolon and $HOME would each be changed or acted on by a shell. Their
  // unchanged arrival, one pair of brackets per argument, shows that none was involved.
  ResultadoComando r = ExecutarSystemctl({"start", "nome com blanco; rm -rf /", "$HOME"});
  EXPECT_EQ(r.erro_partida, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(systemctl_->Chamadas(), std::vector<std::string>{"[start][nome com blanco; rm -rf /][$HOME]"});
  EXPECT_EQ(TextoResultadoComando(r), "ok");
  EXPECT_EQ(NumeroResultadoComando(r), 0);
  EXPECT_EQ(TextoComando({"stop", "a.service"}), systemctl_->Programa() + " stop a.service");

  systemctl_->Saida(5);
  r = ExecutarSystemctl({"stop", "a.service"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(TextoResultadoComando(r), "Erro 5\n");

  setenv("ZUV_SYSTEMCTL", (base_ / "nao-existe").c_str(), 1);
  // Here the program itself cannot be started, so the errno lands in erro_partida and decides both
  // text and number; ENOENT is 2 on Linux.
  r = ExecutarSystemctl({"start"});
  EXPECT_EQ(r.erro_partida, ENOENT);
  EXPECT_EQ(TextoResultadoComando(r), "Arquivo não encontrado\n");
  EXPECT_EQ(NumeroResultadoComando(r), 2);

  // Errors of the start with a wording of their own, then ENOMEM, which has none and shows its
  // number, 12.
  const std::pair<int, const char*> falhas[] = {{ENOTDIR, "Caminho não encontrado\n"},
                                                {EACCES, "Arquivo .exe é inválido\n"},
                                                {ENOEXEC, "Arquivo .exe é inválido\n"},
                                                {ENOMEM, "Erro 12\n"}};
  for (const auto& [erro, texto] : falhas) {
    ResultadoComando f;
    f.erro_partida = erro;
    EXPECT_EQ(TextoResultadoComando(f), texto);
  }
}

TEST_F(ServicosSistema, TheUnitStateComesFromIsActive) {
  const std::pair<const char*, EstadoUnidade> casos[] = {
      {"inactive", EstadoUnidade::Parado},           {"failed", EstadoUnidade::Parado},
      {"deactivating", EstadoUnidade::ParadaPendente}, {"active", EstadoUnidade::Executando},
      {"activating", EstadoUnidade::PartidaPendente},
  };
  for (const auto& [palavra, esperado] : casos) {
    SCOPED_TRACE(palavra);
    systemctl_->Esquecer();
    systemctl_->Estados({palavra});
    // Starting from Outro, a state that no case expects, proves that the query wrote the result.
    EstadoUnidade estado = EstadoUnidade::Outro;
    EXPECT_EQ(ConsultarEstadoUnidade("Kelta TEF Local", estado), 0);
    EXPECT_EQ(estado, esperado);
    EXPECT_EQ(systemctl_->Chamadas(), std::vector<std::string>{"[is-active][kelta-tef-local.service]"});
  }
  systemctl_->Esquecer();
  systemctl_->Estados({"nonsense"});
  EstadoUnidade estado;
  // A word outside the known ones is an error of its own, EPROTO, and is not folded into some
  // state.
  EXPECT_EQ(ConsultarEstadoUnidade("x", estado), EPROTO);
}

// One progress report of the stop wait, kept so that whole sequences can be compared in order.
struct Passo {
  PassoEsperaParada passo;
  int valor;
  bool operator==(const Passo& o) const { return passo == o.passo && valor == o.valor; }
};

TEST_F(ServicosSistema, TheStopWaitFollowsTheStatesAndGivesUpAfterThirtySeconds) {
  // Time is simulated: the replaced sleep notes the pause and moves the clock on by ms * 1000
  // microseconds. The thirty seconds pass at once, and the pauses are exact.
  std::int64_t agora_us = 0;
  std::vector<int> pausas;
  DefinirRelogioMonotonico([&] { return agora_us; });
  DefinirDormir([&](int ms) {
    pausas.push_back(ms);
    agora_us += std::int64_t{ms} * 1000;
  });
  using P = PassoEsperaParada;
  // Collects the reports in passos and hands back the result: 1 once the unit is stopped, 0 when
  // the wait fails or does not apply.
  auto esperar = [&](std::vector<Passo>& passos, int espera_ms = 0) {
    return EsperarParadaUnidade("s", [&](P p, int v) { passos.push_back({p, v}); }, espera_ms);
  };

  std::vector<Passo> passos;
  systemctl_->Estados({"inactive"});
  EXPECT_EQ(esperar(passos), 1);
  EXPECT_EQ(passos, (std::vector<Passo>{{P::JaParado, 0}}));

  systemctl_->Esquecer();
  systemctl_->Estados({"active", "deactivating", "inactive"});
  passos.clear();
  EXPECT_EQ(esperar(passos, 50000), 1);
  // The three queries read active, deactivating and inactive, with one pause between neighbours.
  // The hint of 50000 ms gives pauses of 5000 ms, and the state active is reported as 4.
  EXPECT_EQ(passos, (std::vector<Passo>{{P::EstadoAtual, 4}, {P::Executando, 0}, {P::ParadaPendente, 0},
                                        {P::ParouComSucesso, 0}}));
  EXPECT_EQ(pausas, (std::vector<int>{5000, 5000}));

  systemctl_->Esquecer();
  systemctl_->Estados({"deactivating"});
  passos.clear();
  pausas.clear();
  EXPECT_EQ(esperar(passos, 200000), 0);  // pauses bounded to 10 s
  EXPECT_EQ(passos.back(), (Passo{P::EsgotouTempo, 0}));
  // The hint of 200000 ms is cut to 10000 ms a pause. Three pauses bring the clock to exactly 30
  // s, which is not yet over the limit; the fourth, at 40 s, is.
  EXPECT_EQ(pausas, (std::vector<int>{10000, 10000, 10000, 10000}));

  systemctl_->Esquecer();
  systemctl_->Estados({"activating"});  // neither running nor stopping: no wait
  passos.clear();
  EXPECT_EQ(esperar(passos), 0);
  EXPECT_EQ(passos, (std::vector<Passo>{{P::EstadoAtual, 2}}));

  setenv("ZUV_SYSTEMCTL", (base_ / "nao-existe").c_str(), 1);
  passos.clear();
  EXPECT_EQ(esperar(passos), 0);
  // When the very first query cannot start systemctl, the errno is the only report and there is no
  // wait.
  EXPECT_EQ(passos, (std::vector<Passo>{{P::ErroPrimeiraConsulta, ENOENT}}));
}

// A datagram socket standing for the service manager's.
class SocketNotificacao {
 public:
  // Binds at once, so a datagram sent before Receber is called waits in the socket's queue. The
  // name must fit in sun_path.
  explicit SocketNotificacao(const std::string& caminho, bool abstrato) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un e{};
    e.sun_family = AF_UNIX;
    std::memcpy(e.sun_path, caminho.data(), caminho.size());
    // Linux marks an abstract name by a zero first byte; it replaces the "@" of the written form,
    // so the length stays the same.
    if (abstrato) e.sun_path[0] = '\0';
    // The length covers exactly the name's bytes. In an abstract name trailing zeros count too, so
    // passing the full struct size would bind a different name.
    bind(fd_, reinterpret_cast<sockaddr*>(&e), static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + caminho.size()));
    timeval limite{10, 0};  // bounds a broken test, never decides it
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
  }
  ~SocketNotificacao() { close(fd_); }
  // Returns one datagram, or an empty text on a timeout or error, so a lost message fails the
  // comparison instead of hanging the test.
  std::string Receber() {
    char b[256];
    ssize_t n = recv(fd_, b, sizeof b, 0);
    return n > 0 ? std::string(b, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
};

TEST_F(ServicosSistema, ReadinessReachesAPathAndAnAbstractNotifySocket) {
  EXPECT_EQ(NotificarGerenciador("READY=1"), 0);  // no socket: nothing to tell

  std::string caminho = (base_ / "notify").string();
  SocketNotificacao arquivo(caminho, false);
  setenv("NOTIFY_SOCKET", caminho.c_str(), 1);
  EXPECT_TRUE(IniciadoPeloGerenciador());
  EXPECT_EQ(NotificarGerenciador("READY=1"), 0);
  EXPECT_EQ(arquivo.Receber(), "READY=1");

  // Abstract names are not tied to a folder, so the process number keeps test runs side by side
  // from colliding.
  std::string abstrato = "@zuv-teste-" + std::to_string(getpid());
  SocketNotificacao anonimo(abstrato, true);
  setenv("NOTIFY_SOCKET", abstrato.c_str(), 1);
  EXPECT_EQ(NotificarGerenciador("STOPPING=1"), 0);
  EXPECT_EQ(anonimo.Receber(), "STOPPING=1");

  setenv("NOTIFY_SOCKET", (base_ / "ninguem").c_str(), 1);
  // With a socket named but nobody there, the failure is reported, unlike the case without the
  // variable at the top.
  EXPECT_EQ(NotificarGerenciador("READY=1"), ENOENT);
}

}  // namespace
