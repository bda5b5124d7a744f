// Version comparison and version reading, against fixture modules copied into
// a per-test program folder behind a fake /proc root.
#include "support/versoes.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/texto_erro.h"
#include "support/tests/captura_log_ajuda.h"
#include "testing/pasta_temporaria.h"

namespace {

namespace fs = std::filesystem;
// The build has to define ZUV_PASTA_MODULOS as a string. The tests copy or read from this folder
// and write to their own temporary one.
const std::string kModulos = ZUV_PASTA_MODULOS;

TEST(VerificarVersao, ComparaAteTresNumeros) {
  struct Caso {
    const char* a;
    const char* b;
    int esperado;
  } const casos[] = {
      {"12.10.6", "12.10.6.6", 0},  // the fourth number is ignored
      {"12,11,0", "12.10.9", 1},
      {"10.0.6", "10.0.6", 0},
      {"10.0.6", "10.1", -1},
      {"10.1", "10.0.99", 1},
      {"1..2", "1.2", 0},  // a run of separators counts as one
      {"2", "1.9.9", 1},
      {"", "0.0.0", 0},
      {nullptr, "0.0.1", -1},
      {"5.9.0.0", "5.9", 0},
  };
  for (const auto& c : casos) {
    // The first number that differs decides: "10.0.6" against "10.1" gives -1 at 0 < 1, and the 6
    // is not reached. Missing numbers count as 0, and so does a null text.
    EXPECT_EQ(VerificarVersao(c.a, c.b), c.esperado) << (c.a ? c.a : "(null)") << " x " << c.b;
  }
  // Only the first 999 characters are looked at.
  std::string longo = std::string(999, '.') + "7";
  // The 7 is character 1000. Were it read, the version would be 7 and the result 1; cut before it,
  // only separators remain, which equal "0".
  EXPECT_EQ(VerificarVersao(longo.c_str(), "0"), 0);
}

class VersoesTeste : public ::testing::Test {
 protected:
  // Builds a program folder with its modules and a /proc/self/exe link to the copied program, from
  // which the code under test finds that folder. The fake root is set last, once the link is
  // there.
  void SetUp() override {
    pasta_ = raiz_ + "/programa/";
    fs::create_directories(pasta_);
    fs::create_directories(raiz_ + "/proc/self");
    fs::copy_file(kModulos + "/zuvfalhas", pasta_ + "zuvfalhas");
    fs::create_symlink(pasta_ + "zuvfalhas", raiz_ + "/proc/self/exe");
    for (const char* m : {"libzuvfix_semnota.so", "libzuvfix_notavazia.so",
                          "libzuvfix_semversao.so", "libzuvfix_marcador.so"}) {
      fs::copy_file(kModulos + "/" + m, pasta_ + m);
    }
    // The v3 fixture takes the name in kModuloZuvCheck, so the tests on that name read version
    // 10.0.6.
    fs::copy_file(kModulos + "/libzuvfix_v3.so", pasta_ + kModuloZuvCheck);
    DefinirRaizProcVersoes(raiz_ + "/proc");
  }
  void TearDown() override {
    // The root is shared by the process, so it is given back before another test runs.
    DefinirRaizProcVersoes({});
  }

  // temporaria_ must stay declared before raiz_, whose initializer calls it. The buffers start as
  // "antes" so that a test can tell an emptied buffer from an untouched one.
  PastaTemporaria temporaria_{"zuvversoes"};
  const std::string raiz_ = temporaria_.Caminho();
  std::string pasta_;
  char versao_[64] = "antes";
  char msg_[512] = "antes";
};

TEST_F(VersoesTeste, VerificarVersaoDLLNosLimites) {
  EXPECT_EQ(VerificarVersaoDLL(kModuloZuvCheck, "10.0.6", versao_, sizeof versao_, msg_, sizeof msg_), 0);
  EXPECT_STREQ(versao_, "10.0.6");
  EXPECT_STREQ(msg_, "");
  // 1 means that the module is older than the version asked for, and its version is still
  // delivered. An equal or newer module gives 0, and a module that can't be read gives -1.
  EXPECT_EQ(VerificarVersaoDLL(kModuloZuvCheck, "10.1", versao_, sizeof versao_, msg_, sizeof msg_), 1);
  EXPECT_STREQ(versao_, "10.0.6");
  EXPECT_EQ(VerificarVersaoDLL(kModuloZuvCheck, "9.99.99", versao_, sizeof versao_, msg_, sizeof msg_), 0);
}

TEST_F(VersoesTeste, ModuloAusente) {
  CapturaLog log(3);
  EXPECT_EQ(ObterVersaoArquivo("libnada.so", versao_, sizeof versao_, msg_, sizeof msg_), -1);
  EXPECT_STREQ(versao_, "");
  EXPECT_EQ(std::string(msg_), "Não achou o arquivo libnada.so !\n" + TextoErroSistema(ENOENT));
  EXPECT_TRUE(log.Contem("E#C2200: Não achou o arquivo libnada.so !\r\n"));
  // Puts text back in the buffer, so the check below proves that VerificarVersaoDLL empties it as
  // well.
  std::strcpy(versao_, "antes");
  EXPECT_EQ(VerificarVersaoDLL("libnada.so", "1.0", versao_, sizeof versao_, msg_, sizeof msg_), -1);
  EXPECT_STREQ(versao_, "");
}

TEST_F(VersoesTeste, NomeSimplesSoNaPastaDoPrograma) {
  // A module in the current folder is never found by its bare name.
  std::string atual = raiz_ + "/atual";
  fs::create_directories(atual);
  fs::copy_file(kModulos + "/libzuvfix_v4.so", atual + "/libsoaqui.so");
  auto antes = fs::current_path();
  fs::current_path(atual);
  int r = ObterVersaoArquivo("libsoaqui.so", versao_, sizeof versao_, msg_, sizeof msg_);
  // The current folder belongs to the whole process, so it is restored before the results are
  // checked.
  fs::current_path(antes);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(std::string(msg_).rfind("Não achou o arquivo libsoaqui.so !\n", 0), 0u) << msg_;
  // With a "/" the name is the path.
  std::string caminho = atual + "/libsoaqui.so";
  EXPECT_EQ(ObterVersaoArquivo(caminho.c_str(), versao_, sizeof versao_, msg_, sizeof msg_), 0);
  EXPECT_STREQ(versao_, "10.0.6.6");
}

TEST_F(VersoesTeste, MarcadorLidoSemCarregar) {
  EXPECT_EQ(ObterVersaoArquivo("libzuvfix_marcador.so", versao_, sizeof versao_, msg_, sizeof msg_), 0);
  EXPECT_STREQ(versao_, "3.2.1");
  // Loading this fixture makes it write a ".carregado" file beside itself, so the absence of that
  // file shows that the version was read from the bytes of the module.
  EXPECT_FALSE(fs::exists(pasta_ + "libzuvfix_marcador.so.carregado"));

  // The marker does mark when it is loaded: a copy elsewhere shows it.
  std::string outra = raiz_ + "/libmarcador_carregado.so";
  fs::copy_file(kModulos + "/libzuvfix_marcador.so", outra);
  // Without this part the check above would also pass with a fixture that never writes its file.
  void* h = dlopen(outra.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  dlclose(h);
  EXPECT_TRUE(fs::exists(outra + ".carregado"));
}

TEST_F(VersoesTeste, CodigosDeFalha) {
  fs::create_directories(pasta_ + "pasta.so");
  {
    // The first 200 bytes hold the ELF header but not the tables and data it points to. The inner
    // block closes the stream, so the bytes are on disk before they are read back.
    std::ofstream cortado(pasta_ + "cortado.so", std::ios::binary);
    std::ifstream original(kModulos + "/libzuvfix_v4.so", std::ios::binary);
    std::string b(200, '\0');
    original.read(b.data(), static_cast<std::streamsize>(b.size()));
    cortado.write(b.data(), static_cast<std::streamsize>(b.size()));
  }
  struct Caso {
    const char* modulo;
    const char* codigo;
    const char* inicio;
  } const casos[] = {
      {"libzuvfix_semnota.so", "E#C2202", "Não conseguiu obter a versão do arquivo libzuvfix_semnota.so !\n"},
      {"cortado.so", "E#C2203", "Não conseguiu obter a versão do arquivo cortado.so !\n"},
      {"libzuvfix_notavazia.so", "E#C2204",
       "Não conseguiu obter a lista de linguas´do arquivo libzuvfix_notavazia.so !\n"},
      {"libzuvfix_semversao.so", "E#C2205",
       "Não conseguiu obter a versão do arquivo libzuvfix_semversao.so !\n"},
      {"pasta.so", "E#C2200", "Não achou o arquivo pasta.so !\n"},
  };
  for (const auto& c : casos) {
    CapturaLog log(0);
    std::strcpy(versao_, "antes");
    EXPECT_EQ(ObterVersaoArquivo(c.modulo, versao_, sizeof versao_, msg_, sizeof msg_), -1) << c.modulo;
    EXPECT_STREQ(versao_, "") << c.modulo;
    // Only the beginning is compared, as the system's error text follows and differs by case.
    EXPECT_EQ(std::string(msg_).rfind(c.inicio, 0), 0u) << msg_;
    // The log writes each line feed as CR LF.
    std::string linha = std::string(c.codigo) + ": " + c.inicio;
    // Puts the CR just before the final line feed, turning "!\n" into "!\r\n".
    linha.insert(linha.size() - 1, "\r");
    EXPECT_TRUE(log.Contem(linha)) << log.Texto();
  }
  // No failing call: the text of ENOEXEC.
  ObterVersaoArquivo("libzuvfix_semnota.so", versao_, sizeof versao_, msg_, sizeof msg_);
  EXPECT_EQ(std::string(msg_),
            "Não conseguiu obter a versão do arquivo libzuvfix_semnota.so !\n" + TextoErroSistema(ENOEXEC));
}

TEST_F(VersoesTeste, VersaoCortadaNoBuffer) {
  char curto[5];
  EXPECT_EQ(ObterVersaoArquivo(kModuloZuvCheck, curto, sizeof curto, msg_, sizeof msg_), 0);
  // Five bytes hold four characters and the zero. A cut version is still a success.
  EXPECT_STREQ(curto, "10.0");
  // The comparison still uses the whole version.
  EXPECT_EQ(VerificarVersaoDLL(kModuloZuvCheck, "10.0.6", curto, sizeof curto, msg_, sizeof msg_), 0);
}

TEST_F(VersoesTeste, ObterVersaoDoProgramaEmExecucao) {
  char nome[64] = "antes";
  int tam = -1;
  ASSERT_EQ(ObterVersao(nome, sizeof nome, versao_, sizeof versao_, msg_, sizeof msg_, &tam), 0) << msg_;
  EXPECT_STREQ(nome, "zuvfalhas");
  EXPECT_STREQ(versao_, "9.8.7.6");
  EXPECT_EQ(tam, 7);
  // The running image is read even when the file was replaced meanwhile.
  fs::remove(pasta_ + "zuvfalhas");
  fs::remove(raiz_ + "/proc/self/exe");
  // The link now leads to a name that does not exist. The failing call has to clear nome and tam,
  // which still hold "zuvfalhas" and 7 from the success above.
  fs::create_symlink(pasta_ + "nao-existe", raiz_ + "/proc/self/exe");
  EXPECT_EQ(ObterVersao(nome, sizeof nome, versao_, sizeof versao_, msg_, sizeof msg_, &tam), -1);
  EXPECT_STREQ(nome, "");
  EXPECT_EQ(tam, 0);
}

}  // namespace
