// The option parsing of the commands that run inside the process (signing,
// ASN.1 parsing): an option table, the argument list, one option at a time
// with its value checked by kind. Complaints go to TextoErrosOpenSSL.
#pragma once

#include <openssl/evp.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/certificados/carga_certificados.h"

enum class ValorOpcao {
  Nenhum,          // a switch
  Texto,           // any text
  ArquivoEntrada,  // a file name ("-" is the standard input)
  ArquivoSaida,
  Numero,   // a decimal integer
  Formato,  // a format name (ObterFormatoOpenSSL)
  Cifra,    // a cipher name the library knows
  Digest,   // a digest name the library knows
};

struct OpcaoComando {
  std::string_view nome;  // without the "-"
  int codigo;             // > 0
  ValorOpcao valor;
};

class AnalisadorOpcoesOpenSSL {
 public:
  // argumentos are the command's arguments after its name.
  AnalisadorOpcoesOpenSSL(std::string comando, std::span<const OpcaoComando> tabela,
                          std::vector<std::string> argumentos);

  // The next option's code; 0 when the options end (an argument that does not
  // start with "-", a lone "-", or after "--"); -1 after an error, with
  // "%s: Option unknown option -%s\n", "%s: Option -%s needs a value\n",
  // "%s: Invalid format \"%s\" for -%s\n", "%s: Invalid number \"%s\" for
  // -%s\n", "%s: Unknown cipher %s\n" or "%s: Unknown digest %s\n", then
  // "%s: Use -help for summary.\n".
  int Proxima();

  const std::string& Argumento() const { return argumento_; }  // value of the last option
  std::optional<FormatoOpenSSL> Formato() const { return formato_; }
  long Numero() const { return numero_; }
  const EVP_CIPHER* Cifra() const { return cifra_; }
  const EVP_MD* Digest() const { return digest_; }
  // The arguments after the options.
  std::vector<std::string> Restantes() const;

 private:
  int Ajuda();  // "%s: Use -help for summary.\n", -1

  std::string comando_;
  std::span<const OpcaoComando> tabela_;
  std::vector<std::string> argumentos_;
  std::size_t proximo_ = 0;
  std::string argumento_;
  std::optional<FormatoOpenSSL> formato_;
  long numero_ = 0;
  const EVP_CIPHER* cifra_ = nullptr;
  const EVP_MD* digest_ = nullptr;
};
