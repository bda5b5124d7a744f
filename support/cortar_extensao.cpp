/*
 * Hands the cut to SemExtensao and returns an owned copy, which stays valid after the caller's
 * text is gone.
 */
#include "support/cortar_extensao.h"

#include "platform/partes_caminho.h"

std::string CortarExtensao(std::string_view caminho) {
  return std::string(SemExtensao(caminho));
}
