// The built zuvsend offers the generic TEF header's three entries to other
// modules by name: a probe preloaded into a run of it finds each with dlsym,
// defined by the zuvsend file itself; the program's other functions stay
// private to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;

namespace {

TEST(ZuvsendExportacoes, TheGenericTEFHeaderEntriesResolveByNameFromTheProgram) {
  PastaTemporaria pasta("zuvexportacoes");
  const std::string saida = pasta.Caminho() + "/sonda.txt";
  const std::string programa = fs::canonical(fs::path(ZUV_PASTA_PROGRAMA) / "zuvsend").string();
  PedidoProcesso p;
  p.programa = programa;
  p.argumentos = {"-?"};
  p.dirlog = pasta.Caminho();
  p.tmpdir = pasta.Caminho();
  p.pasta_travas = pasta.Caminho();
  p.outras_variaveis = {
      {"LD_PRELOAD", ZUV_SONDA_EXPORTACOES},
      {"ZUV_SONDA_SAIDA", saida},
      {"ZUV_SONDA_NOMES", "LerCabecalhoGenericoTEF GravarCabecalhoGenericoTEF GravarCarimboGenericoTEF "
                          "Encripto"},
      // A sanitizer runtime wants to come first; the probe only looks names up.
      {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"},
  };
  const ResultadoProcesso r = ExecutarProcesso(p);
  ASSERT_EQ(r.erro_partida, 0);
  std::ifstream f(saida);
  const std::string linhas{std::istreambuf_iterator<char>(f), {}};
  EXPECT_EQ(linhas, "LerCabecalhoGenericoTEF " + programa + "\n" +
                        "GravarCabecalhoGenericoTEF " + programa + "\n" +
                        "GravarCarimboGenericoTEF " + programa + "\n" +
                        "Encripto -\n")
      << r.erros;
}

}  // namespace
