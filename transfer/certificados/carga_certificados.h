// Loading of certificates and private keys for the signing, the signature
// digest and the TLS client: file opening by format, password sources, the
// password callback and prompt method, engine set-up, and the diagnostic text
// TextoErrosOpenSSL into which every helper writes its complaints.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/types.h>
#include <openssl/ui.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- Owners of OpenSSL objects ----
struct LiberarBIO {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
struct LiberarX509 {
  void operator()(X509* x) const { X509_free(x); }
};
struct LiberarChave {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, LiberarBIO>;
using X509Ptr = std::unique_ptr<X509, LiberarX509>;
using ChavePtr = std::unique_ptr<EVP_PKEY, LiberarChave>;

// ---- TextoErrosOpenSSL ----
// One process-wide memory text. Without one (before the first Novo, after
// Descartar) what is written is discarded. Any thread may write.
void NovoTextoErrosOpenSSL();  // replaces it with a fresh, empty text
void DescartarTextoErrosOpenSSL();
void EscreverTextoErrosOpenSSL(const char* formato, ...) __attribute__((format(printf, 1, 2)));
// Moves the library's error queue of this thread into the text (the queue is
// emptied even without a text).
void AcrescentarFilaErrosOpenSSL();
std::string TextoErrosOpenSSL();  // a copy of what it holds; empty without one

// ---- Formats ----
enum class FormatoOpenSSL { PEM, DER, SMIME, PKCS12, ENGINE, MSBLOB, PVK };
// "PEM", "DER", "SMIME", "PKCS12" (also "P12"), "ENGINE", "MSBLOB", "PVK",
// in upper or lower case.
std::optional<FormatoOpenSSL> ObterFormatoOpenSSL(std::string_view nome);
// PEM and S/MIME are text formats, the others binary.
bool FormatoTexto(FormatoOpenSSL formato);

// Opens a file for a command: modo 'r' or 'w' (the text/binary kind follows
// the format); "-" or an empty name is the standard input or output (not
// closed with the BIO). Files are opened close-on-exec and O_NOFOLLOW; a file
// read must be regular; a file written is created 0644 or truncated.
// Failure: "Can't open %s for %s, %s\n" in TextoErrosOpenSSL, null.
BioPtr AbrirArquivoOpenSSL(const char* nome, char modo, FormatoOpenSSL formato);

// ---- Passwords ----
// The password data handed with each load to the password callback.
struct DadosSenha {
  const char* senha = nullptr;      // none: the load of an encrypted key fails
  const char* descricao = nullptr;  // what is being loaded
};
// The PEM password callback (pem_password_cb) over a DadosSenha. It never asks:
// without a password it fails.
int CallbackSenha(char* buffer, int tamanho, int gravar, void* dados);

// A password source text: "pass:<senha>", "env:<variável>", "file:<arquivo>"
// (its first line, at most 1024 bytes, without the line break) or "stdin".
// Otherwise "Invalid password argument \"%s\"\n" and false. None (nullptr)
// gives true and no password.
inline constexpr std::size_t kTamMaximoSenhaArquivo = 1024;
bool ObterSenhaOpenSSL(const char* fonte, std::optional<std::string>& senha);

// The user-interface method "OpenSSL application user interface": its reader
// returns the DadosSenha's password without asking when there is one; else it
// asks on the console for the pass phrase, and only when the standard input
// is a terminal (a service has no console: the prompt fails). Built once.
UI_METHOD* MetodoInterfaceOpenSSL();

// ---- Loading ----
// The first PEM certificate of a file (opened O_NOFOLLOW, regular files
// only); null, without any message, when there is none.
X509Ptr LerPrimeiroCertificadoPEM(const std::string& arquivo);

// A certificate from a PEM, DER or PKCS#12 file ("-": the standard input).
// descricao names it in messages ("signer certificate"). Failure: "unable to
// load certificate\n" and the error queue in TextoErrosOpenSSL, null.
X509Ptr CarregarCertificadoOpenSSL(const char* arquivo, FormatoOpenSSL formato, const char* descricao,
                                   const char* senha = nullptr);
// Every certificate of a PEM file; failure "unable to load %s\n" with
// "certificates", empty.
std::vector<X509Ptr> CarregarCertificadosOpenSSL(const char* arquivo, const char* descricao);

// A private key from a file (PEM, DER, PKCS#12, MSBLOB, PVK) or, for
// FormatoOpenSSL::ENGINE, from motor by the key id in arquivo. senha is
// the key's password (none for a key without one). Failures: "no keyfile
// specified\n", "no engine specified\n", "cannot load %s from engine\n",
// and for any failure "unable to load %s\n" with the error queue.
ChavePtr CarregarChavePrivadaOpenSSL(const char* arquivo, FormatoOpenSSL formato, const char* senha,
                                     ENGINE* motor, const char* descricao);

// ---- Engines (tokens) ----
// "auto": every available engine enabled, result null. Otherwise the engine by
// id, else loaded through "dynamic" with SO_PATH id and LOAD; an unknown id
// gives "invalid engine \"%s\"\n". With depurar the engine logs into
// TextoErrosOpenSSL. The prompt method goes to the engine with
// SET_USER_INTERFACE; the engine becomes the default for every algorithm class
// and "engine \"%s\" set.\n" is written, or "can't use that engine\n" and null.
ENGINE* ConfigurarMotorOpenSSL(const char* id, bool depurar);
void LiberarMotorOpenSSL(ENGINE* motor);  // null is allowed
// The steps a caller adds for a token: initialise (ENGINE_init), a control
// command by name (value may be none; false when refused, the error queue
// moved into TextoErrosOpenSSL), the engine as the default for every
// algorithm class (but random numbers, with semAleatorio), and finish.
bool IniciarMotorOpenSSL(ENGINE* motor);
bool ComandoMotorOpenSSL(ENGINE* motor, const char* comando, const char* valor);
bool DefinirMotorPadraoOpenSSL(ENGINE* motor, bool semAleatorio);
void FinalizarMotorOpenSSL(ENGINE* motor);
// Takes the engine out of every algorithm table again, so that the built-in
// methods serve (the undoing of the default set-up; null is allowed).
void RetirarMotorPadraoOpenSSL(ENGINE* motor);
// Leaves random numbers to the library: the engine stays the default of the
// other algorithm classes.
void RetirarAleatorioMotorOpenSSL(ENGINE* motor);

// The library with its built-in engines and configuration file, then the
// prompt method. Safe to call more than once.
void InicializarOpenSSL();
