// What a "-Lote" child's output says of its work: the phase of the last line
// ("validação", "assinatura", "compactação"), and the values that stand in
// double quotes after their markers ("processo:", "processo_ZuvMarkView:",
// "arquivo:", "tamanho:", "progresso:"). The child writes these lines
// (transmitter/lote/progresso_lote.h); the dispatcher's reader applies them.
#pragma once

#include <string>

#include "transmitter/lote/despachante.h"

// What one chunk of a child's output says, applied to a slot's progress.
void AplicarLinhaProgresso(const std::string& pedaco, ProgressoEmpacotamento& p);
