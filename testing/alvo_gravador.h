// Loopback peers for connection tests.
//
// AlvoGravador: a TCP server on 127.0.0.1 (ephemeral port) that records every
// byte of each connection and, once a connection has sent `apos_bytes`
// bytes, answers with `resposta` (once), and closes it when `fechar` is set.
// It runs on its own thread.
//
// EscutaLotada: a listening socket with backlog 0 whose queue is already
// full, so that a further connect hangs (no SYN-ACK) until its time limit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AlvoGravador {
 public:
  explicit AlvoGravador(std::string resposta = "", std::size_t apos_bytes = 0, bool fechar = false);
  ~AlvoGravador();
  AlvoGravador(const AlvoGravador&) = delete;
  AlvoGravador& operator=(const AlvoGravador&) = delete;

  std::uint16_t Porta() const { return porta_; }
  int Conexoes() const;
  // Bytes received on connection i so far.
  std::string Recebido(int i) const;
  // Waits (at most limite_ms of real time) for connection i to hold n bytes.
  bool EsperarBytes(int i, std::size_t n, int limite_ms) const;

 private:
  void Rodar();

  std::string resposta_;
  std::size_t apos_bytes_;
  bool fechar_;
  int escuta_ = -1;
  int aviso_[2] = {-1, -1};
  std::uint16_t porta_ = 0;
  mutable std::mutex trava_;
  mutable std::condition_variable mudou_;
  std::vector<std::string> recebidos_;
  std::thread thread_;
};

class EscutaLotada {
 public:
  EscutaLotada();
  ~EscutaLotada();
  EscutaLotada(const EscutaLotada&) = delete;
  EscutaLotada& operator=(const EscutaLotada&) = delete;
  std::uint16_t Porta() const { return porta_; }

 private:
  int escuta_ = -1;
  std::vector<int> clientes_;
  std::uint16_t porta_ = 0;
};

// A loopback TCP listener on an ephemeral port (listen backlog given); the
// port through porta. -1 on failure.
int EscutarLoopback(int backlog, std::uint16_t& porta);
// A port on 127.0.0.1 where nothing listens: bound without listen and held
// for the rest of the process, so no other process can take it meanwhile.
std::uint16_t PortaFechada();
