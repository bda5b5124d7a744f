// The one source of system error texts for messages that carry one.
#pragma once

#include <string>

// Text for an errno value.
std::string TextoErroSistema(int numero);
