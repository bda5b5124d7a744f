// Builds an encrypted certificate base for the tests with the real sqlcipher
// command line tool, as the base comes from outside: table "Certificados",
// every column text, AES-256-CBC pages, PBKDF2-HMAC-SHA1 with 4000
// iterations, 1024-byte pages, no page HMAC.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The tool the builder runs; scripts/install-deps brings it.
inline constexpr const char* kProgramaSqlcipher = "/usr/bin/sqlcipher";

// One row. An empty text is stored as NULL. certificado, chave and detalhes
// are given as ordinary text: their line breaks are stored as "]".
struct LinhaBaseCertificados {
  std::string dono;
  std::string emitente;
  std::string data_inicial;
  std::string data_final;
  std::string certificado;
  std::string chave;
  std::string senha;
  std::string detalhes;
  std::string tipo;         // "AC" for the certification authorities
  int usar_tx = 0;          // UsarNoZuvTx
  int usar_rx = 0;          // UsarNoZuvRx
  std::string provider_name;
  std::string provider_type;
  std::string container_name;
  std::string container_type;
};

struct PedidoBaseCertificados {
  std::string arquivo;  // replaced when it exists
  std::string senha;    // the pass phrase of the base
  std::vector<LinhaBaseCertificados> linhas;
  // A base that opens but whose integrity check does not read "ok" (an index
  // that does not match its table).
  bool nao_integra = false;
};

// Builds the base: empty, or the reason it could not be built (the tool's
// standard error included).
std::string ConstruirBaseCertificados(const PedidoBaseCertificados& pedido);

// A text with its line breaks (LF or CR LF) stored as "]", trailing ones dropped.
std::string JuntarLinhasBase(std::string_view texto);

// Runs one statement on a base with the builder's settings and returns the
// tool's standard output; erro receives the reason when the tool failed.
std::string ConsultarBaseCertificados(const std::string& arquivo, const std::string& senha,
                                      const std::string& comando, std::string& erro);
