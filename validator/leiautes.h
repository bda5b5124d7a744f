// Record layouts of the DIMP file: the constant descriptions, and the per-run
// layout rows whose slots hold the current line of each record type.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

enum TipoCampo : std::int32_t {
  CAMPO_NUMERICO = 0,       // digits, at most one ',' before Decimais digits
  CAMPO_TEXTO = 1,          // Latin-1 text
  CAMPO_DATA = 2,           // AAAAMMDD
  CAMPO_PERIODO = 3,        // AAAAMM
  CAMPO_MES_VALIDACAO = 4,  // AAAAMM, the month of the validation
  CAMPO_HORA = 5,           // hhmmss
  CAMPO_CEP = 6,            // 8 digits
  CAMPO_MUNICIPIO = 7,      // 7-digit IBGE code
  CAMPO_UF = 8,             // UF sigla
  CAMPO_CNPJ = 9,           // 14 characters, digits or A-Z, check digits
  CAMPO_CPF = 10,           // 11 digits, check digits
  CAMPO_EMAIL = 11,
  CAMPO_CHAVE = 12,         // 44-digit electronic document key
};

inline constexpr int kQtdRegistros = 29;
inline constexpr int kMaxCamposRegistro = 15;
inline constexpr int kQtdUF = 27;

struct DescricaoCampo {
  std::int32_t Indice;
  TipoCampo Tipo;
  std::int32_t TamanhoMaximo;  // 0 = no limit
  std::int32_t Decimais;
  char Obrigatoriedade;  // 'S', 'N' or 'E' (exclusive group)
  const char* Nome;
};

struct DescricaoRegistro {
  const char* Codigo;
  char Obrigatorio;  // 'S' or ' '
  std::int32_t Nivel;
  const char* Ocorrencia;
  std::int32_t QtdCampos;
  const DescricaoCampo* Campos;
};

// The 29 rows, in the order of the report's summary.
extern const std::array<DescricaoRegistro, kQtdRegistros> kDescricaoRegistros;

// The text of a field's slot. The splitter points it into the layout row's
// own copy of its line, where every field ends in a NUL, so c_str() is the
// text and a line costs no allocation; the view lasts until the row's next
// line, as the slot did. A text assigned from anywhere else (a field rebuilt
// for a finding, a test) is held by the slot itself.
class TextoCampo {
 public:
  TextoCampo() = default;
  TextoCampo(const TextoCampo& outro) { *this = outro; }
  TextoCampo& operator=(const TextoCampo& outro) {
    if (this == &outro) return *this;
    if (outro.Proprio()) {
      Copiar(outro.Vista());
    } else {
      dono_.clear();
      p_ = outro.p_;
      n_ = outro.n_;
    }
    return *this;
  }
  TextoCampo& operator=(std::string_view texto) {
    Copiar(texto);
    return *this;
  }

  // Points at texto[0, tamanho), which texto[tamanho] == '\0' ends.
  void Apontar(const char* texto, std::size_t tamanho) {
    p_ = texto;
    n_ = tamanho;
  }
  void clear() { Apontar("", 0); }

  const char* data() const { return p_; }
  const char* c_str() const { return p_; }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const char* begin() const { return p_; }
  const char* end() const { return p_ + n_; }
  char operator[](std::size_t i) const { return p_[i]; }
  char front() const { return p_[0]; }
  char back() const { return p_[n_ - 1]; }
  std::string_view Vista() const { return std::string_view(p_, n_); }
  operator std::string_view() const { return Vista(); }
  // A copy, where a table keeps the text.
  operator std::string() const { return std::string(Vista()); }
  std::string substr(std::size_t inicio, std::size_t n = std::string_view::npos) const {
    return std::string(Vista().substr(inicio, n));
  }
  int compare(std::string_view outro) const { return Vista().compare(outro); }
  int compare(std::size_t inicio, std::size_t n, std::string_view outro) const {
    return Vista().compare(inicio, n, outro);
  }
  std::size_t find(char c, std::size_t inicio = 0) const { return Vista().find(c, inicio); }
  std::size_t find_first_not_of(char c, std::size_t inicio = 0) const { return Vista().find_first_not_of(c, inicio); }

  friend bool operator==(const TextoCampo& a, const TextoCampo& b) { return a.Vista() == b.Vista(); }
  friend bool operator==(const TextoCampo& a, std::string_view b) { return a.Vista() == b; }
  friend auto operator<=>(const TextoCampo& a, const TextoCampo& b) { return a.Vista() <=> b.Vista(); }
  friend auto operator<=>(const TextoCampo& a, std::string_view b) { return a.Vista() <=> b; }

 private:
  bool Proprio() const { return p_ == dono_.c_str(); }
  void Copiar(std::string_view texto) {
    dono_.assign(texto);
    p_ = dono_.c_str();
    n_ = dono_.size();
  }

  const char* p_ = "";
  std::size_t n_ = 0;
  std::string dono_;
};

// One field: its description, then the slot of the current line.
struct LeiauteCampo {
  std::int32_t Indice = 0;
  TipoCampo Tipo = CAMPO_TEXTO;
  std::int32_t TamanhoMaximo = 0;
  std::int32_t Decimais = 0;
  char Obrigatoriedade = 'N';
  const char* Nome = "";
  TextoCampo Valor;
  std::int32_t Posicao = 0;     // 1-based column in the line
  std::int32_t Preenchido = 0;  // 1: present, not empty and of the right kind
  // The size of the text: the text's own, so that a line's install stores
  // it once.
  std::int32_t Tamanho() const { return static_cast<std::int32_t>(Valor.size()); }
};

struct LeiauteRegistro {
  std::string Codigo;
  // The current line of this type, '|' turned into NUL: the slots' texts
  // point into it, or into Emprestado, a text of the same form that another
  // part of the run holds (a prepared lote's) and takes back through
  // GuardarTexto before it reuses the room.
  std::string Linha;
  std::string_view Emprestado;
  const void* Emprestador = nullptr;  // who holds Emprestado; null: the slots point into Linha
  char Obrigatorio = ' ';
  std::vector<LeiauteCampo> Campos;
  std::int32_t QtdCampos = 0;
  std::int32_t Nivel = 0;
  const char* Ocorrencia = "";
  // Run-time.
  std::int32_t CamposLidos = 0;
  std::int64_t QtdAdvertencias = 0;
  std::int64_t QtdErros = 0;
  std::int64_t QtdRejeitados = 0;
  std::int64_t Total = 0;
  std::int64_t TempoTotalProcessamento = 0;  // microseconds
  // The step is timed on sampled lines only: lines of this type since the
  // last timed one, and that one's duration, which stands for them.
  std::int64_t LinhasSemTempo = 0;
  std::int64_t UltimoTempo = 0;
  // Goes up by one each time a line is put into the slots.
  std::uint64_t Geracao = 0;
};

using TabelaLeiautes = std::array<LeiauteRegistro, kQtdRegistros>;

// A row whose slots point into a borrowed text: the text copied into its
// Linha, and the slots moved onto the copy. Nothing else changes.
void GuardarTexto(LeiauteRegistro& r);

// A fresh table for a run: descriptions copied, slots empty, counters 0.
TabelaLeiautes PreencherTabelaRegistros();

// The codes of the rows, in table order (the table's own rows are checked
// against this list where it is defined).
inline constexpr std::array<std::string_view, kQtdRegistros> kCodigosRegistros = {
    "0000", "0001", "0002", "0005", "0006", "0100", "0105", "0109", "0200", "0201",
    "0209", "0300", "0600", "0700", "0990", "1001", "1100", "1110", "1115", "1120",
    "1200", "1220", "1500", "1600", "1990", "9001", "9900", "9990", "9999"};

// The record number of each row ("1115" is 1115), in table order.
inline constexpr std::array<int, kQtdRegistros> kNumerosRegistros = [] {
  std::array<int, kQtdRegistros> numeros{};
  for (std::size_t i = 0; i < kCodigosRegistros.size(); ++i) {
    int n = 0;
    for (const char c : kCodigosRegistros[i]) n = n * 10 + (c - '0');
    numeros[i] = n;
  }
  return numeros;
}();

// The row of a code known when compiling: rule sets name rows by it.
consteval std::size_t LinhaRegistro(std::string_view codigo) {
  for (std::size_t i = 0; i < kCodigosRegistros.size(); ++i) {
    if (kCodigosRegistros[i] == codigo) return i;
  }
  throw "tipo de registro desconhecido";
}

// The row of each four-digit code by its value, -1 for none.
extern const std::array<std::int8_t, 10000> kLinhaPorCodigo;

// Row of a record code in the table (exact text), or -1: every code has four
// digits, so a direct table by their value answers at once.
inline int IndiceRegistro(std::string_view codigo) {
  if (codigo.size() != 4) return -1;
  static_assert(std::endian::native == std::endian::little);
  // The four bytes at once, a digit each when each is at least '0' (bit 7
  // of the byte with bit 7 set, less '0', stays) and below '9' + 1 (the byte
  // plus 0x46 stays below 0x80), bytes below 0x80 only, so none carries.
  std::uint32_t v;
  std::memcpy(&v, codigo.data(), sizeof v);
  constexpr std::uint32_t kAltos = 0x80808080u;
  if ((v & kAltos) != 0 || (~((v | kAltos) - 0x30303030u) & kAltos) != 0 || ((v + 0x46464646u) & kAltos) != 0) {
    return -1;
  }
  // The digits, the first in the low byte: each pair's value in its low
  // byte (at most 99), then the two pairs'.
  const std::uint32_t d = v - 0x30303030u;
  const std::uint32_t pares = ((d * 10) + (d >> 8)) & 0x00FF00FFu;
  return kLinhaPorCodigo[(pares & 0xFF) * 100 + (pares >> 16)];
}

// Row indices the run and the rule sets name.
inline constexpr int kLinha0000 = 0;
inline constexpr int kCampoCodFin0000 = 2;
inline constexpr int kCampoDtIni0000 = 6;
inline constexpr int kCampoDtFin0000 = 7;
inline constexpr int kCampoMesVal0000 = 9;

struct UnidadeFederacao {
  const char* Sigla;
  const char* CodigoIBGE;
  // First five CEP digits; the second range is 0 0 when the unit has one.
  std::int32_t CEPInicial1, CEPFinal1, CEPInicial2, CEPFinal2;
  const char* Nome;
};
extern const std::array<UnidadeFederacao, kQtdUF> TabelaUF;

// The UF row of a sigla, or nullptr.
const UnidadeFederacao* ProcurarUF(std::string_view sigla);
// The row a municipality code belongs to (its first two digits are the
// unit's IBGE code), or nullptr.
const UnidadeFederacao* AcharUFDoMunicipio(std::string_view codigo);
// The first row one of whose CEP ranges holds the CEP's first five digits, or
// nullptr; a second range counts only when its start is not 0.
const UnidadeFederacao* AcharUFDoCEP(std::string_view cep);

// COD_FIN 1-9 and TP_AMB 1-2 texts; "" outside.
const char* TextoFinalidade(int codigo);
const char* TextoTipoAmbiente(int codigo);
