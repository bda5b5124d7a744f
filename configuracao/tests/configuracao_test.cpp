// The configuration readers against Latin-1 INI files built per test.
#include "configuracao/configuracao.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/processo.h"
#include "support/log.h"
#include "testing/pasta_temporaria.h"
#include "support/protecao/protecao_senhas.h"
#include "configuracao/chaves_configuracao.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Encrypts at run time, so the tests carry no fixed cipher text.
std::string Protegida(const std::string& senha) {
  std::string protegida;
  EXPECT_EQ(CifrarTextoAES(senha, protegida), 0);
  return protegida;
}

// Gives each test its own folder, holding both the INI file and the log. Configuration and log
// state belong to the process, so they are reset before and after each test. A test sets options
// with Opcoes, writes the file with Escrever, reads it with Ler and checks the snapshot returned
// and the text from Log.
class ConfiguracaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReiniciarConfiguracaoTEF();
    // Comes before the name is set, because the reset leaves the log without one.
    ReiniciarLog();
    DefinirNomeArquivoLog((pasta_ / "log").string());
    NivelLog = 0;
    // The other options keep their defaults, under which a change of certificate mode is refused
    // and an unchanged file is read again.
    Opcoes({});
  }
  void TearDown() override {
    ReiniciarConfiguracaoTEF();
    ReiniciarLog();
  }

  void Opcoes(OpcoesConfiguracaoTEF opcoes) {
    // Set here and not by the tests, so that one changing another option still reads from its own
    // folder.
    opcoes.pasta_configuracao = pasta_.string();
    DefinirOpcoesConfiguracaoTEF(std::move(opcoes));
  }

  // Writes the section with these lines (CR LF), by temporary name and
  // rename, as the configuration program does.
  void Escrever(const std::vector<std::string>& linhas) {
    std::string texto = "[QMBSRVR]\r\n";
    for (const std::string& linha : linhas) texto += linha + "\r\n";
    // The new file exists beside the old one until the rename, so their inodes differ and the
    // readers see a changed file even when size and time agree.
    fs::path temporario = pasta_ / "zuvsend.ini.tmp";
    std::ofstream(temporario, std::ios::binary) << texto;
    fs::rename(temporario, pasta_ / ch::kArquivoConfiguracao);
  }

  static std::string Chave(const char* chave, const std::string& valor) {
    return std::string(chave) + "=" + valor;
  }

  // Uses flag 0, so the level in the file reaches the log. The snapshot is returned after a
  // failure too, which lets a test check that it stayed as it was.
  std::shared_ptr<const ConfiguracaoTEF> Ler(int esperado = 0) {
    EXPECT_EQ(LerArqConfigTEF("ESTACAO1", 0), esperado);
    return ObterConfiguracaoTEF();
  }

  // The log file, with its CR LF line ends back to LF.
  std::string Log() {
    std::string texto = LerArquivoTeste(pasta_ / "log.LOG");
    // Erases only the CR of each pair and searches again until none is left.
    for (std::size_t i; (i = texto.find("\r\n")) != std::string::npos;) texto.erase(i, 1);
    return texto;
  }

  // Must stay ahead of pasta_, which is built from it: members are initialised in the order of
  // their declaration.
  PastaTemporaria temporaria_{"configuracao"};
  const fs::path pasta_ = temporaria_.Caminho();
};

// The folders and files are distinct paths, so a key read into the wrong field shows up.
TEST_F(ConfiguracaoTest, LeTodasAsChavesGerais) {
  Escrever({Chave(ch::kDiretorioTemporario, "/var/zuv/tmp"),
            Chave(ch::kNivelLog, "3"),
            Chave(ch::kDiretorioBackupLog, "/var/zuv/bklog"),
            Chave(ch::kTamanhoMaximoLog, "2048"),
            Chave(ch::kDiretorioTransmitir, "/var/zuv/transmitir"),
            Chave(ch::kDiretorioRejeitados, "/var/zuv/rejeitados"),
            Chave(ch::kDiretorioEncriptados, "/var/zuv/encriptados"),
            Chave(ch::kTempoEsperaGeral, "100"),
            Chave(ch::kArquivoParametros, "/var/zuv/param.bin"),
            Chave(ch::kPastaComprovantes, "/var/zuv/recibos"),
            Chave(ch::kSomenteValidar, "sim"),
            Chave(ch::kFuncionarA3, "Sim"),  // another case counts as no
            Chave(ch::kEmailRemetente, "fiscal@exemplo.com.br"),
            Chave(ch::kArquivoHistorico, "/var/zuv/hist.log"),
            Chave(ch::kDiretorioBackupHistorico, "/var/zuv/bkhist"),
            Chave(ch::kTamanhoMaximoHistorico, "10"),
            Chave(ch::kNomeBaseCertificados, "/var/zuv/base.db"),
            Chave(ch::kUsarSocks, "1"),
            Chave(ch::kServidorSocks, "proxy.exemplo"),
            Chave(ch::kPortaSocks, "1081"),
            Chave(ch::kVersaoSocks, "5"),
            Chave(ch::kSocksComAutenticacao, "2"),
            Chave(ch::kUsuarioSocks, "joão")});
  auto c = Ler();
  EXPECT_EQ(c->diretorio_temporario, "/var/zuv/tmp");
  EXPECT_EQ(c->nivel_log, 3);
  EXPECT_EQ(c->diretorio_backup_log, "/var/zuv/bklog");
  // This is 2147483648, which a 32-bit field could not hold.
  EXPECT_EQ(c->tamanho_maximo_log, std::int64_t{2048} * 1048576);
  EXPECT_EQ(c->diretorio_transmitir, "/var/zuv/transmitir");
  EXPECT_EQ(c->diretorio_rejeitados, "/var/zuv/rejeitados");
  EXPECT_EQ(c->diretorio_encriptados, "/var/zuv/encriptados");
  EXPECT_EQ(c->tempo_espera_geral, 100);
  EXPECT_EQ(c->arquivo_parametros, "/var/zuv/param.bin");
  EXPECT_EQ(c->pasta_comprovantes, "/var/zuv/recibos");
  EXPECT_TRUE(c->somente_validar);
  EXPECT_EQ(c->modo_certificado, ModoCertificado::A1);
  EXPECT_EQ(c->email_remetente, "fiscal@exemplo.com.br");
  EXPECT_EQ(c->arquivo_historico, "/var/zuv/hist.log");
  EXPECT_EQ(c->diretorio_backup_historico, "/var/zuv/bkhist");
  EXPECT_EQ(c->tamanho_maximo_historico, 10 * 1048576);
  EXPECT_TRUE(c->senha_base_certificados.Vazio());
  EXPECT_EQ(c->nome_base_certificados, "/var/zuv/base.db");
  EXPECT_TRUE(c->usar_socks);
  EXPECT_EQ(c->servidor_socks, "proxy.exemplo");
  EXPECT_EQ(c->porta_socks, 1081);
  EXPECT_EQ(c->versao_socks, 5);
  // The file has 2 here: any number other than 0 turns authentication on.
  EXPECT_TRUE(c->socks_com_autenticacao);
  EXPECT_EQ(c->usuario_socks, "joão");
  // Fails if this source is saved in UTF-8, where the last-but-one letter of the literal takes two
  // bytes.
  EXPECT_EQ(c->usuario_socks, "jo\xE3o");  // Latin-1 in memory
  EXPECT_TRUE(c->usar_ssl);
  EXPECT_EQ(c->nome_computador, "ESTACAO1");
  EXPECT_THAT(Log(), Not(HasSubstr("E#C")));
}

// Key names are compared byte for byte. A blank before the "=" becomes part of the name, and "ó"
// is C3 B3 in UTF-8 but the single byte F3 in Latin-1. The third line shows that the unmatched
// ones do not stop the read.
TEST_F(ConfiguracaoTest, ChaveComBrancosOuEmUtf8NaoCasa) {
  Escrever({"Nome do Diretorio Temporario = /com/brancos",
            "Nome do Diretorio de Backup de Hist\xC3\xB3rico=/utf8",  // UTF-8 "ó"
            Chave(ch::kArquivoHistorico, "/var/zuv/hist.log")});
  auto c = Ler();
  EXPECT_EQ(c->diretorio_temporario, "");
  EXPECT_EQ(c->diretorio_backup_historico, "");
  EXPECT_EQ(c->arquivo_historico, "/var/zuv/hist.log");
}

// Takes both ends of the range, 0 and 2048, and the first value beyond each. A text without
// leading digits reads as 0, which is in range and so brings no report.
TEST_F(ConfiguracaoTest, LimitesDeTamanho) {
  struct Caso {
    const char* valor;
    std::int64_t bytes;
    bool erro;
  } casos[] = {
      {"0", 0, false},       {"2048", std::int64_t{2048} * 1048576, false},
      {"2049", 0, true},     {"-1", 0, true},
      {"12abc", 12 * 1048576, false},  // leading digits
      {"abc", 0, false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.valor);
    ReiniciarLog();
    DefinirNomeArquivoLog((pasta_ / "log").string());
    // The log is removed for each case, or the report of "2049" would still be found when "12abc"
    // expects none.
    fs::remove(pasta_ / "log.LOG");
    Escrever({Chave(ch::kTamanhoMaximoLog, caso.valor), Chave(ch::kTamanhoMaximoHistorico, caso.valor)});
    auto c = Ler();
    EXPECT_EQ(c->tamanho_maximo_log, caso.bytes);
    EXPECT_EQ(c->tamanho_maximo_historico, caso.bytes);
    std::string log = Log();
    if (caso.erro) {
      // The message prints the number that was read, which for these cases has the same digits as
      // the text.
      EXPECT_THAT(log, HasSubstr(std::string("E#C0401: Tamanho máximo do arquivo de LOG é inválido! ") +
                                 caso.valor + " Megabytes\n"));
      EXPECT_THAT(log, HasSubstr(std::string("E#C0402: Tamanho máximo do arquivo de histórico é "
                                             "inválido! ") +
                                 caso.valor + " Megabytes\n"));
    } else {
      EXPECT_THAT(log, Not(HasSubstr("E#C040")));
    }
  }
}

TEST_F(ConfiguracaoTest, PortaSocksForaDeFaixaUsa1080) {
  struct Caso {
    const char* linha;
    int porta;
    bool erro;
  } casos[] = {
      {"Porta SOCKS=70000", 1080, true},
      {"Porta SOCKS=0", 1080, true},
      {"Porta SOCKS=65535", 65535, false},
      {"Outra=1", 1080, false},  // absent: the default
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.linha);
    fs::remove(pasta_ / "log.LOG");
    ReiniciarLog();
    DefinirNomeArquivoLog((pasta_ / "log").string());
    Escrever({caso.linha});
    EXPECT_EQ(Ler()->porta_socks, caso.porta);
    // Checks both directions at once: the report must be there for the error cases and missing for
    // the others, the absent key included.
    EXPECT_EQ(Log().find("E#C0405: Porta SOCKS inválida! ") != std::string::npos, caso.erro);
  }
}

// Reads two files in a row to show which fields remember. The second one empties the server and
// leaves out the base password and the log level.
TEST_F(ConfiguracaoTest, TextoAusenteMantemValorEOutrasChavesSeguemOArquivo) {
  Escrever({Chave(ch::kServidorSocks, "proxy1"), Chave(ch::kVersaoSocks, "5"),
            Chave(ch::kSenhaBaseCertificados, "guardada"), Chave(ch::kNivelLog, "2")});
  auto primeira = Ler();
  EXPECT_EQ(primeira->versao_socks, 5);
  EXPECT_EQ(primeira->senha_base_certificados.Revelar(), "guardada");

  Escrever({Chave(ch::kServidorSocks, ""), Chave(ch::kVersaoSocks, "4")});
  auto segunda = Ler();
  EXPECT_EQ(segunda->servidor_socks, "proxy1");  // empty value: unchanged
  EXPECT_EQ(segunda->versao_socks, 4);
  EXPECT_TRUE(segunda->senha_base_certificados.Vazio());  // absent: empty
  // A number is not remembered: the 2 of the first file gives way to the default.
  EXPECT_EQ(segunda->nivel_log, 0);
  // The earlier snapshot is not touched.
  EXPECT_EQ(primeira->versao_socks, 5);
}

// A failed read returns -1, reports the full path and publishes nothing, so the server of the
// first read is still there. The two readers report under different codes.
TEST_F(ConfiguracaoTest, ArquivoAusenteFalhaEMantemOInstantaneo) {
  Escrever({Chave(ch::kServidorSocks, "proxy1")});
  Ler();
  fs::remove(pasta_ / ch::kArquivoConfiguracao);
  auto c = Ler(-1);
  EXPECT_EQ(c->servidor_socks, "proxy1");
  std::string esperado = "E#C0400: Não encontrou " + (pasta_ / "zuvsend.ini").string() + "! ";
  EXPECT_THAT(Log(), HasSubstr(esperado));
  // Null is how this reader tells a failure, here even with no authority asked for.
  EXPECT_EQ(LerOutrasConfiguracoesTEF({}), nullptr);
  EXPECT_THAT(Log(), HasSubstr("E#C7420: Não encontrou " + (pasta_ / "zuvsend.ini").string() + "! "));
}

// A folder or a FIFO in place of the file fails the read at once.
TEST_F(ConfiguracaoTest, ArquivoQueNaoERegularFalhaSemEsperar) {
  fs::path ini = pasta_ / ch::kArquivoConfiguracao;
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that opened it
  // like a plain file would hang here.
  ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
  EXPECT_EQ(LerArqConfigTEF("ESTACAO1", 0), -1);
  EXPECT_EQ(LerOutrasConfiguracoesTEF({}), nullptr);
  fs::remove(ini);
  fs::create_directory(ini);
  EXPECT_EQ(LerArqConfigTEF("ESTACAO1", 0), -1);
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("E#C0400: Não encontrou " + ini.string()));
  EXPECT_THAT(log, HasSubstr("E#C7420: Não encontrou " + ini.string()));
}

// Follows the settings that a read passes on to the log, first with flag 1 on a log without a
// name, then with flag 0 on one that has it.
TEST_F(ConfiguracaoTest, AjustesDoLog) {
  Escrever({Chave(ch::kNivelLog, "3"), Chave(ch::kNomeArquivoLog, (pasta_ / "zuv").string()),
            Chave(ch::kTamanhoMaximoLog, "2048"), Chave(ch::kDiretorioBackupLog, "/bk")});
  ReiniciarLog();  // a log without a name yet
  // The process id becomes part of the log name, so it is fixed to make the expected name known.
  FixarIdsProcesso(4321, -1);
  EXPECT_EQ(LerArqConfigTEF("ESTACAO1", 1), 0);
  EXPECT_EQ(NivelLog.load(), 0);  // flag 1 keeps the level
  EXPECT_EQ(NomeArquivoLog(), (pasta_ / "zuv_4321").string());
  EXPECT_EQ(PastaBackupLog(), "/bk");
  EXPECT_GT(TamanhoMaximoLog.load(), 0);  // 2048 MB does not wrap negative

  // 12 is above the highest level and comes out as 9. This file has no size limit, so the 2048 of
  // the first one must drop to 0.
  Escrever({Chave(ch::kNivelLog, "12"), Chave(ch::kNomeArquivoLog, "/outro")});
  EXPECT_EQ(LerArqConfigTEF("ESTACAO1", 0), 0);
  EXPECT_EQ(NivelLog.load(), 9);
  EXPECT_EQ(NomeArquivoLog(), (pasta_ / "zuv_4321").string());  // the log had its name
  EXPECT_EQ(TamanhoMaximoLog.load(), 0);
  FixarIdsProcesso(-1, -1);
  NivelLog = 0;
}

// Without a configured name none is made up: the process id alone must not become "_" and a
// number.
TEST_F(ConfiguracaoTest, SemNomeDeLogConfiguradoOLogFicaComOPadrao) {
  Escrever({Chave(ch::kNivelLog, "0")});
  ReiniciarLog();
  EXPECT_EQ(LerArqConfigTEF("ESTACAO1", 0), 0);
  EXPECT_EQ(NomeArquivoLog(), "");
}

// The same change from A1 to A3 is tried under the default options, which refuse it, and then with
// the refusal turned off.
TEST_F(ConfiguracaoTest, TrocaDeA3RecusadaOuAceitaConformeOPrograma) {
  Escrever({Chave(ch::kFuncionarA3, "nao"), Chave(ch::kServidorSocks, "p1")});
  EXPECT_EQ(Ler()->modo_certificado, ModoCertificado::A1);
  Escrever({Chave(ch::kFuncionarA3, "sim"), Chave(ch::kServidorSocks, "p2")});
  auto recusada = Ler(-1);
  EXPECT_EQ(recusada->modo_certificado, ModoCertificado::A1);
  // The refusal covers the whole file: the new server "p2", valid in itself, is not taken either.
  EXPECT_EQ(recusada->servidor_socks, "p1");
  EXPECT_THAT(Log(), HasSubstr("E#C0403: Estava funcionando com e-CNPJ A1 e agora foi configurado "
                               "para e-CNPJ A3!\n"));

  OpcoesConfiguracaoTEF local;
  local.recusar_troca_a3 = false;
  Opcoes(local);
  // The file is the one refused above. A refused read is not remembered as done, so it is read
  // again without being rewritten.
  EXPECT_EQ(Ler()->modo_certificado, ModoCertificado::A3);
  Escrever({Chave(ch::kFuncionarA3, "nao")});
  EXPECT_EQ(Ler()->modo_certificado, ModoCertificado::A1);
}

// The first read accepts A3 because no mode was in force before it; only the second one is a
// change.
TEST_F(ConfiguracaoTest, TrocaDeA3ParaA1Recusada) {
  Escrever({Chave(ch::kFuncionarA3, "sim")});
  EXPECT_EQ(Ler()->modo_certificado, ModoCertificado::A3);
  Escrever({Chave(ch::kFuncionarA3, "nao")});
  EXPECT_EQ(Ler(-1)->modo_certificado, ModoCertificado::A3);
  EXPECT_THAT(Log(), HasSubstr("E#C0404: Estava funcionando com e-CNPJ A3 e agora foi configurado "
                               "para e-CNPJ A1!\n"));
}

// A value that is not a protected password comes through as it was written, so one typed into the
// file by hand works too.
TEST_F(ConfiguracaoTest, SenhaSocksProtegidaOuPlanaChegaPlana) {
  Escrever({Chave(ch::kSenhaSocks, Protegida("segredo1"))});
  EXPECT_EQ(Ler()->senha_socks.Revelar(), "segredo1");
  Escrever({Chave(ch::kSenhaSocks, "escrita a mao")});
  EXPECT_EQ(Ler()->senha_socks.Revelar(), "escrita a mao");
  Escrever({Chave(ch::kServidorSocks, "x")});  // absent: unchanged
  EXPECT_EQ(Ler()->senha_socks.Revelar(), "escrita a mao");
}

// Rewrites the file in place with the same size and puts its mtime back: the
// identity (mtime, size, inode) is unchanged.
void ReescreverNoLugar(const fs::path& arquivo, const std::string& de, const std::string& para) {
  struct stat antes {};
  ASSERT_EQ(stat(arquivo.c_str(), &antes), 0);
  std::string texto = LerArquivoTeste(arquivo);
  std::size_t onde = texto.find(de);
  ASSERT_NE(onde, std::string::npos);
  // The size is part of the identity, so both texts must have the same length.
  ASSERT_EQ(de.size(), para.size());
  texto.replace(onde, de.size(), para);
  // Opening for both input and output keeps the file and its inode instead of truncating it. The
  // whole text is written back, and the unnamed stream closes before the times are restored.
  std::ofstream(arquivo, std::ios::binary | std::ios::in | std::ios::out) << texto;
  timespec tempos[2] = {antes.st_atim, antes.st_mtim};
  // Has to come after the write, which itself moves the modification time.
  ASSERT_EQ(utimensat(AT_FDCWD, arquivo.c_str(), tempos, 0), 0);
}

void Tocar(const fs::path& arquivo) {
  // UTIME_NOW sets the current time. It stays in effect for the access time only; the modification
  // time is replaced below.
  timespec tempos[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  struct stat antes {};
  ASSERT_EQ(stat(arquivo.c_str(), &antes), 0);
  // A time clearly after the last one, whatever the clock's resolution.
  tempos[1] = {antes.st_mtim.tv_sec + 10, 0};
  ASSERT_EQ(utimensat(AT_FDCWD, arquivo.c_str(), tempos, 0), 0);
}

// Changes the values behind an unchanged identity and expects the old ones, which proves that
// neither reader looked inside. A new modification time alone then makes both read, and each must
// notice by itself: the read by one does not use up the change for the other.
TEST_F(ConfiguracaoTest, ArquivoInalteradoNaoERelidoETocadoERelidoPorAmbos) {
  OpcoesConfiguracaoTEF opcoes;
  // Without this answer LerArqConfigTEF would read the file on each call and the check for
  // "proxyA" would fail.
  opcoes.tabelas_com_documento = [] { return true; };
  Opcoes(opcoes);
  Escrever({Chave(ch::kServidorSocks, "proxyA"), Chave(ch::kTempoEsperaGeral, "100"),
            "Tempo de Espera Geral (segundos)SP=300"});
  const AutoridadeConfiguracao sp[] = {{"SP", false}};
  EXPECT_EQ(Ler()->servidor_socks, "proxyA");
  auto autoridades = LerOutrasConfiguracoesTEF(sp);
  ASSERT_NE(autoridades, nullptr);
  EXPECT_EQ(autoridades->por_uf.at("SP").tempo_espera, 300);

  fs::path ini = pasta_ / ch::kArquivoConfiguracao;
  ReescreverNoLugar(ini, "proxyA", "proxyB");
  ReescreverNoLugar(ini, "SP=300", "SP=400");
  EXPECT_EQ(Ler()->servidor_socks, "proxyA");
  // Null here means unchanged: the file already holds 400 for SP, and it was not read.
  EXPECT_EQ(LerOutrasConfiguracoesTEF(sp), nullptr);

  Tocar(ini);
  EXPECT_EQ(Ler()->servidor_socks, "proxyB");
  autoridades = LerOutrasConfiguracoesTEF(sp);
  ASSERT_NE(autoridades, nullptr);
  EXPECT_EQ(autoridades->por_uf.at("SP").tempo_espera, 400);
}

// The default options have no tables callback, so the same hidden edit that goes unnoticed in the
// test above is seen at once.
TEST_F(ConfiguracaoTest, SemTabelasCarregadasTodaChamadaLe) {
  Escrever({Chave(ch::kServidorSocks, "proxyA")});
  EXPECT_EQ(Ler()->servidor_socks, "proxyA");
  ReescreverNoLugar(pasta_ / ch::kArquivoConfiguracao, "proxyA", "proxyB");
  EXPECT_EQ(Ler()->servidor_socks, "proxyB");
}

// The general read is never called here, so the 100 that limits RJ and stands in for MG must come
// from the file and not from a snapshot.
TEST_F(ConfiguracaoTest, TempoDeEsperaPorAutoridade) {
  struct Caso {
    const char* uf;
    bool rcad;
    int esperado;
  } casos[] = {
      {"SP", false, 300},  // longer than the general time, no RCAD: stays
      {"RJ", true, 100},   // RCAD: cut to the general time
      {"MG", false, 100},  // absent: the general time
      {"PR", true, 50},    // RCAD, shorter: stays
  };
  Escrever({Chave(ch::kTempoEsperaGeral, "100"), "Tempo de Espera Geral (segundos)SP=300",
            "Tempo de Espera Geral (segundos)RJ=300", "Tempo de Espera Geral (segundos)PR=50"});
  std::vector<AutoridadeConfiguracao> autoridades;
  for (const Caso& caso : casos) autoridades.push_back({caso.uf, caso.rcad});
  auto lidas = LerOutrasConfiguracoesTEF(autoridades);
  ASSERT_NE(lidas, nullptr);
  for (const Caso& caso : casos) {
    EXPECT_EQ(lidas->por_uf.at(caso.uf).tempo_espera, caso.esperado) << caso.uf;
  }
}

// User and password are held to 30 characters. The password of 40 is stored protected and still
// gives 30 times "k", so the cut falls on the plain text; a shortened cipher text could not give
// that.
TEST_F(ConfiguracaoTest, UsuarioESenhaPorAutoridade) {
  const std::string longa(40, 'k');
  Escrever({"Usuário_SP=" + std::string(35, 'u'), "Senha_SP=" + Protegida(longa),
            "Usuário_RJ=rj", "Senha_RJ=plana-rj", "Senha_MG=" + Protegida("mg-senha")});
  const AutoridadeConfiguracao autoridades[] = {{"SP", false}, {"RJ", false}, {"MG", false},
                                                {"BA", false}};
  auto lidas = LerOutrasConfiguracoesTEF(autoridades);
  ASSERT_NE(lidas, nullptr);
  EXPECT_EQ(lidas->por_uf.at("SP").usuario, std::string(30, 'u'));
  EXPECT_EQ(lidas->por_uf.at("SP").senha.Revelar(), std::string(30, 'k'));
  EXPECT_EQ(lidas->por_uf.at("RJ").usuario, "rj");
  EXPECT_EQ(lidas->por_uf.at("RJ").senha.Revelar(), "plana-rj");
  EXPECT_EQ(lidas->por_uf.at("MG").senha.Revelar(), "mg-senha");
  // BA has no key in the file and still gets an entry: at() would throw if it were left out.
  EXPECT_EQ(lidas->por_uf.at("BA").usuario, "");
  EXPECT_TRUE(lidas->por_uf.at("BA").senha.Vazio());
}

// Level 9 traces every key read; no password may reach the log, neither plain
// nor protected.
TEST_F(ConfiguracaoTest, NenhumaSenhaNoLogNivel9) {
  // The protected forms are kept in variables because they are searched for in the log as well.
  const std::string socks = Protegida("SenhaSocksPlana");
  const std::string sp = Protegida("SenhaSpPlana");
  const std::string base = Protegida("SenhaBasePlana");
  Escrever({Chave(ch::kSenhaSocks, socks), Chave(ch::kSenhaBaseCertificados, base),
            "Senha_SP=" + sp, "Senha_RJ=SenhaRjEscritaAMao", Chave(ch::kNivelLog, "9")});
  // Raised before the first read, so that the keys of that read are traced too; the level in the
  // file would take effect only at its end.
  NivelLog = 9;
  auto c = Ler();
  const AutoridadeConfiguracao autoridades[] = {{"SP", false}, {"RJ", false}};
  auto lidas = LerOutrasConfiguracoesTEF(autoridades);
  ASSERT_NE(lidas, nullptr);
  // Shows that the passwords were read and decrypted; otherwise their absence from the log would
  // prove nothing.
  ASSERT_EQ(c->senha_socks.Revelar(), "SenhaSocksPlana");
  ASSERT_EQ(lidas->por_uf.at("SP").senha.Revelar(), "SenhaSpPlana");
  NivelLog = 0;
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("GetPrivateProfileString"));  // the traces are there
  for (const std::string& segredo : {std::string("SenhaSocksPlana"), std::string("SenhaSpPlana"),
                                     std::string("SenhaBasePlana"), std::string("SenhaRjEscritaAMao"),
                                     socks, sp, base}) {
    EXPECT_THAT(log, Not(HasSubstr(segredo))) << segredo;
  }
}

// Null and "" both empty the field, and a text equal to the current one leaves it untouched.
TEST(AlocarCopiarTEF, VazioIgualENovo) {
  std::string campo = "antigo";
  AlocarCopiarTEF(campo, nullptr);
  EXPECT_EQ(campo, "");
  AlocarCopiarTEF(campo, "novo");
  EXPECT_EQ(campo, "novo");
  const char* dados = campo.data();
  AlocarCopiarTEF(campo, "novo");
  // The address must not change: copying an equal text keeps the buffer where it was.
  EXPECT_EQ(campo.data(), dados);
  AlocarCopiarTEF(campo, "");
  EXPECT_EQ(campo, "");
}

}  // namespace
