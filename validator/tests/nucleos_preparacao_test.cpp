// The preparation threads a run starts, from the cores it may use.
#include "validator/nucleos_preparacao.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

TEST(NucleosPreparacao, UmTrabalhadorPorNucleoAteQuatro) {
  struct Caso {
    long nucleos;
    std::size_t trabalhadores;
  };
  // A thread a core from three on, at most four: the reading thread and the
  // checks share the cores with them rather than keeping one each; on two
  // one, beside the calling thread's own preparation.
  for (const Caso& c : {Caso{-1, 0}, Caso{0, 0}, Caso{1, 0}, Caso{2, 1}, Caso{3, 3}, Caso{4, 4}, Caso{5, 4},
                        Caso{8, 4}, Caso{256, 4}}) {
    EXPECT_EQ(TrabalhadoresPorNucleos(c.nucleos), c.trabalhadores) << c.nucleos << " núcleos";
  }
}

TEST(NucleosPreparacao, ContaAMascaraDoProcessoENaoAMaquina) {
  cpu_set_t mascara;
  CPU_ZERO(&mascara);
  ASSERT_EQ(sched_getaffinity(0, sizeof mascara, &mascara), 0);
  EXPECT_EQ(NucleosPermitidos(), CPU_COUNT(&mascara));
  int primeiro = 0;
  while (!CPU_ISSET(primeiro, &mascara)) ++primeiro;
  // A thread held to one core counts one, whatever the machine has.
  long visto = 0;
  std::thread t([&] {
    cpu_set_t um;
    CPU_ZERO(&um);
    CPU_SET(primeiro, &um);
    if (sched_setaffinity(0, sizeof um, &um) == 0) visto = NucleosPermitidos();
  });
  t.join();
  EXPECT_EQ(visto, 1);
}
