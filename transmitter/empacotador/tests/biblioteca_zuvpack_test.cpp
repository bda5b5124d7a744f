// Loading the packer library from a program folder: the built stand-in, and
// the clear errors for a folder without it or with a library that lacks an
// entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include "constantes_servidor.h"
#include "platform/texto_erro.h"
#include "support/versoes.h"
#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"
#include "transmitter/empacotador/biblioteca_zuvpack.h"

namespace fs = std::filesystem;
using ::testing::StartsWith;

namespace {

// Must come without a trailing "/": the first test adds one itself and expects Caminho() to hold a
// single one.
const std::string kPastaProgramaConstruida = ZUV_PASTA_PROGRAMA;

TEST(BibliotecaZuvPack, CarregaDaPastaDoProgramaComESemBarraFinal) {
  // Both spellings of the folder must lead to the same library path, since Carregar adds the "/"
  // only when it is not there.
  for (const std::string& pasta : {kPastaProgramaConstruida, kPastaProgramaConstruida + "/"}) {
    // Starts with an old text, so the test also shows that a successful load clears erro.
    std::string erro = "antigo";
    auto biblioteca = BibliotecaZuvPack::Carregar(pasta, erro);
    ASSERT_NE(biblioteca, nullptr) << erro;
    EXPECT_EQ(erro, "");
    EXPECT_EQ(biblioteca->Caminho(), kPastaProgramaConstruida + "/" + kModuloZuvPack);
  }
}

// Holds three sources of the version against each other: the library's own entry, the constant the
// test was built with, and what ObterVersaoArquivo reads from the file on disk. A library left
// over from an earlier build would differ from the constant.
TEST(BibliotecaZuvPack, VersaoDaEntradaEhADaNotaDoArquivo) {
  std::string erro;
  auto biblioteca = BibliotecaZuvPack::Carregar(kPastaProgramaConstruida, erro);
  ASSERT_NE(biblioteca, nullptr) << erro;
  std::string versao;
  std::string mensagem = "antiga";
  ASSERT_EQ(biblioteca->ObterVersao(versao, mensagem), 0) << mensagem;
  EXPECT_EQ(mensagem, "");
  EXPECT_EQ(versao, ZUV_VERSAO_ZUVPACK);

  char nota[64];
  char msg[600];
  ASSERT_EQ(ObterVersaoArquivo(biblioteca->Caminho().c_str(), nota, sizeof nota, msg, sizeof msg), 0)
      << msg;
  EXPECT_EQ(versao, nota);
}

// nm lists the dynamic symbols the library defines, one a line. An internal function that became
// visible would add a name to the set and fail the test, as would a missing entry.
TEST(BibliotecaZuvPack, ExportaSoAsDuasEntradas) {
  PedidoProcesso pedido;
  pedido.programa = "/usr/bin/nm";
  pedido.argumentos = {"-D", "--defined-only", kPastaProgramaConstruida + "/" + kModuloZuvPack};
  const ResultadoProcesso r = ExecutarProcesso(pedido);
  ASSERT_EQ(r.status, 0) << r.erros;
  std::set<std::string> nomes;
  std::size_t inicio = 0;
  while (inicio < r.saida.size()) {
    const std::size_t fim = r.saida.find('\n', inicio);
    const std::string linha = r.saida.substr(inicio, fim - inicio);
    // A line reads "address type name", so the name is what follows the last blank. With no blank,
    // rfind gives npos and npos + 1 is 0, which keeps the whole line.
    if (!linha.empty()) nomes.insert(linha.substr(linha.rfind(' ') + 1));
    // A last line without a line feed was taken whole by substr; there is nothing after it.
    if (fim == std::string::npos) break;
    inicio = fim + 1;
  }
  EXPECT_EQ(nomes, (std::set<std::string>{kEntradaVersaoZuvPack, kEntradaZuvPackEx})) << r.saida;
}

// What a program folder holds in place of the library, and the error it gives:
// antes + the library's path + depois (the whole text when exato).
struct CasoFalhaCarga {
  // Becomes the end of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* nome;
  // A plain function pointer: the lambdas in the table cannot capture anything.
  void (*preparar)(const std::string& caminho_biblioteca);
  std::string antes;
  std::string depois;
  bool exato;
};

// The cases stop at successive checks of Carregar: stat, the regular file test, dlopen and dlsym.
// A new check there deserves a case here.
const CasoFalhaCarga kCasosFalha[] = {
    {"Ausente", [](const std::string&) {}, "Não encontrou a biblioteca de empacotamento ",
     ". " + TextoErroSistema(ENOENT), true},
    {"Pasta", [](const std::string& c) { fs::create_directory(c); },
     "A biblioteca de empacotamento ", " não é um arquivo regular.", true},
    {"NaoEhBiblioteca",
     [](const std::string& c) { ASSERT_TRUE(EscreverArquivoTeste(c, "isto não é um ELF\n")); },
     "Não conseguiu carregar a biblioteca de empacotamento ", ": ", false},
    {"SemZuvPackEx", [](const std::string& c) { fs::copy_file(ZUV_BIBLIOTECA_SEM_ENTRADA, c); },
     "A biblioteca de empacotamento ", " não tem a função ZuvPackEx.", true},
};

// googletest finds this overload by the argument's type and prints the case by name instead of as
// raw bytes.
void PrintTo(const CasoFalhaCarga& caso, std::ostream* os) { *os << caso.nome; }

class FalhaCarga : public ::testing::TestWithParam<CasoFalhaCarga> {};

TEST_P(FalhaCarga, NaoCarregaEDizPorque) {
  PastaTemporaria pasta("zuvpack_carga");
  const std::string caminho = pasta.Caminho() + "/" + kModuloZuvPack;
  // Runs before the load and puts the case's file or folder exactly where Carregar will look.
  GetParam().preparar(caminho);
  std::string erro;
  EXPECT_EQ(BibliotecaZuvPack::Carregar(pasta.Caminho(), erro), nullptr);
  const std::string esperado = GetParam().antes + caminho + GetParam().depois;
  // The text dlerror gives belongs to the system's loader and may vary, so that case compares only
  // the part Carregar writes.
  if (GetParam().exato) {
    EXPECT_EQ(erro, esperado);
  } else {
    EXPECT_THAT(erro, StartsWith(esperado));
    EXPECT_GT(erro.size(), esperado.size());  // the loader's reason follows
  }
}

INSTANTIATE_TEST_SUITE_P(Casos, FalhaCarga, ::testing::ValuesIn(kCasosFalha),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST(SenhaPacote, CadaTipoTemASuaDoArquivoDeConstantes) {
  EXPECT_STREQ(SenhaPacote(TipoPacote::TEF), zuv::constantes::SENHA_PACOTE_TEF);
  EXPECT_STREQ(SenhaPacote(TipoPacote::TEF_DIMP), zuv::constantes::SENHA_PACOTE_TEF_DIMP);
  EXPECT_STREQ(SenhaPacote(TipoPacote::TEF_PDF), zuv::constantes::SENHA_PACOTE_TEF_PDF);
  EXPECT_STREQ(SenhaPacote(TipoPacote::RCAD_DE_TEF_DIMP), zuv::constantes::SENHA_PACOTE_RCAD);
  // A set drops repeated values, so a size of 4 proves that no two kinds share a password.
  const std::set<std::string> distintas = {
      SenhaPacote(TipoPacote::TEF), SenhaPacote(TipoPacote::TEF_DIMP),
      SenhaPacote(TipoPacote::TEF_PDF), SenhaPacote(TipoPacote::RCAD_DE_TEF_DIMP)};
  EXPECT_EQ(distintas.size(), 4u);
  EXPECT_EQ(distintas.count(""), 0u);
}

TEST(SenhaPacote, TipoDoDocumento) {
  EXPECT_EQ(TipoPacoteDoDocumento("TEF"), TipoPacote::TEF);
  EXPECT_EQ(TipoPacoteDoDocumento("TEF-DIMP"), TipoPacote::TEF_DIMP);
  EXPECT_EQ(TipoPacoteDoDocumento("TEF-PDF"), TipoPacote::TEF_PDF);
  // Near misses: a kind that has no document text, the wrong case, nothing at all and a trailing
  // blank.
  for (const char* outro : {"RCAD", "tef", "", "TEF-DIMP "}) {
    EXPECT_EQ(TipoPacoteDoDocumento(outro), std::nullopt) << outro;
  }
}

}  // namespace
