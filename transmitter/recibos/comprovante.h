// The receipt texts of the packages: the plain text that describes what a
// package carries (who sends it, the fiscal document, the validation summary,
// the certificate that signed it, the versions) and the 512-byte additional
// information that the packer stores with the package and the generic TEF
// header carries. A second writer makes the receipt of the RCAD package from
// a DIMP file's summary.
//
// The text is Latin-1, every line feed written as CR LF, in the temporary
// folder beside the program folder. It is written whole under a temporary
// name in that folder, flushed and renamed into place, so the packer never
// sees half a receipt. Values taken from documents and certificates are data:
// a control character among them is written as a blank, so no value adds a
// line or moves a column.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "transfer/certificados/infos_certificado.h"
#include "transmitter/tef/cabecalho_tef.h"
#include "transmitter/validacao/componentes_validacao.h"
#include "transmitter/validacao/relatorio_validacao.h"
#include "transmitter/validacao/validacao_pdf.h"  // InfosAssinaturaPDF

inline constexpr std::size_t kTamCaminhoComprovante = 1000;  // a longer path is refused
inline constexpr char kPastaComprovantes[] = "Temp";         // beside the program folder
inline constexpr char kTipoComprovanteRCAD[] = "RCAD";

// Offsets within the additional information.
inline constexpr std::size_t kPosMesInfo = 0;        // 2: month of the period end
inline constexpr std::size_t kPosAnoInfo = 2;        // 4: year of the period end
inline constexpr std::size_t kPosCNPJInfo = 6;       // 14
inline constexpr std::size_t kPosInicioInfo = 20;    // 8: YYYYMMDD
inline constexpr std::size_t kPosFimInfo = 28;       // 8: YYYYMMDD
inline constexpr std::size_t kPosNaturezaInfo = 36;  // 1: natureza (TEF) or environment (DIMP)
inline constexpr std::size_t kPosFinalidadeInfo = 37;
inline constexpr std::size_t kPosAssinadoInfo = 38;  // "1" signed, "0" not
inline constexpr std::size_t kPosDigestInfo = 39;    // 64: TEF-DIMP only
inline constexpr std::size_t kTamDigestInfo = 64;
inline constexpr std::size_t kPosLeiauteInfo = 510;  // 2: "01" TEF and TEF-PDF, "02" TEF-DIMP
// The transmission stamp later fills the blanks between them.
static_assert(kPosDigestInfo + kTamDigestInfo <= kPosCarimboNaInfo);
static_assert(kPosCarimboNaInfo + kTamCarimboTEF <= kPosLeiauteInfo);

// The additional information of the package and of the generic TEF header.
using InfoAdicionalTEF = std::array<char, kTamInfoAdicionalTEF>;

// What a receipt shows besides the document: the program folder, the
// versions of the trailer and the certificate facts.
struct AmbienteComprovante {
  std::string pasta_programa;  // with or without its trailing "/"; empty: the running program's
  VersoesComponentes versoes;  // validators' versions, three fields each
  std::string versao_zuvpack;  // the packer library's version text
  std::array<int, 3> versao_programa{};
  // The e-CNPJ facts; null: the process-wide ones (InfosCertificadoAtuais).
  const InfosCertificado* certificado = nullptr;
  InfosAssinaturaPDF assinatura_pdf;  // TEF-PDF only
};

// "<parent of the program folder>/Temp/zuvsend_<uf>_<tipo>_<pid>.txt". Empty
// when the program folder cannot be found, or when uf or tipo is empty or
// holds "/", "\" or a control character (they become part of a file name).
std::string CaminhoComprovante(const std::string& pasta_programa, const std::string& uf,
                               const std::string& tipo, int pid);

// Writes the receipt text of a document of kind tipo ("TEF", "TEF-DIMP",
// "TEF-PDF"; another kind gets the certificate and closing parts only).
// arquivo, tamanho and data_hora (seconds since 1970, shown in local time)
// are the document as listed; for "TEF-PDF" the PDF, whose text extract
// arquivo + ".txt" is described too. assinatura is the detached signature
// (empty: none), whose digest the receipt shows. resultado is the validation
// report read back. On 0 caminho holds the receipt's path and info the
// additional information; 1 when the receipt could not be made (E#C7806, the
// extract or the signature could not be read), nothing left behind; erro,
// when given, then receives the system's error of writing the receipt (0
// for the other failures).
int CriarArquivoComprovante(const std::string& uf, const std::string& tipo, const std::string& arquivo,
                            std::uint64_t tamanho, std::int64_t data_hora, const std::string& assinatura,
                            std::string& caminho, InfoAdicionalTEF& info, const ResultadoValidacao& resultado,
                            const AmbienteComprovante& ambiente, int* erro = nullptr);

// Writes the receipt text of the RCAD package made from the summary resumo
// (tamanho bytes). 0 written (an empty receipt when the summary cannot be
// opened, E#C7805 at level 1); 1 when the receipt could not be made (E#C7807).
// info holds the summary's CNPJ and period, blanks elsewhere; erro as above.
int CriarArquivoComprovanteRCAD(const std::string& uf, const std::string& resumo, std::uint64_t tamanho,
                                std::string& caminho, InfoAdicionalTEF& info, const AmbienteComprovante& ambiente,
                                int* erro = nullptr);
