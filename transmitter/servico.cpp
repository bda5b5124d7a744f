#include "transmitter/servico.h"

#include <cerrno>

#include "platform/texto_erro.h"
#include "support/log.h"

void CServiceModule::Init(int instancia, std::string_view nome, std::string_view id_biblioteca) {
  GravarLog(3, "Init(%d)\n", instancia);
  id_biblioteca_tipos = std::string(id_biblioteca);
  m_bService = 1;
  nome_servico = std::string(nome.substr(0, kTamNomeServicoModulo - 1));
  GravarLog(3, "  nome do servico: %s\n", nome_servico.c_str());
  status = StatusServico{};
}

int CServiceModule::CriarMutexInstancia(RegistroMutex& registro, std::string_view nome) {
  int erro = registro.mutex.Criar(nome);
  if (erro == 0) {
    registro.status = 0;
  } else if (erro == EWOULDBLOCK ||
             ((erro == EACCES || erro == EPERM) && registro.mutex.ExistiaAntes())) {
    // Held by another process, or its file belongs to another account.
    registro.status = kMutexJaExiste;
  } else {
    registro.status = erro;
    GravarLog(0, "E#C5400: Falhou CreateMutex() com erro: %d\n%s\n", erro,
              TextoErroSistema(erro).c_str());
  }
  return registro.status;
}
