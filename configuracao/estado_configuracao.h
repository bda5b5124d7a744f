// Internal contract of the configuration readers.
#pragma once

#include <mutex>

#include "configuracao/arquivo_configuracao.h"
#include "configuracao/configuracao.h"

// A copy of the options in force, taken at the start of a read.
OpcoesConfiguracaoTEF CopiarOpcoesConfiguracaoTEF();

// What one reader remembers of the file it read last. Each reader has its
// own, so a read by one never makes the other skip a changed file.
struct MemoriaLeitura {
  std::mutex trava;  // held for the whole read: one read at a time per reader
  IdentidadeArquivo identidade;
  bool pode_pular = false;  // LerArqConfigTEF: the tables held a document
};
MemoriaLeitura& MemoriaLerArqConfig();
MemoriaLeitura& MemoriaLerOutras();
