// The certificate base: an encrypted SQLite database (SQLCipher) filled
// outside the system with the company's e-CNPJ certificate, its private key
// (or the token that holds it) and the trusted certification authorities.
//
// Every operation opens the base read-only, runs its statement and closes it
// again; no handle is kept. The base's file and its protected password come
// from the configuration snapshot in force ("Nome da Base de Certificados",
// "Senha da Base de Certificados"). Passwords and keys are never logged.
//
// The certificate files live in the folder "ssl" beside the program folder:
// "AC_ZUVSEND.crt" (trusted CAs), "zuvsend.crt" (the e-CNPJ) and
// "zuvsend_cadeia.crt" (the e-CNPJ's issuer chain).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "configuracao/texto_secreto.h"

struct sqlite3;

// Side of the queries: which certificate of the base is meant.
enum LadoCertificado : int {
  SERVIDOR = 0,  // the receiving side, column UsarNoZuvRx
  CLIENTE = 1,   // the transmitting side (the company's e-CNPJ), column UsarNoZuvTx
};

// Limits of the values the callers keep.
inline constexpr std::size_t kTamNomeComum = 300;       // common name, zero byte included
inline constexpr std::size_t kTamCNPJCertificado = 15;  // 14 digits and the zero byte
inline constexpr std::size_t kTamMaximoDetalhes = 50000;  // part of "Detalhes" that is read
inline constexpr int kPassosCadeia = 10;                // issuers followed at most
inline constexpr std::int64_t kIntervaloTesteBase = 60;  // seconds between base tests

// The context of one statement; a value pointer that is null is not wanted.
struct ContextoCertificados {
  int integridade = 0;             // set by a row "integrity_check" = "ok"
  int fd = -1;                     // output file; -1 = none
  std::string nome_arquivo;        // output file name, for messages
  TextoSecreto* senha = nullptr;   // filled whenever Senha is selected
  std::string* nome_comum = nullptr;  // from "Detalhes", cut to kTamNomeComum - 1
  std::string* dono = nullptr;
  std::string* emitente = nullptr;
  std::string* provider_name = nullptr;
  std::string* provider_type = nullptr;
  std::string* container_name = nullptr;
  std::string* container_type = nullptr;
};

// What ObterChave returns besides the key file.
struct ChaveCertificado {
  TextoSecreto senha;           // password of the A1 key
  std::string provider_name;    // token of an A3 key (CLIENTE only)
  std::string provider_type;
  std::string container_name;
  std::string container_type;
};

// Opens and verifies the base. Null when the file is missing (forcar 1 also
// sets FalhaBaseCertificados), cannot be opened, is not intact (flag set) or
// opens with neither pass phrase (no flag). The caller closes the handle with
// sqlite3_close.
sqlite3* IniciarBaseCertificados(int forcar);

// The row callback of every statement here; always 0.
int CallbackCertificados(void* contexto, int colunas, char** valores, char** nomes);

// Writes every CA row into arquivo ("Dono", "Emitente", validity, PEM).
void ObterCertificadosAC(const std::string& arquivo);
// Writes the PEM text of the side's certificate into arquivo; cn (when given)
// receives the common name of the last such row.
void ObterCertificado(LadoCertificado lado, const std::string& arquivo, std::string* cn);
// Writes the side's private key into arquivo (created 0600; it exists and is
// empty when no row matched) and returns its password and token values. The
// caller removes the file when it is done with it.
void ObterChave(LadoCertificado lado, const std::string& arquivo, ChaveCertificado& chave);
// Writes the issuer chain of the side's certificate into arquivo: 1 when it
// reached a self-signed root, else 0.
int ObterCadeiaCertificados(LadoCertificado lado, const std::string& arquivo);

// Opens and closes the base, at most once every kIntervaloTesteBase seconds.
void TestarBaseCertificados(int forcar);

// Brings the three certificate files up to date, once per process: 1, or 0
// with the reason in mensagem. Later calls return 1 at once; a first call
// without mensagem returns 1 without doing anything.
int CarregarCertificados(int forcar, std::string* mensagem);

// The 14 digits of the e-CNPJ's CNPJ, filled by CarregarCertificados.
std::string CNPJCertificado();

// Paths of the certificate files ("<program folder>../ssl/...").
std::string ArquivoCertificadosAC();
std::string ArquivoCertificadoECNPJ();
std::string ArquivoCadeiaCertificados();

// The folder whose "../ssl" holds the certificate files; empty uses the
// program folder. Set it before the first use of the paths.
void DefinirPastaBaseCertificados(const std::string& pasta);
// Back to the state at process start (paths, first-run flag, last test time,
// CNPJ). For tests only; FalhaBaseCertificados is the test's to clear.
void ReiniciarBaseCertificados();
