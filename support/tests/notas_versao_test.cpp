// Every built deliverable, stand-in and stamped fixture carries the version
// note: binutils' readelf must show the same ProductVersion as our reader,
// that version must be the one set for the module, and a stripped copy must
// keep it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/versao_modulo.h"
#include "support/versoes.h"
#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"

namespace {

namespace fs = std::filesystem;

bool EhElf(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  char m[4] = {};
  f.read(m, 4);
  // A file shorter than 4 bytes sets the stream's fail state and counts as not ELF. The literal is
  // split because E is a hex digit and would otherwise join the \x7f escape.
  return f && std::memcmp(m, "\x7f" "ELF", 4) == 0;
}

// The ProductVersion of the "ZUV" note in readelf -n's output; empty if none.
std::string VersaoPeloReadelf(const std::string& arquivo) {
  PedidoProcesso pedido;
  pedido.programa = "/usr/bin/readelf";
  pedido.argumentos = {"-n", "-W", arquivo};
  ResultadoProcesso r = ExecutarProcesso(pedido);
  // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function with a
  // result. A failed run goes on and normally ends in an empty version.
  EXPECT_EQ(r.erro_partida, 0);
  EXPECT_EQ(r.status, 0) << r.erros;
  std::istringstream linhas(r.saida);
  std::string linha;
  // Stays true once the owner name is seen, so data lines of earlier notes are skipped and the
  // first one from there on is taken.
  bool nossa = false;
  while (std::getline(linhas, linha)) {
    std::istringstream campos(linha);
    std::string primeiro;
    campos >> primeiro;
    if (primeiro == "ZUV") nossa = true;  // with -W the data follows on the same line
    auto pos = linha.find("description data:");
    if (!nossa || pos == std::string::npos) continue;
    // The data is printed as hex pairs: "50 72 6f" turns back into "Pro".
    std::istringstream hexa(linha.substr(pos + std::strlen("description data:")));
    std::string bytes, par;
    while (hexa >> par) bytes += static_cast<char>(std::stoi(par, nullptr, 16));
    // The entries are separated by NUL bytes. Building a string from c_str() + i stops at the next
    // NUL, and the string's own terminator ends a last entry that has none.
    for (std::size_t i = 0; i < bytes.size();) {
      std::string entrada = bytes.c_str() + i;
      i += entrada.size() + 1;
      // 15 is the length of "ProductVersion=", so only the value is returned.
      if (entrada.rfind("ProductVersion=", 0) == 0) return entrada.substr(15);
    }
    return "";
  }
  return "";
}

std::string VersaoPeloLeitor(const std::string& arquivo) {
  int fd = open(arquivo.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << arquivo;
  NotaVersao nota;
  int erro = 0;
  ResultadoNota r = LerNotaVersao(fd, nota, erro);
  close(fd);
  return r == ResultadoNota::Ok ? nota.versao_produto : "";
}

// The version each module must carry, by file name.
std::string VersaoEsperada(const std::string& nome) {
  static const std::map<std::string, std::string> fixas = {
      {kModuloZuvCheck, ZUV_VERSAO_ZUVCHECK},
      {kModuloZuvPack, ZUV_VERSAO_ZUVPACK},
      {kModuloZuvCheckFile, ZUV_VERSAO_ZUVCHECKFILE},
      {"libzuvfix_v3.so", "10.0.6"},
      {"libzuvfix_v4.so", "10.0.6.6"},
      {"libzuvfix_marcador.so", "3.2.1"},
      {"zuvfalhas", "9.8.7.6"},
  };
  auto it = fixas.find(nome);
  // A module outside the table is expected to carry the common version of the programs.
  return it != fixas.end() ? it->second : ZUV_VERSAO_PROGRAMAS;
}

TEST(NotasVersao, TodoModuloConstruidoTemSuaVersao) {
  std::vector<std::string> arquivos;
  for (const auto& e : fs::directory_iterator(ZUV_PASTA_PROGRAMA)) {
    if (e.is_regular_file() && EhElf(e.path())) arquivos.push_back(e.path());
  }
  // An empty folder would let the loop below pass without checking any program.
  ASSERT_FALSE(arquivos.empty());
  // The fixtures are in another folder and are listed by name, so a missing one fails instead of
  // being skipped.
  for (const char* m : {"libzuvfix_v3.so", "libzuvfix_v4.so", "libzuvfix_marcador.so", "zuvfalhas"}) {
    arquivos.push_back(std::string(ZUV_PASTA_MODULOS) + "/" + m);
  }
  for (const auto& a : arquivos) {
    std::string nome = fs::path(a).filename();
    std::string lida = VersaoPeloReadelf(a);
    // Comparing with the expected version first matters: two empty results would agree with each
    // other below.
    EXPECT_EQ(lida, VersaoEsperada(nome)) << a;
    EXPECT_EQ(VersaoPeloLeitor(a), lida) << a;
  }
}

TEST(NotasVersao, CopiaSemSimbolosMantemAVersao) {
  std::string modelo = ModeloTemporario("zuvstrip_XXXXXX");
  ASSERT_NE(mkdtemp(modelo.data()), nullptr);
  std::string copia = std::string(modelo) + "/zuvfalhas";
  PedidoProcesso pedido;
  pedido.programa = "/usr/bin/strip";
  // With -o the stripped result goes to the copy and the fixture stays as it was.
  pedido.argumentos = {"-o", copia, std::string(ZUV_PASTA_MODULOS) + "/zuvfalhas"};
  ResultadoProcesso r = ExecutarProcesso(pedido);
  ASSERT_EQ(r.status, 0) << r.erros;
  // A smaller copy shows that strip did remove something, without which the version checks would
  // prove little.
  EXPECT_LT(fs::file_size(copia), fs::file_size(std::string(ZUV_PASTA_MODULOS) + "/zuvfalhas"));
  EXPECT_EQ(VersaoPeloLeitor(copia), "9.8.7.6");
  EXPECT_EQ(VersaoPeloReadelf(copia), "9.8.7.6");
  fs::remove_all(modelo);
}

}  // namespace
