// The routines the TLS client hands to OpenSSL and calls around its
// handshake: the trace of states and protocol messages, the error queue in
// the log, the names of error codes, the key's password, the judgement of
// each step of the server's chain, and the report of a connected session
// from which the client takes the server's CNPJ.
//
// Each builds its text in a memory BIO of its own and logs it as one entry;
// none keeps state, so they serve every send thread at once. Each body runs
// inside a fault guard labelled "zuv_server_ssl - <routine>".
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstddef>
#include <string>

// Verification depth of the client context and limit of the verify callback.
extern std::atomic<int> ProfundidadeVerificacao;
inline constexpr int kProfundidadeVerificacaoPadrao = 5;

// Parts of the session report (print_stuff).
inline constexpr int kParteCadeia = 1;
inline constexpr int kParteCertificado = 2;
inline constexpr int kParteNomesAC = 4;
inline constexpr int kParteCifras = 8;
inline constexpr int kParteSessao = 16;
inline constexpr int kPartesClienteTLS = kParteCadeia | kParteCertificado | kParteCifras | kParteSessao;  // 27

inline constexpr int kTamTextoErroWinSock = 200;
inline constexpr std::size_t kTamNomeDesconhecido = 100;  // "0x%x - ???"
inline constexpr std::size_t kTamFilaErros = 10000;
inline constexpr std::size_t kTamNomeUmaLinha = 512;
inline constexpr std::size_t kTamCifrasComuns = 512;

// Session report of a connected TLS session; every output may be absent.
// cnpj (tamCnpj >= 15) gets the server certificate's CNPJ, cpf (tamCpf > 11)
// the responsible's CPF, pem the peer certificate's PEM text when shorter
// than tamPem, md5 (tamMd5 > 32) the MD5 of that text in lower-case hex.
void print_stuff(SSL* ssl, int partes, char* cnpj, int tamCnpj, char* cpf, int tamCpf, char* pem, int tamPem,
                 char* md5, int tamMd5);

// Empties this thread's OpenSSL error queue into one log entry of nivel.
void ERR_print_errors_log_zuv(int nivel);

// The certificate verification callback (SSL_CTX_set_verify).
int verify_callback_zuv(int ok, X509_STORE_CTX* contexto);
// The state information callback (SSL_CTX_set_info_callback).
void apps_ssl_info_callback_zuv(const SSL* ssl, int onde, int ret);
// The protocol message callback (SSL_set_msg_callback).
void msg_cb_zuv(int enviado, int versao, int tipoConteudo, const void* dados, std::size_t tamanho, SSL* ssl,
                void* argumento);
// The PEM password callback; senha is the key's password (a C string).
int pem_passwd_cb_zuv(char* buf, int tam, int gravar, void* senha);

// Printouts of the certificate policy tree (null sink: standard error).
void nodes_print(BIO* saida, const char* nome, const STACK_OF(X509_POLICY_NODE) * nos);
void policies_print(BIO* saida, X509_STORE_CTX* contexto);

// Name of an SSL_get_error code or of a control command number; the texts
// with a number are written into buf (tam bytes).
const char* ObterTextoErroSSL(int codigo, char* buf, int tam);
// The socket error text of a code (10000 + table number); an unknown one is
// written into buf (kTamTextoErroWinSock bytes).
const char* ObterTextoErroWinSock(int codigo, char* buf);

// The names of the message trace ("0x%x - ???" into buf for an unknown value).
const char* NomeVersaoTLS(int versao, char* buf, std::size_t tam);
const char* NomeAlertaTLS(int descricao, char* buf, std::size_t tam);
const char* NomeHandshakeTLS(int tipo, char* buf, std::size_t tam);

// The library's one-line form of a name (X509_NAME_oneline), at most tam - 1
// bytes; empty when it cannot be printed.
std::string NomeUmaLinha(const X509_NAME* nome, std::size_t tam = kTamNomeUmaLinha);
