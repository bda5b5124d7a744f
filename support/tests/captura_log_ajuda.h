// Sends the log into a per-test folder at a chosen level and reads back what
// was written; the log is returned to its start state afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/log.h"
#include "testing/pasta_temporaria.h"

class CapturaLog {
 public:
  explicit CapturaLog(int nivel = 0) {
    ReiniciarLog();
    DefinirNomeArquivoLog(pasta_.Caminho() + "/teste");
    NivelLog.store(static_cast<std::int16_t>(nivel));
  }
  ~CapturaLog() { ReiniciarLog(); }
  CapturaLog(const CapturaLog&) = delete;
  CapturaLog& operator=(const CapturaLog&) = delete;

  // Everything the log file holds so far, as written (lines end with CR LF).
  std::string Texto() const {
    std::ifstream arquivo(pasta_.Caminho() + "/teste.LOG", std::ios::binary);
    std::ostringstream conteudo;
    conteudo << arquivo.rdbuf();
    return conteudo.str();
  }
  bool Contem(const std::string& trecho) const { return Texto().find(trecho) != std::string::npos; }
  // As Contem, with each LF of trecho read as the CR LF the log writes.
  bool ContemTexto(const std::string& trecho) const {
    std::string gravado;
    for (char c : trecho) {
      if (c == '\n') gravado += '\r';
      gravado += c;
    }
    return Contem(gravado);
  }

 private:
  PastaTemporaria pasta_{"zuvlogcap"};
};
