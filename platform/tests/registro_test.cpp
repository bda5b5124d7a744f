// The file-backed key store under a root of the test's own.
#include "platform/registro.h"
#include "testing/pasta_temporaria.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

class Registro : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = ModeloTemporario("zuv_registro_XXXXXX");
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    raiz_ = modelo;
    // Points the store at this test's folder before any key is touched; without it the calls would
    // use the default root.
    setenv("ZUV_RAIZ_REGISTRO", raiz_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZUV_RAIZ_REGISTRO");
    fs::remove_all(raiz_);
  }
  fs::path raiz_;
};

TEST_F(Registro, TheRootComesFromTheEnvironmentElseTheSystemFolder) {
  EXPECT_EQ(RaizRegistro(), raiz_.string());
  // An empty variable means the same as an unset one.
  setenv("ZUV_RAIZ_REGISTRO", "", 1);
  EXPECT_EQ(RaizRegistro(), kRaizRegistroPadrao);
}

TEST_F(Registro, ValuesSurviveAReopenAndNamesCompareWithoutCase) {
  {
    ChaveRegistro chave;
    ASSERT_EQ(chave.Criar("HKEY_CLASSES_ROOT\\AppID\\{4C44DB47-7A13-4073-A5F5-59EDC59B1717}"), 0);
    // The empty name is a value of its own, separate from the named ones; it is still there after
    // LocalService is deleted below.
    ASSERT_EQ(chave.GravarTexto("", "zuvsend"), 0);
    ASSERT_EQ(chave.GravarTexto("LocalService", "zuvsend"), 0);
    ASSERT_EQ(chave.GravarNumero("TypesSupported", 7), 0);
    ASSERT_EQ(chave.GravarTexto("Caminho", "C:\\Programa Serviço\\zuvsend"), 0);  // Latin-1 and a backslash
  }
  // The writing object has been destroyed by now, so what this one reads can only come from disk.
  ChaveRegistro chave;
  ASSERT_EQ(chave.Abrir("HKEY_CLASSES_ROOT\\AppID\\{4C44DB47-7A13-4073-A5F5-59EDC59B1717}"), 0);
  EXPECT_TRUE(fs::is_directory(raiz_ / "HKEY_CLASSES_ROOT" / "AppID" / "{4C44DB47-7A13-4073-A5F5-59EDC59B1717}"));
  std::string texto;
  std::uint32_t numero = 0;
  EXPECT_EQ(chave.LerTexto("", texto), 0);
  EXPECT_EQ(texto, "zuvsend");
  EXPECT_EQ(chave.LerTexto("localservice", texto), 0);
  EXPECT_EQ(texto, "zuvsend");
  EXPECT_EQ(chave.LerTexto("Caminho", texto), 0);
  EXPECT_EQ(texto, "C:\\Programa Serviço\\zuvsend");
  EXPECT_EQ(chave.LerNumero("TYPESSUPPORTED", numero), 0);
  EXPECT_EQ(numero, 7u);
  // A value read as the other type is refused, not converted.
  EXPECT_EQ(chave.LerNumero("LocalService", numero), EINVAL);

  // Rewriting keeps one value of the name, whatever its case.
  EXPECT_EQ(chave.GravarTexto("LOCALSERVICE", "outro"), 0);
  // Read back under the original spelling: the write as LOCALSERVICE replaced that value and did
  // not add a second one.
  EXPECT_EQ(chave.LerTexto("LocalService", texto), 0);
  EXPECT_EQ(texto, "outro");
  EXPECT_EQ(chave.ApagarValor("localService"), 0);
  EXPECT_EQ(chave.LerTexto("LocalService", texto), ENOENT);
  // Deleting a value that is already gone is an error the caller sees, not a silent success.
  EXPECT_EQ(chave.ApagarValor("LocalService"), ENOENT);
  EXPECT_EQ(chave.LerTexto("", texto), 0);  // the rest stays
}

TEST_F(Registro, MissingKeysAndUnfitNamesAreClearErrors) {
  ChaveRegistro chave;
  // Abrir does not create: only Criar makes a missing key, and after a failed open the object
  // stays closed.
  EXPECT_EQ(chave.Abrir("HKEY_CLASSES_ROOT\\AppID"), ENOENT);
  EXPECT_FALSE(chave.Aberta());
  std::string texto;
  // Reading through an object with no open key gives EBADF, distinct from the ENOENT of an absent
  // value.
  EXPECT_EQ(chave.LerTexto("", texto), EBADF);
  // Refused are an empty path, empty components (doubled or leading backslash), "." and ".." as
  // components, a slash, and a newline. Several of these would otherwise reach a different folder
  // than the key names.
  for (const char* caminho : {"", "A\\\\B", "A\\..\\B", "A\\.", "A/B", "A\\B\n", "\\A"}) {
    SCOPED_TRACE(caminho);
    EXPECT_EQ(chave.Criar(caminho), EINVAL);
  }
  ASSERT_EQ(chave.Criar("A\\B"), 0);
  // A tab is refused in a name and a newline in a text value; both return EINVAL and leave the key
  // open.
  EXPECT_EQ(chave.GravarTexto("nome\tcom tab", "x"), EINVAL);
  EXPECT_EQ(chave.GravarTexto("nome", "duas\nlinhas"), EINVAL);
  EXPECT_FALSE(fs::exists(raiz_ / "B"));  // nothing outside the root, nothing half-made
}

TEST_F(Registro, DeletingAKeyTakesItsSubkeysAndNeverFollowsALink) {
  // Lies under raiz_ so that TearDown removes it too, but outside the key being deleted.
  fs::path fora = raiz_ / "fora";
  fs::create_directories(fora);
  std::ofstream(fora / "guardado") << "x";
  ChaveRegistro chave;
  ASSERT_EQ(chave.Criar("HKEY_LOCAL_MACHINE\\Servicos\\zuvsend\\Sub"), 0);
  ASSERT_EQ(chave.GravarNumero("N", 1), 0);
  // Placed inside the doomed key: a recursive delete that followed it would empty "fora" and lose
  // "guardado".
  fs::create_directory_symlink(fora, raiz_ / "HKEY_LOCAL_MACHINE" / "Servicos" / "zuvsend" / "ligacao");

  // Succeeds although chave still has the subkey open; an open object does not block the deletion.
  EXPECT_EQ(ApagarChaveRegistro("HKEY_LOCAL_MACHINE\\Servicos\\zuvsend"), 0);
  EXPECT_EQ(chave.Abrir("HKEY_LOCAL_MACHINE\\Servicos\\zuvsend\\Sub"), ENOENT);
  // The parent key survives; only the named key and what lies below it go.
  EXPECT_EQ(chave.Abrir("HKEY_LOCAL_MACHINE\\Servicos"), 0);
  EXPECT_TRUE(fs::exists(fora / "guardado"));
  EXPECT_EQ(ApagarChaveRegistro("HKEY_LOCAL_MACHINE\\Servicos\\zuvsend"), ENOENT);
  // A key component that is a link is no key.
  fs::create_directory_symlink(fora, raiz_ / "HKEY_LOCAL_MACHINE" / "Ligada");
  // The link leads to a real folder, yet opening reports ENOENT, so links cannot lead a key path
  // out of the tree.
  EXPECT_EQ(chave.Abrir("HKEY_LOCAL_MACHINE\\Ligada"), ENOENT);
}

}  // namespace
