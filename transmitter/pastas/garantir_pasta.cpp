/*
 * Looks at the path, makes the folder when the look fails, and looks again before answering.
 * GarantirPastaRelatando only adds the log line for the two failures and passes the same state on.
 */
#include "transmitter/pastas/garantir_pasta.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/texto_erro.h"
#include "support/log.h"

namespace {

int Examinar(const std::string& pasta, LigacaoPasta ligacao, struct stat& st) {
  return ligacao == LigacaoPasta::Seguir ? ::stat(pasta.c_str(), &st) : ::lstat(pasta.c_str(), &st);
}

}  // namespace

EstadoPasta GarantirPasta(const std::string& pasta, int& erro, mode_t modo, LigacaoPasta ligacao) {
  erro = 0;
  struct stat st {};
  if (Examinar(pasta, ligacao, st) != 0) {
    // EEXIST goes on to the second look, which decides what the name holds. A link to nowhere
    // under Seguir takes this way: stat fails, mkdir says EEXIST, stat fails again, and the answer
    // is NaoCriou.
    if (::mkdir(pasta.c_str(), modo) != 0 && errno != EEXIST) {
      erro = errno;
      return EstadoPasta::NaoCriou;
    }
    if (Examinar(pasta, ligacao, st) != 0) {
      erro = errno;
      return EstadoPasta::NaoCriou;
    }
  }
  return S_ISDIR(st.st_mode) ? EstadoPasta::Pronta : EstadoPasta::NaoEhPasta;
}

EstadoPasta GarantirPastaRelatando(const std::string& pasta, const char* codigo_criar, const char* codigo_nao_pasta,
                                   LigacaoPasta ligacao) {
  int erro = 0;
  const EstadoPasta estado = GarantirPasta(pasta, erro, kModoPastaTrabalho, ligacao);
  if (estado == EstadoPasta::NaoCriou) {
    GravarLog(0, "%s: Não conseguiu criar %s. %s\n", codigo_criar, pasta.c_str(), TextoErroSistema(erro).c_str());
  } else if (estado == EstadoPasta::NaoEhPasta) {
    GravarLog(0, "%s: %s não é diretório!\n", codigo_nao_pasta, pasta.c_str());
  }
  return estado;
}
