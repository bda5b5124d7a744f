// The batch packer's pieces: the folder list's entries, the package names
// and their sequence numbers, the size format, the 7-bit name test and the
// progress line.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/processo.h"
#include "testing/pasta_temporaria.h"
#include "transmitter/lote/lote.h"

namespace {

TEST(EntradaLote, CaminhoTamanhoEHora) {
  EntradaLote e;
  // Read from the right: a "!" in the path, even at its end, stays in it.
  for (const std::string caminho : {"/docs/TEF/JW/a!b.txt", "/do!cs/TEF/JW/!a!!b!.txt!"}) {
    ASSERT_TRUE(LerEntradaLote(caminho + "!1234!1700000000", e)) << caminho;
    EXPECT_EQ(e.caminho, caminho);
    EXPECT_EQ(e.tamanho, 1234);
    EXPECT_EQ(e.modificacao, 1700000000);
  }
  ASSERT_TRUE(LerEntradaLote("/docs/TEF/JW/a.txt!1234!1700000000", e));
  EXPECT_EQ(e.caminho, "/docs/TEF/JW/a.txt");
  EXPECT_EQ(e.tamanho, 1234);
  EXPECT_EQ(e.modificacao, 1700000000);
  EXPECT_FALSE(LerEntradaLote("/docs/sem-campos.txt", e));
  EXPECT_FALSE(LerEntradaLote("/docs/um!campo", e));
  EXPECT_FALSE(LerEntradaLote("!1234!1700000000", e));
}

TEST(NomePacoteLote, SequenciaPorSegundoEIndice) {
  ReiniciarSequenciasLote();
  FixarIdsProcesso(4321, 765);
  // TZ=UTC: 2026-01-02 03:04:05.
  const std::int64_t t = 1767323045;
  EXPECT_EQ(NomePacoteLote("/cript", "JW", "TEF", 3, t), "/cript/JW_TEF_20260102-030405-00000-04321-00765");
  EXPECT_EQ(NomePacoteLote("/cript/", "JW", "TEF", 3, t), "/cript/JW_TEF_20260102-030405-00001-04321-00765");
  EXPECT_EQ(NomePacoteLote("/cript", "JW", "TEF", 4, t), "/cript/JW_TEF_20260102-030405-00000-04321-00765");
  EXPECT_EQ(NomePacoteLote("/cript", "JW", "TEF", 3, t + 1), "/cript/JW_TEF_20260102-030406-00000-04321-00765");
  FixarIdsProcesso(0, 0);
}

// What a child killed while it packed leaves in the encrypted folder goes at
// the next run; finished packages, a running child's work and other files stay.
TEST(RemoverPacotesIncompletos, SoOsDeProcessosQueNaoExistemMais) {
  PastaTemporaria pasta("zuv_pacotes_incompletos");
  const pid_t morto = ::fork();
  ASSERT_GE(morto, 0);
  if (morto == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(morto, nullptr, 0), morto);
  char m[16], v[16];
  std::snprintf(m, sizeof m, "%05d", static_cast<int>(morto));
  std::snprintf(v, sizeof v, "%05d", static_cast<int>(::getppid()));
  const std::string a = std::string("JW_TEF_20260102-030405-00000-") + m + "-" + m;
  const std::string b = std::string("SP_RCAD_20260102-030405-00001-") + v + "-" + v;
  const std::vector<std::string> ficam = {a + ".zip", b + ".temp", "outro.txt", "JW_TEF_sem-pid.temp"};
  for (const std::string& n : ficam) ASSERT_TRUE(EscreverArquivoTeste(pasta.Caminho() + "/" + n, "x"));
  const std::string dimp = std::string("SP_TEF-DIMP_20260102-030405-00000-") + m + "-" + m;
  for (const std::string& n : {a + ".temp", a + ".temp.zip.XyZ12a.q9", dimp + ".temp.zip.cu0dAx"}) {
    ASSERT_TRUE(EscreverArquivoTeste(pasta.Caminho() + "/" + n, "x"));
  }
  EXPECT_EQ(RemoverPacotesIncompletos(pasta.Caminho()), 3);
  std::vector<std::string> nomes;
  for (const auto& e : std::filesystem::directory_iterator(pasta.Caminho())) nomes.push_back(e.path().filename());
  std::sort(nomes.begin(), nomes.end());
  std::vector<std::string> esperados = ficam;
  std::sort(esperados.begin(), esperados.end());
  EXPECT_EQ(nomes, esperados);
}

// A child killed while it signed leaves the company's key file in the
// temporary folder; it must not stay on disk.
TEST(RemoverChavesOrfas, SoAsDeProcessosQueNaoExistemMais) {
  PastaTemporaria pasta("zuv_chaves_orfas");
  const pid_t morto = ::fork();
  ASSERT_GE(morto, 0);
  if (morto == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(morto, nullptr, 0), morto);
  const std::string m = std::to_string(morto), v = std::to_string(::getppid());
  const std::vector<std::string> ficam = {"temp_SP_TEF_" + v + ".dat", "temp_SP_TEF_" + m + ".txt", "IDENTIF.TXT"};
  for (const std::string& n : ficam) ASSERT_TRUE(EscreverArquivoTeste(pasta.Caminho() + "/" + n, "x"));
  ASSERT_TRUE(EscreverArquivoTeste(pasta.Caminho() + "/temp_JW_TEF-DIMP_" + m + ".dat", "chave"));
  EXPECT_EQ(RemoverChavesOrfas(pasta.Caminho()), 1);
  std::vector<std::string> nomes;
  for (const auto& e : std::filesystem::directory_iterator(pasta.Caminho())) nomes.push_back(e.path().filename());
  std::sort(nomes.begin(), nomes.end());
  std::vector<std::string> esperados = ficam;
  std::sort(esperados.begin(), esperados.end());
  EXPECT_EQ(nomes, esperados);
}

// A child killed a moment ago and not yet collected by its parent (a zombie)
// no longer runs: its key goes too, or the next batch run would miss it.
TEST(RemoverChavesOrfas, AsDeUmFilhoAindaNaoRecolhido) {
  PastaTemporaria pasta("zuv_chaves_zumbi");
  const pid_t zumbi = ::fork();
  ASSERT_GE(zumbi, 0);
  if (zumbi == 0) ::_exit(0);
  // Wait until it has ended, without collecting it.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zumbi), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(ProcessoEncerrado(zumbi));
  EXPECT_FALSE(ProcessoEncerrado(::getpid()));
  const std::string chave = pasta.Caminho() + "/temp_SP_TEF-DIMP_" + std::to_string(zumbi) + ".dat";
  ASSERT_TRUE(EscreverArquivoTeste(chave, "chave"));
  EXPECT_EQ(RemoverChavesOrfas(pasta.Caminho()), 1);
  EXPECT_FALSE(std::filesystem::exists(chave));
  ASSERT_EQ(::waitpid(zumbi, nullptr, 0), zumbi);
}

TEST(FormatarTamanho, GruposDeTresDigitos) {
  const std::pair<std::uint64_t, const char*> casos[] = {
      {0, "0"},           {999, "999"},           {1000, "1.000"},
      {1234567, "1.234.567"}, {100000, "100.000"}, {18446744073709551615ull, "18.446.744.073.709.551.615"},
  };
  for (const auto& [n, texto] : casos) EXPECT_EQ(FormatarTamanho(n), texto) << n;
}

TEST(NomeNaoASCII7, SoONomeBaseConta) {
  EXPECT_TRUE(NomeNaoASCII7("/docs/ma\xe7" "o.txt"));
  EXPECT_FALSE(NomeNaoASCII7("/docs/ma\x7f" "o.txt"));
  EXPECT_TRUE(NomeNaoASCII7("/docs/a\x1f.txt"));
  EXPECT_FALSE(NomeNaoASCII7("/d\xe7" "cs/mao.txt"));
  // "\\" is a byte of the name, not a separator.
  EXPECT_TRUE(NomeNaoASCII7("/docs/ma\xe7" "o\\a.txt"));
}

// What a run killed while it cleaned up left beside a document that is gone
// goes at the next run; the companions of a document still there stay.
TEST(RemoverCompanheirosOrfaos, SoOsDeDocumentoQueNaoEstaMais) {
  struct Caso {
    const char* tipo;
    std::vector<std::string> ficam, vao;
  } casos[] = {
      {"TEF", {"a.txt", "a.p7b", "a.validacao.xml", "C.TXT", "c.p7b", "e.rcad.txt"}, {"b.p7b", "b.validacao.xml"}},
      {"TEF-DIMP", {"d.txt", "d.rcad.txt", "d.p7b"}, {"f.rcad.txt", "f.validacao.xml", "f.p7b"}},
      {"TEF-PDF", {"x.pdf", "x.pdf.txt", "x.pdf.p7b", "x.pdf.validacao.xml", "z.txt"},
       {"y.pdf.txt", "y.pdf.p7b", "y.pdf.validacao.xml"}},
  };
  for (const Caso& c : casos) {
    PastaTemporaria pasta("orfaos");
    for (const auto* lista : {&c.ficam, &c.vao}) {
      for (const std::string& nome : *lista) ASSERT_TRUE(EscreverArquivoTeste(pasta.Caminho() + "/" + nome, "x"));
    }
    EXPECT_EQ(RemoverCompanheirosOrfaos(pasta.Caminho(), c.tipo), static_cast<int>(c.vao.size())) << c.tipo;
    for (const std::string& nome : c.ficam) EXPECT_TRUE(ExisteCaminho(pasta.Caminho() + "/" + nome)) << c.tipo << nome;
    for (const std::string& nome : c.vao) EXPECT_FALSE(ExisteCaminho(pasta.Caminho() + "/" + nome)) << c.tipo << nome;
  }
}

TEST(LinhaProgresso, ComESemProcesso) {
  EXPECT_EQ(LinhaProgresso("assinatura", 0, "/d/a.txt", 60000, ""),
            "assinatura arquivo: \"/d/a.txt\" tamanho: \"60000\" progresso: \"\"\n");
  EXPECT_EQ(LinhaProgresso("validação", 77, "/d/a.txt", 5, "10%"),
            "validação processo: \"77\" arquivo: \"/d/a.txt\" tamanho: \"5\" progresso: \"10%\"\n");
}

}  // namespace
