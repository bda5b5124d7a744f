#include "configuracao/pastas_servico.h"

#include <algorithm>
#include <cstdlib>

#include "platform/mutex_nomeado.h"
#include "platform/registro.h"

namespace {

std::string SemBarraFinal(std::string pasta) {
  while (pasta.size() > 1 && (pasta.back() == '/' || pasta.back() == '\\')) pasta.pop_back();
  return pasta;
}

std::string PastaDe(const std::string& arquivo) {
  std::size_t barra = arquivo.find_last_of("/\\");
  return barra == std::string::npos ? std::string() : arquivo.substr(0, barra);
}

}  // namespace

std::vector<std::string> PastasGravaveisServico(const ConfiguracaoTEF& c,
                                                const std::string& pasta_programa) {
  std::string programa = SemBarraFinal(pasta_programa);
  std::vector<std::string> candidatas = {
      programa,
      PastaDe(programa) + "/ssl",
      // The batch packer's receipt texts (kPastaComprovantes of transmitter/recibos).
      PastaDe(programa) + "/Temp",
      c.diretorio_temporario,
      PastaDe(c.nome_arquivo_log),
      c.diretorio_backup_log,
      c.diretorio_transmitir,
      c.diretorio_rejeitados,
      c.diretorio_encriptados,
      PastaDe(c.arquivo_parametros),
      c.pasta_comprovantes,
      PastaDe(c.arquivo_historico),
      c.diretorio_backup_historico,
      RaizRegistro(),
      PastaTravas(),
  };
  if (const char* dirlog = std::getenv("DIRLOG"); dirlog != nullptr) candidatas.push_back(dirlog);
  std::vector<std::string> pastas;
  for (std::string& p : candidatas) {
    p = SemBarraFinal(p);
    if (p.empty() || p[0] != '/') continue;  // relative or unset: nothing to name
    if (std::find(pastas.begin(), pastas.end(), p) == pastas.end()) pastas.push_back(p);
  }
  return pastas;
}
