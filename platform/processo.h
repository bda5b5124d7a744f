// Facts about the running process and its machine.
#pragma once

#include <string>

int IdProcesso();  // getpid(), unless fixed for a test
int IdThread();    // gettid(), unless fixed for a test

// Fixes the ids the log and history lines print; a negative value restores
// the real one. For tests only.
void FixarIdsProcesso(int pid, int tid);

// Name of the effective user (getpwuid_r), or the uid in decimal when it has none.
std::string NomeUsuario();

// The host name (uname().nodename); empty when it cannot be read.
std::string NomeComputador();

// True when no process pid runs any more: there is none by that id, or it
// has ended and only waits for its parent to collect it (a zombie, which
// kill(pid, 0) still finds).
bool ProcessoEncerrado(int pid);
