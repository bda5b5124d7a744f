// The main loop driven pass by pass: a fake clock, a scripted wait, injected
// collaborators and memory figures, a real configuration file, parameter
// file, history folder and stop file in a fresh folder per test.
#include "transmitter/laco_principal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/processo.h"
#include "platform/programa.h"
#include "platform/texto_erro.h"
#include "support/falhas_processo.h"
#include "support/log.h"
#include "support/tests/captura_log_ajuda.h"
#include "platform/latin1.h"
#include "testing/arquivo_parametros_builder.h"
#include "testing/destino_eventos_gravador.h"
#include "testing/relogio_falso.h"
#include "configuracao/chaves_configuracao.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"
#include "transmitter/partida.h"
#include "transmitter/servico.h"
#include "configuracao/tests/configuracao_teste.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Position of each piece in texto, in order; fails on the first missing one.
::testing::AssertionResult EmOrdem(const std::string& texto, const std::vector<std::string>& pedacos) {
  // The search resumes where the previous piece ended, so the pieces must follow one another
  // without overlap. For "a b a", the list {"a", "a"} matches at 0 and 4, while {"b", "b"} fails
  // on its second entry.
  std::size_t pos = 0;
  for (const auto& p : pedacos) {
    auto achado = texto.find(p, pos);
    if (achado == std::string::npos) {
      return ::testing::AssertionFailure() << "missing, or out of order: " << p << "\nin:\n" << texto;
    }
    pos = achado + p.size();
  }
  return ::testing::AssertionSuccess();
}

// Upper bound on the fake waits of one run. A loop that misses its stop condition then fails the
// test instead of hanging the test program.
constexpr std::size_t kMaxPassagensTeste = 200;

// "@" in a case's text stands for the test's folder.
std::string NaPasta(std::string texto, const std::string& pasta) {
  // The search goes on after the inserted path, not at its start, so a folder name that itself
  // holds "@" is not expanded again and the loop ends.
  for (auto pos = texto.find('@'); pos != std::string::npos; pos = texto.find('@', pos + pasta.size())) {
    texto.replace(pos, 1, pasta);
  }
  return texto;
}

// Fixture shared by the tests. A test adjusts chaves_, contexto_, opcoes_ and v_ first and then
// calls Executar, which writes the configuration file, copies contexto_ into the module and runs
// it to its end. The lambdas bound in contexto_ capture this, so na_espera_, memoria_ and
// chamadas_ stay live during the run.
class Laco : public ::testing::Test {
 public:
  // Table-driven tests call TearDown and SetUp again for each case, so the state left by the
  // previous case is reset here by hand instead of relying on the member initialisers. A new
  // member that a run changes needs its reset here too.
  void SetUp() override {
    modulo_ = std::make_unique<CServiceModule>();
    esperas_.clear();
    memoria_.clear();
    na_espera_ = nullptr;
    chamadas_.clear();
    contexto_ = ContextoRun{};
    v_ = ValoresPartida{};
    opcoes_ = OpcoesConfiguracaoTEF{};
    parada_.Limpar();
    DefinirDestinoEventos(&eventos_);
    // The expected stamps, such as 14/11/2023 22:13:20 for the instant 1700000000, are in UTC.
    // Without a fixed zone they would shift with the machine's own setting.
    setenv("TZ", "UTC", 1);
    tzset();
    std::string modelo = ModeloTemporario("zuv_laco_XXXXXX");
    // mkdtemp writes the chosen name over the XXXXXX of its argument, so it needs the string's own
    // buffer, and modelo names the new folder afterwards.
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    base_ = modelo;
    // Run writes the handle tool's value: into a key store of the test's own.
    setenv("ZUV_RAIZ_REGISTRO", (base_ / "registro").c_str(), 1);
    captura_ = std::make_unique<CapturaLog>(3);
    ReiniciarConfiguracaoTEF();
    DefinirProgramaHistorico("/opt/zuv/zuvsend");
    fs::create_directories(base_ / "hist");
    std::string msg;
    ASSERT_EQ(ConstrutorArquivoParametros::Exemplo().Gravar((base_ / "parametros.dat").string(), msg), 0)
        << msg;
    // A complete configuration that passes the start checks. A test of one check removes or
    // changes a single key, so the message it gets can only come from that key.
    chaves_ = {
        {ch::kDiretorioTemporario, (base_ / "tmp").string()},
        {ch::kNivelLog, "3"},
        {ch::kDiretorioTransmitir, (base_ / "enviar").string()},
        {ch::kDiretorioRejeitados, (base_ / "rejeitados").string()},
        {ch::kDiretorioEncriptados, (base_ / "encriptados").string()},
        {ch::kTempoEsperaGeral, "30"},
        {ch::kArquivoParametros, (base_ / "parametros.dat").string()},
        {ch::kEmailRemetente, "envio@exemplo.test"},
        {ch::kArquivoHistorico, (base_ / "hist" / "historico.txt").string()},
        {ch::kSenhaBaseCertificados, "segredo"},
        {ch::kNomeBaseCertificados, (base_ / "base.db").string()},
    };
    v_.nome_programa = kNomeProgramaZuvsend;
    v_.nome_computador = "PC-TESTE";
    v_.nome_usuario = "operador";
    v_.caminho_programa = (base_ / "zuvsend").string();
    v_.pasta_programa = base_.string() + "/";
    v_.arquivo_parada = (base_ / kArquivoParadaZuvsend).string();
    v_.versao_maior = 1;

    modulo_->nome_servico = kNomeServicoZuvsend;
    opcoes_.pasta_configuracao = base_.string() + "/";
    modulo_->m_bService = 0;
    // The context holds a pointer to v_, not a copy. A test can therefore still set fields such as
    // arquivo_enviar after SetUp, and v_ must outlive the run.
    contexto_.valores = &v_;
    // The only collaborator bound by default. It loads the parameter file into the block, while
    // the scheduler, counters and library check stay unbound unless a test assigns Gravadores().
    contexto_.colaboradores.IniciarEmpacotamentoArquivos = [this](std::string& msg) {
      return CarregarParametrosTeste(msg);
    };
    contexto_.ambiente.parada = &parada_;
    // Stands in for the real wait: it takes no real time, moves the fake clock by the requested
    // milliseconds and answers whether a stop was requested. The wait is recorded before the hook
    // is called, so the hook sees pass numbers that start at 1.
    contexto_.ambiente.Esperar = [this](int ms) {
      esperas_.push_back(ms);
      relogio_.Avancar(ms);
      // Both requests are raised because a test may have pointed the run at the process's own
      // request instead of parada_.
      if (esperas_.size() >= kMaxPassagensTeste) {
        ADD_FAILURE() << "the run did not end";
        parada_.Pedir();
        PedidoParadaProcesso().Pedir();
      }
      if (na_espera_) na_espera_(static_cast<int>(esperas_.size()));
      return parada_.Pedido();
    };
    contexto_.ambiente.LerMemoriaKB = [this]() -> std::int64_t {
      // The waits already done serve as the index, so the first pass reads memoria_[0]. Past the
      // end of the list each reading is 1000, a flat figure that does not trip the memory guard.
      std::size_t i = esperas_.size();
      return i < memoria_.size() ? memoria_[i] : 1000;
    };
  }

  void TearDown() override {
    unsetenv("ZUV_RAIZ_REGISTRO");
    // These failure flags are globals of the process. One left set would end the run of the next
    // case or test.
    for (auto* f : {&FalhaBaseCertificados, &FalhaTLS, &FalhaValidacao, &FalhaTransmissao}) f->store(0);
    // Withdraws the block this run published, so that code asking for the current block does not
    // find the one of a finished case.
    PublicarBlocoTrabalho(nullptr);
    ReiniciarConfiguracaoTEF();
    DefinirProgramaHistorico("");
    captura_.reset();
    // The destination is a raw pointer to the member eventos_, so it is detached before the
    // fixture goes away.
    DefinirDestinoEventos(nullptr);
    fs::remove_all(base_);
  }

  void EscreverIni() { EscreverConfiguracaoTeste(base_, chaves_); }
  // Replaces the value in place when the key exists and appends it otherwise, so the list keeps
  // one entry per key. The file changes only at the next EscreverIni.
  void Chave(const std::string& chave, const std::string& valor) {
    for (auto& [k, v] : chaves_) {
      if (k == chave) {
        v = valor;
        return;
      }
    }
    chaves_.emplace_back(chave, valor);
  }
  void SemChave(const std::string& chave) {
    std::erase_if(chaves_, [&](const auto& kv) { return kv.first == chave; });
  }

  // As the start-up leaves it: the configuration read once, then Run.
  int Executar() {
    // The order matters: the file must exist before it is read, and the options must be set before
    // the reading that uses them. The context is copied last, so later changes to contexto_ itself
    // do not reach this run.
    EscreverIni();
    DefinirOpcoesConfiguracaoTEF(opcoes_);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns int.
    EXPECT_EQ(LerArqConfigTEF(v_.nome_computador.c_str(), 0), 0);
    modulo_->contexto_run = contexto_;
    modulo_->Run();
    return static_cast<int>(modulo_->status.codigo_saida);
  }

  // The stop file appears during the wait of pass n.
  void PararNaPassagem(int n, std::string conteudo = "fulano\n") {
    // The hook already in place is kept and called first. A test that needs both must set
    // na_espera_ before calling this; assigning it afterwards would drop the stop and leave the
    // run to the pass limit.
    auto anterior = na_espera_;
    na_espera_ = [this, n, conteudo, anterior](int k) {
      if (anterior) anterior(k);
      if (k == n) std::ofstream(v_.arquivo_parada, std::ios::binary) << conteudo;
    };
  }

  std::string Historico() const {
    std::string tudo;
    // Joins the files of the history folder in directory order, which is unspecified. Checks of
    // the order of lines therefore rely on those lines being in one file.
    for (const auto& e : fs::directory_iterator(base_ / "hist")) tudo += LerArquivoTeste(e.path());
    return tudo;
  }
  std::string Log() const { return captura_->Texto(); }
  int Passagens() const { return static_cast<int>(esperas_.size()); }

  // What the packing start does first: the parameter file into the block of
  // the run.
  int CarregarParametrosTeste(std::string& msg) {
    // Dereferences the current block without a check, so it may be called only once the run has
    // published one, as is the case when the packing start is called.
    return CarregarParametros(*BlocoTrabalhoAtual(), (base_ / "parametros.dat").string(), msg, v_.nome_computador);
  }

  // Collaborators that record their calls.
  ColaboradoresRun Gravadores() {
    ColaboradoresRun c;
    c.VerificarDLLs = [this](VersoesModulos& v) {
      chamadas_.push_back("VerificarDLLs");
      // Three different versions, so that a mix-up between the libraries shows in the history
      // lines: 1.0.0, 2.1.0 and 3.0.1.
      v.zuvcheckfile = {"1", "0", "0"};
      v.zuvcheck = {"2", "1", "0"};
      v.zuvpack = {"3", "0", "1"};
      return 0;
    };
    c.IniciarEmpacotamentoArquivos = [this](std::string&) {
      chamadas_.push_back("IniciarEmpacotamentoArquivos");
      // Hides the run's message behind a local one, so a load error gives the run its result code
      // but no text.
      std::string msg;
      return CarregarParametrosTeste(msg);
    };
    c.PararEmpacotamentoArquivos = [this] { chamadas_.push_back("PararEmpacotamentoArquivos"); };
    c.VerPacotesParaTransmitir = [this] {
      chamadas_.push_back("VerPacotesParaTransmitir");
      // Zero means the pass started a send, which keeps the count of passes without a send at rest
      // in a single-file run.
      return 0;
    };
    c.PararTransmissaoPacotes = [this] { chamadas_.push_back("PararTransmissaoPacotes"); };
    c.GravarContadores = [this](int em_execucao) {
      // The argument is kept in the recorded name because it tells the calls apart: 1 inside a
      // pass, 0 once at the close.
      chamadas_.push_back("GravarContadores(" + std::to_string(em_execucao) + ")");
    };
    c.TestarBaseCertificados = [this] { chamadas_.push_back("TestarBaseCertificados"); };
    c.ExecutarHandle = [this](const std::string& pasta) { chamadas_.push_back("ExecutarHandle " + pasta); };
    c.CNPJCertificado = [] { return std::string("12345678000195"); };
    c.FimValidadeCertificado = [](std::int64_t& fim, std::string&) {
      fim = 0;
      return false;  // not known
    };
    return c;
  }

  fs::path base_;
  std::unique_ptr<CapturaLog> captura_;
  // Moves forward only in the fake wait, so a run that ends before its first wait still stamps its
  // messages with the starting instant.
  RelogioFalso relogio_;
  ChavesConfiguracao chaves_;
  OpcoesConfiguracaoTEF opcoes_;
  ValoresPartida v_;
  std::unique_ptr<CServiceModule> modulo_;
  DestinoEventosGravador eventos_;
  // The test's own stop request, separate from the process-wide one, so that a stop in one test
  // does not leak into another.
  PedidoParada parada_;
  ContextoRun contexto_;
  // Milliseconds asked for in each wait. Its size doubles as the number of completed passes.
  std::vector<int> esperas_;
  std::vector<std::int64_t> memoria_;  // figure of each pass (by waits done before it)
  std::function<void(int passagem)> na_espera_;
  // Names of the collaborators called, in call order, with the argument where it matters.
  std::vector<std::string> chamadas_;
};

TEST_F(Laco, ARunStoppedByTheStopFileWritesItsHistory) {
  // A stop file left from an earlier run is removed, not obeyed.
  std::ofstream(v_.arquivo_parada) << "antigo\n";
  // The CRLF and the second line check that only the first line, without its carriage return, is
  // quoted in the log.
  PararNaPassagem(3, "fulano da silva\r\nsegunda linha\n");
  EXPECT_EQ(Executar(), 0);
  EXPECT_EQ(Passagens(), 3);
  // The loop waits one second per pass, although the configured general waiting time is 30.
  EXPECT_THAT(esperas_, ElementsAre(1000, 1000, 1000));
  EXPECT_FALSE(fs::exists(v_.arquivo_parada));
  // The folders were created.
  for (const char* pasta : {"tmp", "enviar", "rejeitados", "encriptados"}) {
    EXPECT_TRUE(fs::is_directory(base_ / pasta)) << pasta;
  }

  const std::string pid = std::to_string(IdProcesso());
  // Two users appear here: the start line takes "operador" from the start-up values, while the
  // closing line names the account running the test. The text written in the stop file goes to the
  // log line checked below, not to this closing line.
  EXPECT_TRUE(EmOrdem(Historico(),
                      {"ZUVSEND ativado - versão 1.0.0 PID: " + pid +
                           " Usuário: operador Modo: Validar e Transmitir Arquivos TEF, TEF-DIMP, "
                           "TEF-PDF e RCAD com e-CNPJ A1\r\n",
                       "USANDO PARAMETROS 1.0.0\r\n",
                       "ZUVSEND desativado PID: " + pid + " pelo usuário: " + NomeUsuario() + "\r\n"}));
  EXPECT_THAT(Historico(), Not(HasSubstr("funcionando com")));  // no library versions known
  EXPECT_TRUE(captura_->ContemTexto("]:O programa ZUVSEND foi parado pelo usuário: fulano da silva\n"));

  auto bloco = modulo_->bloco;
  ASSERT_TRUE(bloco);
  // A version is packed as major * 10000 + minor * 100 + patch, so 1.0.0 gives 10000.
  EXPECT_EQ(bloco->versao_programa.load(), 10000);
  EXPECT_EQ(bloco->versao_parametros.load(), 10000);
  EXPECT_EQ(bloco->hora_inicio.load(), 141123221320);  // 14/11/23 22:13:20
  EXPECT_EQ(bloco->estatisticas[0].EstadoConexao.load(), -1);
  ASSERT_TRUE(bloco->tabelas_atuais.Ler());
  // Right after the start both slots hold the same table object. They differ only once a newer set
  // has been published and not yet switched to.
  EXPECT_EQ(bloco->tabelas_atuais.Ler(), bloco->tabelas_novas.Ler());
  EXPECT_EQ(bloco->ErroGrave(), "");
}

TEST_F(Laco, EachStartCheckEndsTheRunWithItsMessage) {
  struct Caso {
    const char* nome;
    std::function<void(Laco&)> preparar;
    std::string mensagem;  // as logged
    // When false, the message must be in the log and absent from the other two places, so the flag
    // is checked both ways.
    bool grave;            // also the last serious error text and the history
  };
  // The table is built once, but SetUp makes a new folder for each case. The expected texts
  // therefore keep "@" until the case's folder exists, and the lambdas read base_ only when they
  // are called.
  const std::string arquivo = "@/um-arquivo";
  const Caso casos[] = {
      {"no base password", [](Laco& t) { t.SemChave(ch::kSenhaBaseCertificados); },
       "E#C7256: Não foi definida a senha da base de certificados digitais!\n", true},
      {"no base name", [](Laco& t) { t.SemChave(ch::kNomeBaseCertificados); },
       "E#C7257: Não foi definida o nome da base de certificados digitais!\n", true},
      {"no temporary folder", [](Laco& t) { t.SemChave(ch::kDiretorioTemporario); },
       "E#C7222: Faltou configurar a Pasta de Arquivos Temporários.\n", true},
      {"temporary folder is a file",
       [](Laco& t) { t.Chave(ch::kDiretorioTemporario, NaPasta("@/um-arquivo", t.base_.string())); },
       "E#C7221: Diretório " + arquivo + " com problemas. " + TextoErroSistema(ENOTDIR) + "\n", false},
      {"validate only", [](Laco& t) { t.Chave(ch::kSomenteValidar, "sim"); },
       "E#C7253: Programa foi configurado para só validar arquivos TEF e TEF-DIMP!\n", true},
      {"no to-transmit folder", [](Laco& t) { t.SemChave(ch::kDiretorioTransmitir); },
       "E#C7224: Faltou configurar a Pasta de Arquivos a Enviar.\n", true},
      {"to-transmit folder under a file",
       [](Laco& t) { t.Chave(ch::kDiretorioTransmitir, NaPasta("@/um-arquivo/enviar", t.base_.string())); },
       "E#C7223: Diretório " + arquivo + "/enviar com problemas. " + TextoErroSistema(ENOTDIR) + "\n",
       false},
      {"no encrypted folder", [](Laco& t) { t.SemChave(ch::kDiretorioEncriptados); },
       "E#C7228: Faltou configurar a Pasta de Arquivos Encriptados.\n", true},
      {"no rejected folder", [](Laco& t) { t.SemChave(ch::kDiretorioRejeitados); },
       "E#C7248: Faltou configurar a Pasta de Arquivos Rejeitados.\n", true},
      {"no waiting time", [](Laco& t) { t.Chave(ch::kTempoEsperaGeral, "0"); },
       "E#C7232: Faltou configurar Tempo de Espera para ver diretório de arquivos para transmitir.\n", true},
      {"no parameter file name", [](Laco& t) { t.SemChave(ch::kArquivoParametros); },
       "E#C7233: Faltou configurar o nome do arquivo de parâmetros.\n", true},
      {"parameter file missing",
       [](Laco& t) { t.Chave(ch::kArquivoParametros, NaPasta("@/nao-existe.dat", t.base_.string())); },
       "E#C7234: Arquivo @/nao-existe.dat com problemas. " + TextoErroSistema(ENOENT) + "\n", false},
      {"no sender", [](Laco& t) { t.SemChave(ch::kEmailRemetente); },
       "E#C7249: Faltou configurar o Email do Remetente.\n", true},
      {"A3 under the service",
       [](Laco& t) {
         t.Chave(ch::kFuncionarA3, "sim");
         t.modulo_->m_bService = 1;
       },
       "E#C7280: O ZUVSEND foi configurado para funcionar com certificado e-CNPJ tipo A3 e por isso não "
       "pode ser ativado como serviço \"Kelta TEF Transmissor\" no Windows!\n",
       false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // The framework has already called SetUp for this test, so the first round undoes that one.
    // The last case is left for the framework's own TearDown.
    TearDown();
    SetUp();
    // A plain file where a folder is wanted makes the system answer ENOTDIR, both for the path
    // itself and for a path below it.
    std::ofstream(base_ / "um-arquivo") << "x";
    caso.preparar(*this);
    EXPECT_EQ(Executar(), 1);
    EXPECT_EQ(Passagens(), 0);
    const std::string mensagem = NaPasta(caso.mensagem, base_.string());
    EXPECT_TRUE(captura_->ContemTexto("]:" + mensagem)) << Log();
    // Drops the closing newline, which belongs to the log line and is not part of the serious
    // error text or the history text.
    std::string sem_quebra = mensagem.substr(0, mensagem.size() - 1);
    EXPECT_EQ(modulo_->bloco->ErroGrave().find(sem_quebra) != std::string::npos, caso.grave)
        << modulo_->bloco->ErroGrave();
    if (caso.grave) {
      // The stamp is the fake clock's starting instant, since a run that fails its start checks
      // does no wait.
      EXPECT_EQ(modulo_->bloco->ErroGrave(), "14/11/2023 22:13:20: " + sem_quebra);
    }
    EXPECT_EQ(Historico().find(sem_quebra) != std::string::npos, caso.grave) << Historico();
    // The activation line is written after the start checks, so a run refused by one of them must
    // not appear as activated.
    EXPECT_THAT(Historico(), Not(HasSubstr("ZUVSEND ativado")));
  }
}

TEST_F(Laco, AFailingLibraryCheckOrPackingStartEndsTheRunWithoutAPass) {
  // VerificarDLLs reports its own failure.
  auto c = Gravadores();
  c.VerificarDLLs = [](VersoesModulos&) { return 1; };
  contexto_.colaboradores = c;
  EXPECT_EQ(Executar(), 1);
  EXPECT_EQ(Passagens(), 0);
  EXPECT_THAT(Historico(), Not(HasSubstr("ZUVSEND ativado")));

  // The packing start fails: its message, the closing counters, no pass.
  TearDown();
  SetUp();
  c = Gravadores();
  c.IniciarEmpacotamentoArquivos = [](std::string& msg) {
    msg = "E#C9999: falhou o empacotamento";
    return -1;
  };
  contexto_.colaboradores = c;
  EXPECT_EQ(Executar(), 1);
  EXPECT_EQ(Passagens(), 0);
  // The failing replacement does not record itself, hence its absence here. The counters are
  // closed, but neither stop function is called, because what did not start is not stopped.
  EXPECT_THAT(chamadas_, ElementsAre("VerificarDLLs", "GravarContadores(0)"));
  EXPECT_THAT(modulo_->bloco->ErroGrave(), HasSubstr(": E#C9999: falhou o empacotamento"));
  // The library versions are written before the activation line and the failure after it. The
  // start was thus already announced, yet no closing "desativado" line follows.
  EXPECT_TRUE(EmOrdem(Historico(), {"ZUVSEND funcionando com zuvcheckfile.dll - versão 1.0.0\r\n",
                                    "ZUVSEND funcionando com zuvcheck.dll - versão 2.1.0\r\n",
                                    "ZUVSEND funcionando com ZuvPack.dll - versão 3.0.1\r\n",
                                    "ZUVSEND ativado", "E#C9999: falhou o empacotamento\r\n"}));
  EXPECT_THAT(Historico(), Not(HasSubstr("desativado")));

  // A parameter file that does not read ends it the same way.
  TearDown();
  SetUp();
  // Overwrites the valid file made by SetUp. The default collaborator is bound here, so the
  // failure comes from really reading this file.
  std::ofstream(base_ / "parametros.dat", std::ios::trunc) << "isto nao e um arquivo de parametros\r\n";
  EXPECT_EQ(Executar(), 1);
  EXPECT_EQ(Passagens(), 0);
  EXPECT_THAT(Historico(), HasSubstr("ZUVSEND ativado"));
  EXPECT_THAT(Historico(), Not(HasSubstr("USANDO PARAMETROS")));
  EXPECT_NE(modulo_->bloco->ErroGrave(), "");
}

TEST_F(Laco, AStopRequestDuringTheStartChecksHoldsAtTheFirstPass) {
  parada_.Pedir();  // as SIGTERM would, before Run reached its loop
  contexto_.colaboradores = Gravadores();
  EXPECT_EQ(Executar(), 0);
  EXPECT_EQ(Passagens(), 0);
  // GravarContadores(1) and the scheduler are missing because no pass began, yet packing had
  // started and is stopped in the usual order.
  EXPECT_THAT(chamadas_, ElementsAre("VerificarDLLs", "IniciarEmpacotamentoArquivos",
                                     "ExecutarHandle " + (base_ / "encriptados").string(),
                                     "GravarContadores(0)", "PararEmpacotamentoArquivos",
                                     "PararTransmissaoPacotes"));
  // The line ends right after the PID: a stop by request names no user, unlike a stop by file.
  EXPECT_TRUE(EmOrdem(Historico(), {"ZUVSEND ativado", "ZUVSEND desativado PID: " +
                                                           std::to_string(IdProcesso()) + "\r\n"}));
  EXPECT_FALSE(captura_->Contem("AVISO:"));  // every collaborator bound
}

TEST_F(Laco, SigtermEndsTheWaitAndThePassFinishesBeforeTheOrderlyStop) {
  // The process's own request, its handler and a real wait on its descriptor.
  PedidoParada& processo = PedidoParadaProcesso();
  processo.Limpar();
  // Must succeed before the signal is sent. With the default action in place, SIGTERM would end
  // the test program itself.
  ASSERT_EQ(InstalarSinaisParada(), 0);
  contexto_.ambiente.parada = &processo;
  // With no wait bound, the run uses its real one, which must return because of the signal and not
  // because of a scripted answer.
  contexto_.ambiente.Esperar = nullptr;
  auto c = Gravadores();
  c.VerPacotesParaTransmitir = [this] {
    chamadas_.push_back("VerPacotesParaTransmitir");
    kill(getpid(), SIGTERM);
    return 0;
  };
  contexto_.colaboradores = c;
  EXPECT_EQ(Executar(), 0);
  // The request belongs to the process and would otherwise stop the run of a later test.
  processo.Limpar();
  // The signal arrives inside VerPacotesParaTransmitir, and TestarBaseCertificados still follows
  // it, so the pass is completed before the closing calls begin.
  EXPECT_THAT(chamadas_,
              ElementsAre("VerificarDLLs", "IniciarEmpacotamentoArquivos",
                          "ExecutarHandle " + (base_ / "encriptados").string(), "GravarContadores(1)",
                          "VerPacotesParaTransmitir", "TestarBaseCertificados", "GravarContadores(0)",
                          "PararEmpacotamentoArquivos", "PararTransmissaoPacotes"));
  EXPECT_THAT(Historico(), HasSubstr("ZUVSEND desativado PID: " + std::to_string(IdProcesso()) + "\r\n"));
}

TEST_F(Laco, TheConfigurationRemovedMidRunStopsAfterThePassCompletes) {
  contexto_.colaboradores = Gravadores();
  // The file disappears during the wait of pass 2, so pass 3 is the first to look for it, which
  // gives three passes.
  na_espera_ = [this](int k) {
    if (k == 2) fs::remove(base_ / ch::kArquivoConfiguracao);
  };
  EXPECT_EQ(Executar(), 1);
  EXPECT_EQ(Passagens(), 3);
  EXPECT_TRUE(captura_->ContemTexto("]:E#C0400: Não encontrou " + (base_ / ch::kArquivoConfiguracao).string() +
                                    "! " + TextoErroSistema(ENOENT) + "\n"));
  // Pass 3 still wrote the counters and ran the scheduler.
  ASSERT_GE(chamadas_.size(), 6u);
  // Looks only at the tail: the last pass and the closing sequence. The size check above keeps the
  // iterator arithmetic within the vector.
  std::vector<std::string> fim(chamadas_.end() - 6, chamadas_.end());
  EXPECT_THAT(fim, ElementsAre("GravarContadores(1)", "VerPacotesParaTransmitir", "TestarBaseCertificados",
                               "GravarContadores(0)", "PararEmpacotamentoArquivos",
                               "PararTransmissaoPacotes"));
  EXPECT_THAT(Historico(), HasSubstr("ZUVSEND desativado"));
}

TEST_F(Laco, TheConfigurationIsReadAgainOnlyWhenTheFileChanged) {
  opcoes_.tabelas_com_documento = TabelasAtuaisComDocumento;
  // Holding the shared pointers keeps older configurations alive, so a new one cannot reuse an old
  // address and comparing pointers really tells whether the configuration was replaced.
  std::vector<std::shared_ptr<const ConfiguracaoTEF>> vistas;
  auto c = Gravadores();
  c.GravarContadores = [&](int em_execucao) {
    // Only the calls made inside a pass are taken. The closing call with 0 would add a fifth
    // entry.
    if (em_execucao == 1) vistas.push_back(ObterConfiguracaoTEF());
  };
  contexto_.colaboradores = c;
  na_espera_ = [this](int k) {
    if (k == 2) {
      Chave(ch::kEmailRemetente, "outro.remetente@exemplo.test");
      EscreverIni();
    }
  };
  // Comes after the assignment of na_espera_, since it wraps the hook that is already there.
  PararNaPassagem(4);
  EXPECT_EQ(Executar(), 0);
  ASSERT_EQ(vistas.size(), 4u);
  EXPECT_EQ(vistas[1], vistas[0]);  // unchanged: not read
  EXPECT_NE(vistas[2], vistas[1]);
  EXPECT_EQ(vistas[2]->email_remetente, "outro.remetente@exemplo.test");
  EXPECT_EQ(vistas[3], vistas[2]);
}

// Tables in use switched mid-run to a set that asks for newer versions.
TEST_F(Laco, AParameterSwitchToNewerMinimumVersionsStopsTheRun) {
  struct Caso {
    const char* nome;
    bool com_dlls;
    const char* tipo;
    // Points to the version field that the case raises, so one loop serves the document, packer
    // and program requirements.
    std::string EntradaDoc::*campo;
    std::string esperado;
  };
  const Caso casos[] = {
      {"zuvcheck for TEF-DIMP", true, "TEF-DIMP", &EntradaDoc::VersaoDocumento,
       "E#C7274: Para transmitir o documento TEF-DIMP a DLL zuvcheck deve estar ao menos na versão "
       "9.0.0.\rAtualize o ZUVSEND!"},
      {"zuvcheckfile for TEF", true, "TEF", &EntradaDoc::VersaoDocumento,
       "E#C7264: Para transmitir o documento TEF a DLL zuvcheckfile deve estar ao menos na versão "
       "9.0.0.\rAtualize o ZUVSEND!"},
      {"packer for RCAD", true, "RCAD", &EntradaDoc::VersaoZuvPack,
       "E#C7278: Para transmitir o documento RCAD a DLL ZuvPack deve estar ao menos na versão "
       "9.0.0.\rAtualize o ZUVSEND!"},
      {"program for TEF, libraries unknown", false, "TEF", &EntradaDoc::VersaoZUV,
       "E#C7266: Para transmitir o documento TEF o ZUVSEND deve estar ao menos na versão "
       "9.0.0.\rAtualize o ZUVSEND!"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TearDown();
    SetUp();
    auto c = Gravadores();
    // Without this collaborator the run knows no library versions, which is the condition the last
    // case needs.
    if (!caso.com_dlls) c.VerificarDLLs = nullptr;
    contexto_.colaboradores = c;
    // A validator requirement the installed libraries cannot be checked against is ignored.
    na_espera_ = [&](int k) {
      if (k != 1) return;
      auto bloco = BlocoTrabalhoAtual();
      // Works on a copy, because the set in use is shared with the run and may be read while it is
      // being changed.
      auto novas = std::make_shared<TabelasParametros>(*bloco->tabelas_atuais.Ler());
      for (int i = 0; i < novas->NumDocumentos; ++i) {
        EntradaDoc& d = novas->Doc[static_cast<std::size_t>(i)];
        // Each document then asks for a library version that cannot be compared. The expected
        // message still concerns the program, 1.0.0 against 9.0.0, which shows that this
        // requirement was passed over.
        if (!caso.com_dlls) d.VersaoDocumento = "9.9.9";
        if (d.TipoDocumento == caso.tipo) d.*caso.campo = "9.0.0";
      }
      // Both slots receive the same object, the state that also holds after a normal start.
      bloco->tabelas_novas.Publicar(novas);
      bloco->tabelas_atuais.Publicar(novas);  // the scheduler's switch
    };
    EXPECT_EQ(Executar(), 1);
    EXPECT_EQ(Passagens(), 2);  // the pass that found it still finished
    EXPECT_TRUE(captura_->Contem("]:" + caso.esperado)) << Log();
    EXPECT_THAT(modulo_->bloco->ErroGrave(), HasSubstr(caso.esperado));
    EXPECT_TRUE(EmOrdem(Historico(), {caso.esperado, "ZUVSEND desativado"}));
  }
}

TEST_F(Laco, TheMemoryGuard) {
  struct Caso {
    const char* nome;
    std::vector<std::int64_t> figuras;  // per pass
    int passagens;                      // when it stops (0: the stop file at pass 25)
    std::string mensagem;
  };
  std::vector<std::int64_t> subindo;
  // Figures 1000, 2000 and so on up to 20000, one for each of the first twenty passes.
  for (int i = 1; i <= 20; ++i) subindo.push_back(i * 1000);
  auto com = [](std::vector<std::int64_t> v, std::vector<std::int64_t> mais) {
    v.insert(v.end(), mais.begin(), mais.end());
    return v;
  };
  // The initial figure follows the first twenty readable passes, so 30000 in pass 21 no longer
  // changes it and it stays at 20000. The limit itself is allowed: 1843200 goes on, 1843201 stops.
  // In the last case three zeros precede the figures; if they counted, the initial figure would
  // freeze at 17000, and the jump comes in pass 3 + 20 + 1 = 24.
  const Caso casos[] = {
      {"20 rising figures then a jump", com(subindo, {30000, 1843201}), 22,
       "E#C7242: EXCESSO DE CONSUMO DE MEMÓRIA - de 20000 Kbytes para 1843201 Kbytes"},
      {"at the limit", com(subindo, {1843200, 1843200}), 0, ""},
      {"an early jump is the initial figure", {5000, 1843201}, 2,
       "E#C7242: EXCESSO DE CONSUMO DE MEMÓRIA - de 1843201 Kbytes para 1843201 Kbytes"},
      {"unreadable passes count nothing", com({0, 0, 0}, com(subindo, {1843300})), 24,
       "E#C7242: EXCESSO DE CONSUMO DE MEMÓRIA - de 20000 Kbytes para 1843300 Kbytes"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TearDown();
    SetUp();
    memoria_ = caso.figuras;
    // Ends the case that must not trip the guard. In the others it lies beyond the expected pass,
    // so a guard that fails to act shows as 25 passes.
    PararNaPassagem(25);
    int codigo = Executar();
    if (caso.mensagem.empty()) {
      EXPECT_EQ(codigo, 0);
      EXPECT_EQ(Passagens(), 25);
      EXPECT_FALSE(captura_->Contem("E#C7242"));
      continue;
    }
    EXPECT_EQ(codigo, 1);
    EXPECT_EQ(Passagens(), caso.passagens);
    EXPECT_TRUE(captura_->Contem("]:E#C7268: Memoria inicial: "));
    EXPECT_TRUE(captura_->Contem("]:" + caso.mensagem)) << Log();
    EXPECT_THAT(modulo_->bloco->ErroGrave(), HasSubstr(caso.mensagem));
    EXPECT_THAT(Historico(), HasSubstr(caso.mensagem + "\r\n"));
  }
}

TEST_F(Laco, TheFirstErrorFlagInOrderEndsTheLoop) {
  contexto_.colaboradores = Gravadores();
  // Both flags are raised in the same wait, the transmission one first. The TLS message still
  // wins, so the order of the checks decides and not the order in which the failures occurred.
  na_espera_ = [](int k) {
    if (k == 2) {
      FalhaTransmissao.store(1);
      FalhaTLS.store(1);
    }
  };
  EXPECT_EQ(Executar(), 1);
  // The flags set during the second wait are seen without a third one.
  EXPECT_EQ(Passagens(), 2);
  EXPECT_THAT(modulo_->bloco->ErroGrave(), HasSubstr("E#C7270: Ocorreu problema na comunicação TLS."));
  EXPECT_FALSE(captura_->Contem("E#C7272"));
  EXPECT_TRUE(EmOrdem(Historico(), {"E#C7270: Ocorreu problema na comunicação TLS.\r\n",
                                    "ZUVSEND desativado"}));
  EXPECT_EQ(chamadas_.back(), "PararTransmissaoPacotes");
}

TEST_F(Laco, ASingleFileRunStopsAtTheSeventhPassInARowWithoutASend) {
  std::ofstream(base_ / "SP_T_2024-01.txt") << "documento";
  v_.arquivo_enviar = (base_ / "SP_T_2024-01.txt").string();
  // No scheduler: each pass counts as one without a send thread.
  EXPECT_EQ(Executar(), 1);
  EXPECT_EQ(Passagens(), 7);
  // The file was copied into the folder of files to send before the passes began.
  EXPECT_EQ(LerArquivoTeste(base_ / "enviar" / "SP_T_2024-01.txt"), "documento");

  // A pass that started one resets the count.
  TearDown();
  // The first part's folder and start-up values are gone, so the file and its name have to be set
  // again.
  SetUp();
  std::ofstream(base_ / "SP_T_2024-01.txt") << "documento";
  v_.arquivo_enviar = (base_ / "SP_T_2024-01.txt").string();
  auto c = Gravadores();
  // Passes 1 to 3 count up to three, the 0 in pass 4 clears the count, and passes 5 to 11 are the
  // seven in a row that end the run at 11.
  std::vector<int> resultados = {1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  // Indexed by the waits already done, so the first pass takes entry 0.
  c.VerPacotesParaTransmitir = [&] { return resultados[static_cast<std::size_t>(Passagens())]; };
  contexto_.colaboradores = c;
  EXPECT_EQ(Executar(), 1);
  EXPECT_EQ(Passagens(), 11);
}

TEST_F(Laco, AFileToSendThatCannotBeCopiedEndsTheRun) {
  // The name is set but no such file is created, so the copy fails with ENOENT.
  v_.arquivo_enviar = (base_ / "sumiu.txt").string();
  EXPECT_EQ(Executar(), 1);
  EXPECT_EQ(Passagens(), 0);
  std::string texto = "E#C7250: Não conseguiu copiar arquivo " + v_.arquivo_enviar + " para " +
                      (base_ / "enviar" / "sumiu.txt").string() + "! " + TextoErroSistema(ENOENT);
  EXPECT_TRUE(captura_->ContemTexto("]:" + texto + "\n")) << Log();
  EXPECT_TRUE(EmOrdem(Historico(), {texto + "\r\n", "ZUVSEND desativado"}));
  EXPECT_TRUE(fs::is_empty(base_ / "enviar"));  // nothing half-written

  // With packing started, the failure still stops it in order.
  TearDown();
  SetUp();
  v_.arquivo_enviar = (base_ / "sumiu.txt").string();
  contexto_.colaboradores = Gravadores();
  EXPECT_EQ(Executar(), 1);
  // ExecutarHandle is missing from the list: the copy is tried after packing starts and before the
  // handle tool is run.
  EXPECT_THAT(chamadas_, ElementsAre("VerificarDLLs", "IniciarEmpacotamentoArquivos", "GravarContadores(0)",
                                     "PararEmpacotamentoArquivos", "PararTransmissaoPacotes"));
}

TEST_F(Laco, AnExpiredCertificateStopsTheRunAndAnUnknownEndDoesNot) {
  auto c = Gravadores();
  bool conhecido = false;
  c.FimValidadeCertificado = [&](std::int64_t& fim, std::string& texto) {
    // The end is one second in the past from the first pass on. Only the return value changes
    // later, so the test shows that a date reported as unknown is not acted on.
    fim = Agora().segundos - 1;
    texto = "31/12/2023";
    return conhecido;
  };
  contexto_.colaboradores = c;
  na_espera_ = [&](int k) {
    // Becomes known during the third wait and ends the run before a fourth.
    if (k == 3) conhecido = true;
  };
  EXPECT_EQ(Executar(), 1);
  EXPECT_EQ(Passagens(), 3);
  // The date in the message is the text given by the collaborator, not one worked out from fim,
  // which lies in November 2023.
  const std::string texto =
      "E#C7262: O Certificado Digital e-CNPJ 12345678000195 está com validade expirada: 31/12/2023!";
  EXPECT_THAT(modulo_->bloco->ErroGrave(), HasSubstr(texto));
  EXPECT_TRUE(EmOrdem(Historico(), {texto + "\r\n", "ZUVSEND desativado"}));
}

TEST_F(Laco, ASwitchToA3UnderTheServiceStopsInOrder) {
  opcoes_.recusar_troca_a3 = false;
  modulo_->m_bService = 1;
  contexto_.colaboradores = Gravadores();
  na_espera_ = [this](int k) {
    // The key changes during the first wait, so pass 2 reads it, is completed and then stops. A
    // run that starts with this key is refused earlier, with a different message.
    if (k == 1) {
      Chave(ch::kFuncionarA3, "sim");
      EscreverIni();
    }
  };
  EXPECT_EQ(Executar(), 1);
  EXPECT_EQ(Passagens(), 2);
  // Run returns with the service state still at executing, even though it ended with exit code 1.
  EXPECT_EQ(modulo_->status.estado, kEstadoServicoExecutando);
  const std::string texto =
      "E#C7263: O programa ZUVSEND funcionando com certificado e-CNPJ tipo A3 não pode ser ativado como "
      "serviço do Windows!";
  EXPECT_TRUE(EmOrdem(Historico(), {texto + "\r\n", "ZUVSEND desativado"}));
  EXPECT_EQ(chamadas_.back(), "PararTransmissaoPacotes");
}

// ---- The stop file ----

TEST_F(Laco, TheStopFileIsReadSafely) {
  const std::string parada = v_.arquivo_parada;
  const std::string segredo = (base_ / "segredo.txt").string();
  std::ofstream(segredo) << "senha-secreta\n";
  struct Caso {
    const char* nome;
    // Makes the stop file for the case. The cases share one folder, so each must have its file
    // removed before the next one is created.
    std::function<void()> criar;
    std::string linha;
  };
  // In the second case the "a" is written as \x61 because a hexadecimal escape takes in each hex
  // digit that follows, and "\x01a" would be one character. The link, FIFO and folder cases must
  // count as present but give no text. A plain blocking open of the FIFO would wait for a writer
  // and hang the test.
  const Caso casos[] = {
      {"first line", [&] { std::ofstream(parada) << "maria\nsegunda\n"; }, "maria"},
      {"cut at a control character", [&] { std::ofstream(parada) << "jo\x01\x61o\n"; }, "jo"},
      {"long", [&] { std::ofstream(parada) << std::string(5000, 'x'); }, std::string(kTamLeituraParada, 'x')},
      {"empty", [&] { std::ofstream vazio(parada); }, ""},
      {"link to a secret", [&] { fs::create_symlink(segredo, parada); }, ""},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(parada.c_str(), 0600), 0); }, ""},
      {"folder", [&] { fs::create_directory(parada); }, ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    caso.criar();
    LeituraParada l = LerArquivoParada(parada);
    EXPECT_TRUE(l.existe);
    EXPECT_EQ(l.primeira_linha, caso.linha);
    EXPECT_EQ(l.dono, NomeUsuario());
    EXPECT_EQ(RemoverArquivoParada(parada), 0);
    std::error_code erro;
    // Uses symlink_status, which does not follow links. A leftover link is thus noticed even when
    // its target is missing, and the error code form does not throw when the path is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(parada, erro)));
  }
  EXPECT_EQ(LerArquivoTeste(segredo), "senha-secreta\n");  // a link is removed, never its target
  EXPECT_FALSE(LerArquivoParada(parada).existe);
  EXPECT_EQ(RemoverArquivoParada(parada), ENOENT);
}

TEST_F(Laco, ALinkAsStopFileStopsTheRunWithoutReadingItsTarget) {
  const std::string segredo = (base_ / "segredo.txt").string();
  std::ofstream(segredo) << "senha-secreta\n";
  na_espera_ = [&](int k) {
    // The link's presence is enough to stop the run with exit code 0. The closing line then names
    // the account running the test, not text from the target.
    if (k == 2) fs::create_symlink(segredo, v_.arquivo_parada);
  };
  EXPECT_EQ(Executar(), 0);
  EXPECT_EQ(Passagens(), 2);
  EXPECT_FALSE(captura_->Contem("senha-secreta"));
  EXPECT_THAT(Historico(), Not(HasSubstr("senha-secreta")));
  EXPECT_THAT(Historico(), HasSubstr(" pelo usuário: " + NomeUsuario() + "\r\n"));
  EXPECT_EQ(LerArquivoTeste(segredo), "senha-secreta\n");
}

// ---- The module ----

TEST_F(Laco, StartRunsInTheForegroundWhenNoDispatcherTakesTheRun) {
  PararNaPassagem(1);
  // The same preparation as in Executar, but without its direct call to Run, because here Start
  // must decide who runs it.
  EscreverIni();
  DefinirOpcoesConfiguracaoTEF(opcoes_);
  ASSERT_EQ(LerArqConfigTEF(v_.nome_computador.c_str(), 0), 0);
  modulo_->contexto_run = contexto_;
  modulo_->m_bService = 1;
  modulo_->Start();
  // Start found no dispatcher, cleared the service mark and ran in the foreground. The log line
  // below shows that the mark was already 0 when Run was called.
  EXPECT_EQ(modulo_->m_bService, 0);
  EXPECT_EQ(Passagens(), 1);
  EXPECT_EQ(modulo_->status.codigo_saida, 0u);
  EXPECT_TRUE(captura_->ContemTexto("]:  1. vai executar Run() m_bService: 0 m_bDesktop: 0\n"));

  // A dispatcher that takes it: nothing runs here.
  esperas_.clear();
  modulo_->m_bService = 1;
  int entregas = 0;
  // The comma expression counts the hand-over and returns true, which tells Start that the
  // dispatcher has taken the run.
  modulo_->despachante_servico = [&](CServiceModule&) { return ++entregas, true; };
  modulo_->Start();
  EXPECT_EQ(entregas, 1);
  EXPECT_EQ(modulo_->m_bService, 1);
  EXPECT_EQ(Passagens(), 0);
}

TEST_F(Laco, TheServiceRunClearsAStaleRequestOnceAndGivesRunsExitCode) {
  // The service run binds the real collaborators, whose components check
  // looks in this process's own folder (the tests' folder, which holds no
  // validator or packer): Run ends at that check, before any pass, and its
  // exit code 1 is the run's. The stale request is cleared, not obeyed. (The
  // stop file's exit code 0 through the same path: the built program on an
  // installation, zuvsend_laco_test.)
  PedidoParadaProcesso().Pedir();  // left from before the dispatch
  contexto_.ambiente.parada = nullptr;  // the process's request
  // A way out in case the run gets past the start checks. The test expects it not to be reached.
  PararNaPassagem(2);
  EscreverIni();
  DefinirOpcoesConfiguracaoTEF(opcoes_);
  ASSERT_EQ(LerArqConfigTEF(v_.nome_computador.c_str(), 0), 0);
  modulo_->contexto_run = contexto_;
  EXPECT_EQ(ExecutarServicoZuvsend(*modulo_, v_), 1);
  EXPECT_EQ(Passagens(), 0);
  EXPECT_FALSE(PedidoParadaProcesso().Pedido());
  std::string programa;
  ASSERT_EQ(CaminhoPrograma(programa), 0);
  // The log must name the folder of the running test program, which shows that the components
  // check looked there and not in the test's temporary folder.
  EXPECT_TRUE(captura_->ContemTexto(PastaPrograma(programa))) << Log();
  EXPECT_FALSE(captura_->Contem("ZUVSEND ativado")) << Log();

  // A failing start check: exit code 1. (An absent key keeps its value, so
  // the settings start over.)
  SemChave(ch::kEmailRemetente);
  EscreverIni();
  ReiniciarConfiguracaoTEF();
  DefinirOpcoesConfiguracaoTEF(opcoes_);
  ASSERT_EQ(LerArqConfigTEF(v_.nome_computador.c_str(), 0), 0);
  EXPECT_EQ(ExecutarServicoZuvsend(*modulo_, v_), 1);
  EXPECT_TRUE(captura_->Contem("]:E#C7249: Faltou configurar o Email do Remetente."));
}

TEST_F(Laco, LogEventPrintsInTheForegroundAndReportsAnEventUnderTheService) {
  ::testing::internal::CaptureStdout();
  modulo_->LogEvent("Serviço iniciado - versão %d.%d.%d", 1, 2, 3);
  // In the foreground the text goes to standard output converted from Latin-1 to UTF-8, with a
  // newline added. No event is reported.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), Latin12Utf8("Serviço iniciado - versão 1.2.3\n"));
  EXPECT_TRUE(eventos_.Eventos().empty());

  modulo_->m_bService = 1;
  // Longer than an event text may be, to reach the cut checked below, where one position of the
  // size is left out of the text.
  modulo_->LogEvent("%s", std::string(300, 'x').c_str());
  auto eventos = eventos_.Eventos();
  ASSERT_EQ(eventos.size(), 1u);
  EXPECT_EQ(eventos[0].fonte, "zuvsend");
  EXPECT_EQ(eventos[0].tipo, TipoEvento::Informacao);
  EXPECT_EQ(eventos[0].id, kIdMensagemEvento);
  EXPECT_EQ(eventos[0].texto, std::string(kTamTextoEvento - 1, 'x'));
  // One release for the one event: the source that was registered for it is given back.
  EXPECT_EQ(eventos_.Liberacoes(), 1);

  // With registration refused no event is added, so the count stays at one, and the failure goes
  // to the log with its number and text.
  eventos_.FalharRegistrar(EACCES);
  modulo_->LogEvent("outro");
  EXPECT_EQ(eventos_.Eventos().size(), 1u);
  EXPECT_TRUE(captura_->ContemTexto("]:E#C7226: Erro em RegisterEventSource(): " + std::to_string(EACCES) +
                                    " - " + TextoErroSistema(EACCES) + "\n"));
}

TEST_F(Laco, TheLastSeriousErrorTextIsStampedAndCutToItsSize) {
  BlocoTrabalho bloco;
  // Twice the allowed size, so the cut must happen. The stamp counts towards the size, leaving
  // less room for the message itself.
  bloco.DefinirErroGrave(std::string(2 * kTamErroGrave, 'e'), Instante{1700000000, 0});
  std::string texto = bloco.ErroGrave();
  EXPECT_EQ(texto.size(), kTamErroGrave - 1);
  // rfind with position 0 can match only at the start, so this is a test of the prefix.
  EXPECT_EQ(texto.rfind("14/11/2023 22:13:20: eee", 0), 0u);
  // 4 * 10000 + 12 * 100 + 7 = 41207.
  EXPECT_EQ(NumeroVersao(4, 12, 7), 41207);
}

TEST_F(Laco, CriarDiretorioCreatesEachFolderInTurnAndIgnoresErrors) {
  // Mixes both separators on purpose: only "/" divides the path, so the middle folder is named
  // "b\c" as one name.
  CServiceModule::CriarDiretorio((base_ / "a" / "b").string() + "\\c/d");
  EXPECT_TRUE(fs::is_directory(base_ / "a" / "b\\c" / "d"));
  // "\" is a byte of the folder's name: no folder "b" on the way.
  EXPECT_FALSE(fs::exists(base_ / "a" / "b"));
  std::ofstream(base_ / "arquivo") << "x";
  CServiceModule::CriarDiretorio((base_ / "arquivo" / "x").string());  // no throw, nothing made
  EXPECT_TRUE(fs::is_regular_file(base_ / "arquivo"));
  // An empty path must simply return. The test passes if nothing is thrown.
  CServiceModule::CriarDiretorio("");
}

}  // namespace
