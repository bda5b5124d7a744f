// zuvlocal's web server alone, for bench/zuvlocal_nginx.sh: serves the web
// folder beside the program folder given, on a free loopback port, at log
// level 0 with the history file in the folder given. Prints the port, then
// serves until its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "local/servidor_local.h"
#include "support/log.h"
#include "testing/resolvedor_falso.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: %s <pasta do programa/> <pasta do histórico>\n", argv[0]);
    return 2;
  }
  ResolvedorFalso resolvedor;
  resolvedor.DefinirPorta(kServicoPortaLocal, 0);
  resolvedor.DefinirReverso("127.0.0.1", "localhost");
  NivelLog = 0;
  DefinirProgramaHistorico(std::string(argv[1]) + "zuvlocal");
  auto c = std::make_shared<ConfiguracaoTEF>();
  c->somente_validar = true;
  c->arquivo_historico = std::string(argv[2]) + "/historico.txt";
  c->nome_computador = "BANCADA";
  PublicarConfiguracaoTEF(c);
  ContextoServidorLocal contexto;
  contexto.pasta_programa = argv[1];
  ServidorLocal servidor(std::move(contexto));
  if (servidor.IniciarSocket() != 0) return 1;
  std::printf("%d\n", servidor.PortaEscuta());
  std::fflush(stdout);
  char b;
  while (read(STDIN_FILENO, &b, 1) > 0) {
  }
  servidor.EncerrarSocket();
  return 0;
}
