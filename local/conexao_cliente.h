// One browser connection of the local web server: a slot of the connection
// table, used by its own thread, by the accept thread while it is free, and
// (its CGI child record only) by cancel requests of other connections.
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
  // -1 when free. Set by the accept thread, cleared by the slot's own thread
  // before the descriptor is closed, so two slots never hold the same number.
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
