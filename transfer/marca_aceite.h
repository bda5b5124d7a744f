// The record that the server accepted a package and its ".RCB" receipt is
// being stored: "<package name>.aceito" in the receipts folder, written
// durably just before the receipt is created and removed last, once the
// package has left the encrypted folder. A run that finds it when it takes
// the package again, with the receipt it names in place, finishes the
// removal instead of sending the package a second time.
//
// Its two lines are the package's path and the receipt's file name.
#pragma once

#include <string>

inline constexpr char kSufixoMarcaAceite[] = ".aceito";

std::string CaminhoMarcaAceite(const std::string& pacote);

// Returns 0 or an errno value; a marker of that package is replaced whole.
int GravarMarcaAceite(const std::string& pacote, const std::string& nome_comprovante);

// 0 with the receipt's name: a marker of this package; ENOENT: none; EINVAL: a
// marker that does not name this package and a bare receipt name; another
// errno: it could not be read.
int LerMarcaAceite(const std::string& pacote, std::string& nome_comprovante);

// Returns 0 (removed or not there) or an errno value.
int RemoverMarcaAceite(const std::string& pacote);

// The markers in the receipts folder whose package is gone: a run ended after
// the package's removal and before the marker's. Call it when no send runs.
void RemoverMarcasAceiteOrfas();
