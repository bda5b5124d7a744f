/*
 * Drives the log through its global settings and GravarLog, then compares the files byte for byte,
 * the two error rings, standard error and a recording event destination. A line's level against
 * NivelLog decides its path: to the file, to a memory log that is printed before the next error,
 * or nowhere, while the rings and events are fed separately. The file is opened by the first line
 * that needs it, so a test sets name, folders and limit before logging. Expected texts rely on the
 * fixture's fixed clock and ids.
 */
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/latin1.h"
#include "platform/texto_erro.h"
#include "support/tests/log_ajuda.h"
#include "testing/destino_eventos_gravador.h"

namespace {

using LogArquivo = LogTeste;

TEST_F(LogArquivo, LinhaComPrefixoEmCrLf) {
  // The mode check below depends on the process mask: an inherited 077, for example, would turn
  // 0640 into 0600.
  umask(022);
  DefinirNomeArquivoLog(pasta_ + "/t");
  NivelLog = 3;
  GravarLog(3, "  Rotina(%s, %d)\n", "x", 5);
  EXPECT_EQ(EventoLog(3, "texto"), 0);
  EXPECT_EQ(Ler(pasta_ + "/t.LOG"),
            CrLf(Inicio(3) + Prefixo(3) + "  Rotina(x, 5)\n" + Prefixo(3) + "******* texto\n"));
  struct stat info {};
  ASSERT_EQ(stat((pasta_ + "/t.LOG").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// At level 0 the level-3 line is held in memory and no file is created. The level-0 line opens the
// file, and the held lines go out first between their two banners, so the error is read after what
// led to it. The count of 1 shows that the level-9 line was not held.
TEST_F(LogArquivo, MemoriaSaiAntesDaProximaLinhaDeErro) {
  DefinirNomeArquivoLog(pasta_ + "/t");
  GravarLog(3, "  Rotina()\n");
  GravarLog(9, "  detalhe\n");  // 8 and 9 are dropped at level 0
  EXPECT_FALSE(Existe(pasta_ + "/t.LOG"));
  GravarLog(0, "E#C0001: falhou\n");
  EXPECT_EQ(Ler(pasta_ + "/t.LOG"),
            CrLf("\n******** IMPRESSAO DE LOG EM MEMORIA 1 mensagens ********\n\n" + Prefixo(3) +
                 "  Rotina()\n" + "\n******** Fim da IMPRESSAO DE LOG EM MEMORIA ********\n\n" +
                 Prefixo(0) + "E#C0001: falhou\n"));
}

// The log compares NivelLog with the level it last saw on each call, not on assignment. From 3 to
// 5 it writes the change banner, from 5 to 0 the stop banner, and from 0 to 7 a new start banner.
// The line held while the level was 0 is printed before that start banner, so the file keeps the
// order of events.
TEST_F(LogArquivo, BannersDeMudancaDeNivel) {
  DefinirNomeArquivoLog(pasta_ + "/t");
  NivelLog = 3;
  GravarLog(3, "a\n");
  NivelLog = 5;
  GravarLog(7, "b\n");  // not written: the change is recorded at once
  NivelLog = 0;
  GravarLog(3, "c\n");  // into the memory log
  GravarLog(8, "d\n");
  NivelLog = 7;
  GravarLog(3, "e\n");
  EXPECT_EQ(Ler(pasta_ + "/t.LOG"),
            CrLf(Inicio(3) + Prefixo(3) + "a\n" +
                 "\nNIVEL DO LOG mudou de 3 para 5 em 14/11/2023 22:13:20\n\n" +
                 "\nLOG FOI PARADO em 14/11/2023 22:13:20\n\n\n\n\n\n" +
                 "\n******** IMPRESSAO DE LOG EM MEMORIA 1 mensagens ********\n\n" + Prefixo(3) +
                 "c\n" + "\n******** Fim da IMPRESSAO DE LOG EM MEMORIA ********\n\n" + Inicio(7) +
                 Prefixo(3) + "e\n"));
}

TEST_F(LogArquivo, MemoriaGuardaNoMaximo10240Buffers) {
  DefinirNomeArquivoLog(pasta_ + "/t");
  // A line is 30 bytes of prefix, 6 of number and space, 600 of body and the newline: 637 bytes in
  // two buffers. 10240 / 2 = 5120 lines fit, so of 5200 the first 80, numbered 0 to 79, are
  // dropped.
  const std::string corpo(600, 'm');  // two buffers a line
  constexpr int kLinhas = 5200;
  for (int i = 0; i < kLinhas; ++i) GravarLog(3, "%05d %s\n", i, corpo.c_str());
  GravarLog(0, "E#C0001: fim\n");
  std::string conteudo = Ler(pasta_ + "/t.LOG");
  EXPECT_NE(conteudo.find("IMPRESSAO DE LOG EM MEMORIA 5120 mensagens"), std::string::npos);
  EXPECT_EQ(conteudo.find(Prefixo(3) + "00079 "), std::string::npos);  // the oldest dropped
  EXPECT_NE(conteudo.find(Prefixo(3) + "00080 "), std::string::npos);
  EXPECT_NE(conteudo.find(Prefixo(3) + "05199 "), std::string::npos);
}

// Lines of three buffers leave one buffer of the grown pool unused: the
// oldest lines go exactly when the whole pool would not hold the next.
TEST_F(LogArquivo, MemoriaDeLinhasDeTresBuffersGuardaAsQueCabem) {
  DefinirNomeArquivoLog(pasta_ + "/t");
  // Each line is 1237 bytes in three buffers. 10240 = 3 * 3413 + 1, so 3413 lines are held and one
  // buffer is left over; 3500 - 3413 = 87 lines, 0 to 86, are dropped.
  const std::string corpo(1200, 'm');
  constexpr int kLinhas = 3500;
  for (int i = 0; i < kLinhas; ++i) GravarLog(3, "%05d %s\n", i, corpo.c_str());
  GravarLog(0, "E#C0001: fim\n");
  std::string conteudo = Ler(pasta_ + "/t.LOG");
  // Searching with the prefix ties the number to the start of a line.
  EXPECT_NE(conteudo.find("IMPRESSAO DE LOG EM MEMORIA 3413 mensagens"), std::string::npos);
  EXPECT_EQ(conteudo.find(Prefixo(3) + "00086 "), std::string::npos);
  EXPECT_NE(conteudo.find(Prefixo(3) + "00087 "), std::string::npos);
  EXPECT_NE(conteudo.find(Prefixo(3) + "03499 "), std::string::npos);
}

// The cut counts the prefix: prefix and text together come to kTamLinhaLog - 1 bytes. The line's
// own newline is lost with the tail, so the file ends on an 'x' with no CR LF. The notice is
// written ahead of the shortened line, after the start banner.
TEST_F(LogArquivo, LinhaLongaDemaisEhCortada) {
  DefinirNomeArquivoLog(pasta_ + "/t");
  NivelLog = 3;
  const std::string grande(250000, 'x');
  GravarLog(3, "%s\n", grande.c_str());
  std::string esperado = CrLf(Inicio(3) + "ATENÇÃO: O LOG FOI TRUNCADO em 200000 bytes!\n") +
                         Prefixo(3) + std::string(kTamLinhaLog - 1 - Prefixo(3).size(), 'x');
  EXPECT_EQ(Ler(pasta_ + "/t.LOG"), esperado);
}

// LigarLog is a switch: called while the log is on, it sets the level to 0 and closes the file
// whatever level is passed, and writes no stop banner. The program name is cut to 29 characters,
// and the first name given stays: "outro" does not replace it in either later call.
TEST_F(LogArquivo, LigarLogDuasVezesDesligaEFecha) {
  DefinirNomeArquivoLog(pasta_ + "/t");
  EXPECT_EQ(LigarLog("programa-com-um-nome-bem-comprido-demais", 3), 0);
  EXPECT_EQ(NivelLog.load(), 3);
  EXPECT_EQ(NomePrograma(), "programa-com-um-nome-bem-comp");
  GravarLog(3, "um\n");
  EXPECT_EQ(LigarLog("outro", 3), 0);
  EXPECT_EQ(NivelLog.load(), 0);
  GravarLog(0, "E#C0001: nao chega\n");  // the file is closed
  EXPECT_EQ(Ler(pasta_ + "/t.LOG"), CrLf(Inicio(3) + Prefixo(3) + "um\n"));

  // Switched on again: the next line opens the file anew, emptied.
  EXPECT_EQ(LigarLog("outro", 4), 0);
  EXPECT_EQ(NomePrograma(), "programa-com-um-nome-bem-comp");
  GravarLog(4, "dois\n");
  EXPECT_EQ(Ler(pasta_ + "/t.LOG"), CrLf(Inicio(4) + Prefixo(4) + "dois\n"));
}

struct CasoAbertura {
  const char* nome;
  bool symlink;  // a link at the log's name, else a missing folder
};

class LogAberturaFalha : public LogTeste, public ::testing::WithParamInterface<CasoAbertura> {};

// Neither kind of failure may stop the program: the notice goes to standard error, the level drops
// to 0 and logging continues without a file. The link case also checks that the link is not
// followed, since opening its target would have emptied "intocado".
TEST_P(LogAberturaFalha, VaiParaErroPadraoECaiParaNivelZero) {
  std::string alvo = pasta_ + "/alvo";
  std::string base;
  int erro = 0;
  if (GetParam().symlink) {
    Escrever(alvo, "intocado");
    base = pasta_ + "/t";
    ASSERT_EQ(symlink(alvo.c_str(), (base + ".LOG").c_str()), 0);
    erro = ELOOP;
  } else {
    base = pasta_ + "/nao/existe/t";
    erro = ENOENT;
  }
  DefinirNomeArquivoLog(base);
  DefinirNomePrograma("zuvsend");
  NivelLog = 3;
  // Started just before the logging call and ended by Texto, so that failure messages of the
  // checks below are not swallowed.
  CapturaErroPadrao captura(pasta_ + "/stderr");
  GravarLog(3, "linha\n");
  std::string texto = captura.Texto();
  // The notice reaches standard error as UTF-8, hence the conversion of the expected text before
  // comparing.
  EXPECT_EQ(texto, Latin12Utf8("E#C0503: zuvsend: Não conseguiu abrir arquivo " + base + ".LOG. Erro " +
                               std::to_string(erro) + " - " + TextoErroSistema(erro) + "\n"));
  EXPECT_EQ(NivelLog.load(), 0);
  if (GetParam().symlink) {
    EXPECT_EQ(Ler(alvo), "intocado");
  }
  // The program goes on: lines still go to the rings and the memory log.
  GravarLog(3, "E#C0002: depois\n");
  EXPECT_EQ(CopiarErrosRecentes().diversos.total, 1);
}

INSTANTIATE_TEST_SUITE_P(Casos, LogAberturaFalha,
                         ::testing::Values(CasoAbertura{"Symlink", true},
                                           CasoAbertura{"PastaAusente", false}),
                         [](const auto& info) { return std::string(info.param.nome); });

// ---- Default name ----

class VariavelAmbiente {
 public:
  // Keeps a copy of the old value, since the pointer from getenv may not survive setenv. A null
  // valor removes the variable, which is different from setting it to an empty text.
  VariavelAmbiente(const char* nome, const char* valor) : nome_(nome) {
    if (const char* v = getenv(nome)) salvo_ = v, tinha_ = true;
    if (valor != nullptr) {
      setenv(nome, valor, 1);
    } else {
      unsetenv(nome);
    }
  }
  ~VariavelAmbiente() {
    // tinha_ separates a variable that was absent from one that was set but empty; salvo_ is empty
    // in both cases.
    if (tinha_) {
      setenv(nome_.c_str(), salvo_.c_str(), 1);
    } else {
      unsetenv(nome_.c_str());
    }
  }

 private:
  std::string nome_, salvo_;
  bool tinha_ = false;
};

struct CasoNome {
  const char* nome;
  const char* dirlog;       // under the test folder, or none
  const char* alternativa;  // created under the test folder, or none
  const char* programa;
  const char* esperado;  // under the test folder
};

class LogNomePadrao : public LogTeste, public ::testing::WithParamInterface<CasoNome> {};

// The folder is chosen in the order DIRLOG, alternative folder, TMPDIR. The file name is the part
// of the program's path after the last "/", without ".exe", then "_" and the process id:
// "/opt/zuv/zuvsend" with id 1234 gives "zuvsend_1234". NomePadraoLog must agree with the name the
// log really opens when none was set.
TEST_P(LogNomePadrao, PastaENomeDoPrograma) {
  const CasoNome& c = GetParam();
  std::string dirlog = c.dirlog ? pasta_ + "/" + c.dirlog : "";
  VariavelAmbiente v1("DIRLOG", c.dirlog ? dirlog.c_str() : nullptr);
  VariavelAmbiente v2("TMPDIR", (pasta_ + "/tmp").c_str());
  // All three folders exist in every case, so the settings alone decide which one is used.
  for (const char* sub : {"tmp", "dl", "alt"}) mkdir((pasta_ + "/" + sub).c_str(), 0700);
  if (c.alternativa) DefinirPastaLogAlternativa(pasta_ + "/" + c.alternativa);
  DefinirNomePrograma(c.programa);
  std::string esperado = pasta_ + "/" + c.esperado;
  EXPECT_EQ(NomePadraoLog(), esperado);
  GravarLog(0, "E#C0001: x\n");
  EXPECT_EQ(NomeArquivoLog(), esperado);
  EXPECT_TRUE(Existe(esperado + ".LOG"));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LogNomePadrao,
    ::testing::Values(CasoNome{"Dirlog", "dl", "alt", "/opt/zuv/zuvsend", "dl/zuvsend_1234"},
                      CasoNome{"Alternativa", nullptr, "alt", "/opt/Kelta/zuvsend.exe", "alt/zuvsend_1234"},
                      // "\" is a byte of the program's name, never a folder's end.
                      CasoNome{"BarraInvertida", nullptr, "alt", "/opt/C:\\Kelta\\zuvsend.exe",
                               "alt/C:\\Kelta\\zuvsend_1234"},
                      CasoNome{"Temporaria", nullptr, nullptr, "zuvsend", "tmp/zuvsend_1234"}),
    [](const auto& info) { return std::string(info.param.nome); });

// ---- Hex dumps ----

TEST(FormatarHexa, Disposicao) {
  // A row is 16 cells of three characters, three spaces and 16 text columns; missing bytes are
  // padded with blanks so the text column stays in place, and unprintable bytes show as dots. A
  // full row is followed by a line break and this 12-space indent even when no byte is left, so
  // exactly 16 bytes end in an indent with nothing after it. The indent is as wide as "    msg:
  // ", which precedes the first row in the log.
  const std::string recuo(12, ' ');
  EXPECT_EQ(FormatarHexa("", 0), "\n");
  EXPECT_EQ(FormatarHexa("AB\x01", 3),
            "41 42 01 " + std::string(13 * 3, ' ') + "   AB." + std::string(13, ' ') + "\n");
  EXPECT_EQ(FormatarHexa("0123456789abcdef", 16),
            "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66    0123456789abcdef\n" + recuo + "\n");
  EXPECT_EQ(FormatarHexa("0123456789abcdef\x7f", 17),
            "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66    0123456789abcdef\n" + recuo +
                "7f " + std::string(15 * 3, ' ') + "   ." + std::string(15, ' ') + "\n");
}

// Below level 9 a long dump keeps the first 256 and last 256 bytes: 1001 - 512 = 489 are skipped
// and the tail starts at offset 745. Each byte is its offset modulo 256, so the head ends in ff
// and the tail starts with 745 - 512 = 233, or e9. At level 9 all is written; 1001 = 62 * 16 + 9,
// so the last row has nine bytes, e0 to e8, and seven blank cells.
TEST_F(LogArquivo, HexaLongoEncurtadoAbaixoDoNivel9) {
  std::vector<unsigned char> bytes(1001);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
  for (int nivel : {8, 9}) {
    SCOPED_TRACE(nivel);
    // Closes the file of the previous pass, so that each level starts with a file of its own and a
    // start banner.
    ReiniciarLog();
    DefinirNomeArquivoLog(pasta_ + "/h");
    NivelLog = static_cast<std::int16_t>(nivel);
    GravarLogHexa(nivel, bytes.data(), 1001);
    std::string c = Ler(pasta_ + "/h.LOG");
    std::string cabecalho = CrLf(Inicio(nivel)) + Prefixo(nivel) + " tam: 1001\r\n    msg:    00 01 02 ";
    EXPECT_EQ(c.substr(0, cabecalho.size()), cabecalho);
    if (nivel == 8) {
      EXPECT_NE(c.find("ff    " + std::string(16, '.') + "\r\n" + std::string(12, ' ') + "\r\n" +
                       "\r\n<<<<<<<<<<<<<<<<... saltando 489 bytes ... >>>>>>>>>>>>>>>>>>>>>>>>>\r\n"
                       "\r\n\r\n      745:  e9 ea eb "),
                std::string::npos);
      EXPECT_NE(c.find("745:  e9 ea eb ec ed ee ef f0 f1 f2 f3 f4 f5 f6 f7 f8 "), std::string::npos);
    } else {
      EXPECT_EQ(c.find("saltando"), std::string::npos);
      EXPECT_NE(c.find("\r\n" + std::string(12, ' ') + "e0 e1 e2 e3 e4 e5 e6 e7 e8 " +
                       std::string(7 * 3, ' ')),
                std::string::npos);
    }
  }
}

TEST_F(LogArquivo, HexaCurtoCompleto) {
  DefinirNomeArquivoLog(pasta_ + "/h");
  NivelLog = 5;
  GravarLogHexa(5, "AB", 2);
  // Takes a length and no data, so the log shows the size while the bytes stand as "***".
  GravarLogHexaSigiloso(5, 42);
  EXPECT_EQ(Ler(pasta_ + "/h.LOG"),
            CrLf(Inicio(5) + Prefixo(5) + " tam: 2\n    msg:    " + FormatarHexa("AB", 2) +
                 Prefixo(5) + " tam: 42\n    msg:    ***\n"));
}

// ---- Rings ----

struct CasoAnel {
  const char* nome;
  int nivel_log;
  int nivel;
  const char* texto;
  int graves;
  int diversos;
};

class LogAneis : public LogTeste, public ::testing::WithParamInterface<CasoAnel> {};

// Level 0 goes to graves with or without a code. Any other level reaches diversos when the text
// carries an "E#" code, even if the line is above NivelLog and never gets to the file, as with
// level 9 under NivelLog 3. A level-3 line without a code enters neither ring.
TEST_P(LogAneis, QualLinhaVaiParaQualAnel) {
  const CasoAnel& c = GetParam();
  DefinirNomeArquivoLog(pasta_ + "/t");
  NivelLog = static_cast<std::int16_t>(c.nivel_log);
  GravarLog(c.nivel, "%s", c.texto);
  ErrosRecentes e = CopiarErrosRecentes();
  EXPECT_EQ(e.graves.total, c.graves);
  EXPECT_EQ(e.diversos.total, c.diversos);
  // Both totals are zero in one case; the slot checks below are then skipped.
  const AnelErros& anel = c.graves ? e.graves : e.diversos;
  if (c.graves + c.diversos > 0) {
    EXPECT_EQ(anel.entradas[0].linha, Prefixo(c.nivel) + c.texto);
    EXPECT_EQ(anel.entradas[0].segundos, kAgora);
    EXPECT_EQ(anel.proximo, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LogAneis,
    ::testing::Values(CasoAnel{"Nivel0", 0, 0, "E#C0001: grave\n", 1, 0},
                      CasoAnel{"CodigoEmNivel3ComLogEmZero", 0, 3, "  x:E#C0002: y\n", 0, 1},
                      CasoAnel{"Nivel3SemCodigo", 0, 3, "  Rotina()\n", 0, 0},
                      CasoAnel{"Nivel9ComCodigo", 3, 9, "E#I0001: z\n", 0, 1},
                      CasoAnel{"Nivel0SemCodigo", 3, 0, "sem codigo\n", 1, 0}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_F(LogArquivo, LinhaAcimaDoNivelSoChegaAoAnelQuandoPodeTerCodigo) {
  // Above the level a line is dropped before it is formatted, unless its
  // text could hold ":E#": the format's own characters or a %s or %c value.
  DefinirNomeArquivoLog(pasta_ + "/t");
  NivelLog = 3;
  GravarLog(3, "inicio\n");  // the level seen: no banner is due
  struct Caso {
    // The argument lists differ from case to case, so each call is wrapped whole.
    std::function<void()> gravar;
    bool no_anel;
  };
  // The prefix ends in ":", which is why a text that merely starts with "E#" counts. The fifth
  // case puts the code together from pieces, "  5:E#x". In the second, the precision cuts "abcE#"
  // to "abc", leaving "abcx"; a check that looked at the arguments without applying the format
  // would get it wrong.
  const Caso casos[] = {
      {[] { GravarLog(9, "  Rotina(%d, %s, %5.2f, %lld)\n", 1, "a", 2.5, 3LL); }, false},
      {[] { GravarLog(9, "%.3s%s\n", "abcE#", "x"); }, false},
      {[] { GravarLog(9, "%s", "E#I0001: z\n"); }, true},
      {[] { GravarLog(9, "%s:%s\n", "a", "E#C0001: b"); }, true},
      {[] { GravarLog(8, "  %d:%c#x\n", 5, 'E'); }, true},
      {[] { GravarLog(8, "%*d %s %c\n", 4, 7, "x:E", '#'); }, false},  // ":E #": no code
  };
  int esperado = 0;
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    casos[i].gravar();
    esperado += casos[i].no_anel ? 1 : 0;
    EXPECT_EQ(CopiarErrosRecentes().diversos.total, esperado) << i;
  }
  std::string log = Ler(pasta_ + "/t.LOG");
  EXPECT_EQ(log.find("Rotina("), std::string::npos);
  EXPECT_NE(log.find("inicio"), std::string::npos);
}

TEST_F(LogArquivo, CentesimaPrimeiraLinhaSubstituiAPrimeira) {
  DefinirNomeArquivoLog(pasta_ + "/t");
  for (int i = 0; i < 101; ++i) GravarLog(0, "E#C0001: linha %d\n", i);
  ErrosRecentes e = CopiarErrosRecentes();
  EXPECT_EQ(e.graves.total, 101);
  EXPECT_EQ(e.graves.proximo, 1);
  EXPECT_EQ(e.graves.entradas[0].linha, Prefixo(0) + "E#C0001: linha 100\n");
  EXPECT_EQ(e.graves.entradas[1].linha, Prefixo(0) + "E#C0001: linha 1\n");
}

// ---- Size limit ----

// A line of 99 bytes, 100 on disk.
std::string Linha100(int i) {
  // 30 bytes of prefix, 9 of "linha 01 ", 59 of body and the newline make 99; the CR added on disk
  // makes 100. The size tests count on this, so i must stay within two digits.
  char texto[16];
  std::snprintf(texto, sizeof texto, "linha %02d ", i);
  return LogTeste::Prefixo(3) + texto + std::string(59, 'x') + "\n";
}

// Logs the same text that Linha100 predicts; change both together.
void GravarLinha100(int i) { GravarLog(3, "linha %02d %s\n", i, std::string(59, 'x').c_str()); }

TEST_F(LogArquivo, MetadesSemPastaDeArquivo) {
  DefinirNomeArquivoLog(pasta_ + "/t");
  TamanhoMaximoLog = 1000;
  NivelLog = 3;
  for (int i = 1; i <= 7; ++i) GravarLinha100(i);
  EXPECT_EQ(NomeArquivoLog(), pasta_ + "/t_1");
  std::string primeira = CrLf(Inicio(3) + Linha100(1) + Linha100(2) + Linha100(3) + Linha100(4));
  EXPECT_EQ(Ler(pasta_ + "/t_1.LOG"), primeira);
  EXPECT_EQ(Ler(pasta_ + "/t_2.LOG"), CrLf(Linha100(5) + Linha100(6) + Linha100(7)));

  for (int i = 8; i <= 12; ++i) GravarLinha100(i);
  std::string segunda;
  for (int i = 5; i <= 9; ++i) segunda += Linha100(i);
  EXPECT_EQ(Ler(pasta_ + "/t_1.LOG"), CrLf(segunda));
  EXPECT_EQ(Ler(pasta_ + "/t_2.LOG"), CrLf(Linha100(10) + Linha100(11) + Linha100(12)));
  EXPECT_LE(Ler(pasta_ + "/t_1.LOG").size(), 500u);
}

// Reopened under a limit, the log keeps its halves' names ("t_1", not "t_1_1").
TEST_F(LogArquivo, ReaberturaComLimiteNaoRepeteOSufixo) {
  DefinirNomeArquivoLog(pasta_ + "/t");
  TamanhoMaximoLog = 1000;
  LigarLog("zuvsend", 3);
  GravarLinha100(1);
  LigarLog("zuvsend", 3);  // off
  LigarLog("zuvsend", 3);  // on again: the next line reopens
  GravarLinha100(2);
  EXPECT_EQ(NomeArquivoLog(), pasta_ + "/t_1");
  EXPECT_EQ(Ler(pasta_ + "/t_1.LOG"), CrLf(Linha100(2)));  // emptied; the level did not change
  EXPECT_FALSE(Existe(pasta_ + "/t_1_1.LOG"));
}

TEST_F(LogArquivo, RenameQueFalhaNaoDestroiAMetadeNova) {
  DefinirNomeArquivoLog(pasta_ + "/t");
  TamanhoMaximoLog = 1000;
  NivelLog = 3;
  for (int i = 1; i <= 5; ++i) GravarLinha100(i);  // line 5 begins the second half
  ASSERT_EQ(unlink((pasta_ + "/t_1.LOG").c_str()), 0);
  ASSERT_EQ(mkdir((pasta_ + "/t_1.LOG").c_str(), 0700), 0);
  for (int i = 6; i <= 12; ++i) GravarLinha100(i);
  std::string esperado;
  for (int i = 5; i <= 9; ++i) esperado += Linha100(i);
  esperado += "Deu Erro no rename(): " + TextoErroSistema(EEXIST) + "\n";
  for (int i = 10; i <= 12; ++i) esperado += Linha100(i);
  EXPECT_EQ(Ler(pasta_ + "/t_2.LOG"), CrLf(esperado));

  // Once the way is clear the halves move again.
  ASSERT_EQ(rmdir((pasta_ + "/t_1.LOG").c_str()), 0);
  GravarLinha100(13);
  EXPECT_EQ(Ler(pasta_ + "/t_1.LOG"), CrLf(esperado));
  EXPECT_EQ(Ler(pasta_ + "/t_2.LOG"), CrLf(Linha100(13)));
}

// ---- Archive ----

void FixarMtime(const std::string& caminho, std::int64_t segundos) {
  // Sets access and modification time alike; call it after the file is written, since writing
  // changes the modification time.
  timespec tempos[2] = {{static_cast<time_t>(segundos), 0}, {static_cast<time_t>(segundos), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, caminho.c_str(), tempos, 0), 0);
}

// A log file found at opening is moved to the archive under its modification time, in the form
// t_20200913-122640.LOG. If the name is taken, -00, -01 and so on up to -98 are tried, which with
// the plain name makes 100. Files already in the archive are not overwritten. When no name is
// free, the old file is emptied and becomes the new log, so "velho 3" is gone.
TEST_F(LogArquivo, ArquivoAntigoVaiParaAPastaComSufixos) {
  const std::string arq = pasta_ + "/arq";
  ASSERT_EQ(mkdir(arq.c_str(), 0700), 0);
  constexpr std::int64_t kMtime = 1600000000;  // 13/09/2020 12:26:40
  Escrever(arq + "/t_20200913-122640.LOG", "ja estava");
  auto abrir_sobre_velho = [&](const std::string& velho) {
    // The move happens when the log opens, so the old log is closed and the settings are given
    // again before each old file is tried.
    ReiniciarLog();
    Escrever(pasta_ + "/t.LOG", velho);
    FixarMtime(pasta_ + "/t.LOG", kMtime);
    DefinirNomeArquivoLog(pasta_ + "/t");
    DefinirPastaBackupLog(arq);
    NivelLog = 3;
    GravarLog(3, "novo\n");
  };
  abrir_sobre_velho("velho 1");
  EXPECT_EQ(Ler(arq + "/t_20200913-122640.LOG"), "ja estava");
  EXPECT_EQ(Ler(arq + "/t_20200913-122640-00.LOG"), "velho 1");
  abrir_sobre_velho("velho 2");
  EXPECT_EQ(Ler(arq + "/t_20200913-122640-01.LOG"), "velho 2");
  EXPECT_EQ(Ler(pasta_ + "/t.LOG"), CrLf(Inicio(3) + Prefixo(3) + "novo\n"));

  // All 100 names taken: the file stays and is reused as the log.
  for (int i = 2; i <= 98; ++i) {
    char nome[64];
    std::snprintf(nome, sizeof nome, "/t_20200913-122640-%02d.LOG", i);
    Escrever(arq + nome, "ocupado");
  }
  abrir_sobre_velho("velho 3");
  EXPECT_EQ(Ler(arq + "/t_20200913-122640-98.LOG"), "ocupado");
  EXPECT_EQ(Ler(pasta_ + "/t.LOG"), CrLf(Inicio(3) + Prefixo(3) + "novo\n"));
}

TEST_F(LogArquivo, MetadeCheiaVaiParaAPastaDeArquivo) {
  const std::string arq = pasta_ + "/arq";
  ASSERT_EQ(mkdir(arq.c_str(), 0700), 0);
  DefinirNomeArquivoLog(pasta_ + "/t");
  DefinirPastaBackupLog(arq);
  TamanhoMaximoLog = 1000;
  NivelLog = 3;
  for (int i = 1; i <= 6; ++i) GravarLinha100(i);
  std::vector<std::string> arquivados;
  for (const auto& entrada : std::filesystem::directory_iterator(arq)) {
    arquivados.push_back(entrada.path().filename().string());
  }
  ASSERT_EQ(arquivados.size(), 1u);
  // Only the start of the name is checked: the rest follows the file's real modification time,
  // which the fixed clock does not control.
  EXPECT_EQ(arquivados[0].rfind("t_1_", 0), 0u);
  EXPECT_EQ(Ler(arq + "/" + arquivados[0]),
            CrLf(Inicio(3) + Linha100(1) + Linha100(2) + Linha100(3) + Linha100(4)));
  EXPECT_EQ(Ler(pasta_ + "/t_1.LOG"), CrLf(Linha100(5) + Linha100(6)));
  EXPECT_FALSE(Existe(pasta_ + "/t_2.LOG"));
}

// ---- Event destination ----

struct CasoEvento {
  const char* nome;
  int erro_registrar;
  int erro_reportar;
  int erro_liberar;
  bool reportado;
  const char* aviso;  // the level-0 line that follows, up to the error number
  const char* separador;
};

class LogEventos : public LogTeste, public ::testing::WithParamInterface<CasoEvento> {};

// Each level-0 line is registered, reported and released at the destination, and each case makes
// at most one of these steps fail. A failure adds a level-0 notice after the original line, except
// error 120 on registering, which is passed over in silence. Since the notice is itself level 0,
// it must not be reported in turn, or a failing destination would be called again for each notice.
TEST_P(LogEventos, NivelZeroVaiParaODestino) {
  const CasoEvento& c = GetParam();
  DestinoEventosGravador gravador;
  // The recorder is declared first, so it is still alive when this guard is destroyed.
  UsarDestinoEventos usar(gravador);
  gravador.FalharRegistrar(c.erro_registrar);
  gravador.FalharReportar(c.erro_reportar);
  gravador.FalharLiberar(c.erro_liberar);
  DefinirNomeArquivoLog(pasta_ + "/t");
  DefinirNomePrograma("/opt/zuv/zuvsend");
  ReportarEventLog = 1;
  NivelLog = 3;
  GravarLog(3, "  Rotina()\n");  // only level 0 is reported
  GravarLog(0, "E#C1234: falhou\ncontinua\n");

  EXPECT_EQ(gravador.Registros(), 1);  // a failure notice is not reported again
  auto eventos = gravador.Eventos();
  if (c.reportado) {
    ASSERT_EQ(eventos.size(), 1u);
    EXPECT_EQ(eventos[0].fonte, "zuvsend");
    EXPECT_EQ(eventos[0].tipo, TipoEvento::Erro);
    EXPECT_EQ(eventos[0].id, 0x400003E9u);
    // The final newline is removed from the event text; the inner one stays.
    EXPECT_EQ(eventos[0].texto, "E#C1234: falhou\ncontinua");
  } else {
    EXPECT_TRUE(eventos.empty());
  }
  // Release follows every successful registration, even when the report fails, so the source is
  // not left open.
  EXPECT_EQ(gravador.Liberacoes(), c.erro_registrar == 0 ? 1 : 0);

  ErrosRecentes e = CopiarErrosRecentes();
  std::vector<std::string> graves;
  // Slots can be read from 0 in order because these few lines do not wrap the ring.
  for (int i = 0; i < e.graves.total; ++i) graves.push_back(e.graves.entradas[i].linha);
  std::vector<std::string> esperado{Prefixo(0) + "E#C1234: falhou\ncontinua\n"};
  if (c.aviso != nullptr) {
    int erro = c.erro_registrar ? c.erro_registrar : c.erro_reportar ? c.erro_reportar : c.erro_liberar;
    std::string texto = std::string(c.aviso) + std::to_string(erro) + c.separador +
                        TextoErroSistema(erro) + "\n";
    esperado.push_back(Prefixo(0) + texto);
  }
  EXPECT_EQ(graves, esperado);
  // The last expected line is the notice when there is one, else the error line itself; either way
  // it must also be in the file.
  EXPECT_NE(Ler(pasta_ + "/t.LOG").find(CrLf(esperado.back())), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LogEventos,
    ::testing::Values(
        CasoEvento{"Reportado", 0, 0, 0, true, nullptr, nullptr},
        CasoEvento{"SemEventLog", 120, 0, 0, false, nullptr, nullptr},
        CasoEvento{"RegistroFalha", 5, 0, 0, false, "E#I0500: Falhou RegisterEventSource(). ", "\n"},
        CasoEvento{"RelatoFalha", 0, 6, 0, false, "E#I0501: Falhou ReportEvent. Erro ", " - "},
        CasoEvento{"LiberacaoFalha", 0, 0, 7, true, "E#I0502: Falhou DeregisterEventSource. Erro ",
                   " - "}),
    [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
