// The DIMP duplicate check on receipt folders written here with the real
// record writer: which receipts count, which one answers, what is read
// again and when, and what the caller gets back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "support/arquivo_cripto.h"
#include "support/log.h"
#include "testing/pasta_temporaria.h"
#include "configuracao/configuracao.h"
#include "transmitter/validacao/dimp_enviado.h"

namespace {

// The log has CR LF line ends and the expected texts a bare "\n", so they match only once the CRs
// are gone.
std::string SemCR(std::string texto) {
  std::erase(texto, '\r');
  return texto;
}

const std::string kShaA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kShaB = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

std::string Sha(char c) { return std::string(kTamSha256Texto, c); }

// The lines of a TEF-DIMP receipt as the send thread writes them, then the
// receipt text with the document's digest.
std::vector<std::string> Linhas(const std::string& protocolo, const std::string& data, const std::string& hora,
                                const std::vector<std::string>& digests) {
  std::vector<std::string> l = {
      "                COMPROVANTE DE TRANSMISSÃO DE ARQUIVO",
      "                       VORNA",
      "",
      "  Protocolo ZUV: " + protocolo + "    Data:" + data + "       Hora:" + hora,
      "  Documento:TEF-DIMP      Chave:12345678",
      "",
      "  E-Mail: contato@exemplo",
      "",
      "  INFORMAÇÕES SOBRE O ARQUIVO:",
      "    Nome:    SP_W.zip",
      "    Tamanho: 1.234 bytes",
      "",
      "1. Identificação do Contribuinte:",
  };
  // The digests follow the protocol line and the validation date comes after them. Its 10:00:00
  // must not be taken for the sending time: the first test expects 14:07:09, from the protocol
  // line.
  for (const std::string& d : digests) l.push_back("   SHA256:  " + d);
  l.push_back("   Data da validação:   05/03/2026 10:00:00");
  return l;
}

// An ASSERT in here returns from this helper alone, so after a failed write the calling test is
// marked as failed but goes on. Some tests also count on Criar replacing a file of the same name.
void Gravar(const std::string& caminho, const std::vector<std::string>& linhas, std::time_t modificacao) {
  GravadorCripto gravador;
  std::string msg;
  ASSERT_EQ(gravador.Criar(caminho, msg), 0) << msg;
  for (const std::string& linha : linhas) ASSERT_EQ(gravador.Gravar(linha.c_str(), msg), 0) << msg;
  ASSERT_EQ(gravador.Fechar(msg), 0) << msg;
  // The modification time decides between receipts of one digest, so it is set here and not left
  // to the clock. This must follow Fechar, since a later write would move it to the present.
  const timespec tempos[2] = {{modificacao, 0}, {modificacao, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, caminho.c_str(), tempos, 0), 0);
}

struct Resposta {
  int resultado = -1;
  std::string quando, comprovante;
};

// Each buffer is one byte longer than the size told to Verificar and starts full of '#', so a byte
// left unwritten does not pass for a terminator. The default of 20 just fits "05/03/2026
// 14:07:09", 19 characters and the NUL.
Resposta Perguntar(VerificadorDimpEnviado& v, const std::string& uf, const std::string& sha, int tam_quando = 20,
                   int tam_comprovante = 100) {
  std::vector<char> quando(static_cast<std::size_t>(tam_quando) + 1, '#');
  std::vector<char> comprovante(static_cast<std::size_t>(tam_comprovante) + 1, '#');
  Resposta r;
  r.resultado = v.Verificar(uf.c_str(), "TEF-DIMP", sha.c_str(), quando.data(), tam_quando, comprovante.data(),
                            tam_comprovante);
  // Without a 1 the buffers may still hold nothing but '#', and reading them as C strings would
  // run past their end; the caller then gets empty texts.
  if (r.resultado == 1) {
    r.quando = quando.data();
    r.comprovante = comprovante.data();
  }
  return r;
}

class DimpEnviadoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReiniciarLog();
    DefinirNomeArquivoLog(log_.Caminho() + "/log");
    NivelLog = 3;
  }
  void TearDown() override {
    setenv("TZ", "UTC", 1);  // as the tests run
    tzset();
    ReiniciarLog();
    ReiniciarConfiguracaoTEF();
    EsquecerComprovantesDimp();
  }
  std::string Caminho(const std::string& nome) const { return pasta_.Caminho() + "/" + nome; }
  // The log file with its CR LF line ends as LF.
  std::string Log() const { return SemCR(LerArquivoTeste(log_.Caminho() + "/log.LOG")); }

  // Declared before verificador_, which is built from its path. The log has a folder of its own so
  // that its file does not lie among the receipts being listed.
  PastaTemporaria pasta_{"dimp_enviado"};
  PastaTemporaria log_{"dimp_enviado_log"};
  VerificadorDimpEnviado verificador_{pasta_.Caminho()};
};

TEST_F(DimpEnviadoTest, AchaOComprovanteDoMesmoSha) {
  const std::string recibo = Caminho("SP_W000123456.RCB");
  Gravar(recibo, Linhas("123456", "05/03/2026", "14:07:09", {kShaA}), 1700000000);
  const Resposta r = Perguntar(verificador_, "SP", kShaA);
  EXPECT_EQ(r.resultado, 1);
  EXPECT_EQ(r.quando, "05/03/2026 14:07:09");
  EXPECT_EQ(r.comprovante, recibo);
  EXPECT_EQ(Perguntar(verificador_, "SP", kShaB).resultado, 0);
  const std::string log = Log();
  // TZ=UTC: 05/03/2026 14:07:09 is 1772719629.
  EXPECT_NE(log.find("SP TEF-DIMP 000 000123456 Tempo: 1772719629 Data e hora recuperado: 05/03/2026 14:07:09 "
                     "e no arquivo: 05/03/2026 14:07:09 " + recibo + "\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("SP TEF-DIMP 001 000123456 SHA256: " + kShaA + " " + recibo + "\n"), std::string::npos);
  EXPECT_NE(log.find("SP TEF-DIMP Achou Comprovante com DIMP igual: 05/03/2026\n"), std::string::npos);
  EXPECT_NE(log.find("SP TEF-DIMP  retorno VerificarSeArquivoDimpJaFoiEnviado: 0\n"), std::string::npos);
}

// Only TEF-DIMP receipts of the UF, by name (any case), regular files only;
// the digest is compared exactly; the document line gives none.
TEST_F(DimpEnviadoTest, QuaisComprovantesContam) {
  const std::time_t t = 1700000000;
  // The receipts carry the digest of their own number, so asking for Sha('1') tells whether file 1
  // counted. This one has a T where the name needs a W; the next differs in the UF.
  Gravar(Caminho("SP_T000000001.RCB"), Linhas("1", "01/02/2026", "10:00:00", {Sha('1')}), t);
  Gravar(Caminho("RJ_W000000002.RCB"), Linhas("2", "01/02/2026", "10:00:00", {Sha('2')}), t);
  Gravar(Caminho("SP_W000000003.rcb"), Linhas("3", "01/02/2026", "10:00:00", {Sha('3')}), t);
  Gravar(Caminho("sp_w000000004.RCB"), Linhas("4", "01/02/2026", "10:00:00", {Sha('4')}), t);
  Gravar(Caminho(".SP_W000000005.RCB"), Linhas("5", "01/02/2026", "10:00:00", {Sha('5')}), t);
  Gravar(Caminho("SP_W000000006.RCB.bak"), Linhas("6", "01/02/2026", "10:00:00", {Sha('6')}), t);
  Gravar(Caminho("SP_W000000007.txt"), Linhas("7", "01/02/2026", "10:00:00", {Sha('7')}), t);
  ASSERT_EQ(mkdir(Caminho("SP_W000000008.RCB").c_str(), 0700), 0);
  PastaTemporaria fora("dimp_enviado_fora");
  Gravar(fora.Caminho() + "/SP_W000000009.RCB", Linhas("9", "01/02/2026", "10:00:00", {Sha('9')}), t);
  // The link's name fits and its target is a good receipt, so it is refused for being a link. fora
  // has to stay in scope until the questions are done, or the link would dangle.
  ASSERT_EQ(symlink((fora.Caminho() + "/SP_W000000009.RCB").c_str(), Caminho("SP_W000000009.RCB").c_str()), 0);
  std::vector<std::string> documento = Linhas("10", "01/02/2026", "10:00:00", {kShaB});
  documento.push_back("  Documento:TEF-DIMP   SHA256:  " + Sha('a'));
  Gravar(Caminho("SP_W000000010.RCB"), documento, t);

  struct Caso {
    std::string sha;
    int esperado;
  };
  const Caso casos[] = {
      {Sha('1'), 0}, {Sha('2'), 0}, {Sha('3'), 1}, {Sha('4'), 1}, {Sha('5'), 0},
      {Sha('6'), 0}, {Sha('7'), 0}, {Sha('9'), 0}, {Sha('a'), 0}, {kShaB, 1},
      {"FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210", 0},
      {kShaB.substr(0, 63), 0},
  };
  for (const Caso& c : casos) EXPECT_EQ(Perguntar(verificador_, "SP", c.sha).resultado, c.esperado) << c.sha;
  // The receipt that SP did not get answers for RJ, so it was readable and only its UF kept it
  // out.
  EXPECT_EQ(Perguntar(verificador_, "RJ", Sha('2')).resultado, 1);
  const std::string log = Log();
  EXPECT_NE(log.find("SP TEF-DIMP " + Caminho("SP_W000000008.RCB") + " é um diretório!\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("SP TEF-DIMP " + Caminho("SP_W000000009.RCB") + " não é um arquivo regular!\n"),
            std::string::npos);
}

// Of two receipts of one digest the one modified last answers, whichever
// the folder lists first.
TEST_F(DimpEnviadoTest, OMaisNovoResponde) {
  // The order in which a folder lists its files is not fixed, so the times are swapped between two
  // turns; simply keeping the first or the last one listed would fail one of them. In the second
  // turn the receipt dated 01/02 beats the one dated 02/02: the file's time counts, not the date
  // in the text.
  for (bool primeiro_mais_novo : {false, true}) {
    PastaTemporaria pasta("dimp_enviado_novo");
    VerificadorDimpEnviado v(pasta.Caminho());
    const std::string a = pasta.Caminho() + "/SP_W000000001.RCB";
    const std::string b = pasta.Caminho() + "/SP_W000000002.RCB";
    Gravar(a, Linhas("1", "01/02/2026", "10:00:00", {kShaA}), primeiro_mais_novo ? 1700000900 : 1700000000);
    Gravar(b, Linhas("2", "02/02/2026", "11:00:00", {kShaA}), primeiro_mais_novo ? 1700000000 : 1700000900);
    const Resposta r = Perguntar(v, "SP", kShaA);
    ASSERT_EQ(r.resultado, 1);
    EXPECT_EQ(r.comprovante, primeiro_mais_novo ? a : b);
    EXPECT_EQ(r.quando, primeiro_mais_novo ? "01/02/2026 10:00:00" : "02/02/2026 11:00:00");
  }
}

// Each file is read once per process: a new one on the next call, a changed
// one not until the caches are forgotten.
TEST_F(DimpEnviadoTest, CadaArquivoLidoUmaVez) {
  const std::string recibo = Caminho("SP_W000000001.RCB");
  // Asked while the folder is still empty; the 1 after the write shows that this 0 is not kept and
  // that the folder is listed anew.
  EXPECT_EQ(Perguntar(verificador_, "SP", kShaA).resultado, 0);
  Gravar(recibo, Linhas("1", "01/02/2026", "10:00:00", {kShaA}), 1700000000);
  EXPECT_EQ(Perguntar(verificador_, "SP", kShaA).resultado, 1);
  // Same name, later modification time, other digest. Until Esquecer the remembered kShaA still
  // answers and kShaB gives 0, so neither the new time nor the new content leads to a fresh read.
  Gravar(recibo, Linhas("1", "01/02/2026", "10:00:00", {kShaB}), 1700000500);
  EXPECT_EQ(Perguntar(verificador_, "SP", kShaB).resultado, 0);
  EXPECT_EQ(Perguntar(verificador_, "SP", kShaA).resultado, 1);
  verificador_.Esquecer();
  EXPECT_EQ(Perguntar(verificador_, "SP", kShaB).resultado, 1);
  EXPECT_EQ(Perguntar(verificador_, "SP", kShaA).resultado, 0);
}

// A receipt that cannot be read is skipped and tried again next time.
TEST_F(DimpEnviadoTest, IlegivelTentadoDeNovo) {
  const std::string recibo = Caminho("SP_W000000001.RCB");
  ASSERT_TRUE(EscreverArquivoTeste(recibo, std::string(1, '\xFF') + std::string(40, 'x')));  // cut record
  EXPECT_EQ(Perguntar(verificador_, "SP", kShaA).resultado, 0);
  EXPECT_NE(Log().find("E#C0127: Leitura incompleta no arquivo " + recibo + "."), std::string::npos) << Log();
  // No Esquecer comes before the next question: a failed read is not remembered, unlike a good
  // one.
  Gravar(recibo, Linhas("1", "01/02/2026", "10:00:00", {kShaA}), 1700000000);
  EXPECT_EQ(Perguntar(verificador_, "SP", kShaA).resultado, 1);
}

TEST_F(DimpEnviadoTest, SaidasCortadasELinhasAusentes) {
  const std::string recibo = Caminho("SP_W000000001.RCB");
  Gravar(recibo, Linhas("1", "01/02/2026", "10:00:00", {kShaA}), 1700000000);
  // Both sizes include the NUL: 11 leaves 10 characters, the date without the hour, and 10 leaves
  // the first 9 of the path. The result is still 1, or Perguntar would have returned empty texts.
  const Resposta r = Perguntar(verificador_, "SP", kShaA, 11, 10);
  EXPECT_EQ(r.quando, "01/02/2026");
  EXPECT_EQ(r.comprovante, recibo.substr(0, 9));

  // With no protocol line the date and hour are empty, and quando is just the space that joins
  // them. The receipt still counts as sent.
  Gravar(Caminho("SP_W000000002.RCB"), {"   SHA256:  " + kShaB}, 1700000000);
  const Resposta s = Perguntar(verificador_, "SP", kShaB);
  EXPECT_EQ(s.resultado, 1);
  EXPECT_EQ(s.quando, " ");
  EXPECT_NE(Log().find("SP TEF-DIMP 001  SHA256: " + kShaB), std::string::npos);
}

// Local time with daylight saving: a summer date is found on the second
// try; a time the clock skips is logged.
TEST_F(DimpEnviadoTest, HorarioDeVerao) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  Gravar(Caminho("SP_W000000001.RCB"), Linhas("1", "01/07/2026", "12:00:00", {kShaA}), 1700000000);
  Gravar(Caminho("SP_W000000002.RCB"), Linhas("2", "29/03/2026", "02:30:00", {kShaB}), 1700000000);
  // One question reads both receipts, so the log already holds the line about the skipped 02:30 of
  // kShaB. The reading must happen before TZ goes back to UTC.
  const Resposta r = Perguntar(verificador_, "SP", kShaA);
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(r.resultado, 1);
  const std::string log = Log();
  // 01/07/2026 12:00:00 CEST is 10:00:00 UTC, 1782900000.
  EXPECT_NE(log.find("SP TEF-DIMP 000 000000001 Tempo: 1782900000 Data e hora recuperado: 01/07/2026 12:00:00 "),
            std::string::npos) << log;
  EXPECT_NE(log.find("SP TEF-DIMP Não conseguiu obter a data e hora local!\n"), std::string::npos);
  // A sending time that cannot be converted costs only a log line; the receipt still counts.
  EXPECT_EQ(Perguntar(verificador_, "SP", kShaB).resultado, 1);
}

TEST_F(DimpEnviadoTest, PastaQueNaoSeLe) {
  // An absent folder gives 0, just as no match does, so only the log tells the two apart.
  VerificadorDimpEnviado v(pasta_.Caminho() + "/ausente");
  EXPECT_EQ(Perguntar(v, "SP", kShaA).resultado, 0);
  EXPECT_NE(Log().find("SP TEF-DIMP Não conseguiu ler a pasta " + pasta_.Caminho() + "/ausente: "),
            std::string::npos) << Log();
}

// The process-wide check reads the configuration's receipts folder.
TEST_F(DimpEnviadoTest, VerificacaoDoProcessoUsaAConfiguracao) {
  auto configuracao = std::make_shared<ConfiguracaoTEF>();
  configuracao->pasta_comprovantes = pasta_.Caminho();
  // Must come before the question, since this check takes no folder from its caller. The UF is
  // matched as text with the start of the file name, so JW serves as well as SP.
  PublicarConfiguracaoTEF(configuracao);
  Gravar(Caminho("JW_W000000001.RCB"), Linhas("77", "01/02/2026", "10:00:00", {kShaA}), 1700000000);
  char quando[kTamQuandoDimp];
  char comprovante[kTamComprovanteDimp];
  EXPECT_EQ(VerificarSeArquivoDimpJaFoiEnviado("JW", "TEF-DIMP", kShaA.c_str(), quando, sizeof quando, comprovante,
                                               sizeof comprovante),
            1);
  EXPECT_STREQ(quando, "01/02/2026 10:00:00");
  EXPECT_EQ(std::string(comprovante), Caminho("JW_W000000001.RCB"));
}

}  // namespace
