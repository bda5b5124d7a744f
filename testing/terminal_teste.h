// Runs a real program with its standard output and standard error on a
// pseudo-terminal, for the tests of what a console tool shows a person.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ResultadoTerminal {
  int erro_partida = 0;  // errno of openpty or posix_spawn; 0 when it started
  int status = -1;       // exit status, when it exited
  std::string texto;     // both outputs as the terminal received them (raw mode: no CR added)
};

// programa with argumentos (argv[1..]) and this process's environment with the
// given variables set (an empty value removes one); killed after 30 s.
ResultadoTerminal ExecutarEmTerminal(const std::string& programa, const std::vector<std::string>& argumentos,
                                     const std::vector<std::pair<std::string, std::string>>& variaveis);
