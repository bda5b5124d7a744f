/*
 * Builds the path of the configuration file, opens it and reads it through that same descriptor.
 * Abrir fills the identity before Ler is called, so a caller can compare it with its last read and
 * leave the content unread. Errors come back as errno values, 0 meaning success.
 */
#include "configuracao/arquivo_configuracao.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/copia_arquivo.h"
#include "platform/programa.h"
#include "platform/texto_erro.h"
#include "support/log.h"
#include "configuracao/chaves_configuracao.h"

int NomeArquivoConfiguracao(const OpcoesConfiguracaoTEF& opcoes, std::string& nome) {
  std::string pasta = opcoes.pasta_configuracao;
  if (pasta.empty()) {
    std::string programa;
    if (int erro = CaminhoPrograma(programa); erro != 0) {
      nome = chaves_configuracao::kArquivoConfiguracao;
      return erro;
    }
    pasta = PastaPrograma(programa);
  }
  // A slash is added only where one is missing: "/etc/app" and "/etc/app/" both give
  // "/etc/app/zuvsend.ini". An empty folder gives a name relative to the current directory, not
  // one in the root.
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  nome = pasta + chaves_configuracao::kArquivoConfiguracao;
  return 0;
}

int ArquivoConfiguracao::Abrir(const std::string& nome) {
  // O_NONBLOCK: a FIFO in its place must not hold the reader.
  arquivo_ = DescritorArquivo(::open(nome.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!arquivo_.Valido()) return errno;
  struct stat st {};
  if (int erro = ConferirArquivoRegular(arquivo_.Fd(), &st); erro != 0) return erro;
  if (st.st_size > kMaxTamanhoConfiguracao) return EFBIG;
  identidade_.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                         st.st_mtim.tv_nsec;
  identidade_.tamanho = st.st_size;
  identidade_.dispositivo = st.st_dev;
  identidade_.inode = st.st_ino;
  return 0;
}

int ArquivoConfiguracao::Abrir(const OpcoesConfiguracaoTEF& opcoes, std::string& nome) {
  int erro = NomeArquivoConfiguracao(opcoes, nome);
  return erro != 0 ? erro : Abrir(nome);
}

// Needs a successful Abrir first. The limit is passed again because the file may have grown since
// Abrir measured it.
int ArquivoConfiguracao::Ler(std::string& conteudo) {
  return LerAteFim(arquivo_.Fd(), conteudo, static_cast<std::size_t>(kMaxTamanhoConfiguracao));
}

void RelatarConfiguracaoNaoEncontrada(const char* codigo, const std::string& nome, int erro) {
  GravarLog(0, "%s: Não encontrou %s! %s\n", codigo, nome.c_str(), TextoErroSistema(erro).c_str());
}
