// A "zuvsend.ini" for a test's program folder: section "QMBSRVR", the given
// keys, CR LF lines. Keys and values are written as they are in memory, so
// the literals of a test (compiled to Latin-1) land in the file as Latin-1.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "configuracao/chaves_configuracao.h"

using ChavesConfiguracao = std::vector<std::pair<std::string, std::string>>;

// With no keys: the smallest file that starts zuvsend (every key at its default).
inline void EscreverConfiguracaoTeste(const std::filesystem::path& pasta,
                                      const ChavesConfiguracao& chaves = {}) {
  std::string texto = "[";
  texto += chaves_configuracao::kSecao;
  texto += "]\r\n";
  for (const auto& [chave, valor] : chaves) texto += chave + "=" + valor + "\r\n";
  std::ofstream(pasta / chaves_configuracao::kArquivoConfiguracao, std::ios::binary | std::ios::trunc)
      << texto;
}
