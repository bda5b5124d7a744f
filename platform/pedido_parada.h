// The stop request: a flag that the main loop and the worker threads watch,
// and an eventfd that wakes the main loop's wait at once.
//
// Pedir is async-signal-safe (one atomic store and one write), so the
// SIGTERM/SIGINT handler and, later, the service shell's control handler use
// the same call. The flag is cleared once, before the handlers are installed;
// the main loop never clears it, so a request made during its start checks
// takes effect at the first pass.
#pragma once

#include <atomic>

class PedidoParada {
 public:
  PedidoParada();  // eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); see Descritor
  ~PedidoParada();
  PedidoParada(const PedidoParada&) = delete;
  PedidoParada& operator=(const PedidoParada&) = delete;

  // Sets the flag and wakes a waiting Esperar. Async-signal-safe.
  void Pedir();
  bool Pedido() const { return flag_.load() != 0; }
  // Clears the flag and drains the descriptor.
  void Limpar();

  // Waits at most milissegundos for a request (poll on the descriptor);
  // true when one is pending. Signals end the wait early.
  bool Esperar(int milissegundos);

  // The wake descriptor, -1 when eventfd failed (Esperar then sleeps out its
  // time unless the flag is already set).
  int Descritor() const { return fd_; }

  // The flag itself, for threads that watch it (32 bits, lock-free).
  std::atomic<int>& Flag() { return flag_; }

 private:
  std::atomic<int> flag_{0};
  int fd_ = -1;
};

// The process's stop request.
PedidoParada& PedidoParadaProcesso();

// Installs the SIGTERM and SIGINT handler that calls
// PedidoParadaProcesso().Pedir(). 0 or an errno value.
int InstalarSinaisParada();
