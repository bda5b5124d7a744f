// Writing "zuvsend.ini" as zuvconfig does: every key in order, passwords
// protected, the dated backup, the failure mask, the file's mode and the
// other lines kept, and the services' reader reading the result.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "config/arquivo_zuvconfig.h"
#include "config/tests/ambiente_zuvconfig.h"
#include "platform/copia_arquivo.h"
#include "platform/texto_erro.h"
#include "configuracao/chaves_configuracao.h"
#include "configuracao/configuracao.h"

namespace ch = chaves_configuracao;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Every bit of a save without authorities, and with some.
constexpr std::uint64_t kTodasGerais = 0x1ffe7e3ffULL;
// Differs from the general mask by 0x3600000000, that is bits 33, 34, 36 and 37: one for each of
// the four lines an authority has in the file. Those bits are shared by the authorities, so a save
// with JW and XP that fails altogether still gives this value. The general mask has 28 bits set,
// as many as the general keys a save writes.
constexpr std::uint64_t kTodasComOrgaos = 0x37ffe7e3ffULL;
// 2024-01-02 03:04:05 UTC.
constexpr std::int64_t kAcessoFixo = 1704164645;

// The keys of a text's lines, in order.
std::vector<std::string> Chaves(const std::string& texto) {
  std::vector<std::string> chaves;
  std::size_t inicio = 0;
  // A last line without CRLF counts too: fim becomes the text's size, and inicio then passes it
  // and ends the loop.
  while (inicio < texto.size()) {
    std::size_t fim = texto.find("\r\n", inicio);
    if (fim == std::string::npos) fim = texto.size();
    const std::string linha = texto.substr(inicio, fim - inicio);
    // Section headers, comments and other lines without "=" are skipped. Repeated keys are kept,
    // so a key written twice shows in the result.
    if (const std::size_t igual = linha.find('='); igual != std::string::npos) {
      chaves.push_back(linha.substr(0, igual));
    }
    inicio = fim + 2;
  }
  return chaves;
}

// The value of a key line of a text ("<ausente>" when none).
std::string Valor(const std::string& texto, const std::string& chave) {
  // The leading CRLF ties the match to the start of a line, and the "=" ends the key, so asking
  // for the general time key does not find the longer one ending in "JW". A key on the text's very
  // first line would not be found; the files searched here begin with a comment or a section
  // header.
  const std::string procurada = "\r\n" + chave + "=";
  const std::size_t i = texto.find(procurada);
  // Differs from an empty value, which lets a test tell a line with nothing after "=" from a line
  // that is not there.
  if (i == std::string::npos) return "<ausente>";
  const std::size_t inicio = i + procurada.size();
  // On a last line without CRLF, find gives npos; the count is then far larger than what is left,
  // and substr stops at the end of the text.
  return texto.substr(inicio, texto.find("\r\n", inicio) - inicio);
}

// The files of a folder but the log.
std::vector<std::string> Arquivos(const std::string& pasta) {
  std::vector<std::string> nomes;
  DIR* d = opendir(pasta.c_str());
  if (d == nullptr) return nomes;
  while (const dirent* e = readdir(d)) {
    const std::string nome = e->d_name;
    // Other names starting with a dot are listed, so a temporary file left behind by a save would
    // show up whatever its name.
    if (nome != "." && nome != ".." && nome != "log.LOG") nomes.push_back(nome);
  }
  closedir(d);
  // readdir promises no order, while ElementsAre compares position by position.
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

// Sets only the access time, from which the backup's name is made; UTIME_OMIT leaves the
// modification time as it was. The tests call it after LerConfiguracao, since reading a file may
// move its access time, and just before the save.
void FixarAcesso(const std::string& arquivo, std::int64_t segundos) {
  const timespec tempos[2] = {{segundos, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, arquivo.c_str(), tempos, 0), 0);
}

// Builds an authority record whose previous time is made from the UF, "anterior-JW" for JW, so
// that a test can see that each record's own text reached its own line.
RegistroOrgao Orgao(const std::string& uf, const std::string& segundos, const std::string& usuario,
                    const std::string& senha, bool rcad = false) {
  RegistroOrgao r;
  r.uf = uf;
  r.segundos = segundos;
  r.segundos_anterior = "anterior-" + uf;
  r.usuario = usuario;
  r.senha = TextoSecreto(senha);
  r.recebe_rcad = rcad;
  return r;
}

class GravacaoZuvconfigTest : public AmbienteZuvconfig {
 protected:
  // A read of the missing file, then some values of the dialog.
  void Preencher(ConfiguracaoZuvconfig& config) {
    // The read comes first because it fills in the defaults: the fields not set below, such as the
    // log size of 20 and the proxy port 1080, reach the file with those values.
    ASSERT_EQ(config.LerConfiguracao(), 1);
    ValoresConfiguracao& v = config.Valores();
    v.nivel_log = 3;
    v.nome_arquivo_log = "/var/log/zuv/LOG_TEF";
    v.arquivo_historico = "/var/zuv/HISTORICO_TEF.txt";
    v.arquivo_parametros = "/opt/zuv/parametros.dat";
    v.diretorio_temporario = "/var/zuv/tmp";
    v.diretorio_encriptados = "/var/zuv/enc";
    v.diretorio_transmitir = "/var/zuv/enviar";
    v.diretorio_rejeitados = "/var/zuv/rej";
    v.email_remetente = "fiscal@exemplo.test";
    v.so_deve_validar = false;
    v.funcionar_a3 = true;
    v.protocolo_ssl = 1;
    v.nome_base_certificados = "/opt/zuv/certs.db";
    // This password is already protected in memory once stored, unlike the proxy's below, which
    // stays plain there and is protected only on its way to the file.
    ASSERT_TRUE(config.ArmazenarSenhaBaseCertificados("senha-da-base"));
    v.usar_socks = 1;
    v.versao_socks = 5;
    v.servidor_socks = "proxy.exemplo.test";
    v.usuario_socks = "proxyuser";
    v.senha_socks = TextoSecreto("segredo-do-proxy");
    v.tempo_espera_geral = 30;
    config.Orgaos().push_back(Orgao("JW", "120", "usuario-jw", "senha-jw"));
    config.Orgaos().push_back(Orgao("XP", "9999", "usuario-xp", "senha-xp-de-trinta-caracteres"));
    // The read of a missing file shows a box of its own. Dropping it here lets the tests count
    // only the boxes of the save.
    EsquecerCaixas();
  }
};

// A first save must write the whole table, also the keys Preencher never touches, and create the
// file with a closed mode. As no file was there before, no backup is made and no box is shown.
TEST_F(GravacaoZuvconfigTest, ArquivoNovoRecebeCadaChaveNaOrdemDaTabela) {
  ConfiguracaoZuvconfig config(arquivo_);
  Preencher(config);
  EXPECT_TRUE(config.GravarConfiguracao());
  EXPECT_EQ(config.MascaraFalhas(), 0u);
  EXPECT_THAT(config.UltimoBackup(), IsEmpty());  // nothing to copy yet
  EXPECT_THAT(Caixas(), IsEmpty());

  const std::string texto = Conteudo();
  // "[QMBSRVR]" is 9 characters and CRLF 2 more, so the section header must be the very first
  // thing in the file.
  EXPECT_EQ(texto.substr(0, 11), "[QMBSRVR]\r\n");
  const std::string t = ch::kTempoEsperaGeral;
  // The comparison is exact: 28 general keys, then four lines for each of the two authorities, 36
  // in all. A key that is missing, extra, repeated or out of place fails it. The general time key
  // is also the prefix of each authority's time keys. The names spelled out here pin the text
  // itself, accents included, and not just the constant.
  EXPECT_THAT(Chaves(texto),
              ElementsAreArray(std::vector<std::string>{
                  ch::kNivelLog, ch::kTamanhoMaximoLog, ch::kNomeArquivoLog, ch::kDiretorioBackupLog,
                  ch::kArquivoHistorico, ch::kDiretorioBackupHistorico, ch::kTamanhoMaximoHistorico,
                  ch::kArquivoParametros, ch::kDiretorioTemporario, ch::kDiretorioEncriptados,
                  "Tempo de Espera sincronismo (segundos)", "Só deve validar arquivos TEF (sim/nao)",
                  "Funcionar com e-CNPJ tipo A3 (sim/nao)", ch::kEmailRemetente, ch::kPastaComprovantes,
                  ch::kDiretorioTransmitir, ch::kDiretorioRejeitados, "ZUVSEND funcionando com protocolo SSL",
                  ch::kSenhaBaseCertificados, ch::kNomeBaseCertificados, ch::kUsarSocks, ch::kVersaoSocks,
                  ch::kSocksComAutenticacao, ch::kPortaSocks, ch::kUsuarioSocks, ch::kSenhaSocks,
                  ch::kServidorSocks, t, t + "JW", t + "JW_anterior", "Usuário_JW", "Senha_JW", t + "XP",
                  t + "XP_anterior", "Usuário_XP", "Senha_XP"}));
  EXPECT_EQ(Valor(texto, ch::kNivelLog), "3");
  // Preencher did not set this field or the proxy port checked below; 20 and 1080 are the defaults
  // from the read.
  EXPECT_EQ(Valor(texto, ch::kTamanhoMaximoLog), "20");
  // Booleans are stored as the words "nao" and "sim", not as 0 and 1.
  EXPECT_EQ(Valor(texto, ch::kSomenteValidar), "nao");
  EXPECT_EQ(Valor(texto, ch::kFuncionarA3), "sim");
  EXPECT_EQ(Valor(texto, ch::kPortaSocks), "1080");
  EXPECT_EQ(Valor(texto, t + "XP"), "9999");
  EXPECT_EQ(Valor(texto, t + "JW_anterior"), "anterior-JW");

  struct stat st {};
  ASSERT_EQ(stat(arquivo_.c_str(), &st), 0);
  // The 07777 mask drops the file type bits of st_mode and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // it holds passwords
  // The lock file stays on disk after the save, but neither a temporary file nor a backup does.
  EXPECT_THAT(Arquivos(pasta_.Caminho()), ElementsAre("zuvsend.ini", "zuvsend.ini.lock"));
}

// Checks the passwords from both ends: the text on disk hides them, and the services' readers get
// back what the dialog was given.
TEST_F(GravacaoZuvconfigTest, SenhasVaoProtegidasEOServicoAsLePlanas) {
  ConfiguracaoZuvconfig config(arquivo_);
  Preencher(config);
  // Taken before the save to show that the stored text goes to the file as it is. Protecting it a
  // second time would make the value on disk differ from this one.
  const std::string base_guardada = config.Valores().senha_base_certificados.Revelar();
  ASSERT_TRUE(config.GravarConfiguracao());
  const std::string texto = Conteudo();
  EXPECT_EQ(Valor(texto, ch::kSenhaBaseCertificados), base_guardada);
  EXPECT_EQ(Desprotegida(Valor(texto, ch::kSenhaBaseCertificados)), "senha-da-base");
  EXPECT_EQ(Desprotegida(Valor(texto, ch::kSenhaSocks)), "segredo-do-proxy");
  EXPECT_EQ(Desprotegida(Valor(texto, "Senha_JW")), "senha-jw");
  EXPECT_EQ(Desprotegida(Valor(texto, "Senha_XP")), "senha-xp-de-trinta-caracteres");
  // The last entry is only the beginning of XP's password, so a plain text cut short would be
  // caught as well.
  for (const char* plana : {"senha-da-base", "segredo-do-proxy", "senha-jw", "senha-xp"}) {
    EXPECT_THAT(texto, Not(HasSubstr(plana)));
  }

  // zuvsend's own readers (strict rules) on the file written.
  ReiniciarConfiguracaoTEF();
  OpcoesConfiguracaoTEF opcoes;
  opcoes.pasta_configuracao = pasta_.Caminho();
  DefinirOpcoesConfiguracaoTEF(opcoes);
  // Success is 0 in this reader, whereas LerConfiguracao answers 1.
  ASSERT_EQ(LerArqConfigTEF("ESTACAO", 1), 0);
  const auto lida = ObterConfiguracaoTEF();
  EXPECT_EQ(lida->diretorio_temporario, "/var/zuv/tmp");
  EXPECT_EQ(lida->email_remetente, "fiscal@exemplo.test");
  EXPECT_EQ(lida->tempo_espera_geral, 30);
  EXPECT_EQ(lida->versao_socks, 5);
  // The "sim" written for funcionar_a3 arrives here as a certificate mode, not as a boolean.
  EXPECT_EQ(lida->modo_certificado, ModoCertificado::A3);
  EXPECT_EQ(lida->senha_socks.Revelar(), "segredo-do-proxy");
  // The service keeps the certificate base's password in its protected form, while the proxy's is
  // already plain in memory.
  EXPECT_EQ(lida->senha_base_certificados.Revelar(), base_guardada);
  const AutoridadeConfiguracao autoridades[] = {{"JW", false}, {"XP", false}};
  const auto por_uf = LerOutrasConfiguracoesTEF(autoridades);
  ASSERT_NE(por_uf, nullptr);
  EXPECT_EQ(por_uf->por_uf.at("JW").usuario, "usuario-jw");
  EXPECT_EQ(por_uf->por_uf.at("JW").senha.Revelar(), "senha-jw");
  EXPECT_EQ(por_uf->por_uf.at("JW").tempo_espera, 120);
  EXPECT_EQ(por_uf->por_uf.at("XP").senha.Revelar(), "senha-xp-de-trinta-caracteres");
  // These readers keep their configuration outside the objects of the test, so it ends with the
  // same reset it began with and leaves no folder or values to the next one.
  ReiniciarConfiguracaoTEF();
}

// Follows plain passwords typed by hand through a read and a save: the read takes them and asks
// for a rewrite, the save protects them, and a fresh read no longer asks. Everything in the file
// that is not the program's must survive.
TEST_F(GravacaoZuvconfigTest, SenhasPlanasLidasSaoRegravadasProtegidas) {
  ASSERT_TRUE(EscreverArquivoTeste(arquivo_, "; feito a mao\r\n[QMBSRVR]\r\n" +
                                                 Linha(ch::kSenhaBaseCertificados, "base-plana") +
                                                 Linha(ch::kSenhaSocks, "socks-plana") +
                                                 Linha("Senha_JW", "jw-plana") + Linha("Outra chave", "fica") +
                                                 "[OUTRA]\r\nx=1\r\n"));
  // Deliberately not the 0600 a new file gets, so the check at the end shows that an existing
  // file's mode is kept.
  ASSERT_EQ(chmod(arquivo_.c_str(), 0640), 0);
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  // The record starts blank but for its UF; LerConfiguracaoOrgaos fills the records already in the
  // list from the keys that carry their UF.
  config.Orgaos().push_back(Orgao("JW", "", "", ""));
  ASSERT_EQ(config.LerConfiguracaoOrgaos(), 1);
  EXPECT_EQ(config.Orgaos()[0].senha.Revelar(), "jw-plana");
  ASSERT_TRUE(config.Regravar());

  // Cancel with the rewrite flag: the lock closed, then the save.
  config.FecharTravaConfiguracao();
  ASSERT_TRUE(config.GravarConfiguracao());
  EXPECT_EQ(config.MascaraFalhas(), 0u);
  const std::string texto = Conteudo();
  EXPECT_EQ(Desprotegida(Valor(texto, ch::kSenhaBaseCertificados)), "base-plana");
  EXPECT_EQ(Desprotegida(Valor(texto, ch::kSenhaSocks)), "socks-plana");
  EXPECT_EQ(Desprotegida(Valor(texto, "Senha_JW")), "jw-plana");
  // The three passwords share this ending, so one search covers them all.
  EXPECT_THAT(texto, Not(HasSubstr("-plana")));
  // Lines that are not the program's stay where they were.
  EXPECT_EQ(texto.substr(0, 26), "; feito a mao\r\n[QMBSRVR]\r\n");
  EXPECT_EQ(Valor(texto, "Outra chave"), "fica");
  EXPECT_THAT(texto, HasSubstr("\r\n[OUTRA]\r\nx=1\r\n"));
  struct stat st {};
  ASSERT_EQ(stat(arquivo_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A second object reads what was written. Were any password still plain, the flag would be
  // raised again and each opening would end in another rewrite.
  ConfiguracaoZuvconfig depois(arquivo_);
  ASSERT_EQ(depois.LerConfiguracao(), 1);
  EXPECT_FALSE(depois.Regravar());
}

// The backup is named after the file's last access, to the second. Two saves with the same access
// time therefore share one name, and the later copy takes the place of the earlier.
TEST_F(GravacaoZuvconfigTest, CopiaDatadaPeloUltimoAcessoSubstituiADoMesmoSegundo) {
  Escrever(Linha(ch::kEmailRemetente, "primeiro@exemplo.test"));
  const std::string original = Conteudo();
  const std::string backup = arquivo_ + "-20240102-030405";  // TZ=UTC

  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  config.Valores().email_remetente = "segundo@exemplo.test";
  // Must come after the read and be repeated before the second save, otherwise the name would
  // follow the real clock.
  FixarAcesso(arquivo_, kAcessoFixo);
  ASSERT_TRUE(config.GravarConfiguracao());
  EXPECT_EQ(config.UltimoBackup(), backup);
  EXPECT_EQ(LerArquivoTeste(backup), original);
  const std::string primeira_gravacao = Conteudo();

  config.Valores().email_remetente = "terceiro@exemplo.test";
  FixarAcesso(arquivo_, kAcessoFixo);
  // The file is no longer the one that was read, but the change is this object's own save, so it
  // is not refused as somebody else's edit.
  ASSERT_TRUE(config.GravarConfiguracao());
  // The copy now holds the result of the first save; the original text is gone from it.
  EXPECT_EQ(LerArquivoTeste(backup), primeira_gravacao);
  EXPECT_EQ(Valor(Conteudo(), ch::kEmailRemetente), "terceiro@exemplo.test");
  EXPECT_THAT(Arquivos(pasta_.Caminho()),
              ElementsAre("zuvsend.ini", "zuvsend.ini-20240102-030405", "zuvsend.ini.lock"));
}

// The copy is a condition for writing: when it fails, the save returns false and the file keeps
// its old text, so settings are never replaced without a copy of them.
TEST_F(GravacaoZuvconfigTest, CopiaQueFalhaNaoGravaNada) {
  Escrever(Linha(ch::kEmailRemetente, "antes@exemplo.test"));
  const std::string original = Conteudo();
  const std::string backup = arquivo_ + "-20240102-030405";
  ASSERT_EQ(mkdir(backup.c_str(), 0700), 0);  // a folder holds the backup name

  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  config.Valores().email_remetente = "depois@exemplo.test";
  FixarAcesso(arquivo_, kAcessoFixo);
  EXPECT_FALSE(config.GravarConfiguracao());
  EXPECT_EQ(Conteudo(), original);
  // A fatal check, since the next lines index the first box.
  ASSERT_EQ(Caixas().size(), 1u);
  // The box names both paths and the system's reason. EISDIR is what opening a folder for writing
  // gives.
  EXPECT_EQ(Caixas()[0].texto, "Não conseguiu salvar " + arquivo_ + " em " + backup +
                                           "! Deu erro: " + TextoErroSistema(EISDIR));
  EXPECT_EQ(Caixas()[0].tipo, TipoCaixa::Exclamacao);
}

// One value that cannot be stored, with the mask and the box it must cause. estragar is a plain
// function pointer, so the lambdas given for it cannot capture anything.
struct CasoChaveRuim {
  const char* nome;
  void (*estragar)(ConfiguracaoZuvconfig&);
  std::uint64_t mascara;
  const char* mensagem;
};
// gtest finds this by its name and argument type and prints the case's name in failures instead of
// the bytes of the struct.
void PrintTo(const CasoChaveRuim& caso, std::ostream* saida) { *saida << caso.nome; }

class ChaveRuimTest : public GravacaoZuvconfigTest, public ::testing::WithParamInterface<CasoChaveRuim> {};

// A key that fails does not stop the others. The save still returns true, so a caller learns of
// the lost key from MascaraFalhas or the box, not from the result.
TEST_P(ChaveRuimTest, SoAChaveQueFalhaFicaSemGravarEAMascaraADiz) {
  // Old values are needed for the keys that will fail, to tell "left as it was" from "never
  // written".
  Escrever(Linha(ch::kNivelLog, "1") + Linha(ch::kNomeArquivoLog, "LOG_ANTIGO") +
           Linha(ch::kEmailRemetente, "antes@exemplo.test") + Linha("Usuário_JW", "antigo"));
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  config.Orgaos().push_back(Orgao("JW", "60", "novo", "senha"));
  ASSERT_EQ(config.LerConfiguracaoOrgaos(), 1);
  // Set again because the read of the authorities takes the user from the file, where it is
  // "antigo".
  config.Orgaos()[0].usuario = "novo";
  config.Valores().nivel_log = 5;
  config.Valores().nome_arquivo_log = "LOG_NOVO";
  config.Valores().email_remetente = "depois@exemplo.test";
  // Runs last, so that the bad value replaces the good one set above.
  GetParam().estragar(config);

  EXPECT_TRUE(config.GravarConfiguracao());
  EXPECT_EQ(config.MascaraFalhas(), GetParam().mascara);
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].texto, GetParam().mensagem);
  EXPECT_EQ(Caixas()[0].tipo, TipoCaixa::Exclamacao);
  const std::string texto = Conteudo();
  EXPECT_EQ(Valor(texto, ch::kNivelLog), "5");  // before the failed key
  EXPECT_EQ(Valor(texto, ch::kEmailRemetente), "depois@exemplo.test");  // after it
  // Mask 4 belongs to the log name case. Each case then checks both keys: the spoiled one keeps
  // the old value and the other takes the new one, for example "LOG_ANTIGO" together with "novo".
  const bool log_falhou = GetParam().mascara == 4;
  EXPECT_EQ(Valor(texto, ch::kNomeArquivoLog), log_falhou ? "LOG_ANTIGO" : "LOG_NOVO");
  EXPECT_EQ(Valor(texto, "Usuário_JW"), log_falhou ? "novo" : "antigo");
}

// Both bad values hold a line break character, which a one-line value cannot carry. Mask 4 is bit
// 2, the log name being the third key of the table; 0x1000000000 is bit 36, the authority's user.
// The box shows the mask in hexadecimal without "0x".
INSTANTIATE_TEST_SUITE_P(
    Casos, ChaveRuimTest,
    ::testing::Values(
        CasoChaveRuim{"nome_do_log", [](ConfiguracaoZuvconfig& c) { c.Valores().nome_arquivo_log = "LOG\nX"; }, 4,
                      "Não conseguiu gravar informações no arquivo de configuração! (4)"},
        CasoChaveRuim{"usuario_do_orgao", [](ConfiguracaoZuvconfig& c) { c.Orgaos()[0].usuario = "a\rb"; },
                      0x1000000000ULL, "Não conseguiu gravar informações no arquivo de configuração! (1000000000)"}),
    [](const auto& info) { return std::string(info.param.nome); });

// For an authority marked recebe_rcad the "300" of the record is not stored: the line is written
// with nothing after "=", while the previous time keeps its text.
TEST_F(GravacaoZuvconfigTest, OrgaoQueRecebeRCADFicaComTempoVazio) {
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  config.Orgaos().push_back(Orgao("JW", "300", "u", "s", true));
  ASSERT_TRUE(config.GravarConfiguracao());
  const std::string texto = Conteudo();
  EXPECT_EQ(Valor(texto, std::string(ch::kTempoEsperaGeral) + "JW"), "");
  EXPECT_EQ(Valor(texto, std::string(ch::kTempoEsperaGeral) + "JW_anterior"), "anterior-JW");
}

// A save made from values that are out of date would undo the other edit, so it is refused as a
// whole: the result is false, the file stays as the other left it and no key counts as written.
TEST_F(GravacaoZuvconfigTest, ArquivoMudadoPorOutroDesdeALeituraNaoEhSobrescrito) {
  Escrever(Linha(ch::kEmailRemetente, "lido@exemplo.test"));
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  config.FecharTravaConfiguracao();
  Escrever(Linha(ch::kEmailRemetente, "de-outro@exemplo.test"));  // a hand edit meanwhile
  const std::string do_outro = Conteudo();
  config.Valores().email_remetente = "meu@exemplo.test";

  EXPECT_FALSE(config.GravarConfiguracao());
  EXPECT_EQ(Conteudo(), do_outro);
  // The authority bits are absent because this object's list is empty.
  EXPECT_EQ(config.MascaraFalhas(), kTodasGerais);
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].texto, "Não conseguiu gravar informações no arquivo de configuração! (1ffe7e3ff)");
  // The box gives only the mask; the reason for the refusal is found in the log.
  EXPECT_THAT(Log(), HasSubstr("o arquivo mudou desde a leitura"));
}

// Behaves like write on a full disk: -1, with the reason in errno.
ssize_t GravarFalha(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}
ssize_t CopiarFalha(int, int, std::size_t) {
  errno = ENOSPC;
  return -1;
}

// With the disk full, a file that did not exist must still not exist afterwards: neither a part of
// it nor a temporary file may remain. All the keys count as failed, those of the authorities
// included.
TEST_F(GravacaoZuvconfigTest, EscritaQueFalhaMarcaTodasAsChavesENaoDeixaMeioArquivo) {
  ConfiguracaoZuvconfig config(arquivo_);
  Preencher(config);
  const OperacoesArquivo falhas{GravarFalha, CopiarFalha};
  // What is installed is the address of a local, and it serves all file operations, so it has to
  // be taken out before the test returns. For that reason the result is kept in a variable and
  // checked only after the normal operations are back.
  DefinirOperacoesArquivo(&falhas);
  const bool copiou = config.GravarConfiguracao();
  DefinirOperacoesArquivo(nullptr);
  EXPECT_TRUE(copiou);  // no copy was needed: the file was new
  EXPECT_EQ(config.MascaraFalhas(), kTodasComOrgaos);
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].texto, "Não conseguiu gravar informações no arquivo de configuração! (37ffe7e3ff)");
  EXPECT_FALSE(ExisteCaminho(arquivo_));
  EXPECT_THAT(Arquivos(pasta_.Caminho()), ElementsAre("zuvsend.ini.lock"));
}

// Putting a new file at the link's own path would turn the link into a regular file and leave the
// real one out of date. The save must reach the file behind it.
TEST_F(GravacaoZuvconfigTest, LinkSimbolicoFicaEOArquivoApontadoEhReescrito) {
  const std::string real_pasta = pasta_.Caminho() + "/etc";
  ASSERT_EQ(mkdir(real_pasta.c_str(), 0700), 0);
  const std::string real = real_pasta + "/zuvsend.ini";
  ASSERT_TRUE(EscreverArquivoTeste(real, "[QMBSRVR]\r\n" + Linha(ch::kEmailRemetente, "antes@exemplo.test")));
  ASSERT_EQ(symlink(real.c_str(), arquivo_.c_str()), 0);

  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  EXPECT_EQ(config.Valores().email_remetente, "antes@exemplo.test");
  config.Valores().email_remetente = "depois@exemplo.test";
  ASSERT_TRUE(config.GravarConfiguracao());
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report a regular file in either case.
  ASSERT_EQ(lstat(arquivo_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Valor(LerArquivoTeste(real), ch::kEmailRemetente), "depois@exemplo.test");
  // rfind with position 0 tests for a prefix: the backup goes beside the real file, not beside the
  // link.
  EXPECT_EQ(config.UltimoBackup().rfind(real + "-", 0), 0u);
}

// Covers the paths a password takes: read from the file, read for an authority, stored from the
// dialog and saved.
TEST_F(GravacaoZuvconfigTest, NenhumaSenhaVaiAoLog) {
  // A high level, so that the log is full enough for the search to mean something.
  NivelLog = 9;
  Escrever(Linha(ch::kSenhaBaseCertificados, "base-plana-1") + Linha(ch::kSenhaSocks, "socks-plana-2") +
           Linha("Senha_JW", "jw-plana-3"));
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  config.Orgaos().push_back(Orgao("JW", "", "", ""));
  config.LerConfiguracaoOrgaos();
  ASSERT_TRUE(config.ArmazenarSenhaBaseCertificados("base-nova-4"));
  config.FecharTravaConfiguracao();
  ASSERT_TRUE(config.GravarConfiguracao());
  const std::string texto = Conteudo();
  const std::string log = Log();
  // Shows that the save did write to the log; an empty log would pass the checks below without
  // proving anything.
  EXPECT_THAT(log, HasSubstr("  retorno GravarConfiguracao(1)"));
  // Endings are searched instead of whole passwords, to catch one logged in part. The protected
  // texts are included, as they must not be logged either.
  for (const std::string& segredo :
       {std::string("plana-1"), std::string("plana-2"), std::string("plana-3"), std::string("nova-4"),
        Valor(texto, ch::kSenhaBaseCertificados), Valor(texto, ch::kSenhaSocks), Valor(texto, "Senha_JW")}) {
    EXPECT_THAT(log, Not(HasSubstr(segredo)));
  }
}

// The dialog's field holds the protected text, and accepting it untouched hands that same text
// back. Protecting it again would make the real password unrecoverable by a single unprotect, so
// text equal to the stored one is kept as it is.
TEST_F(GravacaoZuvconfigTest, CampoDaSenhaDaBaseIntocadoGuardaOTextoProtegido) {
  const std::string protegida = Protegida("da-base");
  Escrever(Linha(ch::kSenhaBaseCertificados, protegida));
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  EXPECT_TRUE(config.ArmazenarSenhaBaseCertificados(protegida));
  EXPECT_EQ(config.Valores().senha_base_certificados.Revelar(), protegida);
  EXPECT_TRUE(config.ArmazenarSenhaBaseCertificados("outra"));
  EXPECT_EQ(Desprotegida(config.Valores().senha_base_certificados.Revelar()), "outra");
  EXPECT_FALSE(config.ArmazenarSenhaBaseCertificados(std::string(2000, 'x')));  // too long to protect
  // A password that is refused leaves the earlier one in place.
  EXPECT_EQ(Desprotegida(config.Valores().senha_base_certificados.Revelar()), "outra");
}

TEST_F(GravacaoZuvconfigTest, GravarValorInteiroEscreveDecimal) {
  Escrever(Linha(ch::kPortaSocks, "1080"));
  // Replaces the value of a line that exists, sign included; the next call adds a key the section
  // does not have yet.
  EXPECT_EQ(GravarValorInteiro(ch::kSecao, ch::kPortaSocks, -25, arquivo_), 1);
  EXPECT_EQ(GravarValorInteiro(ch::kSecao, ch::kVersaoSocks, 5, arquivo_), 1);
  // Compares the whole file, so the old line must have been changed in place and the new one put
  // after it, with nothing else added.
  EXPECT_EQ(Conteudo(), "[QMBSRVR]\r\n" + Linha(ch::kPortaSocks, "-25") + Linha(ch::kVersaoSocks, "5"));
}

}  // namespace
