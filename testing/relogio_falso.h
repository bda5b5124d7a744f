// A fake clock for tests: wall time, monotonic time and sleeps all follow one
// counter that moves only when a test advances it or code sleeps. While an
// instance lives it replaces the process's clocks; destroying it restores them.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>
#include <mutex>

class RelogioFalso {
 public:
  // Wall time starts at inicio_segundos (seconds since 1970); monotonic time
  // at 1000 s, so "0" and "-1" alarm times never collide with it.
  explicit RelogioFalso(std::int64_t inicio_segundos = 1700000000);
  ~RelogioFalso();
  RelogioFalso(const RelogioFalso&) = delete;
  RelogioFalso& operator=(const RelogioFalso&) = delete;

  void Avancar(std::int64_t milissegundos);
  std::int64_t Milissegundos() const;  // since construction
  // Every Dormir call, in order (milliseconds asked for).
  std::vector<int> Sonos() const;
  void LimparSonos();
  // Every read of the monotonic clock also moves it on by this much (0: off),
  // so a wait loop that polls real sockets still reaches its alarms.
  void DefinirAvancoPorLeitura(std::int64_t milissegundos);

 private:
  std::int64_t inicio_segundos_;
  std::atomic<std::int64_t> decorrido_us_{0};
  std::atomic<std::int64_t> avanco_leitura_us_{0};
  mutable std::mutex trava_;
  std::vector<int> sonos_;
};
