#include "platform/texto_erro.h"

#include "platform/codigos_erro.h"
#include "platform/textos_erro.h"

std::string TextoErroSistema(int numero) {
  // The system's own table, through the mapping of errno onto its numbers.
  return ObterTextoErro(Errno2CodigoErro(numero));
}
