// The generic, table-driven checks of one record line: field count,
// obligation, size, the check of each field's kind and the exclusive group.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "validator/campos_cortados.h"
#include "validator/execucao.h"
#include "validator/lista_erros.h"

// Checks the slots of registro (the current line). Findings go to the run's
// error list; Preenchido is 1 for each field that holds a valid value.
void AnalisarRegistro(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha,
                      LeiauteRegistro& registro);

// What the checks read of the run besides the line: COD_FIN of the 0000 line
// (-1 while its slot is not filled), whether the file's period makes an
// empty municipality a finding, and today's date.
inline constexpr int kSemObrigacaoMunicipio = 0;
inline constexpr int kMunicipioObrigatorio = 1;  // a rejection
inline constexpr int kMunicipioAdvertido = 2;    // a warning
struct EstadoAnalise {
  int CodFin = -1;
  int ObrigacaoMunicipio = kSemObrigacaoMunicipio;
  int AnoHoje = 0, MesHoje = 0, DiaHoje = 0;
  bool operator==(const EstadoAnalise&) const = default;
};
int CodFinExecucao(const ExecucaoValidacao& execucao);
int ObrigacaoMunicipioExecucao(const ExecucaoValidacao& execucao);

// Which parts of the state a line's checks read.
inline constexpr unsigned kUsouCodFin = 1;
inline constexpr unsigned kUsouObrigacao = 2;
inline constexpr unsigned kUsouHoje = 4;

// Where the checks read that state: the run itself, as it is when asked (the
// date through AtualizarHoje), or a snapshot taken for a line checked ahead
// on another thread, noting what was read. The municipality table is read
// only, from the run, either way.
class FonteAnalise {
 public:
  explicit FonteAnalise(ExecucaoValidacao& execucao)
      : execucao_(&execucao), municipios_(&execucao.CodigosMunicipioIBGE), data_base_(&execucao.DataBaseIBGE) {}
  FonteAnalise(const EstadoAnalise& estado, const TabelaMunicipios& municipios,
               const std::string& data_base)
      : estado_(estado), municipios_(&municipios), data_base_(&data_base) {}

  int CodFin();
  int ObrigacaoMunicipio();
  void Hoje(int& ano, int& mes, int& dia);
  const TabelaMunicipios& Municipios() const { return *municipios_; }
  const std::string& DataBaseIBGE() const { return *data_base_; }
  const EstadoAnalise& Estado() const { return estado_; }
  unsigned Usou() const { return usou_; }
  // A new line's account of what it reads, the state kept.
  void EsquecerUsado() { usou_ = 0; }

 private:
  ExecucaoValidacao* execucao_ = nullptr;
  EstadoAnalise estado_;
  const TabelaMunicipios* municipios_;
  const std::string* data_base_;
  unsigned usou_ = 0;
};

// What the checks learn of a line besides its findings: bit i of
// Preenchidos is field i's Preenchido; bit i of Numeros says Valores[i]
// holds filled number i as read (in cents when it has decimals). A number
// not read on the way has its bit 0.
struct CamposAnalisados {
  std::uint32_t Preenchidos = 0;
  std::uint32_t Numeros = 0;
  std::int64_t Valores[kMaxCamposRegistro];
};

// The checks of AnalisarRegistro against a given state and destination.
// indice: registro's row in the layout table, or -1 to look it up by code.
void AnalisarCampos(FonteAnalise& fonte, DestinoErros& destino, std::int64_t posicao, std::int64_t linha,
                    LeiauteRegistro& registro, int indice = -1, CamposAnalisados* saida = nullptr);

// The clean checks a row's lines may take from their ranges: those of a
// plan fixed when compiling (a 1115 or a 1120 as the layouts describe
// them), or none. A row's description does not change while lines are
// read, so its caller finds this once for many lines.
enum LimpezaCampos : std::uint8_t { SEM_LIMPEZA, LIMPEZA_1115, LIMPEZA_1120 };
LimpezaCampos LimpezaDe(const LeiauteRegistro& registro, int indice);

// AnalisarCampos for a line of a row of limpeza (LimpezaDe, not
// SEM_LIMPEZA) with all its fields, read from vista (field 0 the code its
// row was found by, IndiceRegistro), when every field passes its step's
// clean case: saida as AnalisarCampos fills it, and true. False for any
// other line: nothing is found then, and AnalisarCampos on the row's slots
// decides. Reads none of the run's state.
bool AnalisarCamposLimpos(LimpezaCampos limpeza, const FonteAnalise& fonte, const VistaCampos& vista, int lidos,
                          CamposAnalisados& saida);

// True when the 7-digit code's check digit is right, or it is a listed exception.
bool VerificarDigitoMunicipio(std::string_view codigo);

// Check digit of a 44-digit electronic document key (digits assumed).
bool VerificarDigitoChave(std::string_view chave);

// A money text ("123,45", "12,3", "12,") as cents, or a count as an integer.
// False when the text is not of that form or the value exceeds int64.
bool ConverterCentavos(std::string_view texto, std::int64_t& centavos);
bool ConverterQuantidade(std::string_view texto, std::int64_t& quantidade);
