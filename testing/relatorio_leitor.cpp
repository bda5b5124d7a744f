/*
 * Turns a report's XML into a RelatorioLido through expat callbacks. Inicio pushes an element's
 * name and empties the text, Texto gathers characters, and Fim files the text by the element's
 * path before popping the name. They share one Estado, which lives on the stack of
 * LerRelatorioTexto during the parse.
 */
#include "testing/relatorio_leitor.h"

#include <expat.h>

#include <fstream>
#include <sstream>

namespace {

// expat gives UTF-8; the report's texts are Latin-1.
std::string Utf82Latin1(const std::string& s) {
  std::string saida;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // C2 and C3 lead the two-byte forms of U+0080 to U+00FF, the part Latin-1 can hold: C3 A9
    // gives (3 << 6) | 0x29 = E9. Other bytes are copied unchanged.
    if (b >= 0xC2 && b <= 0xC3 && i + 1 < s.size()) {
      saida += static_cast<char>(((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
      ++i;
    } else {
      saida += s[i];
    }
  }
  return saida;
}

struct Estado {
  RelatorioLido* r;
  std::vector<std::string> pilha;
  std::string texto;
  CriticaLida atual;
};

std::string Caminho(const std::vector<std::string>& pilha) {
  std::string c;
  // The root is skipped whatever its name, and its own path is empty.
  for (std::size_t i = 1; i < pilha.size(); ++i) {  // below DIMP
    if (!c.empty()) c += '/';
    c += pilha[i];
  }
  return c;
}

void XMLCALL Inicio(void* dados, const XML_Char* nome, const XML_Char**) {
  auto* e = static_cast<Estado*>(dados);
  e->pilha.emplace_back(nome);
  // Drops text before a child, so a parent ends with only what follows its last child.
  e->texto.clear();
  const std::string c = Caminho(e->pilha);
  if (c == "Criticas") e->r->tem_criticas = true;
  // Starts afresh, so a field absent from this finding does not keep the previous one's value.
  if (c == "Criticas/Erro") e->atual = CriticaLida{};
  if (c == "Criticas/Erro/Campo") e->atual.tem_campo = true;
}

void XMLCALL Fim(void* dados, const XML_Char*) {
  auto* e = static_cast<Estado*>(dados);
  const std::string c = Caminho(e->pilha);
  const std::string v = Utf82Latin1(e->texto);
  CriticaLida& a = e->atual;
  if (c == "Criticas/Erro") {
    e->r->criticas.push_back(a);
  } else if (c.rfind("Criticas/Erro/", 0) == 0) {
    // 14 is the length of "Criticas/Erro/"; the message's path, "Criticas/Erro/Erro", leaves
    // "Erro".
    const std::string f = c.substr(14);
    if (f == "TR") a.TR = v;
    else if (f == "Linha") a.Linha = std::stoll(v);
    else if (f == "PosicaoNoArquivo") a.PosicaoNoArquivo = std::stoll(v);
    else if (f == "Erro") a.Erro = v;
    else if (f == "TipoErro") a.TipoErro = v;
    else if (f == "Campo/Denominacao") a.Denominacao = v;
    else if (f == "Campo/Numero") a.Numero = std::stoi(v);
    else if (f == "Campo/PosicaoNoRegistro") a.PosicaoNoRegistro = std::stoi(v);
    else if (f == "Campo/Conteudo") { a.Conteudo = v; a.tem_conteudo = true; }
    else if (f == "Campo/Tamanho") a.Tamanho = std::stoll(v);
  } else if (c == "DadosArquivo/CacheLinhas/Deslocamento") {
    e->r->deslocamentos.push_back(std::stoll(v));
  } else if (!c.empty()) {
    // Parents outside the findings land here too, and a repeated path keeps its last value.
    e->r->valores[c] = v;
  }
  e->pilha.pop_back();
  e->texto.clear();
}

// expat may deliver one text in several calls, so the pieces are appended.
void XMLCALL Texto(void* dados, const XML_Char* s, int n) {
  static_cast<Estado*>(dados)->texto.append(s, static_cast<std::size_t>(n));
}

}  // namespace

std::string RelatorioLido::Valor(const std::string& caminho) const {
  const auto it = valores.find(caminho);
  return it == valores.end() ? std::string() : it->second;
}

std::vector<CriticaLida> RelatorioLido::Com(const std::string& texto) const {
  std::vector<CriticaLida> saida;
  for (const CriticaLida& c : criticas) {
    if (c.Erro.find(texto) != std::string::npos) saida.push_back(c);
  }
  return saida;
}

RelatorioLido LerRelatorioTexto(const std::string& xml) {
  RelatorioLido r;
  Estado e{&r, {}, {}, {}};
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetUserData(p, &e);
  XML_SetElementHandler(p, Inicio, Fim);
  XML_SetCharacterDataHandler(p, Texto);
  // The 1 marks the whole document as given, so a truncated one is an error. What was gathered
  // before an error stays in r, with lido false.
  if (XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_ERROR) {
    r.erro = std::string(XML_ErrorString(XML_GetErrorCode(p))) + " na linha " +
             std::to_string(XML_GetCurrentLineNumber(p));
  } else {
    r.lido = true;
  }
  XML_ParserFree(p);
  return r;
}

RelatorioLido LerRelatorio(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) {
    RelatorioLido r;
    r.erro = "não abriu " + caminho;
    return r;
  }
  std::stringstream s;
  s << f.rdbuf();
  return LerRelatorioTexto(s.str());
}
