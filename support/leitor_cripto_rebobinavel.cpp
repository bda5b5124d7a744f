/*
 * Reads a file of fixed-size encrypted records through one descriptor that can return to the
 * start. Abrir must succeed before Ler or Rebobinar; Ler gathers one record, decrypts its text
 * into the caller's buffer, and at the end of the file leaves the descriptor open for another
 * pass. Failures go through Falhar, which logs the text and hands it back in msg. A failing Ler or
 * Rebobinar also closes the file, so Abrir is then needed again.
 */
#include "support/leitor_cripto_rebobinavel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/copia_arquivo.h"
#include "platform/texto_erro.h"
#include "support/arquivo_cripto.h"
#include "support/falha_utilitario.h"
#include "support/log.h"

namespace {

int Falhar(std::string& msg, const char* codigo, std::string texto) {
  // A text that already ends in a line break gets no second one in the log; msg receives it
  // unchanged.
  const char* fim = !texto.empty() && texto.back() == '\n' ? "" : "\n";
  GravarLog(3, "%s: %s%s", codigo, texto.c_str(), fim);
  msg = std::move(texto);
  return -1;
}

}  // namespace

LeitorCriptoRebobinavel::~LeitorCriptoRebobinavel() { Fechar(); }

int LeitorCriptoRebobinavel::Abrir(const std::string& nome, std::string& msg) {
  msg.clear();
  Fechar();
  nome_ = nome.substr(0, kTamMaxNomeCripto);
  int fd = open(nome.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  int erro = fd < 0 ? errno : 0;
  if (fd >= 0) {
    erro = ConferirArquivoRegular(fd);
    // Clears O_NONBLOCK, which was wanted only for the open itself, so the later reads are
    // ordinary blocking ones.
    if (erro == 0 && fcntl(fd, F_SETFL, O_RDONLY) != 0) erro = errno;
    if (erro != 0) close(fd);
  }
  if (erro != 0) {
    return Falhar(msg, "E#C0101",
                  FormatarTexto("Erro ao tentar abrir o arquivo %s.\n%s", nome_.c_str(),
                                TextoErroSistema(erro).c_str()));
  }
  fd_ = fd;
  GravarLog(3, "   Abriu arquivo[%d]: %s\n", fd_, nome_.c_str());
  return 0;
}

int LeitorCriptoRebobinavel::Ler(char* buffer, int tamanho, std::string& msg, int& comprimento) {
  msg.clear();
  comprimento = 0;
  if (fd_ < 0) return Falhar(msg, "E#C0102", "Arquivo não foi aberto!");
  RegistroCripto registro;
  std::memset(&registro, 0, sizeof registro);
  auto* destino = reinterpret_cast<unsigned char*>(&registro);
  std::size_t lidos = 0;
  // read may deliver fewer bytes than asked or be interrupted by a signal, so pieces are gathered
  // until the record is full or the file ends.
  while (lidos < sizeof registro) {
    ssize_t n = read(fd_, destino + lidos, sizeof registro - lidos);
    if (n < 0) {
      if (errno == EINTR) continue;
      int erro = errno;
      std::string texto = FormatarTexto("Erro de leitura no arquivo %s.\n%s", nome_.c_str(),
                                        TextoErroSistema(erro).c_str());
      Fechar();
      return Falhar(msg, "E#C0103", std::move(texto));
    }
    if (n == 0) break;
    lidos += static_cast<std::size_t>(n);
  }
  if (lidos == 0) return -1;  // the end: the file stays open for another pass
  // A last piece shorter than a record is taken as one when its text is whole.
  int n = registro.tamanho;
  // The length byte and n bytes of text must be there: with n = 40, a last piece of 41 bytes
  // passes and one of 30 gives E#C0127.
  if (lidos < sizeof registro && lidos < static_cast<std::size_t>(1 + n)) {
    std::string texto = FormatarTexto("Leitura incompleta no arquivo %s.", nome_.c_str());
    Fechar();
    return Falhar(msg, "E#C0127", std::move(texto));
  }
  // One byte is kept for the final zero: a tamanho of 41 takes a text of 40 bytes and refuses one
  // of 41.
  if (buffer == nullptr || n > tamanho - 1) {
    std::string texto =
        FormatarTexto("Não tem espaço para guardar dados do arquivo %s!", nome_.c_str());
    Fechar();
    return Falhar(msg, "E#C0104", std::move(texto));
  }
  Decripto(registro.texto, buffer, n);
  buffer[n] = '\0';
  comprimento = n;
  return 0;
}

int LeitorCriptoRebobinavel::Rebobinar(std::string& msg) {
  msg.clear();
  if (fd_ < 0) return Falhar(msg, "E#C0102", "Arquivo não foi aberto!");
  if (lseek(fd_, 0, SEEK_SET) != 0) {
    int erro = errno;
    std::string texto = FormatarTexto("Erro de leitura no arquivo %s.\n%s", nome_.c_str(),
                                      TextoErroSistema(erro).c_str());
    Fechar();
    return Falhar(msg, "E#C0103", std::move(texto));
  }
  return 0;
}

void LeitorCriptoRebobinavel::Fechar() {
  if (fd_ < 0) return;
  GravarLog(3, "   Fechando arquivo[%d]\n", fd_);
  close(fd_);
  fd_ = -1;
}
