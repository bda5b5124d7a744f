// Large DIMP files for the validator's whole rule book, written straight to
// disk (bench/validador_bloco1.sh times zuvcheckrun on them from outside):
//
//   bench_validador_bloco1 normal <arquivo> <megabytes>
//       the finalidade-1 block-1 mix (testing/dimp_bloco1.h).
//   bench_validador_bloco1 intimacao <arquivo> <clientes>
//       finalidade 3 over two months.
//
// Both write the municipality table beside the file and print the line count
// and the count of each record type.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "testing/dimp_bloco1.h"
#include "testing/dimp_municipios.h"

namespace {

std::string PastaDe(const std::string& caminho) {
  const std::size_t barra = caminho.rfind('/');
  return barra == std::string::npos ? "." : caminho.substr(0, barra);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string modo = argc > 1 ? argv[1] : "";
  if (argc == 4 && (modo == "normal" || modo == "intimacao")) {
    const long long n = std::atoll(argv[3]);
    if (n <= 0) return 2;
    const std::int64_t agora = std::time(nullptr);
    const ContagemBloco1 c = modo == "normal"
                                 ? GravarMisturaBloco1(argv[2], agora, n * 1000 * 1000 / kBytesPorClienteBloco1 + 1)
                                 : GravarIntimacaoBloco1(argv[2], agora, n);
    std::printf("%lld linhas\n", static_cast<long long>(c.Linhas));
    for (const auto& [tipo, qtd] : c.PorTipo) std::printf("%s %lld\n", tipo.c_str(), static_cast<long long>(qtd));
    GravarTabelaMunicipios(PastaDe(argv[2]));
    return 0;
  }
  std::fprintf(stderr, "uso: %s normal <arquivo> <megabytes> | intimacao <arquivo> <clientes>\n", argv[0]);
  return 2;
}
