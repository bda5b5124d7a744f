/*
 * Reads the monotonic and the wall clock in microseconds, each replaceable by a function of its
 * own. The setters change their function under the mutex and then publish in an atomic flag
 * whether either is set. Readers test that flag first and take the mutex only when it is true.
 */
#include "platform/relogio_monotonico.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <utility>

namespace {

struct Relogios {
  std::atomic<bool> algum{false};  // fast path: no lock while nothing is injected
  std::mutex trava;
  std::function<std::int64_t()> monotonico;
  std::function<std::int64_t()> parede;
};
Relogios& Injetados() {
  static Relogios relogios;
  return relogios;
}

std::int64_t Ler(clockid_t relogio) {
  timespec ts{};
  clock_gettime(relogio, &ts);
  // 2 s and 1500 ns give 2000001.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

std::int64_t MicrossegundosMonotonicos() {
  Relogios& r = Injetados();
  if (r.algum.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> trava(r.trava);
    // The flag may be true because of the wall clock alone, so this function is tested too.
    if (r.monotonico) return r.monotonico();
  }
  return Ler(CLOCK_MONOTONIC);
}

std::int64_t MicrossegundosRelogio() {
  Relogios& r = Injetados();
  if (r.algum.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> trava(r.trava);
    if (r.parede) return r.parede();
  }
  return Ler(CLOCK_REALTIME);
}

void DefinirRelogioMonotonico(std::function<std::int64_t()> relogio) {
  Relogios& r = Injetados();
  std::lock_guard<std::mutex> trava(r.trava);
  r.monotonico = std::move(relogio);
  // Computed from both functions: restoring one clock must not hide a replacement of the other.
  r.algum.store(r.monotonico || r.parede, std::memory_order_release);
}

void DefinirRelogioMicrossegundos(std::function<std::int64_t()> relogio) {
  Relogios& r = Injetados();
  std::lock_guard<std::mutex> trava(r.trava);
  r.parede = std::move(relogio);
  r.algum.store(r.monotonico || r.parede, std::memory_order_release);
}
