// The work files a send leaves in the temporary folder when its run ends
// before it removes them, or when their removal failed: the transfer file
// "<package>_<class>SAIDA.ENV" with its ".ass", and the files the server's
// answers were received into ("<UF>_<name>.RCB", "<UF>_<name>.RET").
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Whether nobody writes the file nome of the folder pasta: the writers of
// received answers and of receipts hold their file locked (flock) while
// they write, so a file nobody locks was left by a run that ended meanwhile.
bool NinguemEscreve(int pasta, const char* nome);

// The package file name a transfer file or its ".ass" belongs to; empty for
// any other name.
std::string PacoteDoArquivoTransferencia(std::string_view nome);

// Removes from the temporary folder the transfer files of the packages
// em_envio says are not being sent (it is asked with the package's file
// name, and its answer must hold until this returns), and, with recebidos,
// the received files that nobody holds open. Call it with recebidos only
// when no exchange runs.
void RemoverSobrasTransferencia(const std::function<bool(const std::string& pacote)>& em_envio, bool recebidos);
