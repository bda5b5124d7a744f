// The built libzuvmsgs.so as the syslog destination meets it: loaded from a
// path, its two entries, its version note, and the event texts formatted
// through it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/eventos.h"
#include "support/versoes.h"
#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"

namespace {

const std::string kBiblioteca = std::string(ZUV_PASTA_PROGRAMA) + "/" + kArquivoMensagensEventos;

using Obter = const char* (*)(unsigned int);
using Formatar = int (*)(unsigned int, const char* const*, int, char*, int);

// Loads the library anew for each test and looks up its two entries by name. dlsym knows nothing
// of types, so the two pointer types above must be kept equal to the library's signatures by hand.
class Biblioteca : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
    // library's names from serving other libraries.
    handle_ = dlopen(kBiblioteca.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    obter_ = reinterpret_cast<Obter>(dlsym(handle_, "ObterMensagemEvento"));
    formatar_ = reinterpret_cast<Formatar>(dlsym(handle_, "FormatarMensagemEvento"));
    ASSERT_NE(obter_, nullptr);
    ASSERT_NE(formatar_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at an assertion, so the handle may still be null.
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* handle_ = nullptr;
  Obter obter_ = nullptr;
  Formatar formatar_ = nullptr;
};

// Has nm list the dynamic symbols the library defines and compares the names as an exact set, so
// one extra export fails as surely as a missing one.
TEST_F(Biblioteca, ExportaSoAsDuasEntradas) {
  PedidoProcesso p;
  p.programa = "/usr/bin/nm";
  p.argumentos = {"-D", "--defined-only", kBiblioteca};
  const ResultadoProcesso r = ExecutarProcesso(p);
  ASSERT_EQ(r.status, 0) << r.erros;
  std::set<std::string> nomes;
  std::size_t inicio = 0;
  while (inicio < r.saida.size()) {
    const std::size_t fim = r.saida.find('\n', inicio);
    const std::string linha = r.saida.substr(inicio, fim - inicio);
    // The name is the last word of nm's line, after the address and the type letter.
    if (!linha.empty()) nomes.insert(linha.substr(linha.rfind(' ') + 1));
    // A last line without a newline has been taken whole by the substr above.
    if (fim == std::string::npos) break;
    inicio = fim + 1;
  }
  EXPECT_EQ(nomes, (std::set<std::string>{"ObterMensagemEvento", "FormatarMensagemEvento"})) << r.saida;
}

TEST_F(Biblioteca, NotaDeVersao) {
  char versao[64];
  char msg[600];
  ASSERT_EQ(ObterVersaoArquivo(kBiblioteca.c_str(), versao, sizeof versao, msg, sizeof msg), 0) << msg;
  EXPECT_STREQ(versao, ZUV_VERSAO_ZUVMSGS);
}

TEST_F(Biblioteca, TextoDaMensagem) {
  EXPECT_STREQ(obter_(kIdMensagemEvento), "%1 \r\n");
  // The bare code lacks the severity bits and so is no id of the table.
  EXPECT_EQ(obter_(1001), nullptr);
}

// The result is the full length without the terminator, whatever the buffer holds. A caller can
// thus ask with a null buffer of size 0, allocate one byte more and call again.
TEST_F(Biblioteca, FormataComAInsercaoEDizOTamanho) {
  const char* insercoes[] = {"Não há espaço"};  // Latin-1 bytes pass unchanged
  char saida[64];
  const std::string esperado = std::string("Não há espaço") + " \r\n";
  ASSERT_EQ(formatar_(kIdMensagemEvento, insercoes, 1, saida, sizeof saida), static_cast<int>(esperado.size()));
  EXPECT_EQ(std::string(saida), esperado);

  // A short buffer: cut and terminated, the whole length given.
  char curto[5] = {'?', '?', '?', '?', '?'};
  EXPECT_EQ(formatar_(kIdMensagemEvento, insercoes, 1, curto, sizeof curto), static_cast<int>(esperado.size()));
  // Five bytes hold four characters and the terminator.
  EXPECT_EQ(std::string(curto), esperado.substr(0, 4));
  EXPECT_EQ(formatar_(kIdMensagemEvento, insercoes, 1, nullptr, 0), static_cast<int>(esperado.size()));
}

// Each call spoils one thing: an id one past the known one, null strings with a count of 1, a
// negative count, a null buffer with a size of 4, a negative size. The last check shows that a
// refused call writes nothing.
TEST_F(Biblioteca, RecusaIdDesconhecidoEArgumentosRuins) {
  const char* insercoes[] = {"x"};
  char saida[16] = "intacto";
  EXPECT_EQ(formatar_(0x400003EA, insercoes, 1, saida, sizeof saida), -1);
  EXPECT_EQ(formatar_(kIdMensagemEvento, nullptr, 1, saida, sizeof saida), -1);
  EXPECT_EQ(formatar_(kIdMensagemEvento, insercoes, -1, saida, sizeof saida), -1);
  EXPECT_EQ(formatar_(kIdMensagemEvento, insercoes, 1, nullptr, 4), -1);
  EXPECT_EQ(formatar_(kIdMensagemEvento, insercoes, 1, saida, -1), -1);
  EXPECT_STREQ(saida, "intacto");
}

// The syslog destination's formatting, through the built file.
TEST(TextoEvento, VemDaTabelaDaBiblioteca) {
  EXPECT_EQ(FormatarTextoEvento(kBiblioteca, kIdMensagemEvento, "E#C7270: Falha TLS"), "E#C7270: Falha TLS \r\n");
  // Long enough to show that the text comes back whole, without the cut a short buffer gets.
  const std::string longo(5000, 'L');
  EXPECT_EQ(FormatarTextoEvento(kBiblioteca, kIdMensagemEvento, longo), longo + " \r\n");
}

// The reporter's text must survive when the table can't be used: no file at the path, a file that
// isn't a library, or an id the library doesn't know. It then comes back without the " \r\n" that
// the message adds.
TEST(TextoEvento, SemBibliotecaOuMensagemOTextoComoVeio) {
  PastaTemporaria pasta("zuvmsgs");
  EXPECT_EQ(FormatarTextoEvento(pasta.Caminho() + "/libzuvmsgs.so", kIdMensagemEvento, "texto"), "texto");
  const std::string falsa = pasta.Caminho() + "/falsa.so";
  ASSERT_TRUE(EscreverArquivoTeste(falsa, "não é uma biblioteca"));
  EXPECT_EQ(FormatarTextoEvento(falsa, kIdMensagemEvento, "texto"), "texto");
  EXPECT_EQ(FormatarTextoEvento("", kIdMensagemEvento, "texto"), "texto");
  EXPECT_EQ(FormatarTextoEvento(kBiblioteca, 0x400003EA, "texto"), "texto");
}

}  // namespace
