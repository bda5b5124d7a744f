// A finalidade-1 DIMP file that fills every table of the RCAD summary, for
// its golden: a CNPJ beneficiary with intermediation (IND_SUB 1) and a CPF
// beneficiary, a VAN, two capture means (TIPO_TECN 1 and 8), one partner,
// two liquidator roots, two UF_DEST, a cancellation with its destination,
// 1500 lines with and without the partner (PIX among them) and a 1600. It
// passes without a finding; built through ConstrutorDIMP's public interface
// only.
#pragma once

#include <cstdint>

#include "testing/dimp_construtor.h"

ConstrutorDIMP ConstruirArquivoRicoRCAD(std::int64_t agora);

// The authorisations of line H: 0600 lines exist only in finalidade-6 files,
// which hold no clients, so both kinds (two of kind 1) come in a file of their
// own, the finalidade-6 base with two more 0600 lines.
ConstrutorDIMP ConstruirAutorizacoesRCAD(std::int64_t agora);
