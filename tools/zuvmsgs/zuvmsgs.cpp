/*
 * Looks up an event message by its id and hands back either the raw text or the text expanded with
 * the caller's insertion strings. Both entries report failure in the return value, null or -1, and
 * the caller owns the output buffer.
 */
#include "tools/zuvmsgs/zuvmsgs.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "tools/zuvmsgs/tabela_mensagens.h"

const char* ObterMensagemEvento(unsigned int id) {
  const MensagemEvento* m = ProcurarMensagemEvento(id);
  return m != nullptr ? m->texto : nullptr;
}

int FormatarMensagemEvento(unsigned int id, const char* const* insercoes, int quantidade, char* saida,
                           int tamanho) {
  if (quantidade < 0 || quantidade > kMaxInsercoes || (quantidade > 0 && insercoes == nullptr) || tamanho < 0 ||
      (tamanho > 0 && saida == nullptr)) {
    return -1;
  }
  const MensagemEvento* m = ProcurarMensagemEvento(id);
  if (m == nullptr) return -1;
  try {
    const std::string texto = ExpandirMensagem(m->texto, insercoes, quantidade);
    if (texto.size() >= static_cast<std::size_t>(INT_MAX)) return -1;
    if (tamanho > 0) {
      // With tamanho 10 a text of 12 bytes copies 9 and puts the zero at saida[9], while the call
      // still returns 12.
      const std::size_t n = texto.size() < static_cast<std::size_t>(tamanho) ? texto.size()
                                                                             : static_cast<std::size_t>(tamanho) - 1;
      std::memcpy(saida, texto.data(), n);
      saida[n] = '\0';
    }
    return static_cast<int>(texto.size());
  } catch (const std::bad_alloc&) {
    return -1;  // no exception crosses the C entry
  }
}
