// What changed between the parameter tables in use and a newer set: each
// changed field is logged at level 3 ("Alterou ..."), the resolved server
// addresses (IpTransmissao) of the set in use not compared.
#pragma once

#include "support/parametros.h"

// true when the tables differ.
bool RegistrarDiferencasParametros(const TabelasParametros& atuais, const TabelasParametros& novas);
