// Engine set-up and key loading from an engine. The engine interface is
// deprecated in OpenSSL 3 and has no other form for tokens: this is the one
// file that uses it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "transfer/certificados/motor_openssl.h"

#include <openssl/bio.h>
#include <openssl/engine.h>

#include <cstring>

#include "transfer/certificados/carga_certificados.h"

namespace {

// A BIO that forwards what an engine logs into the current TextoErrosOpenSSL,
// so that replacing the text never leaves the engine with a freed stream.
int GravarNoTexto(BIO* /*bio*/, const char* dados, int tamanho) {
  // The data comes with a length and need not end in zero, hence the precision. The full size is
  // returned so that the engine sees a complete write.
  if (tamanho > 0) EscreverTextoErrosOpenSSL("%.*s", tamanho, dados);
  return tamanho;
}
int EscreverNoTexto(BIO* bio, const char* texto) {
  return GravarNoTexto(bio, texto, static_cast<int>(std::strlen(texto)));
}
// Nothing is buffered here, so a flush succeeds at once; other control commands answer 0, meaning
// not supported.
long ControleTexto(BIO* /*bio*/, int comando, long /*num*/, void* /*ptr*/) {
  return comando == BIO_CTRL_FLUSH ? 1 : 0;
}
int CriarTexto(BIO* bio) {
  // The library refuses to write to a BIO that is not marked as initialised, and a custom type has
  // to set the mark itself.
  BIO_set_init(bio, 1);
  return 1;
}

BIO* BioTextoErros() {
  static BIO_METHOD* metodo = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "TextoErrosOpenSSL");
    if (m != nullptr) {
      BIO_meth_set_write(m, GravarNoTexto);
      BIO_meth_set_puts(m, EscreverNoTexto);
      BIO_meth_set_ctrl(m, ControleTexto);
      BIO_meth_set_create(m, CriarTexto);
    }
    return m;
  }();
  // One stream for the process: engines keep it for their lifetime.
  static BIO* bio = metodo != nullptr ? BIO_new(metodo) : nullptr;
  return bio;
}

}  // namespace

// Null is returned for a null id and for "auto" as well as for failures, so null alone does not
// mean an error. A non-null result holds a reference that the caller gives back with
// LiberarMotorOpenSSL.
ENGINE* ConfigurarMotorOpenSSL(const char* id, bool depurar) {
  if (id == nullptr) return nullptr;
  if (std::strcmp(id, "auto") == 0) {
    ENGINE_register_all_complete();
    return nullptr;
  }
  ENGINE* motor = ENGINE_by_id(id);
  if (motor == nullptr) {
    // An id the library does not know is tried as the path of a shared library. SO_PATH has to
    // come before LOAD, which opens the file named there; if either fails, the reference to
    // "dynamic" is released.
    motor = ENGINE_by_id("dynamic");
    if (motor != nullptr && (ENGINE_ctrl_cmd_string(motor, "SO_PATH", id, 0) == 0 ||
                             ENGINE_ctrl_cmd_string(motor, "LOAD", nullptr, 0) == 0)) {
      ENGINE_free(motor);
      motor = nullptr;
    }
  }
  if (motor == nullptr) {
    EscreverTextoErrosOpenSSL("invalid engine \"%s\"\n", id);
    AcrescentarFilaErrosOpenSSL();
    return nullptr;
  }
  if (depurar && BioTextoErros() != nullptr) {
    ENGINE_ctrl(motor, ENGINE_CTRL_SET_LOGSTREAM, 0, BioTextoErros(), nullptr);
  }
  // The final 1 marks the command as optional, so an engine without a user interface setting is
  // still accepted.
  ENGINE_ctrl_cmd(motor, "SET_USER_INTERFACE", 0, MetodoInterfaceOpenSSL(), nullptr, 1);
  if (ENGINE_set_default(motor, ENGINE_METHOD_ALL) == 0) {
    EscreverTextoErrosOpenSSL("can't use that engine\n");
    AcrescentarFilaErrosOpenSSL();
    ENGINE_free(motor);
    return nullptr;
  }
  EscreverTextoErrosOpenSSL("engine \"%s\" set.\n", ENGINE_get_id(motor));
  return motor;
}

void LiberarMotorOpenSSL(ENGINE* motor) {
  if (motor != nullptr) ENGINE_free(motor);
}

// Takes a working reference, separate from the one got by ConfigurarMotorOpenSSL; each success
// needs its own FinalizarMotorOpenSSL.
bool IniciarMotorOpenSSL(ENGINE* motor) {
  if (motor != nullptr && ENGINE_init(motor) == 1) return true;
  AcrescentarFilaErrosOpenSSL();
  return false;
}

bool ComandoMotorOpenSSL(ENGINE* motor, const char* comando, const char* valor) {
  if (motor != nullptr && comando != nullptr && ENGINE_ctrl_cmd_string(motor, comando, valor, 0) == 1) {
    return true;
  }
  AcrescentarFilaErrosOpenSSL();
  return false;
}

bool DefinirMotorPadraoOpenSSL(ENGINE* motor, bool semAleatorio) {
  unsigned metodos = ENGINE_METHOD_ALL;
  // Clearing this bit keeps the engine from becoming the default source of random numbers, while
  // it takes over the other methods.
  if (semAleatorio) metodos &= ~static_cast<unsigned>(ENGINE_METHOD_RAND);
  if (motor != nullptr && ENGINE_set_default(motor, metodos) == 1) return true;
  AcrescentarFilaErrosOpenSSL();
  return false;
}

void FinalizarMotorOpenSSL(ENGINE* motor) {
  if (motor != nullptr) ENGINE_finish(motor);
}

void RetirarAleatorioMotorOpenSSL(ENGINE* motor) {
  if (motor != nullptr) ENGINE_unregister_RAND(motor);
}

// Takes the engine out of the library's method tables so that it is no longer picked by default.
// It releases no reference: finishing and freeing stay with the caller.
void RetirarMotorPadraoOpenSSL(ENGINE* motor) {
  if (motor == nullptr) return;
  ENGINE_unregister_RSA(motor);
  ENGINE_unregister_DSA(motor);
  ENGINE_unregister_EC(motor);
  ENGINE_unregister_DH(motor);
  ENGINE_unregister_RAND(motor);
  ENGINE_unregister_ciphers(motor);
  ENGINE_unregister_digests(motor);
  ENGINE_unregister_pkey_meths(motor);
  ENGINE_unregister_pkey_asn1_meths(motor);
}

EVP_PKEY* CarregarChaveDoMotor(ENGINE* motor, const char* id, DadosSenha* dados) {
  // Loading a key requires an initialised engine, so the working reference is held just for this
  // call and dropped whether or not the key was found.
  if (ENGINE_init(motor) == 0) return nullptr;
  EVP_PKEY* chave = ENGINE_load_private_key(motor, id, MetodoInterfaceOpenSSL(), dados);
  ENGINE_finish(motor);
  return chave;
}
