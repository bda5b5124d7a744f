// Monotonic and wall-clock microseconds, for measuring durations. Tests may
// replace either source, so durations and stamps need no waiting.
#pragma once

#include <cstdint>
#include <functional>

// CLOCK_MONOTONIC in microseconds, unless replaced.
std::int64_t MicrossegundosMonotonicos();
// CLOCK_REALTIME in microseconds since 1970, unless replaced.
std::int64_t MicrossegundosRelogio();

// An empty function restores the system clock. Set before threads read it.
void DefinirRelogioMonotonico(std::function<std::int64_t()> relogio);
void DefinirRelogioMicrossegundos(std::function<std::int64_t()> relogio);
