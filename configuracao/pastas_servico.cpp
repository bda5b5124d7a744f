#include "configuracao/pastas_servico.h"

#include <algorithm>
#include <cstdlib>

#include "platform/mutex_nomeado.h"
#include "platform/partes_caminho.h"
#include "platform/registro.h"

namespace {

// The folder of a configured file; none for a file at the root, whose folder
// would open the whole tree to the service.
std::string PastaDoArquivo(const std::string& arquivo) {
  std::string pasta = PastaDe(arquivo);
  return pasta == "/" ? std::string() : pasta;
}

}  // namespace

std::vector<std::string> PastasGravaveisServico(const ConfiguracaoTEF& c,
                                                const std::string& pasta_programa) {
  const std::string programa = SemSeparadorFinal(pasta_programa);
  std::vector<std::string> candidatas = {
      programa,
      JuntarCaminho(PastaDe(programa), "ssl"),
      // The batch packer's receipt texts (kPastaComprovantes of transmitter/recibos).
      JuntarCaminho(PastaDe(programa), "Temp"),
      c.diretorio_temporario,
      PastaDoArquivo(c.nome_arquivo_log),
      c.diretorio_backup_log,
      c.diretorio_transmitir,
      c.diretorio_rejeitados,
      c.diretorio_encriptados,
      PastaDoArquivo(c.arquivo_parametros),
      c.pasta_comprovantes,
      PastaDoArquivo(c.arquivo_historico),
      c.diretorio_backup_historico,
      RaizRegistro(),
      PastaTravas(),
  };
  if (const char* dirlog = std::getenv("DIRLOG"); dirlog != nullptr) candidatas.push_back(dirlog);
  std::vector<std::string> pastas;
  for (std::string& p : candidatas) {
    p = SemSeparadorFinal(p);
    if (p.empty() || p[0] != '/') continue;  // relative or unset: nothing to name
    if (std::find(pastas.begin(), pastas.end(), p) == pastas.end()) pastas.push_back(p);
  }
  return pastas;
}
