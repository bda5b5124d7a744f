/*
 * Turns a packing child's nonzero exit code into one level-0 message, logged and returned with the
 * same text. The child's log is looked for first, beside the service's, and its level-0 error
 * lines are copied over, so in the service's log they stand before the summary. That copy also
 * yields the reference that ends each message; with no log found it is empty and the message is
 * complete without it.
 */
#include "transmitter/lote/relato_filho.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/falha_utilitario.h"
#include "support/log.h"

namespace {

// The child's log, opened as a regular file (its name is built from the
// pair): the first of its possible names that exists, or null.
FILE* AbrirLogFilho(const std::string& uf, const std::string& tipo, int pid, const std::string& log_servico,
                    std::string& achado) {
  // Keeps the path up to and including the root and drops the service's own suffix:
  // "/logs/zuvsend_9" gives "/logs/zuvsend_", and the child's "JW-TEF-42.LOG" follows it. With
  // rfind, the same root in a folder name earlier in the path is passed over.
  std::string parte;
  for (const char* raiz : {"zuvsend_", "log_tef_"}) {
    if (const std::size_t pos = log_servico.rfind(raiz); pos != std::string::npos) {
      parte = log_servico.substr(0, pos + std::strlen(raiz));
      break;
    }
  }
  if (parte.empty()) return nullptr;
  const std::string nomes[] = {
      parte + FormatarTexto("%s-%s-%d_1.LOG", uf.c_str(), tipo.c_str(), pid),
      parte + FormatarTexto("%s-%s-%d.LOG", uf.c_str(), tipo.c_str(), pid),
      parte + FormatarTexto("%d_%s-%s-%d_1.LOG", pid, uf.c_str(), tipo.c_str(), pid),
  };
  GravarLog(3, "Log do processo de encriptação: %s\n", nomes[0].c_str());
  GravarLog(3, "Log do processo de encriptação de depuração: %s\n", nomes[2].c_str());
  for (const std::string& nome : nomes) {
    const int fd = open(nome.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    FILE* f = nullptr;
    // The check runs on the open descriptor, so it concerns the very file that will be read. Once
    // fdopen succeeds the stream owns fd and the caller's fclose ends both; on the failures
    // handled here fd is still bare and must be closed before the next name is tried.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (f = fdopen(fd, "r")) == nullptr) {
      close(fd);
      continue;
    }
    achado = nome;
    return f;
  }
  GravarLog(3, "  Não encontrou arquivo de LOG\n");
  return nullptr;
}

// The child's level-0 "E#C" lines into the service's log at level 0; the
// reference to the last of them for the message ("Vide linha ..."), empty
// when the log was not found.
std::string CopiarLinhasGravesFilho(const std::string& uf, const std::string& tipo, int pid,
                                    const std::string& log_servico) {
  std::string achado;
  FILE* f = AbrirLogFilho(uf, tipo, pid, log_servico, achado);
  if (f == nullptr) return {};
  char linha[kTamLinhaLogFilho + 1];
  int numero = 0, ultima = 0;
  while (std::fgets(linha, sizeof linha, f) != nullptr) {
    ++numero;
    if (std::strstr(linha, ".0]:E#C") != nullptr) {
      GravarLog(0, "%s %s - %s", uf.c_str(), tipo.c_str(), linha);
      ultima = numero;
    }
  }
  std::fclose(f);
  GravarLog(3, "  Encontrou o arquivo de LOG %s\n", achado.c_str());
  return FormatarTexto("Vide linha %d de %s.", ultima, achado.c_str());
}

}  // namespace

std::string RelatarFalhaFilho(const std::string& uf, const std::string& tipo, int pid, int codigo,
                              const std::string& log_servico, const std::string& pasta_transmitir) {
  // Each message puts this right after its full stop, with no space between.
  const std::string sufixo = CopiarLinhasGravesFilho(uf, tipo, pid, log_servico);
  std::string texto;
  switch (codigo) {
    case 1:
      texto = FormatarTexto("E#C7430: %s %s: Processo %d: Problemas em certificados digitais.%s\n", uf.c_str(),
                            tipo.c_str(), pid, sufixo.c_str());
      break;
    case 2:
      texto = FormatarTexto("E#C7431: %s %s: Processo %d: Problemas com a DLL ZuvPack.%s\n", uf.c_str(), tipo.c_str(),
                            pid, sufixo.c_str());
      break;
    case 5:
      texto = FormatarTexto("E#C7432: %s %s: Processo %d: Problemas na leitura de parametros.dat.%s\n", uf.c_str(),
                            tipo.c_str(), pid, sufixo.c_str());
      break;
    case 6:
      texto = FormatarTexto("E#C7433: %s %s: Processo %d: Problemas com o conteúdo do parametros.dat.%s\n",
                            uf.c_str(), tipo.c_str(), pid, sufixo.c_str());
      break;
    case 7:
      texto = FormatarTexto(
          "E#C7473: %s %s: Processo %d: Documentos ficam para depois por falta de espaço ou erro do sistema; serão "
          "tentados de novo.%s\n",
          uf.c_str(), tipo.c_str(), pid, sufixo.c_str());
      break;
    case 10:
      texto = FormatarTexto(
          "E#C7434: %s %s: Processo %d: Problemas na renomeação ou remoção de arquivos na pasta %s.%s\n", uf.c_str(),
          tipo.c_str(), pid, pasta_transmitir.c_str(), sufixo.c_str());
      break;
    default:
      texto = FormatarTexto("E#C7435: %s %s: Processo %d: Problemas de execução - retorno: %d.%s\n", uf.c_str(),
                            tipo.c_str(), pid, codigo, sufixo.c_str());
      break;
  }
  // Passed as an argument, not as the format, since the text carries names and paths that could
  // hold a "%".
  GravarLog(0, "%s", texto.c_str());
  return texto;
}
