// The object's life, the lock, the identity of the file read, and the
// one-key writer.
#include "config/arquivo_zuvconfig.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "config/interno_zuvconfig.h"
#include "platform/partes_caminho.h"
#include "support/arquivo_ini.h"
#include "support/protecao/protecao_senhas.h"

// The volatile pointer stops the compiler from dropping writes to text that is about to be
// discarded. The clear comes last because the loop needs the original size().
void ApagarTexto(std::string& texto) noexcept {
  volatile char* p = texto.data();
  for (std::size_t i = 0; i < texto.size(); ++i) p[i] = '\0';
  texto.clear();
}

std::string PastaDoArquivo(const std::string& caminho) { return PastaDe(caminho); }

std::string BaseDoArquivo(const std::string& caminho) { return std::string(NomeBase(caminho)); }

int ResolverArquivoConfiguracao(const std::string& arquivo, std::string& alvo) { return ResolverAlvo(arquivo, alvo); }

ConfiguracaoZuvconfig::ConfiguracaoZuvconfig(std::string arquivo) : arquivo_(std::move(arquivo)) {}

ConfiguracaoZuvconfig::~ConfiguracaoZuvconfig() { FecharTravaConfiguracao(); }

void ConfiguracaoZuvconfig::FecharTravaConfiguracao() { trava_.Liberar(); }

// The lock's name and folder both come from alvo, so callers compete for the same lock only if
// they pass the same path.
int ConfiguracaoZuvconfig::TomarTrava(const std::string& alvo, MutexNomeado& trava) const {
  return trava.Criar(BaseDoArquivo(alvo), PastaDoArquivo(alvo));
}

void ConfiguracaoZuvconfig::LembrarIdentidade(bool existe, std::string_view texto) {
  // Resetting first drops the earlier digest and sets legivel back to true. A missing file keeps a
  // zero digest, which MesmaIdentidade never compares.
  identidade_ = {};
  identidade_.conhecida = true;
  identidade_.existia = existe;
  if (existe) CalcularMD5(texto.data(), texto.size(), identidade_.digesto);
}

bool ConfiguracaoZuvconfig::MesmaIdentidade(bool existe, std::string_view texto) const {
  if (!identidade_.conhecida) return true;  // never read: nothing to compare
  // A file that could not be read never matches, nor does one that has appeared or vanished since.
  // An empty file is therefore different from a missing one.
  if (!identidade_.legivel || existe != identidade_.existia) return false;
  if (!existe) return true;
  DigestoMD5 digesto{};
  CalcularMD5(texto.data(), texto.size(), digesto);
  return digesto == identidade_.digesto;
}

bool ConfiguracaoZuvconfig::ArmazenarSenhaBaseCertificados(std::string_view campo) {
  // An untouched field still holds the protected text; returning here avoids protecting it a
  // second time.
  if (campo == valores_.senha_base_certificados.Revelar()) return true;
  std::string protegida;
  // The result goes to a local first, so a failure leaves the held password as it was.
  if (CifrarTextoAES(campo, protegida) != 0) return false;
  valores_.senha_base_certificados = TextoSecreto(protegida);
  ApagarTexto(protegida);
  return true;
}

int GravarValorInteiro(std::string_view secao, std::string_view chave, int valor,
                       const std::string& arquivo) {
  return GravarTextoPerfil(secao, chave, std::to_string(valor), arquivo);
}
