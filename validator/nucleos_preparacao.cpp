/*
 * Sizes the group of preparation threads from the affinity mask, and changes the scheduling policy
 * of threads already started.
 */
#include "validator/nucleos_preparacao.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <thread>

// So 1 core gives 0 threads, 2 give 1, 3 give 3 and 8 give 4.
std::size_t TrabalhadoresPorNucleos(long nucleos) {
  if (nucleos < 2) return 0;
  if (nucleos == 2) return 1;
  return static_cast<std::size_t>(std::min(nucleos, kMaxTrabalhadoresPreparacao));
}

long NucleosPermitidos() {
  cpu_set_t conjunto;
  CPU_ZERO(&conjunto);
  // Pid 0 asks for the calling thread's own mask.
  if (sched_getaffinity(0, sizeof conjunto, &conjunto) == 0) {
    const int n = CPU_COUNT(&conjunto);
    if (n > 0) return n;
  }
  // A mask wider than cpu_set_t: the machine's count stands for it.
  return std::max(1L, static_cast<long>(std::thread::hardware_concurrency()));
}

void MarcarThreadDeApoio(std::thread& t) {
  const sched_param param{};  // SCHED_BATCH takes priority 0
  (void)pthread_setschedparam(t.native_handle(), SCHED_BATCH, &param);
}
