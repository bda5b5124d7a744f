// Checks of a certificate file before the system relies on it, the reading
// of its ICP-Brasil fields, and the CRL address list of the peers' CAs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Validity and, for rotulo "e-CNPJ", the key usages needed to sign; cnpj
// (at least 15 bytes) receives the 14 digits of the company's CNPJ when one
// is found and is left untouched otherwise.
// 1 valid, -1 not yet valid, -2 expired or key unusable, 0 no PEM certificate.
int ObterCNPJdoCertificado(const char* rotulo, const char* arquivo, char* cnpj, int tamCnpj);

// Position of the first occurrence of procurado in texto, letters compared
// without regard to case; std::string_view::npos when absent.
std::size_t ProcurarTextoSemCaixa(std::string_view texto, std::string_view procurado);

// The 14 characters behind the first "serialNumber=" (or "serialNumber = ")
// of a subject, up to a blank, ",", "/" or a line break, when there are
// exactly 14 (a CNPJ); else empty.
std::string CNPJdoSerialNumber(std::string_view sujeito);

// Keeps the CRL URI list and the per-authority extension file up to date
// from a peer certificate (subject and issuer in one-line form).
void SalvarCRL_URIs(const char* subject, const char* issuer, const char* pem, const char* extensoes);

// Limits of the CRL URI list.
inline constexpr std::size_t kMaximoURIsCRL = 1000;
inline constexpr std::size_t kTamLinhaURICRL = 3000;  // an entry holds at most 2999 bytes

// The program folder whose "../ssl" holds the CRL list and the extension
// files; empty (the default) is the folder of the running program.
void DefinirPastaListaCRL(std::string pasta);
// Forgets the in-memory URI list, as at process start. For tests only.
void ReiniciarListaURIsCRL();
