/*
 * Reads the counters XML in one pass through expat's callbacks. Inicio pushes the tag on a stack,
 * Texto gathers its characters, and Fim uses the tag and its parent to decide where the text goes.
 * A nome has to close before the siblings it names, because Fim files them under the last nome
 * seen.
 */
#include "testing/leitor_contadores.h"

#include <expat.h>

namespace {

struct EstadoLeitura {
  ContadoresLidos* r;
  std::vector<std::string> pilha;
  std::string texto;
  std::string info, instancia, contador;
};

void XMLCALL Inicio(void* u, const XML_Char* nome, const XML_Char**) {
  auto* e = static_cast<EstadoLeitura*>(u);
  e->pilha.emplace_back(nome);
  e->texto.clear();
  if (e->pilha.back() == "orgao") e->r->orgaos.emplace_back();
}

void XMLCALL Fim(void* u, const XML_Char*) {
  auto* e = static_cast<EstadoLeitura*>(u);
  const std::string tag = e->pilha.back();
  const std::string pai = e->pilha.size() >= 2 ? e->pilha[e->pilha.size() - 2] : "";
  if (pai == "infos" && tag != "info") e->r->topo["infos/" + tag] = e->texto;
  if (pai == "info" && tag == "nome") {
    e->info = e->texto;
    e->r->nomes_infos.push_back(e->texto);
    // Creates the entry, so an info without any valor still appears, with an empty list.
    e->r->infos[e->texto];
  }
  if (pai == "info" && tag == "valor") e->r->infos[e->info].push_back(e->texto);
  if (pai == "instancia" && tag == "nome") {
    e->instancia = e->texto;
    e->r->nomes_instancias.push_back(e->texto);
  }
  if (pai == "contador" && tag == "nome") {
    e->contador = e->texto;
    e->r->instancias[e->instancia][e->contador];
    // Counts only until a second instance is named: two counters in the first and three in the
    // next give 2.
    if (e->r->nomes_instancias.size() == 1) ++e->r->contadores_primeira;
  }
  if (pai == "contador" && tag == "valor") e->r->instancias[e->instancia][e->contador].push_back(e->texto);
  if (pai == "contador" && tag != "nome" && tag != "valor") e->r->extras[e->instancia][tag] = e->texto;
  if (pai == "orgao") e->r->orgaos.back().push_back(tag + "=" + e->texto);
  e->pilha.pop_back();
  e->texto.clear();
}

// expat may deliver one text in several pieces, so each is appended.
void XMLCALL Texto(void* u, const XML_Char* s, int n) { static_cast<EstadoLeitura*>(u)->texto.append(s, n); }

}  // namespace

ContadoresLidos LerContadoresXml(const std::string& conteudo) {
  ContadoresLidos r;
  EstadoLeitura e{&r, {}, {}, {}, {}, {}};
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetUserData(p, &e);
  XML_SetElementHandler(p, Inicio, Fim);
  XML_SetCharacterDataHandler(p, Texto);
  if (XML_Parse(p, conteudo.data(), static_cast<int>(conteudo.size()), 1) == XML_STATUS_OK) {
    r.lido = true;
  } else {
    // The error must be read before the parser is freed. What was gathered before it stays in the
    // result.
    r.erro = XML_ErrorString(XML_GetErrorCode(p));
  }
  XML_ParserFree(p);
  return r;
}

std::string TextoUtf8(const std::string& latin1) {
  std::string s;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else {
      // Latin-1 codes equal Unicode code points, so two bytes suffice: 0xE9 becomes 0xC3 0xA9.
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

