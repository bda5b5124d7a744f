// The counters file "ZUVSEND-contadores.xml": the service's state for the
// local web pages (zuvlocal serves it as a static file).
//
// GravadorContadores keeps the two definition tables (information rows and
// counter rows per instance) and writes the file from the values its source
// gives at each write. The file is built in memory, written under
// "ZUVSEND-contadores.temp" in the same folder, flushed and renamed over the
// ".xml", so a reader sees the previous or the new file, whole.
//
// Only the main thread writes. The source's values are read without locks
// while other threads update them; a value may be one step old.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/contadores_processo.h"
#include "support/log.h"
#include "support/parametros.h"
#include "configuracao/configuracao.h"

inline constexpr int kMaxLinhasInfo = 60;
inline constexpr int kMaxLinhasContador = 100;
inline constexpr int kMaxInstanciasContadores = 1000;
inline constexpr std::size_t kTamMaxValorContador = 300;  // characters of a text value
inline constexpr std::int64_t kIntervaloArquivoContadores = 3;  // seconds, while running
inline constexpr char kNomeTemporarioContadores[] = "ZUVSEND-contadores.temp";
inline constexpr char kNomeArquivoContadores[] = "ZUVSEND-contadores.xml";
inline constexpr char kRotuloContadoresRun[] = "Run";
// The TEF validator version that the report reader expects.
inline constexpr char kVersaoZuvcheckfileEsperada[] = "1.16.0";
inline constexpr int kEstadoContadoresExecutando = 4;
inline constexpr int kEstadoContadoresParado = 1;

// Value types of the rows, with the numbers the definition tables use.
enum class TipoValorContador : int {
  Texto = 0,
  Inteiro16 = 2,
  Inteiro32 = 4,
  Inteiro64 = 8,
  Senha = -1,     // written as asterisks, one per character
  ListaIPs = -2,  // the access's address list
};

// Figures of the whole service, gathered once per write.
struct InfosGeraisContadores {
  std::int64_t versao_parametros = 0;  // major*10000 + minor*100 + build
  std::int64_t versao_programa = 0;
  std::int64_t hora_inicio = 0;  // DDMMYYhhmmss
  std::int64_t arquivos_bloqueados = 0;
  std::string cnpj_certificado;
  std::string validade_certificado;
  std::int64_t fim_certificado = 0;  // seconds since 1970
  std::string erro_grave;
  std::int64_t memoria_inicial_kb = 0;
  std::int64_t memoria_atual_kb = 0;
  std::int64_t excesso_encriptados = 0;  // one value for the whole process
};

// One access's address list (the transfer client keeps it).
struct EnderecosContadores {
  std::vector<std::string> ips;
  int atual = -1;  // index of the address used last
  bool sem_ip = false;
};

// The figures of one instance (a document kind of one authority): its
// statistics entry and its packing slot. Everything starts at 0 or empty.
struct FigurasInstancia {
  std::int64_t EstadoConexao = 0;
  std::int64_t TempoAcesso = 0;
  std::int64_t ArquivosParaTransmitir = 0;
  std::int64_t ArquivosEncriptados = 0;
  std::int64_t TamanhoArquivoTransmitido = 0;
  std::int64_t TempoUltimaTransmissao = 0;
  std::int64_t DataUltimaTransmissao = 0;
  std::int64_t ArquivosRejeitados = 0;
  std::int64_t ArquivosEncriptadosTransmitidos = 0;
  std::int64_t ArquivosTransmitidos = 0;
  std::int64_t TamanhoArquivosTransmitidos = 0;
  std::int64_t VersaoParametrosServidor = 0;
  std::int64_t VersaoServidor = 0;
  std::int64_t DataUltimoTesteOK = 0;
  std::int64_t ConexoesFimTempo = 0;
  std::int64_t QuedasConexao = 0;
  std::int64_t ConexoesRecusadas = 0;
  std::int64_t ConexoesErroProtocolo = 0;
  std::int64_t ProtocoloRecepcao = 0;
  std::int64_t ExcessoArquivosTransmitir = 0;
  std::int64_t ExcessoArquivosEncriptados = 0;  // filled from the general figures
  std::int64_t DataArquivoTransmitirMaisAntigo = 0;
  std::int64_t DataLoteMaisAntigo = 0;
  std::int64_t TamanhoTotalTransmitir = 0;
  std::int64_t TamanhoTotalEncriptados = 0;
  std::int64_t DataUltimoTesteInativo = 0;
  std::int64_t DataUltimoErroFimTempo = 0;
  std::int64_t DataUltimoErroProtocolo = 0;
  std::int64_t DataEstadoInativo = 0;
  std::int64_t DataEstadoPodeTX = 0;
  std::int64_t DataUltimaConexaoRecusada = 0;
  std::int64_t DataUltimaQuedaConexao = 0;
  std::int64_t TamanhoArquivoEmTransmissao = 0;
  std::int64_t FaltaTransmitir = 0;
  std::string NomeArquivoEmTransmissao;
  std::int64_t EmTransmissao = 0;
  std::string Progresso;
  std::int64_t FaltaIP = 0;
  std::int64_t DataUltimaFaltaIP = 0;
  std::int64_t ErrosCertificado = 0;
  std::int64_t DataUltimoErroCertificado = 0;
  std::int64_t ErrosSSL = 0;
  std::int64_t DataUltimoErroSSL = 0;
  std::int64_t ErrosSOCKS = 0;
  std::int64_t DataUltimoErroSOCKS = 0;
  std::int64_t Comprovantes = 0;
  std::int64_t DeveAutenticar = 0;    // filled from the tables first
  std::int64_t TipoAutenticacao = 0;  // filled from the tables first
  std::int64_t EmValidacao = 0;
  std::int64_t EmAssinatura = 0;
  std::int64_t EmCompactacao = 0;
  std::string NomeArquivoEmpacotamento;
  std::string ProgressoEmpacotamento;
  std::int64_t TamanhoArquivoEmpacotamento = 0;
  std::string UrlTransmissao;  // filled from the tables first: the access's address
  EnderecosContadores IpTransmissao;
};

// Where the values come from. Every member may be empty: its values are then
// 0 or empty (no tables: no authorities and no instances).
struct FonteContadores {
  std::function<std::shared_ptr<const TabelasParametros>()> Tabelas;  // the tables in use
  std::function<void(InfosGeraisContadores&)> Gerais;
  // Adds the statistics and slot figures of InfoDocVorn entry indice.
  std::function<void(int indice, FigurasInstancia&)> Instancia;
  std::function<EnderecosContadores(int acesso)> Enderecos;
  std::function<std::shared_ptr<const ConfiguracaoTEF>()> Configuracao;  // empty: ObterConfiguracaoTEF
  std::function<ErrosRecentes()> Erros;                                   // empty: CopiarErrosRecentes
};

struct OpcoesContadores {
  std::string computador;            // empty: NomeComputador()
  std::string servico;               // the service name
  std::string usuario;               // empty: NomeUsuario()
  std::string arquivo_configuracao;  // read for the per-authority keys
  LeitorContadores* leitor = nullptr;  // null: the process's reader
};

// Asks every writer to rebuild its definition tables at its next call (the
// send scheduler, after switching to new parameters).
void PedirReconstrucaoContadores();

class GravadorContadores {
 public:
  GravadorContadores(FonteContadores fonte, OpcoesContadores opcoes);

  // GravarContadores: em_execucao 1 from the main loop's pass (written at
  // most once every 3 seconds), 0 when the service stops (always written).
  void Gravar(int em_execucao);

  // The names the next write uses (after the configuration in force).
  std::string CaminhoArquivo() const;

  struct Instancia {
    int indice = 0;  // into InfoDocVorn
    std::string nome;  // "kind:UF"
  };
  const std::vector<Instancia>& Instancias() const { return instancias_; }

 private:
  void Reconstruir(const std::shared_ptr<const TabelasParametros>& tabelas);
  std::string Montar(int em_execucao, std::int64_t agora, const ConfiguracaoTEF& cfg);

  FonteContadores fonte_;
  OpcoesContadores opcoes_;
  bool construido_ = false;
  std::uint64_t geracao_vista_ = 0;
  std::shared_ptr<const TabelasParametros> tabelas_;  // those the instances were built from
  std::vector<Instancia> instancias_;
  int id_processo_ = 0;
  bool ja_gravou_ = false;
  std::int64_t ultima_gravacao_ = 0;  // seconds since 1970
  ContadoresProcesso processo_;
};

// The folder of the configured history file name (cut at its last "/" or
// "\"), and the two names in it: {temporary, final}.
struct NomesArquivoContadores {
  std::string temporario;
  std::string final;
};
NomesArquivoContadores NomesContadores(const std::string& arquivo_historico);

// A text value as written: cut before its first character below 32 or
// between 127 and 159, at most 300 characters, "&", "<" and ">" escaped;
// "'vazio'" when nothing is left.
std::string TextoValorContador(const std::string& texto);
// The same for the texts of other elements, empty when nothing is left.
std::string TextoXmlContador(const std::string& texto);
