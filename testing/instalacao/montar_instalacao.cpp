// montar_instalacao <folder> [log level]: builds a zuvsend installation of the
// tests' own below <folder> from this build (for the demo). Prints the program
// folder; status 1 with the reason on standard error when it cannot.
#include <cstdio>
#include <string>

#include "testing/instalacao/instalacao_zuvsend.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "uso: montar_instalacao <pasta> [nível de log]\n");
    return 2;
  }
  OpcoesInstalacao opcoes;
  opcoes.pasta_build = ZUV_PASTA_PROGRAMA;
  opcoes.tabela_municipios = std::string(ZUV_PASTA_FONTES) + "/testing/municipios-de-teste.csv";
  if (argc == 3) opcoes.nivel_log = argv[2];
  InstalacaoZuvsend instalacao;
  const std::string falha = MontarInstalacaoZuvsend(argv[1], opcoes, instalacao);
  if (!falha.empty()) {
    std::fprintf(stderr, "montar_instalacao: %s\n", falha.c_str());
    return 1;
  }
  std::printf("%s\n", instalacao.programa.c_str());
  return 0;
}
