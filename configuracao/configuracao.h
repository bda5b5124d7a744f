// The settings of "zuvsend.ini", section "QMBSRVR", as immutable snapshots.
//
// LerArqConfigTEF reads the general keys into a new ConfiguracaoTEF, built
// from a copy of the current one (so "unchanged" keys keep their value), and
// publishes it in one swap. A reader takes one snapshot per operation with
// ObterConfiguracaoTEF() and never sees two versions of the file mixed.
// LerOutrasConfiguracoesTEF reads the per-authority keys into a new
// ConfiguracoesAutoridades that the caller keeps.
//
// Each of the two readers skips a file whose mtime (ns), size and inode are
// those of its own last read; a changed file is read once and every key is
// looked up in that content.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "configuracao/texto_secreto.h"

// Limits of the keys.
inline constexpr int kMaximoMegabytes = 2048;           // both size limits, 0..2048
inline constexpr std::int64_t kBytesPorMegabyte = 1048576;
inline constexpr int kPortaSocksPadrao = 1080;
inline constexpr int kPortaSocksMaxima = 65535;
inline constexpr int kVersaoSocksPadrao = 4;
inline constexpr int kNivelLogMaximo = 9;
inline constexpr std::size_t kTamTextoConfiguracao = 10000;  // text reads, zero byte included
inline constexpr std::size_t kMaxUsuarioAutoridade = 30;
inline constexpr std::size_t kMaxSenhaAutoridade = 30;

// How the e-CNPJ certificate is held; NaoLido until the first read.
enum class ModoCertificado { NaoLido, A1, A3 };

struct ConfiguracaoTEF {
  std::string diretorio_temporario;
  int nivel_log = 0;                   // 0..9
  std::string nome_arquivo_log;        // as read; empty when absent
  std::string diretorio_backup_log;
  std::int64_t tamanho_maximo_log = 0;  // bytes; 0 = no limit
  std::string diretorio_transmitir;
  std::string diretorio_rejeitados;
  std::string diretorio_encriptados;
  int tempo_espera_geral = 0;  // seconds
  std::string arquivo_parametros;
  std::string pasta_comprovantes;
  bool somente_validar = false;
  ModoCertificado modo_certificado = ModoCertificado::NaoLido;
  std::string email_remetente;
  std::string arquivo_historico;
  std::string diretorio_backup_historico;
  std::int64_t tamanho_maximo_historico = 0;  // bytes; 0 = no limit
  TextoSecreto senha_base_certificados;       // as stored (protected form)
  std::string nome_base_certificados;
  bool usar_socks = false;
  std::string servidor_socks;
  std::uint16_t porta_socks = kPortaSocksPadrao;  // 1..65535
  int versao_socks = kVersaoSocksPadrao;          // 4 or 5
  bool socks_com_autenticacao = false;
  std::string usuario_socks;
  TextoSecreto senha_socks;  // plain
  bool usar_ssl = true;      // always on
  std::string nome_computador;  // passed to LerArqConfigTEF; stamps history lines
};

// The snapshot in force: never null (the defaults before the first read).
std::shared_ptr<const ConfiguracaoTEF> ObterConfiguracaoTEF();
// Publishes a snapshot as it is, for a host that builds its own (and tests).
void PublicarConfiguracaoTEF(std::shared_ptr<const ConfiguracaoTEF> configuracao);

// Choices the program makes before the first read.
struct OpcoesConfiguracaoTEF {
  // zuvsend refuses an A1/A3 change after the first read (E#C0403, E#C0404,
  // result -1); zuvlocal accepts it.
  bool recusar_troca_a3 = true;
  // Whether the parameter tables hold at least one document; only then may an
  // unchanged file be skipped. Empty: every call reads.
  std::function<bool()> tabelas_com_documento;
  // Folder of "zuvsend.ini"; empty: the program folder.
  std::string pasta_configuracao;
};
void DefinirOpcoesConfiguracaoTEF(OpcoesConfiguracaoTEF opcoes);

// Reads the general keys. flag 0 applies "Nivel de LOG" to the log; flag 1
// (batch children) keeps the level of the command line. Returns 0, or -1 when
// the file cannot be read or an A3 change is refused; the snapshot in force
// then stays.
int LerArqConfigTEF(const char* nome_computador, int flag);

// "" and nullptr give an empty string; an equal text changes nothing.
void AlocarCopiarTEF(std::string& destino, const char* texto);
void AlocarCopiarTEF(TextoSecreto& destino, const char* texto);

// ---- Per-authority keys ----
struct AutoridadeConfiguracao {
  std::string uf;           // the UF code ("Sigla")
  bool tem_rcad = false;    // the authority has an "RCAD" document
};
struct ValoresAutoridade {
  std::string usuario;     // at most 30 characters
  TextoSecreto senha;      // plain, at most 30 characters
  int tempo_espera = 0;    // seconds
};
struct ConfiguracoesAutoridades {
  std::map<std::string, ValoresAutoridade> por_uf;
};

// Reads the keys of each authority. Null when the file is missing or
// unchanged since this reader's last read (nothing read).
std::shared_ptr<const ConfiguracoesAutoridades> LerOutrasConfiguracoesTEF(
    std::span<const AutoridadeConfiguracao> autoridades);

// Back to the state at process start: default snapshot, default options, both
// readers' memory of the file forgotten. For tests only.
void ReiniciarConfiguracaoTEF();
