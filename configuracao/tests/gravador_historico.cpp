// Appends numbered history lines, for the concurrent-history test:
//   gravador_historico <history name> <backup folder> <limit bytes> <writer id>
//                      <threads> <lines per thread> <log name>
// Each line's message is "w<id> t<thread> n<number> " padded with "x". The
// clock moves one second per line, so backups get distinct names often.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/relogio.h"
#include "support/log.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "uso: %s historico backup limite id threads linhas log\n", argv[0]);
    return 2;
  }
  const int id = std::atoi(argv[4]);
  const int threads = std::atoi(argv[5]);
  const int linhas = std::atoi(argv[6]);
  DefinirNomeArquivoLog(argv[7]);
  NivelLog = 0;

  auto configuracao = std::make_shared<ConfiguracaoTEF>();
  configuracao->arquivo_historico = argv[1];
  configuracao->diretorio_backup_historico = argv[2];
  configuracao->tamanho_maximo_historico = std::atoll(argv[3]);
  configuracao->nome_computador = "ESTACAO1";
  PublicarConfiguracaoTEF(configuracao);

  // 10/12/2026 00:00:00 UTC, plus one second per line: stays in the month.
  auto segundos = std::make_shared<std::atomic<std::int64_t>>(1796860800 + id * 100000);
  DefinirRelogio([segundos] { return Instante{segundos->fetch_add(1), 0}; });

  std::vector<std::thread> escritores;
  for (int t = 0; t < threads; ++t) {
    escritores.emplace_back([id, t, linhas] {
      for (int n = 0; n < linhas; ++n) {
        std::string mensagem =
            "w" + std::to_string(id) + " t" + std::to_string(t) + " n" + std::to_string(n) + " ";
        mensagem.append(150, 'x');
        GravarHistoricoCompacto("SP", "=>", mensagem);
      }
    });
  }
  for (std::thread& escritor : escritores) escritor.join();
  DefinirRelogio({});
  return 0;
}
