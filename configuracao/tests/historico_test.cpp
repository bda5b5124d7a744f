// The history writer against real files in a fresh folder per test.
#include "configuracao/historico.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/processo.h"
#include "platform/relogio.h"
#include "support/log.h"
#include "testing/pasta_temporaria.h"
#include "configuracao/configuracao.h"
#include "configuracao/nome_historico.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// 16/12/2026 08:41:05 UTC.
constexpr std::int64_t kDezembro = 1797410465;

// A line written by a thread while the process exits, after the statics made
// during the run are gone: what a send thread that ends after the service
// stopped does. Set in a child process only; the object is made before main,
// so it goes after them.
struct LinhaNaSaida {
  std::string linha;
  ~LinhaNaSaida() {
    if (linha.empty()) return;
    // Memory of every small size taken and scribbled over, so that anything
    // read from a freed block shows.
    for (std::size_t n = 16; n <= 16384; n += 16) {
      for (int i = 0; i < 4; ++i) {
        void* bloco = std::malloc(n);
        if (bloco != nullptr) std::memset(bloco, 0xA5, n);
      }
    }
    // From a thread of its own, as a send thread does while the main one exits.
    int r = -1;
    std::thread([&] { r = GravarHistoricoEm(linha, Instante{kDezembro, 0}); }).join();
    _exit(r == 0 ? 0 : 3);
  }
};
LinhaNaSaida linha_na_saida;

class HistoricoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReiniciarLog();
    DefinirNomeArquivoLog((pasta_ / "log").string());
    NivelLog = 0;
    DefinirProgramaHistorico("/opt/zuv/zuvsend");
    FixarIdsProcesso(321, 654);
    PorRelogio(kDezembro, 7);
    umask(022);
  }
  void TearDown() override {
    DefinirEscritaHistorico(nullptr);
    DefinirRelogio({});
    FixarIdsProcesso(-1, -1);
    DefinirProgramaHistorico("");
    ReiniciarConfiguracaoTEF();
    ReiniciarLog();
  }

  void PorRelogio(std::int64_t segundos, int ms = 0) {
    DefinirRelogio([segundos, ms] { return Instante{segundos, ms}; });
  }

  // Publishes a snapshot with these history settings.
  void Configurar(const std::string& arquivo, std::int64_t limite = 0,
                  const std::string& backup = "") {
    auto configuracao = std::make_shared<ConfiguracaoTEF>();
    configuracao->arquivo_historico = arquivo;
    configuracao->tamanho_maximo_historico = limite;
    configuracao->diretorio_backup_historico = backup;
    configuracao->nome_computador = "ESTACAO1";
    PublicarConfiguracaoTEF(configuracao);
  }

  // The log file, with its CR LF line ends back to LF.
  std::string Log() {
    std::string texto = LerArquivoTeste(pasta_ / "log.LOG");
    for (std::size_t i; (i = texto.find("\r\n")) != std::string::npos;) texto.erase(i, 1);
    return texto;
  }

  PastaTemporaria temporaria_{"historico"};
  const fs::path pasta_ = temporaria_.Caminho();
};

TEST(NomeHistorico, SufixoVemDoNomeDoProprioPrograma) {
  struct Caso {
    const char* programa;
    const char* sufixo;
  } casos[] = {
      {"/opt/zuv/zuvsend", ""},
      {"/opt/zuvlocal-2.1/zuvsend", ""},  // the folder's name does not count
      {"/opt/zuv/zuvlocal", "_lc"},
      {"C:\\zuv\\zuv_server_lc.exe", ""},  // "\\" is a byte of the name, not a folder's end
      {"/opt/a\\zuvlocal", ""},
      {"/opt/zuv/zuvsend_rm", "_rm"},
      {"zuv_server_rm", "_rm"},
      {"/opt/zuv/meu_zuvlocal", ""},
  };
  for (const Caso& caso : casos) {
    EXPECT_EQ(SufixoProgramaHistorico(caso.programa), caso.sufixo) << caso.programa;
  }
}

TEST(NomeHistorico, ExtensaoSoDoUltimoNome) {
  struct Caso {
    const char* configurado;
    const char* sufixo;
    const char* mensal;
  } casos[] = {
      {"hist.log", "", "hist_202612.log"},
      {"hist", "", "hist_202612"},
      {"h.d/hist", "", "h.d/hist_202612"},
      {"c:\\h\\hist.log", "", "c:\\h\\hist_202612.log"},
      {"/var/zuv/hist.txt", "_lc", "/var/zuv/hist_lc_202612.txt"},
      {"/var/zuv/hist.a.txt", "", "/var/zuv/hist.a_202612.txt"},
  };
  for (const Caso& caso : casos) {
    EXPECT_EQ(NomeHistoricoMensal(caso.configurado, caso.sufixo, 2026, 12), caso.mensal)
        << caso.configurado;
  }
}

TEST(NomeHistorico, BackupLevaDataEHoraEExtensao) {
  std::tm quando = HoraLocal(kDezembro);
  EXPECT_EQ(NomeBackupHistorico("/bk", "/var/zuv/hist_202612.log", quando),
            "/bk/hist_202612_20261216-084105.log");
  EXPECT_EQ(NomeBackupHistorico("/bk/", "/h/hist_202612", quando), "/bk/hist_202612_20261216-084105");
  EXPECT_EQ(NomeBackupHistorico("/bk/", "c:\\h\\hist_202612", quando),
            "/bk/c:\\h\\hist_202612_20261216-084105");
  EXPECT_EQ(NomeBackupHistorico("", "/h/hist_202612.log", quando), "hist_202612_20261216-084105.log");
}

TEST(LinhaHistorico, FormatoCompleto) {
  Instante quando{kDezembro, 7};
  EXPECT_EQ(FormatarLinhaHistorico(quando, "ESTACAO1", "SP", "=>", "Arquivo recebido", 12, 34),
            "16/12/2026 08:41:05.007[ESTACAO1]<=[SP][12.34]: Arquivo recebido\r\n");
  // With an empty first text the direction stands in.
  EXPECT_EQ(FormatarLinhaHistorico(quando, "ESTACAO1", "", "=>", "x", 1, 2),
            "16/12/2026 08:41:05.007[ESTACAO1]<=[=>][1.2]: x\r\n");
}

TEST(LinhaHistorico, MensagemCortadaEm999) {
  std::string longa(1500, 'm');
  std::string linha = FormatarLinhaHistorico(Instante{kDezembro, 0}, "C", "SP", "=>", longa, 1, 2);
  std::string esperada_fim = ": " + std::string(kMaxMensagemHistorico, 'm') + "\r\n";
  ASSERT_GE(linha.size(), esperada_fim.size());
  EXPECT_EQ(linha.substr(linha.size() - esperada_fim.size()), esperada_fim);
}

TEST_F(HistoricoTest, GravaLinhaNoArquivoDoMes) {
  Configurar((pasta_ / "hist.log").string());
  GravarHistoricoCompacto("SP", "=>", "Arquivo recebido");
  GravarHistoricoCompacto("", "=>", "Servico iniciado");
  fs::path mensal = pasta_ / "hist_202612.log";
  EXPECT_EQ(LerArquivoTeste(mensal),
            "16/12/2026 08:41:05.007[ESTACAO1]<=[SP][321.654]: Arquivo recebido\r\n"
            "16/12/2026 08:41:05.007[ESTACAO1]<=[=>][321.654]: Servico iniciado\r\n");
  struct stat st {};
  ASSERT_EQ(stat(mensal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(HistoricoTest, ProgramaLocalTemArquivoProprio) {
  Configurar((pasta_ / "hist.txt").string());
  DefinirProgramaHistorico("/opt/zuv/zuvlocal");
  GravarHistoricoCompacto("SP", "=>", "local");
  EXPECT_TRUE(fs::exists(pasta_ / "hist_lc_202612.txt"));
  EXPECT_FALSE(fs::exists(pasta_ / "hist_202612.txt"));
}

TEST_F(HistoricoTest, ViradaDoAnoComecaArquivoNovo) {
  Configurar((pasta_ / "hist.log").string());
  PorRelogio(1798761599);  // 31/12/2026 23:59:59
  GravarHistoricoCompacto("SP", "=>", "antes");
  PorRelogio(1798761600);  // 01/01/2027 00:00:00
  GravarHistoricoCompacto("SP", "=>", "depois");
  EXPECT_THAT(LerArquivoTeste(pasta_ / "hist_202612.log"), HasSubstr("antes"));
  EXPECT_THAT(LerArquivoTeste(pasta_ / "hist_202701.log"), HasSubstr("depois"));
  EXPECT_THAT(LerArquivoTeste(pasta_ / "hist_202612.log"), Not(HasSubstr("depois")));
}

TEST_F(HistoricoTest, SemArquivoConfiguradoNadaGrava) {
  Configurar("");
  NivelLog = 3;
  GravarHistoricoCompacto("SP", "=>", "nada");
  EXPECT_THAT(Log(), HasSubstr("  retorno GravarHistoricoCompacto: Nao foi definido arquivo de "
                               "historico!\n"));
  for (const auto& entrada : fs::directory_iterator(pasta_)) {
    EXPECT_EQ(entrada.path().filename(), "log.LOG");
  }
}

TEST_F(HistoricoTest, ArquivoCheioVaiParaOBackupEALinhaParaUmNovo) {
  fs::create_directory(pasta_ / "bk");
  Configurar((pasta_ / "hist.log").string(), 100, (pasta_ / "bk").string());
  GravarHistoricoCompacto("SP", "=>", std::string(60, 'a'));  // 100 bytes or more: full
  PorRelogio(kDezembro + 1);
  GravarHistoricoCompacto("SP", "=>", "nova");
  fs::path backup = pasta_ / "bk" / "hist_202612_20261216-084106.log";
  EXPECT_THAT(LerArquivoTeste(backup), HasSubstr(std::string(60, 'a')));
  std::string atual = LerArquivoTeste(pasta_ / "hist_202612.log");
  EXPECT_THAT(atual, HasSubstr("nova"));
  EXPECT_THAT(atual, Not(HasSubstr("aaaa")));
}

TEST_F(HistoricoTest, LimiteSemPastaDeBackupCresceSemFim) {
  Configurar((pasta_ / "hist.log").string(), 100, "");
  for (int i = 0; i < 5; ++i) GravarHistoricoCompacto("SP", "=>", std::string(60, 'a'));
  EXPECT_GT(fs::file_size(pasta_ / "hist_202612.log"), 300u);
}

// A move that fails keeps the line in the current file, and the next line
// tries again.
TEST_F(HistoricoTest, MoverFalhouALinhaFicaNoArquivoAtual) {
  Configurar((pasta_ / "hist.log").string(), 100, (pasta_ / "falta").string());
  GravarHistoricoCompacto("SP", "=>", std::string(60, 'a'));
  GravarHistoricoCompacto("SP", "=>", "segunda");
  EXPECT_THAT(LerArquivoTeste(pasta_ / "hist_202612.log"), HasSubstr("segunda"));
  EXPECT_THAT(Log(), HasSubstr("E#C1413: Não conseguiu mover "));

  fs::create_directory(pasta_ / "falta");
  GravarHistoricoCompacto("SP", "=>", "terceira");
  EXPECT_THAT(LerArquivoTeste(pasta_ / "falta" / "hist_202612_20261216-084105.log"),
              HasSubstr("segunda"));
  EXPECT_THAT(LerArquivoTeste(pasta_ / "hist_202612.log"), HasSubstr("terceira"));
}

TEST_F(HistoricoTest, BackupDoMesmoSegundoOcupadoNaoPerdeLinha) {
  fs::create_directory(pasta_ / "bk");
  std::ofstream(pasta_ / "bk" / "hist_202612_20261216-084105.log") << "outro";
  Configurar((pasta_ / "hist.log").string(), 100, (pasta_ / "bk").string());
  GravarHistoricoCompacto("SP", "=>", std::string(60, 'a'));
  GravarHistoricoCompacto("SP", "=>", "mesmo segundo");
  EXPECT_EQ(LerArquivoTeste(pasta_ / "bk" / "hist_202612_20261216-084105.log"), "outro");
  EXPECT_THAT(LerArquivoTeste(pasta_ / "hist_202612.log"), HasSubstr("mesmo segundo"));
}

// Neither a folder nor a FIFO (which would wait for a reader) is written to.
TEST_F(HistoricoTest, NaoRegularNoLugarDoArquivoDaE1400) {
  Configurar((pasta_ / "hist.log").string());
  fs::path mensal = pasta_ / "hist_202612.log";
  fs::create_directory(mensal);
  GravarHistoricoCompacto("SP", "=>", "perdida");
  EXPECT_THAT(Log(), HasSubstr("E#C1400: Nao conseguiu abrir " + mensal.string()));
  fs::remove(mensal);
  ASSERT_EQ(mkfifo(mensal.c_str(), 0600), 0);
  EXPECT_EQ(GravarHistoricoEm("linha\r\n", Instante{kDezembro, 0}), -1);
}

ssize_t EscritaCurta(int fd, const void* bytes, std::size_t tamanho) {
  static thread_local bool primeira = true;
  if (primeira) {
    primeira = false;
    return ::write(fd, bytes, tamanho / 2);
  }
  primeira = true;
  errno = ENOSPC;
  return -1;
}

TEST_F(HistoricoTest, GravacaoIncompletaELogadaENaoPrendeOProximo) {
  Configurar((pasta_ / "hist.log").string());
  DefinirEscritaHistorico(EscritaCurta);
  GravarHistoricoCompacto("SP", "=>", "cortada");
  DefinirEscritaHistorico(nullptr);
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("E#C1403: Nao conseguiu gravar em "));
  EXPECT_THAT(log, HasSubstr("E#C1409: Gravação incompleta no arquivo "));
  // The mutex and the file lock were released: the next line goes in.
  GravarHistoricoCompacto("SP", "=>", "inteira");
  EXPECT_THAT(LerArquivoTeste(pasta_ / "hist_202612.log"), HasSubstr("inteira\r\n"));
}

}  // namespace

// A service thread may still write its line while the process exits: it goes
// to the configured file, never to a name read from freed memory (the
// working folder stays empty), and the process ends normally.
TEST_F(HistoricoTest, LinhaGravadaNaSaidaDoProcessoVaiAoArquivoConfigurado) {
  const fs::path trabalho = pasta_ / "trabalho";
  fs::create_directories(trabalho);
  const std::string arquivo = (pasta_ / "hist" / "historico.log").string();
  fs::create_directories(pasta_ / "hist");
  Configurar(arquivo);
  DefinirRelogio({});
  const pid_t filho = fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    if (chdir(trabalho.c_str()) != 0) _exit(2);
    linha_na_saida.linha = "16/12/2026 08:41:05.000[ESTACAO1]<=[JW][1.2]: TRANSMITI NA SAIDA\r\n";
    std::exit(0);
  }
  int estado = 0;
  ASSERT_EQ(waitpid(filho, &estado, 0), filho);
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0)
      << (WIFSIGNALED(estado) ? "sinal " + std::to_string(WTERMSIG(estado)) : "status " + std::to_string(estado));
  std::vector<std::string> soltos;
  for (const auto& e : fs::directory_iterator(trabalho)) soltos.push_back(e.path().filename().string());
  EXPECT_TRUE(soltos.empty()) << ::testing::PrintToString(soltos);
  EXPECT_THAT(LerArquivoTeste(pasta_ / "hist" / "historico_202612.log"), HasSubstr("TRANSMITI NA SAIDA"));
}
