// The printed text of a certificate and the reading of its ICP-Brasil
// otherName fields (2.16.76.1.3.1 to .8), shared by the certificate checks,
// the TLS session report and the certificate facts.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kMarcaOutroNome = "othername OID: ";
inline constexpr std::string_view kOidCNPJ = "2.16.76.1.3.3";
// What traces show in place of a person's identifiers (birth date, CPF, NIS,
// RG, voter registration), as they show secrets.
inline constexpr char kMascaraDadoPessoal[] = "***";

// The certificate printed by the library's default printer (X509_print), with
// the subject alternative name's line rebuilt so that each ICP-Brasil
// otherName reads "othername OID: <oid> ASCII:<value octets>" and any other
// otherName "othername:<unsupported>"; other names as the library prints
// them, ", " between entries. Control bytes of a value are shown as ".".
// Empty when the certificate cannot be printed.
std::string ImprimirCertificado(X509* certificado);

// The subject's commonName as stored; empty when it has none or the name
// holds a zero byte (such a name never matches nor shows).
std::string NomeComumSujeito(X509* certificado);

// The subject alternative name's entries in the form above, or empty when the
// certificate has none.
std::string TextoNomesAlternativos(X509* certificado);

// A printout of the certificate or of its extensions with the value line
// under "X509v3 Subject Alternative Name:" replaced by those entries; the
// text as it was when it has no such line or the certificate no such name.
std::string ReescreverNomesAlternativos(std::string texto, X509* certificado);

// What the reading found (every field as in the value, not formatted).
struct CamposICP {
  std::string cnpj;                       // last 14-character .3 value
  std::string cpf;                        // CPF field of the last .1/.4 value
  std::vector<std::string> responsaveis;  // .2 and .8 values, in order
};

// Walks every "othername OID: " entry of texto and logs its fields at level 7
// ("  INFORMAÇÕES DO ICP-BRASIL" before the first one), the person's
// identifiers masked; skips entries without " ASCII:" at position 13 and
// values that are empty or all "0".
CamposICP LerCamposICP(std::string_view texto);

// "%2.2s.%3.3s.%3.3s/%4.4s-%2.2s" and "%3.3s.%3.3s.%3.3s-%2.2s".
std::string FormatarCNPJ(std::string_view cnpj);
std::string FormatarCPF(std::string_view cpf);

// The text with the value of each "othername OID: " entry of 2.16.76.1.3.1,
// .4 and .5 (a person's identifiers) replaced by kMascaraDadoPessoal: for
// traces of a printed certificate.
std::string MascararDadosPessoais(std::string_view texto);
// The same for an ASN.1 dump (ASN1_parse_dump): the first string after an
// OBJECT of those OIDs or of the subject alternative name (whose extension
// value is dumped as hex).
std::string MascararDadosPessoaisASN1(std::string_view texto);
