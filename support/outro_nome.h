// An otherName entry of a subject alternative name read into its identifier
// and value, as the ICP-Brasil profile fills them: the certificate
// description of the support library and the certificate checks of the
// transfer client both read them this way.
#pragma once

#include <openssl/x509v3.h>

#include <string>

struct OutroNomeLido {
  std::string oid;    // dotted; empty when it does not fit 127 characters
  int tipo = 0;       // the value's ASN.1 type (V_ASN1_...)
  std::string valor;  // the value's octets when it is a character or octet string; else empty
};

// False when the entry lacks its identifier or its value.
bool LerOutroNome(const OTHERNAME* outro, OutroNomeLido& lido);
