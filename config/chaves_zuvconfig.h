// The general keys of "zuvsend.ini" as zuvconfig reads and writes them, in
// writing order: the bit of the failure mask, the key text (shared with the
// readers through configuracao/chaves_configuracao.h), its kind and the
// setting it holds. The read default is the setting's initial value.
#pragma once

#include <span>
#include <string>

#include "config/arquivo_zuvconfig.h"

enum class TipoChaveZuvconfig {
  Inteiro,        // "%d"
  Texto,          // replaced only by a non-empty text
  SimNao,         // "sim" is yes, anything else no
  SenhaGuardada,  // held protected, written as held
  SenhaPlana,     // held plain, protected when written
};

struct ChaveZuvconfig {
  int bit;
  const char* chave;
  TipoChaveZuvconfig tipo;
  int ValoresConfiguracao::*inteiro = nullptr;
  std::string ValoresConfiguracao::*texto = nullptr;
  bool ValoresConfiguracao::*sim_nao = nullptr;
  TextoSecreto ValoresConfiguracao::*senha = nullptr;
};

std::span<const ChaveZuvconfig> ChavesZuvconfig();

// The per-authority key names of one UF code.
std::string ChaveTempoOrgao(const std::string& uf);
std::string ChaveTempoAnteriorOrgao(const std::string& uf);
std::string ChaveUsuarioOrgao(const std::string& uf);
std::string ChaveSenhaOrgao(const std::string& uf);
