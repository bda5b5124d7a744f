// An otherName entry of a subject alternative name read into its identifier
// and value, as the ICP-Brasil profile fills them: the certificate
// description of the support library and the certificate checks of the
// transfer client both read them this way.
#pragma once

#include <openssl/x509v3.h>

#include <string>

struct OutroNomeLido {
  std::string oid;    // dotted; empty when it does not fit 127 characters
  int tipo = 0;        // the value's ASN.1 type (V_ASN1_...)
  bool texto = false;  // the value is a character or octet string
  std::string valor;   // its octets, when it is; else empty
};

// False when the entry lacks its identifier or its value.
bool LerOutroNome(const OTHERNAME* outro, OutroNomeLido& lido);
