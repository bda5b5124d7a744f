// The heartbeat of zuvcheckrun: a thread that prints "i = 0", "i = 1", ...
// one line a second, each flushed at once, so that the packer reading the
// pipe sees the child alive while the validator works.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

inline constexpr int kIntervaloPulsacaoMs = 1000;

// Waits one interval, or until parar is set (the waiter is woken through cv);
// true when stopped. The default waits on cv for kIntervaloPulsacaoMs.
using EsperaPulsacao =
    std::function<bool(std::unique_lock<std::mutex>& trava, std::condition_variable& cv, const std::atomic<bool>& parar)>;

class Pulsacao {
 public:
  explicit Pulsacao(std::FILE* saida, EsperaPulsacao espera = {});
  ~Pulsacao();
  Pulsacao(const Pulsacao&) = delete;
  Pulsacao& operator=(const Pulsacao&) = delete;

  // Starts the thread; false (with errno's text on standard error) when it
  // cannot be started.
  bool Iniciar();
  // Sets the stop flag, wakes the thread and joins it. A failed join prints
  // "Erro em GetExitCodeThread: %d - %s\n" on saida and gives false.
  bool Parar();

 private:
  void Laco();

  std::FILE* saida_;
  EsperaPulsacao espera_;
  std::mutex trava_;
  std::condition_variable cv_;
  std::atomic<bool> parar_{false};
  std::thread thread_;
};
