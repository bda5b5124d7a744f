// The validation report reader: the bytes are "<document>.validacao.xml" as
// a validator left it; the report is parsed, its verdict taken, and the
// receipt text that shows its figures written, as a batch child does.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/ambiente_fuzz.h"
#include "transfer/certificados/infos_certificado.h"
#include "transmitter/recibos/comprovante.h"
#include "transmitter/validacao/execucao_validacao.h"
#include "transmitter/validacao/relatorio_validacao.h"

namespace {

std::string g_pasta;
std::string g_documento;
AmbienteComprovante g_ambiente;
InfosCertificado g_certificado{};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (g_pasta.empty()) {
    g_pasta = PastaDoAlvo("relatorio");
    std::filesystem::create_directories(g_pasta + "/programa");
    std::filesystem::create_directories(g_pasta + "/Temp");
    g_documento = g_pasta + "/dimp.txt";
    GravarArquivoFuzz(g_documento, "|0000|\r\n");
    g_ambiente.pasta_programa = g_pasta + "/programa/";
    g_ambiente.versoes.zuvcheck = {"10", "0", "6"};
    g_ambiente.versoes.zuvcheckfile = {"1", "16", "0"};
    g_ambiente.versao_zuvpack = "1.0.0";
    g_ambiente.certificado = &g_certificado;
  }
  const std::string relatorio = g_pasta + "/dimp.validacao.xml";
  if (!GravarArquivoFuzz(relatorio, std::string_view(reinterpret_cast<const char*>(dados), tamanho))) return 0;
  ResultadoValidacao resultado;
  ExaminarXML("JW", relatorio, resultado);
  RelatorioAprovado(resultado);
  std::string caminho;
  InfoAdicionalTEF info{};
  if (CriarArquivoComprovante("JW", resultado.DIMP != 0 ? "TEF-DIMP" : "TEF", g_documento, 8, kAgoraFuzz, "",
                              caminho, info, resultado, g_ambiente) == 0) {
    std::error_code ec;
    std::filesystem::remove(caminho, ec);
  }
  const std::string_view bytes(reinterpret_cast<const char*>(dados), tamanho);
  for (std::size_t tam : {std::size_t{0}, std::size_t{1}, std::size_t{16}, kTamTextoXML}) Utf8ParaLatin1(bytes, tam);
  TextoErroXML(tamanho % 64);
  return 0;
}
