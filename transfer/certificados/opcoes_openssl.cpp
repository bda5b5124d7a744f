// Option parsing of the in-process commands.
#include "transfer/certificados/opcoes_openssl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

// The table is held as a span, not copied, so it must outlive the parser.
AnalisadorOpcoesOpenSSL::AnalisadorOpcoesOpenSSL(std::string comando, std::span<const OpcaoComando> tabela,
                                                 std::vector<std::string> argumentos)
    : comando_(std::move(comando)), tabela_(tabela), argumentos_(std::move(argumentos)) {}

int AnalisadorOpcoesOpenSSL::Ajuda() {
  EscreverTextoErrosOpenSSL("%s: Use -help for summary.\n", comando_.c_str());
  return -1;
}

int AnalisadorOpcoesOpenSSL::Proxima() {
  // Results of the previous option are cleared before anything else, so the accessors show no
  // stale value after an end or an error.
  argumento_.clear();
  formato_.reset();
  numero_ = 0;
  cifra_ = nullptr;
  digest_ = nullptr;
  if (proximo_ >= argumentos_.size()) return 0;
  const std::string& atual = argumentos_[proximo_];
  // proximo_ stays on this argument, so Restantes includes it, whereas "--" is stepped over. For
  // "-in a -- -b", with -in taking a value, the calls give the code of -in, then 0, and Restantes
  // holds "-b".
  if (atual.size() < 2 || atual[0] != '-') return 0;
  if (atual == "--") {
    ++proximo_;
    return 0;
  }
  std::string nome = atual.substr(1);
  const OpcaoComando* opcao = nullptr;
  for (const OpcaoComando& o : tabela_) {
    // The search runs to the end, so the last entry wins if a name is repeated.
    if (o.nome == nome) opcao = &o;
  }
  if (opcao == nullptr) {
    EscreverTextoErrosOpenSSL("%s: Option unknown option -%s\n", comando_.c_str(), nome.c_str());
    return Ajuda();
  }
  ++proximo_;
  if (opcao->valor == ValorOpcao::Nenhum) return opcao->codigo;
  if (proximo_ >= argumentos_.size()) {
    EscreverTextoErrosOpenSSL("%s: Option -%s needs a value\n", comando_.c_str(), nome.c_str());
    return Ajuda();
  }
  // The value is taken as it stands, even when it starts with "-".
  argumento_ = argumentos_[proximo_++];
  switch (opcao->valor) {
    case ValorOpcao::Formato:
      formato_ = ObterFormatoOpenSSL(argumento_);
      if (!formato_) {
        EscreverTextoErrosOpenSSL("%s: Invalid format \"%s\" for -%s\n", comando_.c_str(), argumento_.c_str(),
                                  nome.c_str());
        return Ajuda();
      }
      break;
    case ValorOpcao::Numero: {
      // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
      // reject a good number. Empty text needs its own test, as there fim already points at the
      // terminator; "12x" stops at the x and is refused.
      errno = 0;
      char* fim = nullptr;
      long n = std::strtol(argumento_.c_str(), &fim, 10);
      if (argumento_.empty() || *fim != '\0' || errno == ERANGE) {
        EscreverTextoErrosOpenSSL("%s: Invalid number \"%s\" for -%s\n", comando_.c_str(), argumento_.c_str(),
                                  nome.c_str());
        return Ajuda();
      }
      numero_ = n;
      break;
    }
    case ValorOpcao::Cifra:
      cifra_ = EVP_get_cipherbyname(argumento_.c_str());
      if (cifra_ == nullptr) {
        EscreverTextoErrosOpenSSL("%s: Unknown cipher %s\n", comando_.c_str(), argumento_.c_str());
        return Ajuda();
      }
      break;
    case ValorOpcao::Digest:
      digest_ = EVP_get_digestbyname(argumento_.c_str());
      if (digest_ == nullptr) {
        EscreverTextoErrosOpenSSL("%s: Unknown digest %s\n", comando_.c_str(), argumento_.c_str());
        return Ajuda();
      }
      break;
    // Text and file names need no check here; the caller reads them from Argumento.
    default:
      break;
  }
  return opcao->codigo;
}

std::vector<std::string> AnalisadorOpcoesOpenSSL::Restantes() const {
  return {argumentos_.begin() + static_cast<std::ptrdiff_t>(std::min(proximo_, argumentos_.size())),
          argumentos_.end()};
}
