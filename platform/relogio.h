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

// The moment in milliseconds since 1970.
inline std::int64_t EmMilissegundos(const Instante& instante) {
  return instante.segundos * 1000 + instante.milissegundos;
}

// Current time, from the injected clock or CLOCK_REALTIME.
Instante Agora();

// Replaces the clock; an empty function restores the system clock.
// Set it before any thread that reads the clock starts.
void DefinirRelogio(std::function<Instante()> relogio);

// Broken-down local time (localtime_r), with TZ as the process has it.
std::tm HoraLocal(std::int64_t segundos);

// ---- Seconds, milliseconds and sleeps for the transfer client ----
// Wall seconds since 1970 (from Agora()): start times and displayed dates.
std::int64_t SegundosRelogio();
// Monotonic seconds and milliseconds (platform/relogio_monotonico.h): alarm
// times and progress rates, which a change of the wall clock must not move.
std::int64_t SegundosMonotonicos();
std::int64_t MilissegundosMonotonicos();
// Sleeps milissegundos (<= 0: returns at once), resuming after signals.
void Dormir(int milissegundos);
// Replaces the sleep; an empty function restores nanosleep. A fake clock
// advances itself here. Set it before any thread sleeps.
void DefinirDormir(std::function<void(int)> dormir);
