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
  // D/contagem.txt, kept over the runs in one folder: a line per file
  // received whole ("ARQUIVO <name> <size>") and per receipt issued ("RECIBO
  // <protocol>"); null: none.
  Transcricao* contagem = nullptr;
};

// Plays connection numero (from 1) to its end, by its block of the script
// (or the name block its announcement selects); never throws.
void AtenderConexao(int numero, std::unique_ptr<Canal> canal, const Roteiro& roteiro,
                    const ConfigSessao& config, Transcricao& transcricao);

}  // namespace servidor
