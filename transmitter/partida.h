// zuvsend's start-up: the process-wide start-up values, the command-line
// scanner and the start-up sequence with its two dispatches (batch or
// validate-only child; service or plain run).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "transmitter/estado/valores_partida.h"
#include "transmitter/servico.h"

// ---- Start-up values ----
inline constexpr char kNomeProgramaZuvsend[] = "zuvsend";
inline constexpr char kNomeServicoZuvsend[] = "Kelta TEF Transmissor";
inline constexpr char kArquivoParadaZuvsend[] = ".parar_zuvsend";

// Field sizes; a value must be shorter than its size.
inline constexpr std::size_t kTamNomePrograma = 256;
inline constexpr std::size_t kTamNomeServico = 1000;
inline constexpr std::size_t kTamNomeUsuario = 100;     // cut to fit
inline constexpr std::size_t kTamNomeComputador = 200;  // cut to fit
inline constexpr std::size_t kTamCaminhoPrograma = 1000;  // longer: E#C7235
inline constexpr std::size_t kTamArquivoEnviar = 300;     // longer: E#C7273
inline constexpr std::size_t kTamPalavraLote = 100;       // UF or document; longer: E#C7259
inline constexpr std::size_t kTamArquivoValidar = 500;    // longer: E#C7259

// The process's own start-up values.
ValoresPartida& PartidaZuvsend();

// ---- Command line ----
enum class AcaoLinhaComando {
  Executar,   // batch, validate-only or service run: decided by the fields
  Remover,    // "-Remover"
  RegServer,  // "-RegServer"
  Instalar,   // "-Instalar"
  Ativar,     // "-Ativar"
  Parar,      // "-Parar"
  Uso,        // "-?"
  Recusar,    // see recusa
};

enum class RecusaLinhaComando {
  Nenhuma,
  ArgumentoInvalido,  // E#C7259 "Argumento %s é inválido" with texto_recusado
  FaltouUF,           // "-Lote" without its UF
  FaltouDocumento,    // E#C7260: "-Lote" with a UF only
};

struct PedidoLinhaComando {
  AcaoLinhaComando acao = AcaoLinhaComando::Executar;
  std::string uf;
  std::string documento;
  std::string arquivo_validar;
  int nivel_log = -1;  // 7 for "-l", 8 for "-L", -1 when neither was given
  RecusaLinhaComando recusa = RecusaLinhaComando::Nenhuma;
  std::string texto_recusado;
};

// Scans argv[1..]. Only an argument beginning with "-" is a switch; "the rest
// of the line" is the rest of that argument and the later arguments joined by
// one blank. "Remover" to "Parar" and "?" must be the whole rest of the line
// ("Remover" to "Parar" in any case); "Lote", "ARQ", "l" and "L" are
// case-sensitive prefixes. A UF or document word of 100 characters or more,
// one holding "/" or "\", or "." or "..", and a file to validate of 500 or
// more are refused with E#C7259.
PedidoLinhaComando AnalisarLinhaComando(const std::vector<std::string>& argumentos);

// The usage text for "-?", with the program name.
std::string TextoUso(std::string_view nome_programa);

// A batch child's log base name: base cut at the last underscore of its file
// name part (whole when it has none), then "_<UF>-<documento>-<pid>", or
// "_UF-TEF-<pid>" for a validate-only run (uf empty).
std::string NomeLogLote(std::string_view base, std::string_view uf, std::string_view documento,
                        int pid);

// ---- Start-up ----
// What the start-up calls, so that tests put fakes in their place. Each read
// gives 0 or an errno value. ColaboradoresPadrao binds every member; the
// modes are called without a check.
struct ColaboradoresPartida {
  std::function<int(std::string& caminho)> LerCaminhoPrograma;
  std::function<std::string()> LerNomeUsuario;
  std::function<int(std::string& nome)> LerNomeComputador;
  // LerArqConfigTEF(computer, flag): 0 or the failure that ends the start-up.
  // Unbound: nothing read.
  std::function<int(const std::string& computador, int flag)> LerConfiguracao;
  // ObterVersao: 0 and the version text, or nonzero and a message.
  std::function<int(std::string& versao, std::string& mensagem)> LerVersao;

  // The modes; each returns the exit code.
  std::function<int(CServiceModule&)> UnregisterServer;                             // "-Remover"
  std::function<int(CServiceModule&, bool tipos, bool servico)> RegisterServer;     // "-RegServer", "-Instalar"
  std::function<int(CServiceModule&, const ValoresPartida&)> Ativar;                // "-Ativar"
  std::function<int(CServiceModule&, const ValoresPartida&)> Parar;                 // "-Parar"
  std::function<int(const ValoresPartida&)> ValidarArquivo;  // after the validate-only start lines
  std::function<int(const ValoresPartida&)> ExecutarLote;    // after the batch start lines
  std::function<int(CServiceModule&, const ValoresPartida&)> ExecutarServico;  // after the lock
  // The service's registration (the AppID key, "LocalService"), once the
  // instance lock is held: 0 to go on, else the exit code. Unbound: skipped.
  std::function<int(CServiceModule&, const ValoresPartida&)> VerificarRegistro;
  // A3 mode of the configuration read at start-up: "-Ativar" then goes on to
  // the normal run. Unbound: not A3.
  std::function<bool()> ModoA3;
};

// The running system's reads, the configuration reader (LerArqConfigTEF),
// the version of this build and the service shell's modes.
ColaboradoresPartida ColaboradoresPadrao();

// The start-up values, the configuration, the switches and the dispatch;
// returns the exit code.
int IniciarZuvsend(const std::vector<std::string>& argumentos, const ColaboradoresPartida& colaboradores,
                   ValoresPartida& valores, CServiceModule& modulo);

// main's entry: argv as given, the process's values and module.
int IniciarZuvsend(char** argv);
