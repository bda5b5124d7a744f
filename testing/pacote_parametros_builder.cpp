#include "testing/pacote_parametros_builder.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

std::string MontarPacoteParametros(std::string_view corpo, const OpcoesPacoteParametros& opcoes) {
  uLongf tamanho_comprimido = compressBound(static_cast<uLong>(corpo.size()));
  std::vector<unsigned char> comprimido(tamanho_comprimido);
  if (compress(comprimido.data(), &tamanho_comprimido,
               reinterpret_cast<const Bytef*>(corpo.data()), static_cast<uLong>(corpo.size())) != Z_OK) {
    throw std::runtime_error("compress falhou");
  }
  comprimido.resize(tamanho_comprimido);
  if (opcoes.danificar && comprimido.size() > 4) {
    // Past the 2-byte zlib header: the deflate data no longer decodes or checks.
    for (std::size_t i = 2; i < comprimido.size() - 4; i += 3) comprimido[i] ^= 0x5A;
  }

  const std::string tamanho =
      std::to_string(opcoes.tamanho ? *opcoes.tamanho : static_cast<long long>(corpo.size()));
  const std::string campos[] = {opcoes.primeiro_campo, "1", "2", "3", opcoes.versao, tamanho};
  std::string pacote;
  for (int i = 0; i < opcoes.campos && i < static_cast<int>(std::size(campos)); ++i) {
    pacote += campos[i];
    pacote += ';';
  }
  // A header cut short carries no stream, so no byte of one reads as a field.
  if (opcoes.campos < static_cast<int>(std::size(campos))) return pacote;
  pacote.append(reinterpret_cast<const char*>(comprimido.data()), comprimido.size());
  pacote.append(opcoes.bytes_a_mais, '\0');
  return pacote;
}
