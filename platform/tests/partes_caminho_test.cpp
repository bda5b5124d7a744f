#include "platform/partes_caminho.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct CasoPartes {
  std::string_view caminho;
  std::string_view nome;
  std::string_view prefixo;
  std::string pasta;
  std::string_view extensao;
  std::string_view sem_extensao;
};

// Each edge a caller meets: no separator, the root, a trailing "/", an empty
// path, dots in folders and at a name's start, and "\" as a byte of a name.
const CasoPartes kCasosPartes[] = {
    {"/a/b/c.txt", "c.txt", "/a/b/", "/a/b", "txt", "/a/b/c"},
    {"c.txt", "c.txt", "", ".", "txt", "c"},
    {"/c.txt", "c.txt", "/", "/", "txt", "/c"},
    {"/", "", "/", "/", "", "/"},
    {"", "", "", ".", "", ""},
    {"/a/b/", "", "/a/b/", "/a/b", "", "/a/b/"},
    {"/a.d/b", "b", "/a.d/", "/a.d", "", "/a.d/b"},
    {"/a/b.tar.gz", "b.tar.gz", "/a/", "/a", "gz", "/a/b.tar"},
    {"/a/.oculto", ".oculto", "/a/", "/a", "oculto", "/a/"},
    {"/a/fim.", "fim.", "/a/", "/a", "", "/a/fim"},
    {"a\\b.txt", "a\\b.txt", "", ".", "txt", "a\\b"},
    {"/p\\q/r\\s", "r\\s", "/p\\q/", "/p\\q", "", "/p\\q/r\\s"},
    {"C:\\x\\y.xml", "C:\\x\\y.xml", "", ".", "xml", "C:\\x\\y"},
};

TEST(PartesCaminho, CadaPecaEmCadaBorda) {
  for (const CasoPartes& c : kCasosPartes) {
    SCOPED_TRACE(std::string(c.caminho));
    EXPECT_EQ(NomeBase(c.caminho), c.nome);
    EXPECT_EQ(PrefixoPasta(c.caminho), c.prefixo);
    EXPECT_EQ(std::string(PrefixoPasta(c.caminho)) + std::string(NomeBase(c.caminho)), c.caminho);
    EXPECT_EQ(PastaDe(c.caminho), c.pasta);
    EXPECT_EQ(ExtensaoDe(c.caminho), c.extensao);
    EXPECT_EQ(SemExtensao(c.caminho), c.sem_extensao);
  }
}

TEST(PartesCaminho, JuntarPoeUmaBarraEntrePastaENome) {
  struct Caso {
    std::string_view pasta, nome, esperado;
  };
  const Caso casos[] = {
      {"/a/b", "c.txt", "/a/b/c.txt"},
      {"/a/b/", "c.txt", "/a/b/c.txt"},
      {"/a/b//", "c.txt", "/a/b/c.txt"},
      {"/a/b/", "/c.txt", "/a/b/c.txt"},
      {"/a/b", "//c.txt", "/a/b/c.txt"},
      {"a", "b", "a/b"},
      // The root and an empty folder both hold the name at "/".
      {"/", "c", "/c"},
      {"//", "/c", "/c"},
      {"", "c", "/c"},
      {"", "/c", "/c"},
      // An empty name leaves the folder with one trailing "/".
      {"/a", "", "/a/"},
      {"", "", "/"},
      // The name's own folders and trailing "/" stay.
      {"/a", "b/c/", "/a/b/c/"},
      // "\" is a byte of a name: never a separator to strip.
      {"/a\\", "c", "/a\\/c"},
      {"/a", "\\c", "/a/\\c"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.pasta) + " + " + std::string(c.nome));
    EXPECT_EQ(JuntarCaminho(c.pasta, c.nome), c.esperado);
  }
}

TEST(PartesCaminho, SemSeparadorFinalGuardaARaiz) {
  const std::pair<std::string_view, std::string_view> casos[] = {
      {"/a/b/", "/a/b"}, {"/a/b//", "/a/b"}, {"/a/b", "/a/b"}, {"/", "/"}, {"//", "/"}, {"", ""}, {"a\\", "a\\"},
  };
  for (const auto& [pasta, esperado] : casos) EXPECT_EQ(SemSeparadorFinal(pasta), esperado) << pasta;
}

}  // namespace
