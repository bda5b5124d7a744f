// The reader thread of a "-Lote" child: follows the child's output on its
// pipe, chunk by chunk, into the slot's progress, until the pipe ends or the
// dispatcher gives the reader up.
#pragma once

#include "transmitter/lote/slot_empacotamento.h"

inline constexpr int kEsperaLeitorMs = 500;  // the reader looks at its stop flag this often

// The thread's procedure; it closes fd, and ends with leitor_terminou set.
void LerResultadosEmpacotamento(SlotEmpacotamento* slot, int fd);
