// Where a receipt text goes and how it is put there (shared by both writers).
#pragma once

#include <string>
#include <string_view>

#include "transmitter/recibos/comprovante.h"

// The program folder of the receipt: ambiente's, else the running program's
// (empty when it cannot be read).
std::string PastaProgramaComprovante(const AmbienteComprovante& ambiente);

// Writes texto (line feeds as CR LF) as the whole file caminho, mode 0640:
// into "<caminho>.temp" in the same folder (O_EXCL, O_NOFOLLOW), every write
// and the fsync checked, then moved into place without following links. The
// receipt folder is made when missing. A receipt of the same name left by an
// earlier batch of this process id is replaced, as the original truncated it.
// Receipt texts (and their ".temp") of batch children that no longer run,
// killed before they removed them, are removed from the folder first.
// 0, or the errno of the failure (nothing is left behind then).
int GravarTextoComprovante(const std::string& caminho, std::string_view texto);

