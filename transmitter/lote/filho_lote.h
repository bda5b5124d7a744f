// The "-Lote" children of the dispatcher: started through posix_spawn in a
// process group of their own, their output on a pipe that a reader thread of
// the slot follows; reaped when they end, killed with their group at the
// stop.
#pragma once

#include <string>
#include <vector>

#include "transmitter/lote/slot_empacotamento.h"

// The child's argument vector: program, "-Lote", "-<uf>", "-<tipo>" and "-l"
// (log level 1 to 7) or "-L" (8 or more).
std::vector<std::string> ArgumentosFilhoLote(const std::string& programa, const std::string& uf,
                                             const std::string& tipo, int nivel_log);

// Starts the pair's child on the slot, and the slot's reader. A failure is
// logged and leaves the slot without a child.
void IniciarFilhoLote(SlotEmpacotamento& s, const std::string& programa, const std::string& uf,
                      const std::string& tipo);

// Whether the slot's child has ended. When it has, what is left of its group
// is killed, its reader joined and the child reaped: codigo is its exit code
// (128 + the signal when killed, -1 when unknown) and the slot has no child.
// False while it runs, and while its reader still reads (up to
// kFalhasLeitorToleradas looks).
bool ColherFilhoLote(SlotEmpacotamento& s, int indice, const std::string& uf, const std::string& tipo, int& codigo);

// The stop: the child's validator and text-extraction processes, then its
// group, killed; the child reaped and the reader joined.
void EncerrarFilhoLote(SlotEmpacotamento& s);
