/*
 * Goes once through the configured temporary folder and deletes work files that no send is using.
 * A name is tried first as a transfer file, where the caller's em_envio decides by package name,
 * and otherwise, if asked for, as a received file, where a lock probe decides.
 */
#include "transfer/sobras_transferencia.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "configuracao/configuracao.h"
#include "platform/partes_caminho.h"
#include "support/log.h"

namespace {

constexpr std::string_view kFimTransferencia = "SAIDA.ENV";
constexpr std::string_view kFimAssinatura = ".ass";

// "<UF>_<name>.RCB" or ".RET": a file an answer was received into.
bool EhArquivoRecebido(std::string_view nome) {
  // Eight is the shortest fit: "JW_", one character and the ending.
  if (nome.size() < 4 + 4 || nome[2] != '_') return false;
  for (char c : nome.substr(0, 2)) {
    if (c < 'A' || c > 'Z') return false;
  }
  return nome.ends_with(".RCB") || nome.ends_with(".RET");
}

}  // namespace

bool NinguemEscreve(int pasta, const char* nome) {
  // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps a pipe from stalling the open. A file
  // that cannot be opened counts as in use and stays.
  const int fd = openat(pasta, nome, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool livre = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return livre;
}

std::string PacoteDoArquivoTransferencia(std::string_view nome) {
  // The signature's ending is outermost, so it goes first: "lote.txt_ASAIDA.ENV.ass" becomes
  // "lote.txt_ASAIDA.ENV", then "lote.txt_A", then "lote.txt".
  if (nome.ends_with(kFimAssinatura)) nome.remove_suffix(kFimAssinatura.size());
  if (!nome.ends_with(kFimTransferencia)) return {};
  nome.remove_suffix(kFimTransferencia.size());
  // "_" and the class letter.
  if (nome.size() < 3 || nome[nome.size() - 2] != '_') return {};
  nome.remove_suffix(2);
  return std::string(nome);
}

void RemoverSobrasTransferencia(const std::function<bool(const std::string& pacote)>& em_envio, bool recebidos) {
  const std::string pasta = ObterConfiguracaoTEF()->diretorio_temporario;
  if (pasta.empty()) return;
  DIR* d = opendir(pasta.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    bool sobra = false;
    if (const std::string pacote = PacoteDoArquivoTransferencia(e->d_name); !pacote.empty()) {
      sobra = !em_envio(pacote);
    } else if (recebidos && EhArquivoRecebido(e->d_name)) {
      sobra = NinguemEscreve(dirfd(d), e->d_name);
    }
    if (sobra && unlinkat(dirfd(d), e->d_name, 0) == 0) {
      GravarLog(3, "  Removeu o arquivo de trabalho %s\n", JuntarCaminho(pasta, e->d_name).c_str());
    }
  }
  closedir(d);
}
