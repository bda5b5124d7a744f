// The engine calls behind the loading helpers (tokens), kept in one file as
// the engine interface is deprecated in OpenSSL 3.
#pragma once

#include <openssl/types.h>

struct DadosSenha;

// Initialises the engine, loads the private key by id with the prompt method
// and the password data, and finishes the engine again; null on failure.
EVP_PKEY* CarregarChaveDoMotor(ENGINE* motor, const char* id, DadosSenha* dados);
