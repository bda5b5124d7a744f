// The certificate files beside the program folder, kept up to date from the
// base once per process, and the base test of the main loop.
#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/programa.h"
#include "platform/relogio.h"
#include "support/log.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/certificados/infos_certificado.h"
#include "transfer/certificados/verificacao_certificado.h"
#include "configuracao/configuracao.h"

namespace {

// Everything here except trava itself is read and written with trava held. ac, ecnpj and cadeia
// are valid only while caminhos_feitos is true.
struct EstadoCertificados {
  std::mutex trava;
  std::string pasta_definida;  // empty: the program folder
  bool caminhos_feitos = false;
  std::string ac;
  std::string ecnpj;
  std::string cadeia;
  std::string cnpj;
};

// The function-local static is built on the first call, and the language makes that construction
// thread-safe.
EstadoCertificados& Estado() {
  static EstadoCertificados estado;
  return estado;
}

std::atomic<bool> primeira_carga{true};
std::atomic<std::int64_t> ultimo_teste{0};

// A copy of the paths, so callers can use them after trava is released.
struct CaminhosCertificados {
  std::string ac;
  std::string ecnpj;
  std::string cadeia;
};

// Builds the three paths once and keeps them for the process.
CaminhosCertificados Caminhos() {
  auto& e = Estado();
  std::lock_guard<std::mutex> trava(e.trava);
  if (!e.caminhos_feitos) {
    std::string pasta = e.pasta_definida;
    if (pasta.empty()) {
      std::string programa;
      // Only a 0 from CaminhoPrograma fills pasta. Otherwise it stays empty and the paths become
      // "../ssl/...", relative to the working directory.
      if (CaminhoPrograma(programa) == 0) pasta = PastaPrograma(programa);
    }
    // "/opt/app/bin" becomes "/opt/app/bin/", which gives "/opt/app/bin/../ssl/zuvsend.crt"; the
    // ".." is left for the file system to resolve.
    if (!pasta.empty() && pasta.back() != '/') pasta += '/';
    e.ac = pasta + "../ssl/AC_ZUVSEND.crt";
    e.ecnpj = pasta + "../ssl/zuvsend.crt";
    e.cadeia = pasta + "../ssl/zuvsend_cadeia.crt";
    e.caminhos_feitos = true;
  }
  return {e.ac, e.ecnpj, e.cadeia};
}

// A file is stale when missing, empty, older than the base, or when forced.
bool Desatualizado(const std::string& arquivo, const struct stat& base, int forcar) {
  struct stat estado {};
  // The order matters: st_size means something only after stat has succeeded, and a nonzero forcar
  // skips the stat altogether.
  if (forcar || ::stat(arquivo.c_str(), &estado) != 0 || estado.st_size == 0) return true;
  // Nanoseconds decide only when the seconds are equal: a file at 100 s is stale against a base at
  // 101 s whatever the fractions. Identical times count as up to date.
  if (estado.st_mtim.tv_sec != base.st_mtim.tv_sec) return estado.st_mtim.tv_sec < base.st_mtim.tv_sec;
  return estado.st_mtim.tv_nsec < base.st_mtim.tv_nsec;
}

// 1 missing, 2 empty, 0 with content.
int SituacaoArquivo(const std::string& arquivo) {
  struct stat estado {};
  if (::stat(arquivo.c_str(), &estado) != 0) return 1;
  return estado.st_size == 0 ? 2 : 0;
}

// Returns 0 in every case, so a failing step can set the message and leave in one statement. The
// text itself is not logged here.
int Falhar(std::string& mensagem, const std::string& texto) {
  mensagem = texto;
  GravarLog(3, "  retorno CarregarCertificados: 0\n");
  return 0;
}

}  // namespace

std::string ArquivoCertificadosAC() { return Caminhos().ac; }
std::string ArquivoCertificadoECNPJ() { return Caminhos().ecnpj; }
std::string ArquivoCadeiaCertificados() { return Caminhos().cadeia; }

void DefinirPastaBaseCertificados(const std::string& pasta) {
  auto& e = Estado();
  std::lock_guard<std::mutex> trava(e.trava);
  e.pasta_definida = pasta;
  // Makes the next Caminhos call rebuild the paths; copies handed out earlier keep the old folder.
  e.caminhos_feitos = false;
}

std::string CNPJCertificado() {
  auto& e = Estado();
  std::lock_guard<std::mutex> trava(e.trava);
  return e.cnpj;
}

void ReiniciarBaseCertificados() {
  auto& e = Estado();
  {
    std::lock_guard<std::mutex> trava(e.trava);
    e.pasta_definida.clear();
    // The old path strings can stay, because clearing this flag gets them overwritten before their
    // next use.
    e.caminhos_feitos = false;
    e.cnpj.clear();
  }
  primeira_carga.store(true);
  ultimo_teste.store(0);
}

void TestarBaseCertificados(int forcar) {
  const std::int64_t agora = Agora().segundos;
  // forcar does not shorten the interval: after a test at second 1000, a call at 1059 returns here
  // and one at 1060 tests again.
  if (agora - ultimo_teste.load() < kIntervaloTesteBase) return;
  // Stored before the base is opened, so a failing base also waits out the full interval.
  ultimo_teste.store(agora);
  GravarLog(3, "TestarBaseCertificados(%d)\n", forcar);
  if (sqlite3* base = IniciarBaseCertificados(forcar); base != nullptr) sqlite3_close(base);
  GravarLog(3, "retorno TestarBaseCertificados\n");
}

int CarregarCertificados(int forcar, std::string* mensagem) {
  GravarLog(3, "CarregarCertificados(%d, %p, %d)\n", forcar, static_cast<void*>(mensagem),
            mensagem != nullptr ? static_cast<int>(mensagem->capacity()) : 0);
  // exchange reads and clears the flag in one step, so of several simultaneous callers just one
  // does the loading; the others return without waiting for it.
  if (!primeira_carga.exchange(false)) {
    GravarLog(3, "  retorno CarregarCertificados: 1\n");
    return 1;
  }
  if (mensagem == nullptr) {
    GravarLog(3, "  retorno CarregarCertificados: 1\n");
    return 1;
  }
  mensagem->clear();
  const auto configuracao = ObterConfiguracaoTEF();
  // A reference into the configuration object, so configuracao must stay in scope while the name
  // is used.
  const std::string& arquivo_base = configuracao->nome_base_certificados;
  struct stat base {};
  if (::stat(arquivo_base.c_str(), &base) != 0) {
    return Falhar(*mensagem, "E#C8200: Não existe o arquivo " + arquivo_base);
  }
  const CaminhosCertificados caminhos = Caminhos();

  // ObterCertificadosAC returns nothing, so success is judged afterwards by the state of the file.
  if (Desatualizado(caminhos.ac, base, forcar)) ObterCertificadosAC(caminhos.ac);
  switch (SituacaoArquivo(caminhos.ac)) {
    case 1:
      return Falhar(*mensagem,
                    "E#C8204: Não achou os certificados de ACs de confiança do ZUVSEND na base de certificados!");
    case 2:
      return Falhar(*mensagem,
                    "E#C8206: Não foram carregados os certificados de ACs de confiança na base de certificados "
                    "do ZUVSEND!");
    default:
      break;
  }

  if (Desatualizado(caminhos.ecnpj, base, forcar)) {
    std::string cn;
    ObterCertificado(CLIENTE, caminhos.ecnpj, &cn);
  }
  switch (SituacaoArquivo(caminhos.ecnpj)) {
    case 1:
      return Falhar(*mensagem, "E#C8201: Não achou o certificado e-CNPJ na base de certificados do ZUVSEND!");
    case 2:
      return Falhar(*mensagem,
                    "E#C8207: Não foi carregado o certificado e-CNPJ com chave privada na base de certificados "
                    "do ZUVSEND!");
    default:
      break;
  }

  char cnpj[kTamCNPJCertificado] = {};
  {
    // The lock is held only for the assignment, not during the extraction below; trava is not
    // recursive, and the path functions take it too.
    std::lock_guard<std::mutex> trava(Estado().trava);
    Estado().cnpj.clear();
  }
  const int validade =
      ObterCNPJdoCertificado("e-CNPJ", caminhos.ecnpj.c_str(), cnpj, static_cast<int>(sizeof cnpj));
  // Guarantees a terminated string before it is copied into Estado().cnpj.
  cnpj[sizeof cnpj - 1] = '\0';
  {
    std::lock_guard<std::mutex> trava(Estado().trava);
    // Stored before the checks that follow, so CNPJCertificado still returns the digits when a
    // later step, such as the chain, fails.
    Estado().cnpj = cnpj;
  }
  // mensagem is left empty here, so callers must detect failure by the 0 and not by the text.
  if (validade == -1 || validade == -2) return Falhar(*mensagem, "");  // the reason is in the log
  if (validade != 1) {
    return Falhar(*mensagem, "E#C8202: Não conseguiu obter o CNPJ do certificado e-CNPJ do ZUVSEND!");
  }
  if (cnpj[0] == '\0') {
    return Falhar(*mensagem, "E#C8203: Não encontrou a informação de CNPJ no certificado do ZUVSEND!");
  }

  constexpr int kTamMensagemInfos = 1000;
  char texto_infos[kTamMensagemInfos] = {};
  if (ObterInfosCertificado(caminhos.ecnpj.c_str(), texto_infos, kTamMensagemInfos) != 1) {
    texto_infos[kTamMensagemInfos - 1] = '\0';
    return Falhar(*mensagem, texto_infos);
  }

  // The chain is rebuilt only when stale, and here the return value decides instead of the file's
  // size: a chain that stops before a self-signed root gives 0 even if some issuers were found.
  if (Desatualizado(caminhos.cadeia, base, forcar) && ObterCadeiaCertificados(CLIENTE, caminhos.cadeia) < 1) {
    return Falhar(*mensagem,
                  "E#C8205: Não achou a cadeia completa de certificados de ACs do certificado e-CNPJ do ZUVSEND!");
  }
  GravarLog(3, "  retorno CarregarCertificados: 1\n");
  return 1;
}
