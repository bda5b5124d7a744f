/*
 * Gives wall-clock time from an injected function when one is set, otherwise from the system, with
 * one mutex guarding both the replacement and the call.
 */
#include "platform/relogio.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& TravaRelogio() {
  static std::mutex trava;
  return trava;
}
std::function<Instante()>& RelogioInjetado() {
  static std::function<Instante()> relogio;
  return relogio;
}

}  // namespace

Instante Agora() {
  {
    std::lock_guard<std::mutex> trava(TravaRelogio());
    // Runs with the lock held, so the injected function must not call Agora or DefinirRelogio.
    if (RelogioInjetado()) return RelogioInjetado()();
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The division truncates: 999999999 ns gives 999, so milissegundos stays below 1000.
  return Instante{static_cast<std::int64_t>(ts.tv_sec), static_cast<int>(ts.tv_nsec / 1000000)};
}

void DefinirRelogio(std::function<Instante()> relogio) {
  std::lock_guard<std::mutex> trava(TravaRelogio());
  RelogioInjetado() = std::move(relogio);
}

std::tm HoraLocal(std::int64_t segundos) {
  std::tm tm{};
  time_t t = static_cast<time_t>(segundos);
  localtime_r(&t, &tm);
  return tm;
}
