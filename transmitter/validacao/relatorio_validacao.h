// The validation report reader: what a validator wrote into
// "<document>.validacao.xml", parsed with expat into a ResultadoValidacao,
// from which the validation run takes the verdict and the receipt text its
// figures.
//
// Element text is taken as written in the file (entity references are not
// expanded) and converted from expat's UTF-8 back to Latin-1, at most
// kTamTextoXML - 1 characters per field.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t kTamTextoXML = 1000;  // a converted field, terminator included
inline constexpr std::size_t kTamPedacoXML = 8192;  // bytes fed to the parser at a time
inline constexpr std::size_t kLinhasContagemTEF = 6;
inline constexpr std::size_t kLinhasContagemDIMP = 30;
inline constexpr std::size_t kColunasContagem = 4;
// The counts are read only for these validator versions (the first six
// characters of VersaoDLL).
inline constexpr char kVersaoContagemTEF[] = "1.16.0";
inline constexpr char kVersaoContagemDIMP[] = "10.0.6";

// Columns of a count row.
inline constexpr std::size_t kColunaValidos = 0;
inline constexpr std::size_t kColunaAdvertencias = 1;
inline constexpr std::size_t kColunaRejeitados = 2;
inline constexpr std::size_t kColunaTotal = 3;

// The elements that select a count row, in row order; the last is the total.
inline constexpr std::array<const char*, kLinhasContagemTEF> kRegistrosContagemTEF = {
    "TR10", "TR11", "TR65", "TR66", "TR90", "TotalTRs"};
inline constexpr std::array<const char*, kLinhasContagemDIMP> kRegistrosContagemDIMP = {
    "TR0000", "TR0001", "TR0002", "TR0005", "TR0006", "TR0100", "TR0105", "TR0109",
    "TR0200", "TR0201", "TR0209", "TR0300", "TR0600", "TR0700", "TR0990", "TR1001",
    "TR1100", "TR1110", "TR1115", "TR1120", "TR1200", "TR1220", "TR1500", "TR1600",
    "TR1990", "TR9001", "TR9900", "TR9990", "TR9999", "TotalTRs"};

// A field of the report: absent when its element did not occur or held no text.
using TextoRelatorio = std::optional<std::string>;
// Valid, warnings, rejected, total.
using LinhaContagem = std::array<TextoRelatorio, kColunasContagem>;

struct ResultadoValidacao {
  int DIMP = 0;  // 1 once a "DIMP" element was seen
  TextoRelatorio VersaoDLL;
  TextoRelatorio VersaoLayout;
  TextoRelatorio NomeArquivo;
  TextoRelatorio Tamanho;  // only while DIMP is 0
  TextoRelatorio IE_Instituicao;
  TextoRelatorio CNPJ_Instituicao;  // "CNPJ" or "CNPJ_Instituicao"
  TextoRelatorio NomeInstituicao;   // "Administradora" or "NomeInstituicao"
  TextoRelatorio MunicipioInstituicao;
  TextoRelatorio EnderecoInstituicao;
  TextoRelatorio CEP_Instituicao;
  TextoRelatorio UF_Instituicao;  // "UF" or "UF_Instituicao"
  TextoRelatorio UF_Fisco;
  TextoRelatorio ContatoInstituicao;
  TextoRelatorio EmailContato;
  TextoRelatorio DataInicial;
  TextoRelatorio DataFinal;
  TextoRelatorio Convenio;
  TextoRelatorio NaturezaOperacao;
  TextoRelatorio FinalidadeArquivo;
  TextoRelatorio TipoAmbiente;
  TextoRelatorio AnoMesValidacao;
  std::array<LinhaContagem, kLinhasContagemTEF> ContagensTEF;
  std::array<LinhaContagem, kLinhasContagemDIMP> ContagensDIMP;
  TextoRelatorio ArquivoValido;
  TextoRelatorio DataHoraValidacao;
  TextoRelatorio SituacaoArquivo;
  TextoRelatorio ErroMensagem;  // "ERRO_MENSAGEM"
};

// Reads the report at caminho into resultado (a fresh record; uf is for the
// traces): 1 when the whole report was parsed; 0 when it could not be opened
// (E#C8301), read (E#C8302) or parsed (E#C8303) or the parser could not be
// made (E#C8300). After 0 the record holds what was read before the failure.
// The report is opened O_NOFOLLOW and must be a regular file.
int ExaminarXML(const std::string& uf, const std::string& caminho, ResultadoValidacao& resultado);

// UTF-8 to Latin-1 as the reader needs it: a byte below 0x80 is copied; a byte
// with the high bit set and the byte after it give (first << 6) | (second &
// 0x3F), cut to 8 bits (three- and four-byte sequences are not decoded); a
// lead byte without a byte after it ends the text. At most tamanho - 1
// characters.
std::string Utf8ParaLatin1(std::string_view texto, std::size_t tamanho);

// The Portuguese text of an expat error code (1 to 40), else
// "Erro %d desconhecido gerado pelo analisador XML".
std::string TextoErroXML(int codigo);
