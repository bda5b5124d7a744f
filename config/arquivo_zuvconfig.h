// zuvconfig's file layer: reads every setting of "zuvsend.ini" (section
// "QMBSRVR") that the settings dialog shows, holds the file's lock while the
// dialog is open, builds the authority list from the parameter file, and
// writes a dated backup copy followed by every key.
//
// The lock is an flock on "<file>.lock" beside the configuration file (every
// write gives the file a new inode, so the file itself cannot carry it). A
// second zuvconfig cannot take it and runs read-only; the services only read
// the file and never look at the lock.
//
// The file is written once per save: every key applied to the text read
// under the lock, the result written under a temporary name in the same
// folder, flushed, given the old file's mode (0600 for a new file) and
// renamed into place, so a reader sees the old or the new file.
//
// Passwords: the certificate base's is held in its protected form from
// reading to writing; "Senha SOCKS" and the "Senha_" keys are held plain (in
// TextoSecreto) and protected as they are written. None is ever logged.
//
// Messages to the user go through MostrarCaixaMensagem (platform/
// caixa_mensagem.h) under the title kTituloZuvconfig; the dialog installs its
// own ExibidorCaixas, tests a GravadorCaixas.
//
// One object per program; not for use by several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex_nomeado.h"
#include "support/md5.h"
#include "configuracao/texto_secreto.h"

// Where zuvconfig looks for the file: the current folder of the process.
inline constexpr char kArquivoConfiguracaoZuvconfig[] = "./zuvsend.ini";
inline constexpr char kTituloZuvconfig[] = "zuvconfig";

// Read defaults of the keys that have one besides 0 or empty.
inline constexpr int kTamanhoMaximoLogPadrao = 20;        // megabytes
inline constexpr int kTamanhoMaximoHistoricoPadrao = 20;  // megabytes
inline constexpr int kTempoEsperaSincronismoPadrao = 600;  // seconds
inline constexpr int kVersaoSocksPadraoZuvconfig = 4;
inline constexpr int kPortaSocksPadraoZuvconfig = 1080;
inline constexpr int kTempoEsperaGeralPadrao = 10;  // seconds
inline constexpr char kDiretorioTemporarioPadrao[] = "/var/tmp/zuvsend";

// Reading limits: characters of the certificate base password used, and of
// each per-authority value.
inline constexpr std::size_t kMaxSenhaBaseLida = 100;
inline constexpr std::size_t kMaxValorOrgaoLido = 99;

// Bits of the failure mask of the per-authority keys (shared by every
// authority); the general keys' bits are in the key table (chaves_zuvconfig.h).
inline constexpr int kBitTempoOrgao = 33;
inline constexpr int kBitTempoAnteriorOrgao = 34;
inline constexpr int kBitUsuarioOrgao = 36;
inline constexpr int kBitSenhaOrgao = 37;

// Texts shown to the user (Latin-1 in memory).
inline constexpr char kMsgNaoEncontrouConfiguracao[] =
    "Nao encontrou %s!\nCriando um novo arquivo de configuração...";
inline constexpr char kMsgNaoSalvouBackup[] = "Não conseguiu salvar %s em %s! Deu erro: %s";
inline constexpr char kMsgFalhaGravacao[] =
    "Não conseguiu gravar informações no arquivo de configuração! (%llx)";

// One authority of the parameter file, with its per-authority values.
struct RegistroOrgao {
  std::string uf;                 // UF code ("Sigla")
  std::string segundos;           // its own waiting time, as text
  std::string segundos_anterior;  // written back as read
  std::string usuario;
  TextoSecreto senha;             // plain
  bool recebe_rcad = false;       // one of its documents is of the kind "RCAD"
};

// Every program-wide setting, initialised to its read default. Integers are
// held as read; the dialog's own checks bound them.
struct ValoresConfiguracao {
  int nivel_log = 0;
  int tamanho_maximo_log = kTamanhoMaximoLogPadrao;
  std::string nome_arquivo_log;
  std::string diretorio_backup_log;
  std::string arquivo_historico;
  std::string diretorio_backup_historico;
  int tamanho_maximo_historico = kTamanhoMaximoHistoricoPadrao;
  std::string arquivo_parametros;
  std::string diretorio_temporario = kDiretorioTemporarioPadrao;
  std::string diretorio_encriptados;
  int tempo_espera_sincronismo = kTempoEsperaSincronismoPadrao;
  bool so_deve_validar = false;
  bool funcionar_a3 = false;
  std::string email_remetente;
  std::string pasta_comprovantes;
  std::string diretorio_transmitir;
  std::string diretorio_rejeitados;
  int protocolo_ssl = 0;
  TextoSecreto senha_base_certificados;  // protected form, written as held
  std::string nome_base_certificados;
  int usar_socks = 0;
  int versao_socks = kVersaoSocksPadraoZuvconfig;
  int socks_com_autenticacao = 0;
  int porta_socks = kPortaSocksPadraoZuvconfig;
  std::string usuario_socks;
  TextoSecreto senha_socks;  // plain; protected when written
  std::string servidor_socks;
  int tempo_espera_geral = kTempoEsperaGeralPadrao;
};

class ConfiguracaoZuvconfig {
 public:
  // arquivo: the configuration file's name as the messages show it.
  explicit ConfiguracaoZuvconfig(std::string arquivo = kArquivoConfiguracaoZuvconfig);
  ~ConfiguracaoZuvconfig();
  ConfiguracaoZuvconfig(const ConfiguracaoZuvconfig&) = delete;
  ConfiguracaoZuvconfig& operator=(const ConfiguracaoZuvconfig&) = delete;

  // Takes the lock, then reads every general key (from the defaults). 1 with
  // the lock taken; 0 when it cannot be taken, or when the file exists but
  // cannot be read (read-only mode; the settings read, or the defaults). A
  // missing file is announced (kMsgNaoEncontrouConfiguracao) and read as the
  // defaults.
  int LerConfiguracao();
  // Rebuilds the authority list from "Nome do Arquivo de Parametros", sorted
  // by UF code (byte order); 1 when the reader left no message, else 0 with
  // the list empty.
  int LerArquivoParametros();
  // Reads the four per-authority keys of every record; 1.
  int LerConfiguracaoOrgaos();
  // Releases the lock (also done by the destructor).
  void FecharTravaConfiguracao();
  // Under the lock (this object's, else one taken for the write): the file
  // read again, which must be the one LerConfiguracao read; the backup copy;
  // every key. false, with a message, when no copy could be made or the save
  // is refused (lock held elsewhere, file changed or unreadable); true
  // otherwise, with kMsgFalhaGravacao when the mask is not zero.
  bool GravarConfiguracao();

  // The certificate base password as typed in its field: when it differs from
  // the held protected text it is protected and replaces it (an untouched
  // field keeps the stored text byte for byte). false when it cannot be
  // protected (too long); the held text then stays.
  bool ArmazenarSenhaBaseCertificados(std::string_view campo);

  ValoresConfiguracao& Valores() { return valores_; }
  const ValoresConfiguracao& Valores() const { return valores_; }
  std::vector<RegistroOrgao>& Orgaos() { return orgaos_; }
  const std::vector<RegistroOrgao>& Orgaos() const { return orgaos_; }

  // A password was read unprotected: the file must be saved even on Cancel.
  bool Regravar() const { return regravar_; }
  // "%d.%d.%d" of the parameter tables last read; empty before or on failure.
  const std::string& VersaoParametros() const { return versao_parametros_; }
  // The parameter reader's message of the last LerArquivoParametros.
  const std::string& MensagemParametros() const { return mensagem_parametros_; }
  bool TravaTomada() const { return trava_.Tomado(); }
  // The failure mask of the last GravarConfiguracao (bit n: key of bit n).
  std::uint64_t MascaraFalhas() const { return mascara_; }
  // The backup copy the last GravarConfiguracao made; empty when none.
  const std::string& UltimoBackup() const { return ultimo_backup_; }
  const std::string& Arquivo() const { return arquivo_; }

 private:
  // What the file held when it was read (its digest: an inode or a coarse
  // mtime may come back after a rewrite), to refuse writing over a file that
  // someone else changed meanwhile.
  struct Identidade {
    bool conhecida = false;
    bool legivel = true;  // false: it existed but could not be read
    bool existia = false;
    DigestoMD5 digesto{};
  };
  void LembrarIdentidade(bool existe, std::string_view texto);
  bool MesmaIdentidade(bool existe, std::string_view texto) const;
  int TomarTrava(const std::string& alvo, MutexNomeado& trava) const;
  bool Recusar(const char* motivo, int erro, std::uint64_t todas);
  std::uint64_t AplicarChaves(const std::string& texto, std::string& novo, std::uint64_t& todas) const;

  std::string arquivo_;
  ValoresConfiguracao valores_;
  std::vector<RegistroOrgao> orgaos_;
  bool regravar_ = false;
  std::string versao_parametros_;
  std::string mensagem_parametros_;
  MutexNomeado trava_;
  Identidade identidade_;
  std::uint64_t mascara_ = 0;
  std::string ultimo_backup_;
};

// Writes valor as "%d" under chave in secao of arquivo (Windows-style
// profile rules, one whole-file rewrite); the writer's result, 1 or 0.
int GravarValorInteiro(std::string_view secao, std::string_view chave, int valor,
                       const std::string& arquivo);

// The file a name leads to: the name itself, or the file a symbolic link
// points to (so the link stays). 0, or an errno value for a dangling link.
int ResolverArquivoConfiguracao(const std::string& arquivo, std::string& alvo);
