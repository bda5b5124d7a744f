// The second and millisecond views of the clocks, and the injectable sleep.
#include <cerrno>
#include <ctime>
#include <mutex>
#include <utility>

#include "platform/relogio.h"
#include "platform/relogio_monotonico.h"

namespace {

std::mutex& TravaDormir() {
  static std::mutex trava;
  return trava;
}
std::function<void(int)>& DormirInjetado() {
  static std::function<void(int)> dormir;
  return dormir;
}

}  // namespace

std::int64_t SegundosRelogio() { return Agora().segundos; }

// Whole seconds, cut and not rounded: 1999999 microseconds give 1.
std::int64_t SegundosMonotonicos() { return MicrossegundosMonotonicos() / 1000000; }

std::int64_t MilissegundosMonotonicos() { return MicrossegundosMonotonicos() / 1000; }

void Dormir(int milissegundos) {
  std::function<void(int)> dormir;
  {
    std::lock_guard<std::mutex> trava(TravaDormir());
    // Copied under the lock and called outside it, so a long injected sleep does not hold up other
    // threads.
    dormir = DormirInjetado();
  }
  if (dormir) {
    // The replacement also receives zero and negative times; the early return below covers the
    // real sleep only.
    dormir(milissegundos);
    return;
  }
  if (milissegundos <= 0) return;
  // 1500 becomes 1 s and 500000000 ns.
  timespec resta{milissegundos / 1000, static_cast<long>(milissegundos % 1000) * 1000000L};
  // nanosleep stores the time left in resta, so each retry sleeps only the remainder.
  while (nanosleep(&resta, &resta) != 0 && errno == EINTR) {
  }
}

void DefinirDormir(std::function<void(int)> dormir) {
  std::lock_guard<std::mutex> trava(TravaDormir());
  DormirInjetado() = std::move(dormir);
}
