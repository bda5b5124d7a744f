/*
 * Builds the layout table that a run fills line by line, and answers look-ups over constant
 * tables: record code to row number, federal unit by sigla, IBGE code or CEP, and the texts of
 * finalidade and environment. GuardarTexto gives a layout row its own copy of a line it had only
 * borrowed, moving its field slots along. A look-up without a match is told by -1, a null pointer
 * or an empty text, so callers must test for it.
 */
#include "validator/leiautes.h"

#include <bit>
#include <cstdint>
#include <cstring>

// Copies the constant descriptions into a table of the caller's own, since the field slots are
// written while lines are read. Valor is not set here: it stays as resize made it.
TabelaLeiautes PreencherTabelaRegistros() {
  TabelaLeiautes tabela;
  for (int i = 0; i < kQtdRegistros; ++i) {
    const DescricaoRegistro& d = kDescricaoRegistros[i];
    LeiauteRegistro& r = tabela[i];
    r.Codigo = d.Codigo;
    r.Obrigatorio = d.Obrigatorio;
    r.QtdCampos = d.QtdCampos;
    r.Nivel = d.Nivel;
    r.Ocorrencia = d.Ocorrencia;
    r.Campos.resize(d.QtdCampos);
    for (int c = 0; c < d.QtdCampos; ++c) {
      const DescricaoCampo& dc = d.Campos[c];
      LeiauteCampo& campo = r.Campos[c];
      campo.Indice = dc.Indice;
      campo.Tipo = dc.Tipo;
      campo.TamanhoMaximo = dc.TamanhoMaximo;
      campo.Decimais = dc.Decimais;
      campo.Obrigatoriedade = dc.Obrigatoriedade;
      campo.Nome = dc.Nome;
    }
  }
  return tabela;
}

// Must run while the borrowed text is still alive, as it is read here. A row that borrows nothing
// is left alone, so a second call does no harm.
void GuardarTexto(LeiauteRegistro& r) {
  if (r.Emprestador == nullptr) return;
  const std::string_view antigo = r.Emprestado;
  // Copied before any slot moves: assign may reallocate Linha, which would leave slots already
  // pointed into it dangling.
  r.Linha.assign(antigo);
  // Compared as integers, because ordering pointers into unrelated buffers has no specified
  // result.
  const auto inicio = reinterpret_cast<std::uintptr_t>(antigo.data());
  for (LeiauteCampo& c : r.Campos) {
    // Only the slots cut from the line: an emptied slot points at a literal,
    // a slot given a text of its own at that text.
    const auto p = reinterpret_cast<std::uintptr_t>(c.Valor.data());
    // The end itself is accepted, since an empty last field points just past the text. A slot at
    // offset 6 of the old text goes to offset 6 of Linha, with the same size.
    if (p < inicio || p > inicio + antigo.size()) continue;
    c.Valor.Apontar(r.Linha.data() + (p - inicio), c.Valor.size());
  }
  r.Emprestado = {};
  r.Emprestador = nullptr;
}

// Indexed by the code read as a number: "1100" is entry 1100, and -1 marks a code with no row.
// Being constinit, it is filled before any dynamic initialisation runs. Row numbers must fit
// int8_t, so at most 128 rows.
constinit const std::array<std::int8_t, 10000> kLinhaPorCodigo = [] {
  std::array<std::int8_t, 10000> linha{};
  linha.fill(-1);
  for (std::size_t i = 0; i < kCodigosRegistros.size(); ++i) {
    const std::string_view c = kCodigosRegistros[i];
    linha[static_cast<std::size_t>((c[0] - '0') * 1000 + (c[1] - '0') * 100 + (c[2] - '0') * 10 + (c[3] - '0'))] =
        static_cast<std::int8_t>(i);
  }
  return linha;
}();

// The numbers are two inclusive ranges of the first five CEP digits; 1000 stands for "01000". DF
// and GO need both ranges because theirs interleave: 72800 to 72999 is GO, between two DF
// stretches.
const std::array<UnidadeFederacao, kQtdUF> TabelaUF = {{
    {"AC", "12", 69900, 69999, 0, 0, "Acre"},
    {"AL", "27", 57000, 57999, 0, 0, "Alagoas"},
    {"AM", "13", 69000, 69299, 69400, 69899, "Amazonas"},
    {"AP", "16", 68900, 68999, 0, 0, "Amapá"},
    {"BA", "29", 40000, 48999, 0, 0, "Bahia"},
    {"CE", "23", 60000, 63999, 0, 0, "Ceará"},
    {"DF", "53", 70000, 72799, 73000, 73699, "Distrito Federal"},
    {"ES", "32", 29000, 29999, 0, 0, "Espírito Santo"},
    {"GO", "52", 72800, 72999, 73700, 76799, "Goiás"},
    {"MA", "21", 65000, 65999, 0, 0, "Maranhão"},
    {"MG", "31", 30000, 39999, 0, 0, "Minas Gerais"},
    {"MS", "50", 79000, 79999, 0, 0, "Mato Grosso do Sul"},
    {"MT", "51", 78000, 78899, 0, 0, "Mato Grosso"},
    {"PA", "15", 66000, 68899, 0, 0, "Pará"},
    {"PB", "25", 58000, 58999, 0, 0, "Paraíba"},
    {"PE", "26", 50000, 56999, 0, 0, "Pernambuco"},
    {"PI", "22", 64000, 64999, 0, 0, "Piauí"},
    {"PR", "41", 80000, 87999, 0, 0, "Paraná"},
    {"RJ", "33", 20000, 28999, 0, 0, "Rio de Janeiro"},
    {"RN", "24", 59000, 59999, 0, 0, "Rio Grande do Norte"},
    {"RO", "11", 76800, 76999, 0, 0, "Rondônia"},
    {"RR", "14", 69300, 69399, 0, 0, "Roraima"},
    {"RS", "43", 90000, 99999, 0, 0, "Rio Grande do Sul"},
    {"SC", "42", 88000, 89999, 0, 0, "Santa Catarina"},
    {"SE", "28", 49000, 49999, 0, 0, "Sergipe"},
    {"SP", "35", 1000, 19999, 0, 0, "São Paulo"},
    {"TO", "17", 77000, 77999, 0, 0, "Tocantins"},
}};

namespace {

// Every sigla (two capital letters) and IBGE code (two digits) of the table
// has two characters: a look-up reads them as the index of a direct table.
constexpr int kLetras = 26;
constexpr int kDigitos = 10;

// Row numbers in TabelaUF, -1 where no unit has that pair of characters.
struct IndicesUF {
  std::array<std::int8_t, kLetras * kLetras> PorSigla;
  std::array<std::int8_t, kDigitos * kDigitos> PorCodigo;
};

// Must stay below TabelaUF, which it reads while being initialised. "SP" lands at 18 * 26 + 15 =
// 483, and code "35" at 35.
const IndicesUF kIndicesUF = [] {
  IndicesUF x{};
  x.PorSigla.fill(-1);
  x.PorCodigo.fill(-1);
  // Backwards, so the first row of a repeated sigla or code is kept.
  for (int i = kQtdUF - 1; i >= 0; --i) {
    const UnidadeFederacao& uf = TabelaUF[static_cast<std::size_t>(i)];
    x.PorSigla[static_cast<std::size_t>((uf.Sigla[0] - 'A') * kLetras + (uf.Sigla[1] - 'A'))] =
        static_cast<std::int8_t>(i);
    x.PorCodigo[static_cast<std::size_t>((uf.CodigoIBGE[0] - '0') * kDigitos + (uf.CodigoIBGE[1] - '0'))] =
        static_cast<std::int8_t>(i);
  }
  return x;
}();

const UnidadeFederacao* LinhaUF(int indice) {
  return indice < 0 ? nullptr : &TabelaUF[static_cast<std::size_t>(indice)];
}

}  // namespace

const UnidadeFederacao* ProcurarUF(std::string_view sigla) {
  if (sigla.size() != 2) return nullptr;
  // The subtraction is unsigned, so a character below 'A' wraps to a huge value and the one test
  // against kLetras rejects both sides. Lower case is rejected too: 'a' gives 32.
  const unsigned a = static_cast<unsigned char>(sigla[0]) - static_cast<unsigned>('A');
  const unsigned b = static_cast<unsigned char>(sigla[1]) - static_cast<unsigned>('A');
  if (a >= kLetras || b >= kLetras) return nullptr;
  return LinhaUF(kIndicesUF.PorSigla[a * kLetras + b]);
}

// Only the first two characters are read: "3550308" gives the row of "35", SP. Whether the
// municipality exists is not checked.
const UnidadeFederacao* AcharUFDoMunicipio(std::string_view codigo) {
  if (codigo.size() < 2) return nullptr;
  const unsigned a = static_cast<unsigned char>(codigo[0]) - static_cast<unsigned>('0');
  const unsigned b = static_cast<unsigned char>(codigo[1]) - static_cast<unsigned>('0');
  if (a >= kDigitos || b >= kDigitos) return nullptr;
  return LinhaUF(kIndicesUF.PorCodigo[a * kDigitos + b]);
}

// Takes the CEP with or without its hyphen, as only five digits count: "01310-100" gives 1310,
// inside SP's 1000 to 19999. Fewer than five characters, a non-digit among them or a prefix in no
// range gives null.
const UnidadeFederacao* AcharUFDoCEP(std::string_view cep) {
  constexpr std::size_t kDigitosFaixa = 5;
  if (cep.size() < kDigitosFaixa) return nullptr;
  std::int32_t prefixo = 0;
  for (std::size_t i = 0; i < kDigitosFaixa; ++i) {
    if (cep[i] < '0' || cep[i] > '9') return nullptr;
    prefixo = prefixo * 10 + (cep[i] - '0');
  }
  for (const UnidadeFederacao& u : TabelaUF) {
    if (prefixo >= u.CEPInicial1 && prefixo <= u.CEPFinal1) return &u;
    // One-range units carry "0 0" as their second range: it holds nothing.
    if (u.CEPInicial2 != 0 && prefixo >= u.CEPInicial2 && prefixo <= u.CEPFinal2) return &u;
  }
  return nullptr;
}

// The empty first text keeps each index equal to its code. 7 and 8 have texts of their own, while
// a code outside 1 to 9 gives "", never null.
const char* TextoFinalidade(int codigo) {
  static constexpr const char* kTextos[] = {
      "",
      "1 - Remessa de arquivo normal",
      "2 - Remessa de arquivo retificador",
      "3 - Remessa de arquivo para atender intimação",
      "4 - Remessa de arquivo zerado",
      "5 - Remessa de arquivo de encerramento de atividades",
      "6 - Autorização para Instituição Parceira",
      "7 - Finalidade incorreta 7",
      "8 - Finalidade incorreta 8",
      "9 - Apenas transações White-Label",
  };
  return codigo >= 1 && codigo <= 9 ? kTextos[codigo] : "";
}

const char* TextoTipoAmbiente(int codigo) {
  if (codigo == 1) return "1 - produção";
  if (codigo == 2) return "2 - homologação";
  return "";
}
