// The token of an A3 e-CNPJ for the signing: the PKCS#11 engine in place of
// the CryptoAPI one, addressed by the token values of the certificate base.
//
// The base's ProviderName names the PKCS#11 module (engine command
// "MODULE_PATH"), Senha is the token's PIN ("PIN"), ContainerName is the key's
// id (a "pkcs11:" URI). ProviderType and ContainerType have no counterpart.
#pragma once

#include <memory>

#include "transfer/certificados/base_certificados.h"
#include "transfer/certificados/carga_certificados.h"

// The engine this system uses for tokens.
inline constexpr const char* kMotorToken = "pkcs11";

// An engine set up and initialised for one signing; released with it.
class MotorToken {
 public:
  explicit MotorToken(ENGINE* motor) : motor_(motor) {}
  ~MotorToken();
  MotorToken(const MotorToken&) = delete;
  MotorToken& operator=(const MotorToken&) = delete;
  ENGINE* Motor() const { return motor_; }

 private:
  ENGINE* motor_;
};

// Sets the engine up with the loading helpers, initialises it and sends it
// the token's commands: null when the set-up or a command is refused, or when
// the engine cannot be initialised (sem_inicio set: the caller ends the
// process with exit code 1, as the packer's parent expects, once its key
// file is gone).
std::unique_ptr<MotorToken> PrepararMotorToken(const ChaveCertificado& chave, bool& sem_inicio);

// The private key of ContainerName from the token ("cannot load signing key
// file from engine" when the token is absent).
ChavePtr CarregarChaveToken(MotorToken& motor, const ChaveCertificado& chave);
