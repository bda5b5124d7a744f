// One browser connection of the local web server: a slot of the connection
// table, used by the server's loop, or by its CGI worker while em_cgi is set,
// and (its CGI child record only) by cancel requests of other connections.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "support/fila.h"

class ServidorLocal;

inline constexpr std::size_t kTamTabelaConexoes = 10000;
inline constexpr std::uint32_t kFlagFecharAposEnvio = 4;  // close once the output queue is empty
inline constexpr std::uint8_t AGUARDANDO_SENHA = 0;       // the only state of this server
inline constexpr std::size_t kTamNomeHostCliente = 41;
inline constexpr std::size_t kTamIpCliente = 25;
inline constexpr std::size_t kTamIpRemotoCgi = 49;
inline constexpr std::int64_t kPrazoSemDeadline = 2147483647;

// A callback of the slot: takes the socket number.
using RotinaConexao = void (ServidorLocal::*)(int socket);

// The running script of the slot; read and written under ConexaoCliente::trava_filho.
struct FilhoCgi {
  pid_t pid = 0;  // 0: no child. Unreaped while set, so the pid and its group stay valid
  std::int64_t inicio = 0;  // seconds since 1970
  std::string ip_remoto;
  int porta_remota = 0;
  std::string ip_cancelador;  // empty when nobody cancelled
  int porta_cancelador = 0;
};

struct ConexaoCliente {
  // -1 when free. Set by the loop, cleared by whoever serves the slot before
  // the descriptor is closed, so two slots never hold the same number.
  std::atomic<int> socket{-1};
  std::uint32_t flags = 0;
  std::string entrada;  // bytes received and not yet consumed
  Fila saida;           // whole messages to send
  std::string texto_pedido;
  std::string caminho;
  std::uint8_t estado = AGUARDANDO_SENHA;
  std::string nome_host;
  std::string ip;
  int leituras_vazias = 0;
  std::int64_t aceita = 0;     // seconds of the accept: the head's deadlines count from it
  std::uint64_t ordem = 0;     // accept order, to find the oldest idle connection
  bool linha_recebida = false;  // the request line has arrived
  bool cabecalho_completo = false;

  // The CGI worker: set by the loop before it starts, cleared by the worker
  // as its last step; while set, the loop leaves the slot alone.
  std::atomic<bool> em_cgi{false};
  std::thread thread;
  std::atomic<bool> thread_ativa{false};  // set before start, cleared as the thread ends
  std::uint32_t id_thread = 0;

  std::mutex trava_filho;
  FilhoCgi filho;

  std::int64_t prazo = 0;
  RotinaConexao rotina_prazo = nullptr;
  RotinaConexao rotina_receber = nullptr;
  RotinaConexao rotina_transmitir = nullptr;
};
