// The folders, configuration, log and history of one test of the document
// folders: everything under a fresh temporary folder.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/processo.h"
#include "platform/relogio.h"
#include "support/log.h"
#include "testing/pasta_temporaria.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"

// Construction points process-wide state (log, history, process ids, clock, configuration) at this
// test's folder, and destruction resets it, so only one instance may live at a time. The
// constructor's body can use the folder paths because the members are initialised before it runs.
class AmbientePastas {
 public:
  AmbientePastas() {
    for (const std::string& pasta : {transmitir, rejeitados, encriptados, comprovantes}) {
      ::mkdir(pasta.c_str(), 0755);
    }
    ReiniciarLog();
    DefinirNomeArquivoLog(base + "/log");
    NivelLog = 9;
    DefinirProgramaHistorico("/opt/zuv/zuvsend");
    FixarIdsProcesso(321, 654);
    // 16/12/2026 08:41:05 UTC.
    DefinirRelogio([] { return Instante{1797410465, 7}; });
    Configurar(false);
  }
  ~AmbientePastas() {
    DefinirRelogio({});
    FixarIdsProcesso(-1, -1);
    DefinirProgramaHistorico("");
    ReiniciarConfiguracaoTEF();
    ReiniciarLog();
  }
  AmbientePastas(const AmbientePastas&) = delete;
  AmbientePastas& operator=(const AmbientePastas&) = delete;

  // May be called again in mid-test: it builds a fresh configuration and publishes it whole, with
  // the same folders, so only the validate-only switch differs.
  void Configurar(bool somente_validar) {
    auto cfg = std::make_shared<ConfiguracaoTEF>();
    cfg->diretorio_transmitir = transmitir;
    cfg->diretorio_rejeitados = rejeitados;
    cfg->diretorio_encriptados = encriptados;
    cfg->pasta_comprovantes = comprovantes;
    cfg->somente_validar = somente_validar;
    cfg->arquivo_historico = base + "/hist.txt";
    cfg->nome_computador = "ESTACAO1";
    PublicarConfiguracaoTEF(cfg);
  }

  // The log, CR LF back to LF.
  std::string Log() const {
    std::string texto = LerArquivoTeste(base + "/log.LOG");
    // Erases one character, the CR, and leaves the LF, so the search always moves on: "a\r\nb"
    // becomes "a\nb".
    for (std::size_t i; (i = texto.find("\r\n")) != std::string::npos;) texto.erase(i, 1);
    return texto;
  }
  // The history of December 2026, or "" when none was written.
  std::string Historico() const {
    // The month in the name follows from the fixed clock; changing that instant to another month
    // means changing this name too.
    std::string texto = LerArquivoTeste(base + "/hist_202612.txt");
    return texto == "<ausente>" ? "" : texto;
  }
  // Names in a folder, sorted.
  static std::vector<std::string> Nomes(const std::string& pasta) {
    // A folder that cannot be opened gives an empty list, the same as an empty one. Hidden files
    // are included, and sorting is needed because readdir promises no order.
    std::vector<std::string> nomes;
    if (DIR* d = opendir(pasta.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string nome = e->d_name;
        if (nome != "." && nome != "..") nomes.push_back(nome);
      }
      closedir(d);
    }
    std::sort(nomes.begin(), nomes.end());
    return nomes;
  }
  // Creates the folders of a path (the last part included).
  static void CriarPastas(const std::string& caminho) {
    // Makes each prefix that ends before a slash, then the whole: "/a/b" gives "/a" at i = 2 and
    // "/a/b" at i = 4. Starting at 1 skips the empty prefix before a leading slash. Results are
    // ignored, so existing folders do no harm.
    for (std::size_t i = 1; i <= caminho.size(); ++i) {
      if (i == caminho.size() || caminho[i] == '/') ::mkdir(caminho.substr(0, i).c_str(), 0755);
    }
  }

 private:
  // Must stay declared ahead of base: members are initialised in declaration order, and the paths
  // below are built from it.
  PastaTemporaria temporaria_{"pastas"};

 public:
  const std::string base = temporaria_.Caminho();
  const std::string transmitir = base + "/transmitir";
  const std::string rejeitados = base + "/rejeitados";
  const std::string encriptados = base + "/encriptados";
  const std::string comprovantes = base + "/comprovantes";
};
