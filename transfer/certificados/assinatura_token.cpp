// The engine commands of an A3 token, through the engine helpers of the
// loading code (the one file that calls the deprecated engine interface).
#include "transfer/certificados/assinatura_token.h"

#include <string>

#include "support/log.h"
#include "configuracao/texto_secreto.h"

MotorToken::~MotorToken() {
  // Out of the default tables, so that no later operation of the process (a
  // TLS handshake, a key of its own) reaches a finished token engine.
  RetirarMotorPadraoOpenSSL(motor_);
  FinalizarMotorOpenSSL(motor_);
  LiberarMotorOpenSSL(motor_);
}

std::unique_ptr<MotorToken> PrepararMotorToken(const ChaveCertificado& chave, bool& sem_inicio) {
  sem_inicio = false;
  ENGINE* motor = ConfigurarMotorOpenSSL(kMotorToken, false);
  if (motor == nullptr) return nullptr;
  if (!IniciarMotorOpenSSL(motor)) {
    sem_inicio = true;
    LiberarMotorOpenSSL(motor);
    return nullptr;
  }
  auto preparado = std::make_unique<MotorToken>(motor);
  // Default for every algorithm class but random numbers.
  RetirarAleatorioMotorOpenSSL(motor);
  struct Comando {
    const char* nome;
    const std::string& valor;
    bool secreto;
  };
  const Comando comandos[] = {
      {"MODULE_PATH", chave.provider_name, false},
      {"PIN", chave.senha.Revelar(), true},
  };
  for (const Comando& c : comandos) {
    if (c.valor.empty()) continue;  // the engine's own default
    if (!ComandoMotorOpenSSL(motor, c.nome, c.valor.c_str())) {
      GravarLog(3, "  Falhou o comando (capi - %s:%s)\n", c.nome, c.secreto ? kMascaraSecreta : c.valor.c_str());
      return nullptr;
    }
  }
  return preparado;
}

ChavePtr CarregarChaveToken(MotorToken& motor, const ChaveCertificado& chave) {
  return CarregarChavePrivadaOpenSSL(chave.container_name.c_str(), FormatoOpenSSL::ENGINE, nullptr, motor.Motor(),
                                     "signing key file");
}
