// Run state of the monthly completeness checks of finalidade-3 files. (The
// duplicate sets of 1200, 1500 and 1600 are ConjuntoDistintos of
// ChaveDistinta keys, in execucao.h.)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Completeness of one summary kind (1100 or 1500) over the file's period.
// The clients before Marca in COD_CLIENTE order have every month set (the
// earlier-client walk is done for them); a client at or after it keeps a
// bitmap of the months seen or already reported, one bit per month of the
// period. A bitmap is dropped once Marca passes its client.
struct CompletudeMensal {
  bool MarcaIniciada = false;  // false: no client is done yet
  bool MarcaNoFim = false;     // every client is done
  std::string Marca;           // first client not done, when started and not at the end
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> Parciais;
};
