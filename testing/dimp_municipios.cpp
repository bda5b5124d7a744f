/*
 * Builds the table as one string, writes it in a single pass, and returns what a test needs to
 * check a reader of it: the path, the codes, the code column and the line of the bad row. The
 * variant changes only the header line or adds one bad row, so the good rows are the same in each
 * variant. The line counter runs beside the text, so the two must be changed together.
 */
#include "testing/dimp_municipios.h"

#include <fstream>
#include <stdexcept>

#include "testing/dimp_construtor.h"

TabelaMunicipiosEscrita GravarTabelaMunicipios(const std::string& pasta,
                                               VarianteTabelaMunicipios variante) {
  TabelaMunicipiosEscrita t;
  t.caminho = pasta + "/RELATORIO_DTB_BRASIL_MUNICIPIO.csv";
  t.data_base = "01/01/2024";
  t.codigo_excecao = "2201919";
  t.codigo_ausente = CompletarMunicipio("330455");  // left out on purpose
  // Counted from 1 in the header: UF, Nome_UF, Região, Município, then the full code.
  t.coluna_codigo = 5;
  struct Linha {
    const char* uf;
    const char* nome_uf;
    const char* base;  // first six digits
    const char* nome;
  };
  static constexpr Linha kLinhas[] = {
      {"35", "São Paulo", "355030", "São Paulo"},
      {"35", "São Paulo", "350950", "Campinas"},
      {"33", "Rio de Janeiro", "330330", "Niterói"},
      {"31", "Minas Gerais", "310620", "Belo Horizonte"},
      {"41", "Paraná", "410690", "Curitiba"},
      {"43", "Rio Grande do Sul", "431490", "Porto Alegre"},
      {"29", "Bahia", "292740", "Salvador"},
      {"23", "Ceará", "230440", "Fortaleza"},
      {"53", "Distrito Federal", "530010", "Brasília"},
      {"15", "Pará", "150140", "Belém"},
      {"52", "Goiás", "520870", "Goiânia"},
      {"12", "Acre", "120040", "Rio Branco"},
  };
  std::string texto = "Relatório DTB - Divisão Territorial Brasileira\r\n";
  texto += "DATA BASE: " + t.data_base + "\r\n";
  // The title and the date line are already in the text.
  int linha = 2;
  if (variante != VarianteTabelaMunicipios::SemCabecalho) {
    // The literal is split after \xB3 because a hex escape takes every hex digit that follows, and
    // the "d" of "digo" is one.
    texto += variante == VarianteTabelaMunicipios::CabecalhoUtf8
                 ? "UF,Nome_UF,Região Geográfica Imediata,Município,C\xC3\xB3" "digo Munic\xC3\xAD" "pio Completo,Nome_Município\r\n"
                 : "UF,Nome_UF,Região Geográfica Imediata,Município,Código Município Completo,Nome_Município\r\n";
    ++linha;
  }
  int i = 0;
  for (const Linha& l : kLinhas) {
    const std::string codigo = CompletarMunicipio(l.base);
    t.codigos.push_back(codigo);
    // The fourth column is the code without its two UF digits: 3550308 gives 50308.
    texto += std::string(l.uf) + "," + l.nome_uf + ",Imediata " + std::to_string(i) + "," +
             codigo.substr(2) + "," + codigo + "," + l.nome + "\r\n";
    ++linha;
    ++i;
    if (i == 6 && variante == VarianteTabelaMunicipios::CodigoInvalido) {
      texto += "35,São Paulo,Imediata X,0000,35A0000,Inválido\r\n";
      t.linha_invalida = ++linha;
    }
  }
  // Goes in as it stands, without CompletarMunicipio.
  t.codigos.push_back(t.codigo_excecao);
  texto += "22,Piauí,Imediata E," + t.codigo_excecao.substr(2) + "," + t.codigo_excecao + ",Exceção\r\n";
  // Binary mode keeps the CRLF endings as built. A failed open also sets the stream's error state,
  // so the check after the write covers it.
  std::ofstream f(t.caminho, std::ios::binary | std::ios::trunc);
  f << texto;
  if (!f) throw std::runtime_error("não conseguiu gravar " + t.caminho);
  return t;
}
