// How many threads prepare the lines ahead of the checks: one a core the
// process may use, up to four, but one on two cores and none on one (there a
// preparation thread would only take turns with the checks, and add the cost
// of handing each line over). The preparation is most of a line's work, and
// the reading thread (which also hashes) and the calling thread (the checks)
// sleep whenever they wait, so a thread a core lets the system keep every
// core busy. On two cores the calling thread, which prepares a lote itself
// rather than wait for one, keeps the second core busy with one thread: a
// second one only added hand-overs (8% more CPU seconds and 7% more wall
// time on the 1 GB mix, measured). The cores counted are those the process
// may run on (its affinity mask), not the machine's: a run held to two cores
// of eight must not start the threads of eight.
#pragma once

#include <cstddef>
#include <thread>

inline constexpr long kMaxTrabalhadoresPreparacao = 4;  // past four the checks, not the preparation, set the pace

// The preparation threads for a process allowed to run on nucleos cores.
std::size_t TrabalhadoresPorNucleos(long nucleos);

// The cores of this process's affinity mask (at least 1).
long NucleosPermitidos();

// Marks thread t as one that works ahead for a thread that waits on it (the reading and preparation threads; not the checks, which set the
// pace): the system still gives it any core that is free, but when it wakes
// it does not take the core from the thread running there (SCHED_BATCH).
// With more threads than cores each wake-up of theirs used to preempt the
// checks, and the checks then refilled their caches from scratch: on two
// cores the 1 GB mix took 4,600 such switches and 3.29 CPU seconds, and
// 10 and 2.82 with the mark (1.72 and 1.50 s wall). Where the system
// refuses, the thread runs as before. Its maker marks it, so it is marked
// once made.
void MarcarThreadDeApoio(std::thread& t);
