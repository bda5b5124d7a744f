// The start-up sequence over injected collaborators, in this process: the
// failures no real machine gives on demand, the values it fills, and what
// each dispatch does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/eventos.h"
#include "platform/processo.h"
#include "platform/registro.h"
#include "platform/relogio.h"
#include "platform/relogio_monotonico.h"
#include "platform/tests/systemctl_falso.h"
#include "platform/texto_erro.h"
#include "support/log.h"
#include "testing/gravador_caixas.h"
#include "configuracao/chaves_configuracao.h"
#include "configuracao/configuracao.h"
#include "configuracao/tests/configuracao_teste.h"
#include "transmitter/partida.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;

namespace {

// Runs the start-up routine inside the test process against a throwaway folder, with the
// machine-dependent steps replaced by lambdas. A test swaps members of the collaborator set, calls
// the start with a list of arguments, and then checks the exit code, the values a mode received,
// the log files, the message boxes or the ring of recent lines. Log state, process ids, event
// destination, configuration and environment variables are shared by the whole process, so the
// fixture sets them before each test and resets them after it. Tests that start several times in
// one body reset the log themselves where a case needs a clean one.
int VersaoDoTeste(std::string& versao, std::string& /*mensagem*/) {
  versao = "1.0.0.0";
  return 0;
}

// Keeps event reports in memory for the tests to inspect. Each access to the list takes the mutex,
// so a report arriving from another thread cannot disturb a read.
class GravadorEventos final : public DestinoEventos {
 public:
  int Registrar(const std::string&) override { return 0; }
  // The numeric argument is dropped; only the type and the text are kept, in order of arrival, so
  // the last entry is the newest report.
  int Reportar(TipoEvento tipo, std::uint32_t, const std::string& texto) override {
    std::lock_guard<std::mutex> t(trava_);
    relatos_.push_back({tipo, texto});
    return 0;
  }
  int Liberar() override { return 0; }
  // Returns a copy made under the lock, so the caller can index it freely while later reports are
  // added.
  std::vector<std::pair<TipoEvento, std::string>> Relatos() {
    std::lock_guard<std::mutex> t(trava_);
    return relatos_;
  }

 private:
  std::mutex trava_;
  std::vector<std::pair<TipoEvento, std::string>> relatos_;
};

// Members live for one test only. A service run leaves the instance mutex held by its module, so a
// test that needs several service runs creates a CServiceModule for each instead of using modulo_
// again.
class Partida : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, hence the writable string; the finished path
    // is then taken from the same buffer.
    std::string modelo = ModeloTemporario("zuv_partida_XXXXXX");
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    pasta_ = modelo;
    fs::create_directories(pasta_ / "log");
    fs::create_directories(pasta_ / "travas");
    fs::create_directories(pasta_ / "bin");
    // The last argument makes setenv overwrite a value inherited from the shell, so a developer's
    // own settings cannot steer the test out of its folder.
    setenv("DIRLOG", (pasta_ / "log").c_str(), 1);
    setenv("ZUV_PASTA_TRAVAS", (pasta_ / "travas").c_str(), 1);
    // The service shell's seams: nothing of the real system is touched.
    fs::create_directories(pasta_ / "unidades");
    // The fake must exist before ZUV_SYSTEMCTL is set, because the variable takes the path the
    // fake reports.
    systemctl_ = std::make_unique<SystemctlFalso>(pasta_ / "systemctl");
    setenv("ZUV_RAIZ_REGISTRO", (pasta_ / "registro").c_str(), 1);
    setenv("ZUV_PASTA_UNIDADES", (pasta_ / "unidades").c_str(), 1);
    setenv("ZUV_SYSTEMCTL", systemctl_->Programa().c_str(), 1);
    // Registered for the plain run (what -RegServer leaves).
    ChaveRegistro app_id;
    // This comes after ZUV_RAIZ_REGISTRO is set, so the key lands under the test folder. Without
    // the key a service run ends with ENOENT before its mode is called.
    ASSERT_EQ(app_id.Criar("HKEY_CLASSES_ROOT\\AppID\\{4C44DB47-7A13-4073-A5F5-59EDC59B1717}"), 0);
    ReiniciarLog();
    // Fixing both ids at 1234 makes the log text predictable: lines begin with [1234.1234.level]
    // and file names end in 1234.
    FixarIdsProcesso(1234, 1234);
    // The destination is a plain pointer to a fixture member, so TearDown must clear it before
    // that member is destroyed.
    DefinirDestinoEventos(&eventos_);
    // The real configuration reader, over a file beside the injected program path.
    ReiniciarConfiguracaoTEF();
    OpcoesConfiguracaoTEF opcoes;
    opcoes.pasta_configuracao = (pasta_ / "bin").string();
    DefinirOpcoesConfiguracaoTEF(opcoes);
    EscreverConfiguracaoTeste(pasta_ / "bin");

    // Starting from the default set means a test replaces only the steps it cares about;
    // configuration reading, registry access and the instance lock stay real unless overridden.
    c_ = ColaboradoresPadrao();
    c_.LerVersao = VersaoDoTeste;  // the test program carries no version note
    // The configuration, the stop file and the program name are derived from this path, so they
    // all fall in the test's bin folder.
    c_.LerCaminhoPrograma = [this](std::string& caminho) {
      caminho = (pasta_ / "bin" / "zuvsend").string();
      return 0;
    };
    // This name is also what the stop file contains in the A3 test.
    c_.LerNomeUsuario = [] { return std::string("ana"); };
    c_.LerNomeComputador = [](std::string& nome) {
      nome = "estacao-7";
      return 0;
    };
  }
  // Undoes the process-wide settings so the next test, or one outside this fixture, does not
  // inherit them. The folder is deleted last, once nothing is configured to point into it.
  void TearDown() override {
    ReiniciarConfiguracaoTEF();
    ReiniciarLog();
    DefinirDestinoEventos(nullptr);
    FixarIdsProcesso(-1, -1);
    unsetenv("DIRLOG");
    unsetenv("ZUV_PASTA_TRAVAS");
    unsetenv("ZUV_RAIZ_REGISTRO");
    unsetenv("ZUV_PASTA_UNIDADES");
    unsetenv("ZUV_SYSTEMCTL");
    fs::remove_all(pasta_);
  }

  // Each call passes the same valores_ and modulo_, so a second start in one test receives the
  // objects the first one used.
  int Iniciar(const std::vector<std::string>& args) { return IniciarZuvsend(args, c_, valores_, modulo_); }

  // Every log file written, concatenated; empty when none was.
  std::string Logs() {
    // Directory order is unspecified, so callers search this text for a line and never compare it
    // whole.
    std::string tudo;
    for (const auto& e : fs::directory_iterator(pasta_ / "log")) tudo += LerArquivoTeste(e.path());
    return tudo;
  }
  bool NenhumLog() { return fs::is_empty(pasta_ / "log"); }

  // The recent-error ring of coded lines (levels above 0).
  std::string LinhasCodificadas() {
    // Reads from a copy of the ring. It lets a test see level-1 lines that a run at level 0 does
    // not write to a file.
    ErrosRecentes e = CopiarErrosRecentes();
    std::string tudo;
    for (const auto& entrada : e.diversos.entradas) tudo += entrada.linha;
    return tudo;
  }

  fs::path pasta_;
  std::unique_ptr<SystemctlFalso> systemctl_;
  GravadorEventos eventos_;
  GravadorCaixas caixas_;
  ColaboradoresPartida c_;
  ValoresPartida valores_;
  CServiceModule modulo_;
};

// Oversized names show the limits: 150 characters of user name are cut to 99, and 250 of computer
// name to 199. Truncation is silent and does not stop the start.
TEST_F(Partida, FillsTheStartUpValuesBeforeTheDispatch) {
  c_.LerNomeUsuario = [] { return std::string(150, 'u'); };
  c_.LerNomeComputador = [](std::string& nome) {
    nome = std::string(250, 'c');
    return 0;
  };
  c_.LerVersao = [](std::string& versao, std::string&) {
    // Commas and dots both separate the parts: "2,7.13,4" gives 2, 7 and 13 for major, minor and
    // build. The fourth part is not checked.
    versao = "2,7.13,4";
    return 0;
  };
  std::string computador_lido;
  int flag_lida = -1;
  // Captures what the reader was given, which proves the computer name is already cut to 199
  // characters when the configuration is read.
  c_.LerConfiguracao = [&](const std::string& computador, int flag) {
    computador_lido = computador;
    flag_lida = flag;
    return 0;
  };
  ValoresPartida visto;
  c_.ExecutarLote = [&](const ValoresPartida& v) {
    // Copying the values here checks what the mode saw at dispatch, not what they held after the
    // start returned.
    visto = v;
    return 42;
  };

  EXPECT_EQ(Iniciar({"-Lote", "-SP", "-TEF"}), 42);  // the mode's result is the exit code

  std::string bin = (pasta_ / "bin").string() + "/";
  EXPECT_EQ(visto.nome_programa, "zuvsend");
  EXPECT_EQ(visto.nome_servico, "Kelta TEF Transmissor");
  EXPECT_EQ(visto.nome_usuario, std::string(99, 'u'));
  EXPECT_EQ(visto.nome_computador, std::string(199, 'c'));
  EXPECT_EQ(computador_lido, std::string(199, 'c'));
  EXPECT_EQ(flag_lida, 0);
  EXPECT_EQ(visto.caminho_programa, bin + "zuvsend");
  // The folder keeps its trailing slash, so file names are appended to it directly.
  EXPECT_EQ(visto.pasta_programa, bin);
  EXPECT_EQ(visto.arquivo_configuracao, bin + "zuvsend.ini");
  EXPECT_EQ(visto.arquivo_parada, bin + ".parar_zuvsend");
  EXPECT_EQ(visto.versao_maior, 2);
  EXPECT_EQ(visto.versao_menor, 7);
  EXPECT_EQ(visto.versao_build, 13);
  EXPECT_EQ(visto.uf, "SP");
  EXPECT_EQ(visto.documento, "TEF");
  EXPECT_EQ(modulo_.nome_servico, "Kelta TEF Transmissor");
  EXPECT_EQ(modulo_.m_bService, 1);
  // A child without -l runs at level 0, under its own log name.
  EXPECT_EQ(NivelLog.load(), 0);
  EXPECT_EQ(NomeArquivoLog(), (pasta_ / "log" / "zuvsend_SP-TEF-1234").string());
  EXPECT_FALSE(modulo_.instancia.mutex.Tomado());  // children take no instance mutex
}

// One failure per row. A zero error code means that step succeeds, and a zero path length means
// the ordinary program path; esperado leaves out the bracketed prefix that the test adds.
struct FalhaPartida {
  const char* nome;
  int erro_caminho;
  std::size_t tamanho_caminho;
  int erro_computador;
  bool falha_versao;
  std::string esperado;  // at level 0, in the file
};

TEST_F(Partida, AStartUpFailureIsLoggedAtLevelZeroAndNeverEndsWithSuccess) {
  // In the "long path" row the read itself succeeds, with error 0; the start rejects the
  // 1000-character path and reports ENAMETOOLONG on its own.
  const FalhaPartida casos[] = {
      {"path", EACCES, 0, 0, false,
       "E#C7235: Falhou GetModuleFileName() com erro: 13 - " + TextoErroSistema(EACCES) + "\r\n"},
      {"long path", 0, 1000, 0, false,
       "E#C7235: Falhou GetModuleFileName() com erro: " + std::to_string(ENAMETOOLONG) + " - " +
           TextoErroSistema(ENAMETOOLONG) + "\r\n"},
      {"computer", 0, 0, EIO, false,
       "E#C7240: Não conseguiu obter nome do computador! " + TextoErroSistema(EIO) + "\r\n"},
      {"version", 0, 0, 0, true, "Falhou ObterVersao(): E#C2200: sem nota\r\n"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Each case starts with a reset log and an empty folder, so a line found afterwards belongs to
    // that case.
    ReiniciarLog();
    FixarIdsProcesso(1234, 1234);
    for (const auto& e : fs::directory_iterator(pasta_ / "log")) fs::remove(e.path());
    c_ = ColaboradoresPadrao();
    c_.LerVersao = VersaoDoTeste;  // the test program carries no version note
    c_.LerCaminhoPrograma = [&](std::string& caminho) {
      // The slash counts towards the length: 1000 becomes "/" plus 999 letters.
      caminho = caso.tamanho_caminho != 0 ? "/" + std::string(caso.tamanho_caminho - 1, 'p')
                                          : (pasta_ / "bin" / "zuvsend").string();
      return caso.erro_caminho;
    };
    c_.LerNomeComputador = [&](std::string& nome) {
      nome = "estacao";
      return caso.erro_computador;
    };
    if (caso.falha_versao) {
      c_.LerVersao = [](std::string&, std::string& mensagem) {
        mensagem = "E#C2200: sem nota";
        return -1;
      };
    }
    bool modo_chamado = false;
    c_.ExecutarServico = [&](CServiceModule&, const ValoresPartida&) {
      modo_chamado = true;
      return 0;
    };
    // Reports pile up across the cases, so the count before the run shows that a new one arrived;
    // otherwise back() could be the previous case's.
    const std::size_t antes = eventos_.Relatos().size();
    // The exit code is -1 for all four failures; the system error number appears only in the
    // message.
    EXPECT_EQ(Iniciar({}), -1);
    EXPECT_FALSE(modo_chamado);
    EXPECT_NE(Logs().find("[1234.1234.0]:" + caso.esperado), std::string::npos) << Logs();
    // Level-0 lines are copied to the event destination.
    auto relatos = eventos_.Relatos();
    ASSERT_GT(relatos.size(), antes);
    EXPECT_EQ(relatos.back().first, TipoEvento::Erro);
    // The event text is the log line without its prefix and without the closing CR LF, which are
    // the two characters cut here.
    EXPECT_EQ(relatos.back().second, caso.esperado.substr(0, caso.esperado.size() - 2));
  }
}

TEST_F(Partida, AFailingConfigurationEndsTheStartUp) {
  // The reader's 1 is not passed on: a non-zero result becomes exit code -1, and the batch mode is
  // not reached.
  c_.LerConfiguracao = [](const std::string&, int) { return 1; };
  bool modo_chamado = false;
  c_.ExecutarLote = [&](const ValoresPartida&) {
    modo_chamado = true;
    return 0;
  };
  EXPECT_EQ(Iniciar({"-Lote", "-SP", "-TEF", "-l"}), -1);
  EXPECT_FALSE(modo_chamado);
}

TEST_F(Partida, TheConfiguredLogNameAndLevelHoldForTheServiceButABatchChildKeepsItsOwnLevel) {
  const std::string nome = (pasta_ / "log" / "transmissor").string();
  EscreverConfiguracaoTeste(pasta_ / "bin", {{chaves_configuracao::kNivelLog, "3"},
                                             {chaves_configuracao::kNomeArquivoLog, nome}});
  c_.ExecutarServico = [](CServiceModule&, const ValoresPartida&) { return 7; };
  EXPECT_EQ(Iniciar({}), 7);
  EXPECT_EQ(NivelLog.load(), 3);
  // The process id is appended to the configured name after an underscore. The batch name below
  // replaces such a suffix, so "transmissor" becomes "transmissor_SP-TEF-1234".
  EXPECT_EQ(NomeArquivoLog(), nome + "_1234");

  // A child without -l runs at level 0 whatever the file says; its name is
  // the configured one cut at its last underscore.
  ReiniciarLog();
  FixarIdsProcesso(1234, 1234);
  c_.ExecutarLote = [](const ValoresPartida&) { return 4; };
  EXPECT_EQ(Iniciar({"-Lote", "-SP", "-TEF"}), 4);
  EXPECT_EQ(NivelLog.load(), 0);
  EXPECT_EQ(NomeArquivoLog(), nome + "_SP-TEF-1234");
}

TEST_F(Partida, WithoutTheConfigurationFileTheStartUpEndsBeforeAnyMode) {
  // SetUp wrote this file, so removing it makes the real reader fail with ENOENT instead of
  // needing an injected error.
  fs::remove(pasta_ / "bin" / chaves_configuracao::kArquivoConfiguracao);
  bool modo_chamado = false;
  c_.ExecutarServico = [&](CServiceModule&, const ValoresPartida&) {
    modo_chamado = true;
    return 0;
  };
  EXPECT_EQ(Iniciar({}), -1);
  EXPECT_FALSE(modo_chamado);
  std::string ini = (pasta_ / "bin" / chaves_configuracao::kArquivoConfiguracao).string();
  EXPECT_NE(Logs().find("[1234.1234.0]:E#C0400: Não encontrou " + ini + "! " +
                        TextoErroSistema(ENOENT) + "\r\n"),
            std::string::npos)
      << Logs();
}

TEST_F(Partida, UsageIsAnInformationBoxAndALevelOneLine) {
  // Showing the usage text also ends with -1, although the switch is valid; the box type Ok is
  // what sets it apart from a refusal.
  EXPECT_EQ(Iniciar({"-?"}), -1);
  auto caixas = caixas_.Caixas();
  ASSERT_EQ(caixas.size(), 1u);
  EXPECT_EQ(caixas[0].titulo, "zuvsend");
  EXPECT_EQ(caixas[0].tipo, TipoCaixa::Ok);
  EXPECT_EQ(caixas[0].texto, TextoUso("zuvsend"));
  EXPECT_NE(LinhasCodificadas().find("[1234.1234.1]:E#C7258: Sintaxe: zuvsend [-Instalar]"),
            std::string::npos);
  EXPECT_TRUE(NenhumLog());
}

// An empty linha means the log line is not checked for that case.
struct CasoRecusa {
  std::vector<std::string> argumentos;
  std::string caixa;
  std::string linha;  // the level-1 line, when there is one
};

TEST_F(Partida, ARefusalShowsItsBoxLogsItsLineAndRunsNothing) {
  fs::create_directories(pasta_ / "uma pasta");
  std::string faltando = (pasta_ / "nao-existe.txt").string();
  std::string pasta = (pasta_ / "uma pasta").string();
  // The first five rows are refused while the switches are scanned. The last four pass the scanner
  // and fail later, with E#C7273: with no batch words and no file to validate, the first argument
  // must name an existing file, so "-l", an empty -ARQ, a missing path and a folder are all
  // rejected.
  const CasoRecusa casos[] = {
      {{"-x", "y"}, "Argumento x y é inválido", "E#C7259: Argumento x y é inválido\n"},
      {{"-Ativar", "-l"}, "Argumento Ativar -l é inválido", "E#C7259: Argumento Ativar -l é inválido\n"},
      {{"-Lote", "-../../x", "-TEF"}, "Argumento ../../x é inválido", "E#C7259: Argumento ../../x é inválido\n"},
      {{"-Lote"}, "Faltou informar a sigla da UF!", ""},
      {{"-Lote", "-SP"}, "Faltou informar o nome do documento!", "E#C7260: Faltou informar o nome do documento!"},
      {{"-l"}, "Argumento -l é inválido", "E#C7273: Argumento -l é inválido\n"},
      {{"-ARQ"}, "Argumento -ARQ é inválido", "E#C7273: Argumento -ARQ é inválido\n"},
      {{faltando}, "Argumento " + faltando + " é inválido", "E#C7273: Argumento " + faltando + " é inválido\n"},
      {{pasta}, "Argumento " + pasta + " é inválido", "E#C7273: Argumento " + pasta + " é inválido\n"},
  };
  // One flag serves three modes and all rows, so a single check after the loop covers every
  // refusal.
  bool modo_chamado = false;
  c_.ExecutarLote = [&](const ValoresPartida&) {
    modo_chamado = true;
    return 0;
  };
  c_.ExecutarServico = [&](CServiceModule&, const ValoresPartida&) {
    modo_chamado = true;
    return 0;
  };
  c_.Ativar = [&](CServiceModule&, const ValoresPartida&) {
    modo_chamado = true;
    return 0;
  };
  // The box recorder is not emptied between cases, so the expected total grows by one each time;
  // that also catches a case that shows two boxes.
  std::size_t vistas = 0;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.caixa);
    ReiniciarLog();
    FixarIdsProcesso(1234, 1234);
    EXPECT_EQ(Iniciar(caso.argumentos), -1);
    auto caixas = caixas_.Caixas();
    ASSERT_EQ(caixas.size(), ++vistas);
    EXPECT_EQ(caixas.back().titulo, "zuvsend");
    EXPECT_EQ(caixas.back().texto, caso.caixa);
    EXPECT_EQ(caixas.back().tipo, TipoCaixa::Exclamacao);
    if (!caso.linha.empty()) {
      EXPECT_NE(LinhasCodificadas().find("[1234.1234.1]:" + caso.linha), std::string::npos);
    }
  }
  EXPECT_FALSE(modo_chamado);
  EXPECT_FALSE(modulo_.instancia.mutex.Tomado());
  EXPECT_TRUE(NenhumLog());  // nothing reached level 0
}

TEST_F(Partida, BoundModesGetTheirArgumentsAndGiveTheExitCode) {
  // Each pair holds the two booleans in call order: -RegServer asks for (true, false) and
  // -Instalar for (true, true), which is the only difference between them here.
  std::vector<std::pair<bool, bool>> registros;
  c_.RegisterServer = [&](CServiceModule&, bool tipos, bool servico) {
    registros.emplace_back(tipos, servico);
    return 5;
  };
  c_.UnregisterServer = [](CServiceModule&) { return 6; };
  EXPECT_EQ(Iniciar({"-RegServer"}), 5);
  EXPECT_EQ(Iniciar({"-Instalar"}), 5);
  EXPECT_EQ(Iniciar({"-Remover"}), 6);
  EXPECT_EQ(registros, (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}}));

  std::string arquivo = (pasta_ / "a enviar.txt").string();
  std::ofstream(arquivo) << "x";
  std::string validar;
  c_.ValidarArquivo = [&](const ValoresPartida& v) {
    validar = v.arquivo_validar;
    return 3;
  };
  // The path contains a space and arrives as one argument after -ARQ. The capital -L sets level 8,
  // where a lower-case -l would set 7.
  EXPECT_EQ(Iniciar({"-ARQ", arquivo, "-L"}), 3);
  EXPECT_EQ(validar, arquivo);
  EXPECT_EQ(NivelLog.load(), 8);
  // With no batch words given, the name falls back to UF and TEF in their places.
  EXPECT_EQ(NomeArquivoLog(), (pasta_ / "log" / "zuvsend_UF-TEF-1234").string());
}

// Temporaries of the atomic writer that a killed run left go when the
// service or a batch child starts; a live writer's stay, and so does what
// lies in the intake root, which comes from outside.
TEST_F(Partida, TheServiceAndABatchChildStartByRemovingTheTemporariesOfWritersThatAreGone) {
  // A real process id that is no longer running is needed. waitpid reaps the child, since a zombie
  // would still count as existing, and _exit keeps the child from running the test program's exit
  // handlers or flushing its buffers.
  const pid_t morto = fork();
  ASSERT_GE(morto, 0);
  if (morto == 0) _exit(0);
  ASSERT_EQ(waitpid(morto, nullptr, 0), morto);
  // The number in the suffix is the writer's process id, which is how a leftover is told from a
  // file still being written.
  const std::string de_morto = "." + std::to_string(morto) + "-0.temp";
  const std::string de_vivo = "." + std::to_string(getpid()) + "-0.temp";  // this process writes on
  for (const char* p : {"ssl", "tmp", "comprovantes", "transmitir/TEF/JW"}) fs::create_directories(pasta_ / p);
  EscreverConfiguracaoTeste(pasta_ / "bin", {{chaves_configuracao::kDiretorioTemporario, (pasta_ / "tmp").string()},
                                             {chaves_configuracao::kPastaComprovantes, (pasta_ / "comprovantes").string()},
                                             {chaves_configuracao::kDiretorioTransmitir, (pasta_ / "transmitir").string()}});
  // The document folder's file must stay last: the service check below takes it with saem.back()
  // as the one the service leaves alone.
  const std::vector<fs::path> saem = {pasta_ / "ssl" / ("AC_ZUVSEND.crt" + de_morto),
                                      pasta_ / "tmp" / ("JW_TEF_1.zip__SAIDA.ENV" + de_morto),
                                      pasta_ / "comprovantes" / ("JW_TEF_1.validacao.xml" + de_morto),
                                      pasta_ / "transmitir/TEF/JW" / ("j1.txt" + de_morto)};
  // The first stays because its writer is alive. The second has a dead writer's suffix but lies
  // directly in the intake root, so location alone protects it.
  const std::vector<fs::path> ficam = {pasta_ / "ssl" / ("zuvsend.crt" + de_vivo),
                                       pasta_ / "transmitir" / ("largado.txt" + de_morto)};
  // Called before each start because the first run deletes part of the set.
  auto plantar = [&] {
    for (const auto& f : saem) std::ofstream(f) << "x";
    for (const auto& f : ficam) std::ofstream(f) << "x";
  };
  // Lists survivors in the order of saem and then ficam, which lets the batch result be compared
  // with ficam without sorting.
  auto restantes = [&] {
    std::vector<fs::path> r;
    for (const auto* lista : {&saem, &ficam}) {
      for (const auto& f : *lista) {
        if (fs::exists(f)) r.push_back(f);
      }
    }
    return r;
  };

  plantar();
  std::vector<fs::path> no_lote;
  c_.ExecutarLote = [&](const ValoresPartida&) {
    // Looking from inside the mode shows the clean-up was finished before dispatch, not merely by
    // the end of the run.
    no_lote = restantes();
    return 0;
  };
  // The two words select transmitir/TEF/JW, document first and then UF, so the leftover in that
  // folder goes too.
  EXPECT_EQ(Iniciar({"-Lote", "-JW", "-TEF"}), 0);
  EXPECT_EQ(no_lote, ficam);

  plantar();
  std::vector<fs::path> no_servico;
  c_.ExecutarServico = [&](CServiceModule&, const ValoresPartida&) {
    no_servico = restantes();
    return 0;
  };
  EXPECT_EQ(Iniciar({}), 0);
  // The service leaves the document folders to their batch children.
  std::vector<fs::path> esperados = ficam;
  esperados.insert(esperados.begin() + 1, saem.back());
  // Both lists are sorted because restantes puts the surviving saem entry first, while esperados
  // has it in the middle.
  std::sort(esperados.begin(), esperados.end());
  std::sort(no_servico.begin(), no_servico.end());
  EXPECT_EQ(no_servico, esperados);
}

TEST_F(Partida, TheServiceRunHoldsTheInstanceMutexWhileItRuns) {
  std::string arquivo = (pasta_ / "SP_T_2024-01.txt").string();
  std::ofstream(arquivo) << "x";
  bool tomado = false;
  std::string enviar;
  c_.ExecutarServico = [&](CServiceModule& m, const ValoresPartida& v) {
    // The mutex has to be read during the run, as a check after the return would not show that it
    // was held while the mode worked.
    tomado = m.instancia.mutex.Tomado();
    enviar = v.arquivo_enviar;
    return 9;
  };
  EXPECT_EQ(Iniciar({arquivo, "-l"}), 9);
  EXPECT_TRUE(tomado);
  EXPECT_EQ(enviar, arquivo);
}

TEST_F(Partida, AHeldMutexMeansAnotherInstanceAndEndsWithZero) {
  std::string trava = (pasta_ / "travas" / "{531ACF40-9B54-4D00-AE78-498767165C10}.lock").string();
  // flock locks belong to the open file description, so this separate open conflicts with the
  // start's own attempt even within one process, and no second program is needed.
  int fd = open(trava.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  bool chamado = false;
  c_.ExecutarServico = [&](CServiceModule&, const ValoresPartida&) {
    chamado = true;
    return 9;
  };

  // Finding another instance is logged as an error but ends with 0, unlike the -1 of a lock that
  // cannot be used at all.
  EXPECT_EQ(Iniciar({}), 0);
  EXPECT_FALSE(chamado);
  EXPECT_NE(Logs().find("[1234.1234.0]:E#C7241: Já tem uma instância do programa em execução!\r\n"),
            std::string::npos);
  close(fd);
}

TEST_F(Partida, AnUnusableLockIsAFailureNotAnotherInstance) {
  fs::remove_all(pasta_ / "travas");  // the lock folder is missing
  bool chamado = false;
  c_.ExecutarServico = [&](CServiceModule&, const ValoresPartida&) {
    chamado = true;
    return 9;
  };

  // The lock file cannot be created, so the start gives up with -1; treating this as "already
  // running" would return 0 and hide the failure.
  EXPECT_EQ(Iniciar({}), -1);
  EXPECT_FALSE(chamado);
  std::string log = Logs();
  EXPECT_NE(log.find("E#C5400: Falhou CreateMutex() com erro: " + std::to_string(ENOENT) + "\r\n"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("E#C7241"), std::string::npos);
}

TEST_F(Partida, TheServiceRunNeedsItsRegistrationAndLocalServiceMakesItAServiceCandidate) {
  int bService = -1, bDesktop = -1;
  c_.ExecutarServico = [&](CServiceModule& m, const ValoresPartida&) {
    bService = m.m_bService;
    bDesktop = m.m_bDesktop;
    return 9;
  };
  // Registered without the service: the plain run.
  {
    CServiceModule modulo;  // each run holds the instance mutex until its module goes
    EXPECT_EQ(IniciarZuvsend({}, c_, valores_, modulo), 9);
    EXPECT_EQ(bService, 0);
  }

  // "LocalService" and an installed unit that asks for the desktop.
  ChaveRegistro chave;
  ASSERT_EQ(chave.Abrir("HKEY_CLASSES_ROOT\\AppID\\{4C44DB47-7A13-4073-A5F5-59EDC59B1717}"), 0);
  // The value stays in the registry for the rest of the test, which is why the last run still gets
  // m_bService 1 after the unit is gone.
  ASSERT_EQ(chave.GravarTexto("LocalService", "zuvsend"), 0);
  std::ofstream(pasta_ / "unidades" / "kelta-tef-transmissor.service") << "[Service]\nX-ZuvInterativo=yes\n";
  {
    CServiceModule modulo;
    EXPECT_EQ(IniciarZuvsend({}, c_, valores_, modulo), 9);
    EXPECT_EQ(bService, 1);
    EXPECT_EQ(bDesktop, 1);
  }

  // Without the unit: E#C7238, and the flags stay.
  fs::remove(pasta_ / "unidades" / "kelta-tef-transmissor.service");
  CServiceModule sem_unidade;
  // Failing to read the unit is only logged: the mode still runs and gives its 9. The 2 in the
  // message is ENOENT.
  EXPECT_EQ(IniciarZuvsend({}, c_, valores_, sem_unidade), 9);
  EXPECT_EQ(bService, 1);
  EXPECT_EQ(bDesktop, 0);
  EXPECT_NE(Logs().find("E#C7238: Erro em QueryServiceConfig(): 2 (0 x 0) "), std::string::npos) << Logs();
}

TEST_F(Partida, AnUnregisteredProgramIsToldToRegisterAndRunsNothing) {
  bool chamado = false;
  c_.ExecutarServico = [&](CServiceModule&, const ValoresPartida&) {
    chamado = true;
    return 9;
  };
  // Only the program's own key goes, so the AppID key above it still opens and the failure is
  // E#C7237, with the box that tells how to register.
  ASSERT_EQ(ApagarChaveRegistro("HKEY_CLASSES_ROOT\\AppID\\{4C44DB47-7A13-4073-A5F5-59EDC59B1717}"), 0);
  {
    CServiceModule modulo;
    EXPECT_EQ(IniciarZuvsend({}, c_, valores_, modulo), ENOENT);
  }
  EXPECT_NE(Logs().find("[1234.1234.0]:E#C7237: Erro em key.Open(): 2 - "), std::string::npos) << Logs();
  ASSERT_FALSE(caixas_.Caixas().empty());
  EXPECT_EQ(caixas_.Caixas().back().texto, "Programa deve ser registrado como serviço!\nExecute: zuvsend -RegServer");

  // With the whole registry gone the parent key fails first, giving E#C7236 and a different box,
  // but the same ENOENT exit code.
  fs::remove_all(pasta_ / "registro");
  CServiceModule modulo;
  EXPECT_EQ(IniciarZuvsend({}, c_, valores_, modulo), ENOENT);
  EXPECT_NE(Logs().find("[1234.1234.0]:E#C7236: Erro em keyAppID.Open(): 2 - "), std::string::npos);
  EXPECT_EQ(caixas_.Caixas().back().texto, "Falhou keyAppID.Open");
  EXPECT_FALSE(chamado);
}

TEST_F(Partida, InA3ModeAtivarRunsInTheForegroundAndPararOnlyWritesTheStopFile) {
  EscreverConfiguracaoTeste(pasta_ / "bin", {{chaves_configuracao::kFuncionarA3, "sim"}});
  bool chamado = false;
  c_.ExecutarServico = [&](CServiceModule&, const ValoresPartida&) {
    chamado = true;
    return 9;
  };
  EXPECT_EQ(Iniciar({"-Ativar"}), 9);
  EXPECT_TRUE(chamado);
  // For -Parar, 1 means the request succeeded. The file written holds the user name and a newline.
  EXPECT_EQ(Iniciar({"-Parar"}), 1);
  EXPECT_EQ(LerArquivoTeste(pasta_ / "bin" / ".parar_zuvsend"), "ana\n");
  EXPECT_TRUE(systemctl_->Chamadas().empty());  // the service manager is not involved
}

TEST_F(Partida, OutsideA3ModeAtivarAndPararGoThroughSystemctl) {
  EscreverConfiguracaoTeste(pasta_ / "bin", {{chaves_configuracao::kNivelLog, "3"}});
  bool chamado = false;
  c_.ExecutarServico = [&](CServiceModule&, const ValoresPartida&) {
    chamado = true;
    return 9;
  };
  EXPECT_EQ(Iniciar({"-Ativar"}), 1);
  EXPECT_FALSE(chamado);
  // The unit is installed and stops at once.
  std::ofstream(pasta_ / "unidades" / "kelta-tef-transmissor.service") << "[Service]\n";
  // The fake answers the state query with "inactive", so one is-active call is enough to end the
  // wait, as the call list below shows.
  systemctl_->Estados({"inactive"});
  EXPECT_EQ(Iniciar({"-Parar"}), 1);
  EXPECT_EQ(systemctl_->Chamadas(),
            (std::vector<std::string>{"[start][kelta-tef-transmissor.service]",
                                      "[stop][kelta-tef-transmissor.service]",
                                      "[is-active][kelta-tef-transmissor.service]"}));
  std::string log = Logs();
  EXPECT_NE(log.find("  executou: " + systemctl_->Programa() + " start kelta-tef-transmissor.service e retornou 0\r\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("  executou: " + systemctl_->Programa() + " stop kelta-tef-transmissor.service e retornou ok\r\n"),
            std::string::npos);
  // The stop file belongs to A3 mode only; here the service manager does the stopping.
  EXPECT_FALSE(fs::exists(pasta_ / "bin" / ".parar_zuvsend"));

  // A service that does not stop: 0.
  systemctl_->Estados({"active"});
  systemctl_->Esquecer();
  // Sleeping does nothing and each clock reading jumps 4000000 ahead, so the wait for a service
  // that stays active runs out after a few readings without real delay.
  DefinirDormir([](int) {});
  std::int64_t agora = 0;
  DefinirRelogioMonotonico([&] { return agora += 4000000; });
  // 0 reports that the stop failed, the reverse of the usual shell convention.
  EXPECT_EQ(Iniciar({"-Parar"}), 0);
  // Both hooks are process-wide, and the clock lambda refers to the local agora, so they must be
  // restored before this test returns.
  DefinirDormir({});
  DefinirRelogioMonotonico({});
  EXPECT_NE(Logs().find("Service stop timed out.\r\n"), std::string::npos);
}

}  // namespace
