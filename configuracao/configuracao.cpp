/*
 * Holds the process-wide settings state: the snapshot in force, the options and what each of the
 * two readers remembers of its file. The snapshot is replaced as a whole by swapping a shared
 * pointer under a mutex, so a holder of the earlier version keeps it unchanged for as long as it
 * needs. The options and the reader memories have mutexes of their own.
 */
#include "configuracao/configuracao.h"

#include <mutex>
#include <utility>

#include "support/falha_utilitario.h"
#include "support/log.h"
#include "configuracao/estado_configuracao.h"

namespace {

// The snapshot and its lock live until the process ends: a thread may still
// read the settings while the process exits (a send thread that writes its
// history line after the service stopped).
std::mutex& TravaInstantaneo() {
  static auto* trava = new std::mutex;
  return *trava;
}
std::shared_ptr<const ConfiguracaoTEF>& Atual() {
  static auto* atual = new std::shared_ptr<const ConfiguracaoTEF>(std::make_shared<const ConfiguracaoTEF>());
  return *atual;
}

std::mutex& TravaOpcoes() {
  static std::mutex trava;
  return trava;
}
OpcoesConfiguracaoTEF& Opcoes() {
  static OpcoesConfiguracaoTEF opcoes;
  return opcoes;
}

}  // namespace

MemoriaLeitura& MemoriaLerArqConfig() {
  static MemoriaLeitura memoria;
  return memoria;
}
MemoriaLeitura& MemoriaLerOutras() {
  static MemoriaLeitura memoria;
  return memoria;
}

std::shared_ptr<const ConfiguracaoTEF> ObterConfiguracaoTEF() {
  // The lock covers only the copy of the pointer; the fields are then read without it, as the
  // object is const.
  std::lock_guard<std::mutex> trava(TravaInstantaneo());
  return Atual();
}

void PublicarConfiguracaoTEF(std::shared_ptr<const ConfiguracaoTEF> configuracao) {
  // Null stands for the defaults: storing it would break callers that use the snapshot unchecked,
  // as GravarHistoricoEm does.
  if (!configuracao) configuracao = std::make_shared<const ConfiguracaoTEF>();
  std::shared_ptr<const ConfiguracaoTEF> anterior;
  {
    std::lock_guard<std::mutex> trava(TravaInstantaneo());
    anterior = std::exchange(Atual(), std::move(configuracao));
  }
  // The old version, if this was its last holder, goes away outside the lock.
}

void DefinirOpcoesConfiguracaoTEF(OpcoesConfiguracaoTEF opcoes) {
  std::lock_guard<std::mutex> trava(TravaOpcoes());
  Opcoes() = std::move(opcoes);
}

OpcoesConfiguracaoTEF CopiarOpcoesConfiguracaoTEF() {
  std::lock_guard<std::mutex> trava(TravaOpcoes());
  return Opcoes();
}

void AlocarCopiarTEF(std::string& destino, const char* texto) {
  GravarLog(5, "    AlocarCopiarTEF(%x, %s)\n", EnderecoTrace(&destino), texto != nullptr ? texto : "");
  if (texto == nullptr || texto[0] == '\0') {
    destino.clear();
    return;
  }
  if (destino != texto) destino = texto;
}

void AlocarCopiarTEF(TextoSecreto& destino, const char* texto) {
  // The mask is traced in place of texto, unlike in the overload above, because the value is a
  // secret.
  GravarLog(5, "    AlocarCopiarTEF(%x, %s)\n", EnderecoTrace(&destino), kMascaraSecreta);
  if (texto == nullptr || texto[0] == '\0') {
    destino = TextoSecreto();
    return;
  }
  if (destino.Revelar() != texto) destino = TextoSecreto(texto);
}

void ReiniciarConfiguracaoTEF() {
  PublicarConfiguracaoTEF(nullptr);
  DefinirOpcoesConfiguracaoTEF(OpcoesConfiguracaoTEF{});
  for (MemoriaLeitura* memoria : {&MemoriaLerArqConfig(), &MemoriaLerOutras()}) {
    std::lock_guard<std::mutex> trava(memoria->trava);
    // A default identity has size -1, which no regular file has, so the next comparison fails and
    // the file is read again.
    memoria->identidade = IdentidadeArquivo{};
    memoria->pode_pular = false;
  }
}
