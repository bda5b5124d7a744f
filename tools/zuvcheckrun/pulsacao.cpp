/*
 * Prints a numbered line on a stream at each interval from a thread of its own until told to stop.
 * Iniciar starts the thread on Laco, which prints, flushes and then waits; Parar sets the flag,
 * wakes that wait and joins, and the destructor calls it if the thread was not joined. The mutex
 * and condition variable tie the flag to the wait.
 */
#include "tools/zuvcheckrun/pulsacao.h"

#include <chrono>
#include <system_error>

namespace {

bool EsperarIntervalo(std::unique_lock<std::mutex>& trava, std::condition_variable& cv,
                      const std::atomic<bool>& parar) {
  return cv.wait_for(trava, std::chrono::milliseconds(kIntervaloPulsacaoMs), [&] { return parar.load(); });
}

}  // namespace

Pulsacao::Pulsacao(std::FILE* saida, EsperaPulsacao espera)
    : saida_(saida), espera_(espera ? std::move(espera) : EsperaPulsacao(&EsperarIntervalo)) {}

Pulsacao::~Pulsacao() {
  if (thread_.joinable()) Parar();
}

bool Pulsacao::Iniciar() {
  try {
    thread_ = std::thread(&Pulsacao::Laco, this);
  } catch (const std::system_error& erro) {
    std::fprintf(stderr, "Erro ao criar a thread de pulsação: %d - %s\n", erro.code().value(), erro.what());
    return false;
  }
  return true;
}

bool Pulsacao::Parar() {
  {
    // Setting the flag under the mutex keeps it from falling between the waiter's check and its
    // sleep, where the notification would be lost and the stop would wait out the interval.
    std::lock_guard<std::mutex> trava(trava_);
    parar_.store(true);
  }
  cv_.notify_all();
  if (!thread_.joinable()) return true;
  try {
    thread_.join();
  } catch (const std::system_error& erro) {
    std::fprintf(saida_, "Erro em GetExitCodeThread: %d - %s\n", erro.code().value(), erro.what());
    std::fflush(saida_);
    return false;
  }
  return true;
}

void Pulsacao::Laco() {
  for (int i = 0;; ++i) {
    std::fprintf(saida_, "i = %d\n", i);
    std::fflush(saida_);
    // Locked only after printing, so a slow stream does not hold up Parar at the mutex, and even
    // an immediate stop leaves "i = 0" written.
    std::unique_lock<std::mutex> trava(trava_);
    if (espera_(trava, cv_, parar_)) return;
  }
}
