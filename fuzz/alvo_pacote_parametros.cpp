// The installer of received parameter packages: the bytes are the file the
// server sent ("VERSAO;" header and a zlib stream); what it installs is then
// read as the parameter file.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/ambiente_fuzz.h"
#include "support/parametros.h"
#include "support/receber_parametros.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  static const std::string pasta = PastaDoAlvo("pacote");
  const std::string recebido = pasta + "/PARAM.rx";
  const std::string destino = pasta + "/parametros.dat";
  if (!GravarArquivoFuzz(recebido, std::string_view(reinterpret_cast<const char*>(dados), tamanho))) return 0;
  char msg[1000];
  if (ReceberNovosParametros(recebido.c_str(), destino.c_str(), msg, sizeof msg) == 0) {
    std::string texto;
    LerTabelasParametros(destino, texto);
  }
  return 0;
}
