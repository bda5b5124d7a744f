// Documents as companies drop them, and parameter tables that say which
// authority takes which kind, for the tests of the document folders.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/parametros.h"

// One TEF record line of `tamanho` bytes, line end ("\r\n") included: the
// record type in its first two characters, `uf` at 0-based offset 103 when
// given, blanks elsewhere.
std::string LinhaTEF(const std::string& tipo_registro, const std::string& uf = "", std::size_t tamanho = 128);
// A TEF file of three records whose third line is of type tipo_terceira
// ("65" carries uf at offset 103).
std::string ArquivoTEF(const std::string& tipo_terceira, const std::string& uf = "");
// A DIMP file: the opening record "|0000|<version>|1|<uf>|...|" and one more.
std::string ArquivoDimp(const std::string& uf);
// A small PDF text.
std::string ArquivoPDF();

// Tables in which each (UF, kind) pair is an authority of that UF taking the
// kind through an access of its own.
std::shared_ptr<TabelasParametros> TabelasComAutoridades(
    const std::vector<std::pair<std::string, std::string>>& pares);
