// The command-line modes of a batch child: "-Lote -<UF> -<kind>" and the two
// single-file validations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/relogio.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"
#include "transmitter/lote/lote.h"
#include "transmitter/estado/valores_partida.h"
#include "transmitter/validacao/componentes_validacao.h"

namespace {

// Only this much of the file's start is read to tell its kind; a longer first line is judged by
// its first 1000 bytes.
constexpr std::size_t kTamPrimeiraLinha = 1000;

// 0 for a regular file (tamanho set); 1 missing or a folder (logged).
int ConferirArquivo(const std::string& arquivo, std::int64_t& tamanho) {
  struct stat st {};
  if (stat(arquivo.c_str(), &st) != 0) {
    GravarLog(1, "%s não existe!\n", arquivo.c_str());
    return 1;
  }
  if (S_ISDIR(st.st_mode)) {
    GravarLog(1, "%s é um diretório!\n", arquivo.c_str());
    return 1;
  }
  tamanho = static_cast<std::int64_t>(st.st_size);
  return 0;
}

// A program folder set for the validation itself wins; only when it is empty does the run's own
// folder stand in for it.
AmbienteValidacao Validacao(const AmbienteLote& a) {
  AmbienteValidacao v = a.validacao;
  if (v.pasta_programa.empty()) v.pasta_programa = a.pasta_programa;
  return v;
}

}  // namespace

// Checks what a run depends on, cheapest first, and only then hands the pair and the program's
// version to GerarPacotes. A failed check gives -1, which is none of the kLote codes, so it cannot
// be mistaken for the outcome of a run that started.
int ExecutarLoteEmpacotamento(const ValoresPartida& valores, const AmbienteLote& ambiente) {
  AmbienteLote a = ambiente;
  // Filled in before the component check below, which is given this folder. One already set by the
  // caller is kept.
  if (a.pasta_programa.empty()) a.pasta_programa = valores.pasta_programa;
  // A child signs with the certificate base and validates with the shipped
  // components: without them it packs nothing.
  const auto configuracao = ObterConfiguracaoTEF();
  if (configuracao->senha_base_certificados.Vazio()) {
    GravarLog(0, "E#C7254: Não foi definida a senha da base de certificados digitais!\n");
    return -1;
  }
  if (configuracao->nome_base_certificados.empty()) {
    GravarLog(0, "E#C7255: Não foi definida o nome da base de certificados digitais!\n");
    return -1;
  }
  VersoesComponentes versoes;
  if (VerificarComponentes(a.pasta_programa, ComponentesInstalados(), MomentoVerificacao::Partida, versoes) != 0) {
    return -1;
  }
  return GerarPacotes(valores.uf, valores.documento, a,
                      {valores.versao_maior, valores.versao_menor, valores.versao_build});
}

int ExecutarLoteEmpacotamento(const ValoresPartida& valores) { return ExecutarLoteEmpacotamento(valores, {}); }

// No kind is given here, so it is told from the file's first line before ValidarArquivo can be
// called. The result is turned round: ValidarArquivo gives 0 for an accepted file, this gives 1,
// and a file that is missing, cannot be opened or is rejected gives 0.
int SoValidarArquivo(const std::string& arquivo, const AmbienteLote& ambiente) {
  GravarLog(3, "SoValidarArquivo(%s)\n", arquivo.c_str());
  std::int64_t tamanho = 0;
  if (ConferirArquivo(arquivo, tamanho) != 0) return 0;
  const long long tam = static_cast<long long>(tamanho);
  const std::int64_t inicio = Agora().segundos;
  GravarHistoricoCompacto("UF", "=>", FormatarTexto("INICIEI VALIDAR %s de %lld bytes.", arquivo.c_str(), tam));
  // The check above follows a symbolic link, this open does not: a path that ends in a link passes
  // there and stops here with 0.
  const int fd = open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    GravarLog(1, "%s não conseguiu abrir!\n", arquivo.c_str());
    return 0;
  }
  std::string linha(kTamPrimeiraLinha, '\0');
  ssize_t n;
  // A signal may interrupt the read before any byte came; that is no failure, so it is tried
  // again.
  do {
    n = read(fd, linha.data(), linha.size());
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n < 0) {
    GravarLog(1, "%s não conseguiu ler!\n", arquivo.c_str());
    // A failed read does not end the run: with no bytes the line is empty, holds no "|", and the
    // file is validated as "TEF".
    n = 0;
  }
  linha.resize(static_cast<std::size_t>(n));
  // Cut at the first CR or LF, so that a "|" further down does not count: "A|1" and a line break
  // gives "A|1", hence "TEF-DIMP". Without a break all the bytes read are kept.
  linha = linha.substr(0, linha.find_first_of("\r\n"));
  const std::string tipo = linha.find('|') != std::string::npos ? "TEF-DIMP" : "TEF";
  std::string cnpj;
  ResultadoValidacao resultado;
  if (ValidarArquivo("UF", tipo, arquivo, cnpj, kTamCNPJLote, resultado, Validacao(ambiente)) != 0) {
    GravarHistoricoCompacto(
        "UF", "=>",
        FormatarTexto(tipo == "TEF-DIMP" ? "REJEITEI %s de %lld bytes. Causa: Vide resultado da validação."
                                         : "REJEITEI %s de %lld bytes. Causa: Vide resultado da validação",
                      arquivo.c_str(), tam));
    return 0;
  }
  GravarHistoricoCompacto("UF", "=>", FormatarTexto("VALIDEI %s de %lld bytes em %d segundos.", arquivo.c_str(), tam,
                                                    static_cast<int>(Agora().segundos - inicio)));
  return 1;
}

// Pair and kind come from the caller, so the first line is not looked at. Validation is the one
// step done here; nothing is signed or packed.
int ValidarEmpacotarArquivo(const std::string& uf, const std::string& tipo, const std::string& arquivo,
                            const AmbienteLote& ambiente) {
  GravarLog(3, "ValidarEmpacotarArquivo(%s, %s, %s)\n", uf.c_str(), tipo.c_str(), arquivo.c_str());
  std::int64_t tamanho = 0;
  if (ConferirArquivo(arquivo, tamanho) != 0) return 0;
  const long long tam = static_cast<long long>(tamanho);
  const std::int64_t inicio = Agora().segundos;
  GravarHistoricoCompacto(uf, "=>", FormatarTexto("INICIEI VALIDAR %s de %lld bytes.", arquivo.c_str(), tam));
  std::string cnpj;
  ResultadoValidacao resultado;
  if (ValidarArquivo(uf, tipo, arquivo, cnpj, kTamCNPJLote, resultado, Validacao(ambiente)) != 0) return 0;
  GravarHistoricoCompacto(uf, "=>", FormatarTexto("VALIDEI %s de %lld bytes em %d segundos.", arquivo.c_str(), tam,
                                                  static_cast<int>(Agora().segundos - inicio)));
  return 1;
}
