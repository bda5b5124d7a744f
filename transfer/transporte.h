// The transport of the transfer client: one connection slot per session row,
// the exchange's context, the socket read and write callbacks over the
// message queues, the time-out alarms and the ending of an exchange.
//
// An exchange runs on its row's thread. It ends by encerra throwing
// FimDaTroca, caught by ExecutarTroca (or by the protocol client that takes
// it over); after any ending the socket and the file are closed, the queues
// are back in the pool and the row's tables are empty. FimDaTroca never
// crosses C or OpenSSL frames: it is thrown only from our callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "support/fila.h"
#include "support/instantaneo.h"
#include "support/parametros.h"
#include "transfer/credencial.h"
#include "transfer/eventos.h"
#include "transfer/progresso.h"
#include "configuracao/configuracao.h"

struct SessaoTransmissao;  // the caller's session

inline constexpr std::size_t kTamMensagemContexto = 399;   // 400 with the zero byte
inline constexpr std::size_t kTamHostContexto = 100;
inline constexpr std::size_t kTamPastaContexto = 200;
inline constexpr std::size_t kTamArquivoContexto = 200;
inline constexpr std::size_t kTamRotuloSlot = 11;          // 12 with the zero byte
inline constexpr std::size_t kTamFraseChave = 99;
inline constexpr std::size_t kTamCNPJServidor = 14;
inline constexpr int kMaxBytesRede = 20000;                // per read, write and analysis
inline constexpr int kSegundosResposta = 60;               // FimTempoConexao
inline constexpr int kLimiteZerosLeitura = 10;

// Connection flags.
inline constexpr int kConectando = 1;
inline constexpr int kConectado = 2;
inline constexpr int kSaidaPendente = 4;

// Data modes.
inline constexpr int kModoLinhas = 1;
inline constexpr int kModoDadosPedaco = 2;
inline constexpr int kModoSocks = 3;

enum TipoOperacaoTroca : std::uint8_t {
  ESPERA_RESPOSTA_SENHA = 0,
  ESPERA_OK_TX = 1,
  ESPERA_TEM_RECIBO = 2,
  ESPERA_PODE_TX = 3,
  ESPERA_PEDACO_RX = 4,
  ESPERA_CONEXAO_SOCKS4 = 5,
  ESPERA_RESPOSTA_METODO_V5 = 6,
  ESPERA_AUTORIZACAO_SOCKS5 = 7,
  ESPERA_CONEXAO_SOCKS5 = 8,
};
const char* NomeTipoOperacao(int tipo, char* buffer, int tamanho);

// The end of an exchange, thrown by encerra.
struct FimDaTroca {
  int codigo;
};

// One exchange's context; lives for one call.
struct ContextoCliente {
  int resultado = 0;
  int DeveEncerrar = 0;
  std::string mensagem;  // goes with result 99
  std::string host;      // server name or dotted address
  std::string pasta;
  std::string arquivo;
  std::array<unsigned char, kTamCredencial> credencial{};
  std::string recebido;  // name of the stored answer file
  SessaoTransmissao* sessao = nullptr;
  std::string documento;  // the session's document name, for "%s:%s" lines
  // Taken once at the start of the exchange (ExecutarTroca fills empty ones).
  std::shared_ptr<const ConfiguracaoTEF> configuracao;
  std::shared_ptr<const TabelasParametros> tabelas;
};

struct SlotConexao {
  std::string rotulo;  // the authority's UF
  ProgressoTransferencia progresso;
  int socket = -1;
  Fila entrada;
  Fila saida;
  std::string caminho_recebido;
  std::string host;            // server host copy
  std::string caminho_enviar;  // folder "/" file name
  int flags_conexao = 0;
  int resultado = 0;
  std::uint8_t TipoOperacao = 0;
  std::int64_t TamanhoArquivo = 0;
  int fd_arquivo = -1;
  std::int64_t falta_receber = 0;
  std::int64_t tamanho_pedaco = 0;
  std::int64_t recebido_pedaco = 0;
  int pedaco = 0;
  int modo_dados = 0;
  std::int64_t falta_transmitir = 0;
  std::int64_t inicio = 0;  // wall seconds
  std::int64_t fim = 0;
  std::int64_t offset_retomada = 0;
  ContextoCliente* contexto = nullptr;
  int indice_doc_vorn = -1;
  std::string arquivo_aberto;
  int zeros = 0;
  int guarda_encerra = 0;
  int tamanho_resposta_socks = 0;
  std::string host_reverso;  // at most 41
  std::string ip_servidor;   // at most 25
  int entrada_cache = -1;
  int ok_senha3 = 0;
  void* contexto_tls = nullptr;  // owned by the TLS layer
  void* conexao_tls = nullptr;
  int tls = 0;
  std::string frase_chave;
  std::string cnpj_servidor;

  // Ours: the row, whether each queued output message is secret (never
  // dumped), and the server address found before a SOCKS connect.
  int linha = -1;
  std::deque<bool> saida_sigilosa;
  bool servidor_resolvido = false;
  std::uint32_t endereco_servidor = 0;  // network order
  int indice_acesso = -1;
  // The connect in progress: its target (the server or the proxy) and the
  // attempt, counted across refusals.
  std::uint32_t endereco_destino = 0;  // network order
  std::uint16_t porta_destino = 0;
  int tentativa_conexao = 0;
  // The protocol client's: an answer file was announced (TEM_RECIBO or
  // TEM_ARQ), and its FIM_RX was taken whole; only then may it end with 0.
  bool resposta_anunciada = false;
  bool fim_rx_concluido = false;
};

// The slot of a row (0..1199); nullptr for another value.
SlotConexao* SlotDaLinha(int linha);

// The protocol client's handler of data modes 1 (bytes that hold at least one
// newline) and 2 (piece data): -1 to go on, or the exchange's result. Bytes it
// does not consume it puts back with DevolverEntrada.
using TratadorProtocolo = int (*)(SlotConexao& slot, std::string_view dados);
void RegistrarTratadorProtocolo(TratadorProtocolo tratador);

// Parameter tables for exchanges whose context has none (zuvsend publishes).
Instantaneo<TabelasParametros>& TabelasTransferencia();

// ---- Queues ----
// Queues one output message; a secret one (login, SOCKS user/password) is
// never dumped. 0 or -1.
int EnfileirarSaida(SlotConexao& slot, const void* bytes, int tamanho, bool sigilosa = false);
// Puts unconsumed input back at the head of the input queue.
void DevolverEntrada(SlotConexao& slot, std::string_view bytes);
int TamanhoFila(const Fila* fila);

// ---- Callbacks and steps ----
void EnviarMsgRede(int linha, int socket);
void ReceberMsgRede(int linha, int socket);
void FimTempoConexao(std::int32_t linha);
void FimTempoTransferencia(std::int32_t linha);
int AnalisarMensagemRecebida(SlotConexao& slot);
void FecharConexao(SlotConexao& slot);
// Ends the exchange with codigo: throws FimDaTroca, or returns when an
// encerra is already running on the slot.
void encerra(SlotConexao& slot, int codigo);

// The prefix of the exchange's lines: label and document name.
const char* DocumentoSlot(const SlotConexao& slot);

// Runs one exchange's connection and wait loop on the row: IniciarConexao,
// then VerificarEvento(EV_TEMPO) until DeveEncerrar or -1. Returns the
// context's result.
int ExecutarTroca(ContextoCliente& contexto, int linha, int indice_doc_vorn, const char* uf);
