// Reading "zuvsend.ini" once: the descriptor's identity (mtime in ns, size,
// inode) decides whether a reader reads again, and the content read is what
// every key is looked up in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/copia_arquivo.h"
#include "support/arquivo_ini.h"
#include "configuracao/configuracao.h"

// A larger file is refused (EFBIG), as the INI reader refuses it.
inline constexpr std::int64_t kMaxTamanhoConfiguracao =
    static_cast<std::int64_t>(kTamMaximoArquivoIni);

struct IdentidadeArquivo {
  std::int64_t mtime_ns = -1;
  std::int64_t tamanho = -1;
  dev_t dispositivo = 0;
  ino_t inode = 0;
  friend bool operator==(const IdentidadeArquivo&, const IdentidadeArquivo&) = default;
};

// "<folder>/zuvsend.ini": the folder of the options, else the program folder.
// Returns 0 or an errno value (the program path could not be had).
int NomeArquivoConfiguracao(const OpcoesConfiguracaoTEF& opcoes, std::string& nome);

// An opened configuration file: its identity now, its content on request.
class ArquivoConfiguracao {
 public:
  // Opens (close-on-exec) and fstat's it; 0 or an errno value.
  int Abrir(const std::string& nome);
  // The same for the file that opcoes name; nome receives the name even when
  // the opening fails, for the message.
  int Abrir(const OpcoesConfiguracaoTEF& opcoes, std::string& nome);
  const IdentidadeArquivo& Identidade() const { return identidade_; }
  // Reads the whole content from the descriptor; 0 or an errno value.
  int Ler(std::string& conteudo);

 private:
  DescritorArquivo arquivo_;
  IdentidadeArquivo identidade_;
};

// Logs at level 0 that the configuration file could not be opened or read:
// "<codigo>: Não encontrou <nome>! <system error text>".
void RelatarConfiguracaoNaoEncontrada(const char* codigo, const std::string& nome, int erro);
