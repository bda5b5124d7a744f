// The report of a "-Lote" child that ended with a nonzero code: its own
// level-0 "E#C" lines, read from its log beside the service's, and the
// message of the code, naming the child's last such line.
#pragma once

#include <cstddef>
#include <string>

inline constexpr std::size_t kTamLinhaLogFilho = 999;

// Reports a child that ended with codigo: its level-0 "E#C" lines from its
// log (found beside log_servico, the service's log base name) and the
// message of the code. Returns the message logged.
std::string RelatarFalhaFilho(const std::string& uf, const std::string& tipo, int pid, int codigo,
                              const std::string& log_servico, const std::string& pasta_transmitir);
