// The local web server: a TCP listener on 127.0.0.1 only, a table of
// connection slots served by one poll loop, the request parser and the send
// and close logic (one source file for each: servidor_local.cpp,
// laco_conexoes.cpp, vagas_conexao.cpp, leitura_pedido.cpp, envio_conexao.cpp,
// trabalhador_cgi.cpp). What a request returns is decided by DispararExaminarHTTP
// (local/resposta_http.h); a CGI run goes to a worker thread of its own, which
// streams the script's answer and closes its connection.
//
// The server reads the request head up to its blank line (at most
// kMaxCabecalho bytes, within fixed deadlines), answers once and closes the
// connection after the answer is sent (no keep-alive).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "local/conexao_cliente.h"
#include "support/parametros.h"

inline constexpr char kNomeServicoLocal[] = "Kelta TEF Local";
inline constexpr char kServicoPortaLocal[] = "ZuvSendLocal";
inline constexpr int kPortaLocalPadrao = 8039;
inline constexpr int kBacklogEscuta = SOMAXCONN;
inline constexpr int kToleranciaConexoes = 50;
inline constexpr int kPrazoRecepcaoSegundos = 60;  // to send an answer
// From the accept, whatever bytes arrive: to the end of the request line and
// to the end of the head.
inline constexpr int kPrazoPrimeiraLinhaSegundos = 10;
inline constexpr int kPrazoCabecalhoSegundos = 20;
inline constexpr std::size_t kMaxCabecalho = 8192;
inline constexpr int kEsperaPollMs = 10;
inline constexpr int kEsperaLacoMs = 100;  // the loop's longest sleep (deadlines, stop)
inline constexpr int kMaxAceitesPorPassada = 64;
inline constexpr int kMaxLeiturasVazias = 10;  // the eleventh empty notification goes on to recv
inline constexpr std::size_t kTamBufferSocket = 2000000;
inline constexpr std::size_t kMaxLinhaSemFim = 1000;
inline constexpr std::size_t kTamMetodo = 20;
inline constexpr std::size_t kTamNomeHostLocal = 300;

// What the server works with; the program fills it once, tests their own.
struct ContextoServidorLocal {
  std::string pasta_programa;  // with its trailing "/"
  std::string nome_servico = kNomeServicoLocal;
  // The Perl interpreter; empty: "perl" in the program folder.
  std::string interpretador_perl;
  std::size_t tamanho_tabela = kTamTabelaConexoes;
  // Stops the service (encerra(1) of the program); empty: nothing.
  std::function<void(int codigo)> encerra;
  // Test-opens the certificate base and gives the first pass-phrase
  // candidate it derived (SBC); empty: no test is run and SBC is empty.
  std::function<std::string()> TestarBaseCertificados;
  // The parameter tables in force (ACESSOS); empty or null: none.
  std::function<std::shared_ptr<const TabelasParametros>()> ObterTabelas;
};

// Figures of the server, for the counters and for tests.
struct FigurasServidorLocal {
  int atuais = 0;
  int maximo = 0;
  std::int64_t quando_maximo = 0;
  std::int64_t admitidas = 0;  // connection threads past the tolerance check
};

class ServidorLocal {
 public:
  explicit ServidorLocal(ContextoServidorLocal contexto);
  ~ServidorLocal();
  ServidorLocal(const ServidorLocal&) = delete;
  ServidorLocal& operator=(const ServidorLocal&) = delete;

  // IniciarSocket: the settings checks, the certificate base test, the local
  // host name and the listener with its accept thread. 0, or -1 after the
  // failure was logged and the service asked to stop.
  int IniciarSocket();
  // EncerrarSocket: stops the loop (which closes its own connections), ends
  // running scripts (each worker closes its connection), joins every thread
  // and closes the listener. Safe to call again.
  void EncerrarSocket();

  // The port listened on (0 when none).
  int PortaEscuta() const;
  FigurasServidorLocal Figuras() const;
  bool Parando() const { return parando_.load(); }
  const ContextoServidorLocal& Contexto() const { return contexto_; }
  const std::string& SBC() const { return sbc_; }

  // The callbacks of a slot; each finds the slot by its socket.
  void FimTempoTransferencia(int socket);
  void ReceberCliente(int socket);
  void TransmitirCliente(int socket);
  void FecharConexao(ConexaoCliente& conexao);

  // The close-after-send arming of an answered request: close flag, state,
  // deadline now + 60 s and all three callbacks.
  void ArmarFechamento(ConexaoCliente& conexao);

  // Hands a CGI request's slot to a worker thread, which runs the script,
  // streams its answer and closes the connection. Called on the loop thread.
  void DespacharCgi(ConexaoCliente& conexao);
  // On a worker: sends everything queued on the slot, waiting while the
  // socket is full. False when the connection was closed (error, deadline of
  // kPrazoRecepcaoSegundos without progress, stop).
  bool EscoarSaida(ConexaoCliente& conexao);

  std::size_t TamanhoTabela() const { return tabela_.size(); }
  ConexaoCliente& Conexao(std::size_t indice) { return *tabela_[indice]; }

 private:
  int EscutarClientes();
  void LacoConexoes();
  bool EsperarConectarCliente(int escuta);
  bool ConectarCliente(std::size_t indice);
  bool DespejarOciosa();
  void TratarEventos(ConexaoCliente& conexao, short eventos);
  void VerificarPrazo(ConexaoCliente& conexao);
  void ServirCgi(std::size_t indice);
  void Despertar();
  void AnalisarEntrada(ConexaoCliente& conexao);
  ConexaoCliente* AcharConexao(int socket);
  std::string NomeHostCliente(const std::string& ip, in_addr endereco);
  void Parar();

  // The slot a callback is most likely called for on this thread; numbers
  // are unique among slots, so checking it first finds the same slot as the
  // table scan.
  inline static thread_local ConexaoCliente* dica_conexao_ = nullptr;

  ContextoServidorLocal contexto_;
  std::vector<std::unique_ptr<ConexaoCliente>> tabela_;
  std::atomic<int> escuta_{-1};
  std::atomic<int> porta_{0};
  std::atomic<bool> parando_{false};
  std::thread thread_laco_;
  int despertar_ = -1;  // eventfd: wakes the loop (stop, a worker's end)
  std::vector<std::size_t> ativas_;  // the loop's slots; touched by the loop only
  std::uint64_t aceites_ = 0;        // the loop's accept count
  std::mutex trava_encerrar_;
  std::string nome_host_local_;
  std::string sbc_;

  std::atomic<int> atuais_{0};
  std::atomic<int> maximo_{0};
  std::atomic<std::int64_t> quando_maximo_{0};
  std::atomic<std::int64_t> admitidas_{0};

  struct NomeEmCache {
    std::string ip;
    std::string nome;
  };
  std::mutex trava_cache_;
  std::vector<NomeEmCache> cache_nomes_;  // CacheNomesHost: grows, never shrinks
};

// "%d.%d.%d.%d", the first byte of the address (network order) first.
std::string FormatarEnderecoIP(in_addr endereco);
// The system error text of a failed socket call (errno).
std::string TextoErroSocket(int numero);

// The history line of zuvlocal: GravarHistoricoCompacto(computer, "", line).
void GravarHistoricoLocal(const std::string& linha);

// ---- The process's server ----
// Sets the context of the process's server before IniciarSocket.
void DefinirContextoServidorLocal(ContextoServidorLocal contexto);
// The process's server (made on first use with the context set).
ServidorLocal& ServidorLocalProcesso();
// IniciarSocket of the process's server; also registers EncerrarSocket as an
// exit handler.
int IniciarSocket();
void EncerrarSocket();
