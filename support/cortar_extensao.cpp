#include "support/cortar_extensao.h"

std::string CortarExtensao(std::string_view caminho) {
  const std::size_t barra = caminho.find_last_of('/');
  const std::size_t inicio_nome = barra == std::string_view::npos ? 0 : barra + 1;
  const std::size_t ponto = caminho.rfind('.');
  if (ponto == std::string_view::npos || ponto < inicio_nome) return std::string(caminho);
  return std::string(caminho.substr(0, ponto));
}
