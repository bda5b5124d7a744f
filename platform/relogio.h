// The clock. Everything that stamps a time asks here, so tests can fix it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

// A moment: seconds since 1970 and the milliseconds within that second.
struct Instante {
  std::int64_t segundos = 0;
  int milissegundos = 0;
};

// Current time, from the injected clock or CLOCK_REALTIME.
Instante Agora();

// Replaces the clock; an empty function restores the system clock.
// Set it before any thread that reads the clock starts.
void DefinirRelogio(std::function<Instante()> relogio);

// Broken-down local time (localtime_r), with TZ as the process has it.
std::tm HoraLocal(std::int64_t segundos);
