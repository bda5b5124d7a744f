// How many threads prepare the lines ahead of the checks. The reading thread
// (which also hashes) and the calling thread (the checks) take a core each,
// and the cores left over get a preparation thread each, up to four. On two
// cores the hash leaves most of its core idle, so one preparation thread
// shares it; on one core a preparation thread would only take turns with the
// checks, and adds the cost of handing each line over. The cores counted are
// those the process may run on (its affinity mask), not the machine's: a run
// held to two cores of eight must not start six threads.
#pragma once

#include <cstddef>

inline constexpr long kMaxTrabalhadoresPreparacao = 4;  // with three, the 1115 mix kept them as busy as the reading loop

// The preparation threads for a process allowed to run on nucleos cores.
std::size_t TrabalhadoresPorNucleos(long nucleos);

// The cores of this process's affinity mask (at least 1).
long NucleosPermitidos();
