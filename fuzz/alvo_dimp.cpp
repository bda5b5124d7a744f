// The DIMP validator's run on one file: the bytes are the DIMP file, read,
// split, checked record by record and reported as zuvcheck does.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/ambiente_fuzz.h"
#include "support/log.h"
#include "testing/dimp_municipios.h"
#include "validator/execucao.h"

namespace {

std::string g_pasta;
std::string g_nivel;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (g_pasta.empty()) {
    g_pasta = PastaDoAlvo("dimp");
    GravarTabelaMunicipios(g_pasta);
    g_nivel = std::to_string(NivelLog.load());
  }
  const std::string arquivo = g_pasta + "/dimp.txt";
  if (!GravarArquivoFuzz(arquivo, std::string_view(reinterpret_cast<const char*>(dados), tamanho))) return 0;
  // A fresh run per file, as the library's entry makes one per call.
  auto execucao = std::make_unique<ExecucaoValidacao>();
  execucao->Configuracao.PastaCorrente = g_pasta;
  execucao->Configuracao.PastaZuvSend = g_pasta;
  execucao->Configuracao.CaminhoModulo = ZUV_MODULO_ZUVCHECK;
  const std::string log = g_pasta + "/zuvcheck.log";
  ExecutarValidacao(*execucao, arquivo.c_str(), g_nivel.c_str(), log.c_str(), "4000000");
  return 0;
}
