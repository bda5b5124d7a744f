// The folders a service writes, from its configuration: the ones its unit
// leaves writable and the install gives to the service user.
#pragma once

#include <string>
#include <vector>

#include "configuracao/configuracao.h"

// Absolute folders, without duplicates or a trailing "/": the program folder
// (stop files, the configuration), the "ssl" and "Temp" folders beside it, the temporary,
// log, document, receipts, parameter and history folders and their backups,
// the key store and the lock folder.
std::vector<std::string> PastasGravaveisServico(const ConfiguracaoTEF& configuracao,
                                                const std::string& pasta_programa);
