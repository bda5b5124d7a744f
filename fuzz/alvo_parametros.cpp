// The parameter-file reader: each line of the input becomes one scrambled
// record (as the authority's server writes them), and the file is read into
// a table set, then read again through LerParametros (unchanged file kept,
// a changed one read anew).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/ambiente_fuzz.h"
#include "support/parametros.h"
#include "testing/arquivo_parametros_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  static const std::string pasta = PastaDoAlvo("parametros");
  const std::string arquivo = pasta + "/parametros.dat";
  const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  std::string msg;
  // A line too long for a record is not a parameter file the server can send.
  if (ConstrutorArquivoParametros::DeTexto(texto).Gravar(arquivo, msg) != 0) return 0;
  std::shared_ptr<const TabelasParametros> tabelas = LerTabelasParametros(arquivo, msg);
  if (tabelas) {
    tabelas->MesmasTabelas(*tabelas);
    std::shared_ptr<const TabelasParametros> mantidas = tabelas;
    LerParametros(arquivo, mantidas, msg);
  }
  std::shared_ptr<const TabelasParametros> nenhuma;
  LerParametros(arquivo, nenhuma, msg);
  return 0;
}
