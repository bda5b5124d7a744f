// Writes the IBGE municipality table the validator reads at start-up
// ("RELATORIO_DTB_BRASIL_MUNICIPIO.csv"), in Latin-1: a title line,
// "DATA BASE: ", a header beginning "UF," where the code column is not the
// first, and a dozen rows with accented names and one exception code.
#pragma once

#include <string>
#include <vector>

enum class VarianteTabelaMunicipios {
  Normal,
  CabecalhoUtf8,   // the header's column name in UTF-8: not recognised
  SemCabecalho,    // no "UF," line at all
  CodigoInvalido,  // one row with a non-digit code
};

struct TabelaMunicipiosEscrita {
  std::string caminho;
  std::string data_base;              // "DATA BASE: " text
  std::vector<std::string> codigos;   // codes in the table
  std::string codigo_excecao;         // listed exception, in the table
  std::string codigo_ausente;         // valid check digit, left out on purpose
  int coluna_codigo = 0;              // 1-based
  int linha_invalida = 0;             // 1-based line of the bad code (CodigoInvalido)
};

TabelaMunicipiosEscrita GravarTabelaMunicipios(
    const std::string& pasta, VarianteTabelaMunicipios variante = VarianteTabelaMunicipios::Normal);
