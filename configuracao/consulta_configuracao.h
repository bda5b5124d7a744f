// Lookups of the section "QMBSRVR" in a content read once, with the INI
// reader's rules and traces.
#pragma once

#include <cstddef>
#include <string>

#include "support/arquivo_ini.h"
#include "configuracao/texto_secreto.h"

// The value (at most tamanho - 1 characters), or padrao when absent or empty.
std::string LerTextoConfiguracao(const ConteudoIni& ini, const std::string& chave,
                                 const std::string& padrao, std::size_t tamanho);
int LerInteiroConfiguracao(const ConteudoIni& ini, const std::string& chave, int padrao);
// A password key, read whole with an empty default, so no plain value ever
// travels as a default; the reading buffer is wiped.
TextoSecreto LerSegredoConfiguracao(const ConteudoIni& ini, const std::string& chave);
// The plain password of a stored value: unprotected when it unprotects, else
// the value as written (a file written before passwords were protected).
TextoSecreto DesprotegerSenhaConfiguracao(const TextoSecreto& armazenada);
