/*
 * Keeps the document kinds in one constant table and answers lookups by scanning it in order.
 * Results point into static storage, so they stay valid for the whole run and callers free
 * nothing.
 */
#include "support/documentos/tipos_documento.h"

#include <iterator>

namespace {

constexpr FichaTipoDocumento kTipos[] = {
    {"TEF", "txt", ConteudoDocumento::RegistrosTEF, "_T", ConferenciaCNPJ::Completo, false, false},
    {"TEF-DIMP", "txt", ConteudoDocumento::LinhasDIMP, "_W", ConferenciaCNPJ::Raiz, false, true},
    {"TEF-PDF", "pdf", ConteudoDocumento::PDF, "_U", ConferenciaCNPJ::Completo, true, false},
    {"RCAD", "", ConteudoDocumento::Nenhum, "_X", ConferenciaCNPJ::Raiz, false, false},
};

}  // namespace

const FichaTipoDocumento* BuscarTipoDocumento(std::string_view tipo) {
  for (const FichaTipoDocumento& f : kTipos) {
    if (f.tipo == tipo) return &f;
  }
  return nullptr;
}

const FichaTipoDocumento* TipoDoConteudo(ConteudoDocumento conteudo) {
  // The RCAD row carries Nenhum, so without this exit the scan would return it.
  if (conteudo == ConteudoDocumento::Nenhum) return nullptr;
  for (const FichaTipoDocumento& f : kTipos) {
    if (f.conteudo == conteudo) return &f;
  }
  return nullptr;
}

TabelaTiposDocumento TiposDocumento() { return {std::begin(kTipos), std::end(kTipos)}; }
