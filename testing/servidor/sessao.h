// One connection of the double: the default flow with the script's changes,
// every client byte checked against the line protocol.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "canal.h"
#include "roteiro.h"
#include "transcricao.h"

namespace servidor {

struct ConfigSessao {
  std::string pasta;  // transcript, received bytes
  std::string uf;
  std::string senha;
  std::chrono::steady_clock::time_point prazo;  // --tempo-max
};

// Plays connection numero (from 1) to its end; never throws.
void AtenderConexao(int numero, std::unique_ptr<Canal> canal, const RoteiroConexao& roteiro,
                    const ConfigSessao& config, Transcricao& transcricao);

}  // namespace servidor
