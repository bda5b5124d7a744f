/*
 * Finds an event's message by its id and expands the marks in a text in one pass from left to
 * right. Inserted strings go straight to the output and aren't scanned again, so a "%" inside them
 * survives. The entries are constants, which callers must not free.
 */
#include "tools/zuvmsgs/tabela_mensagens.h"

#include <iterator>

#include "platform/eventos.h"

namespace {

// One message: every event carries its whole text as the one insertion
// string, whatever type its reporter chose.
constexpr MensagemEvento kMensagens[] = {
    {IdMensagem(SeveridadeMensagem::Informativa, 0, 1001), kIdiomaMensagens, "%1 \r\n"},
};
static_assert(IdMensagem(SeveridadeMensagem::Informativa, 0, 1001) == kIdMensagemEvento,
              "the reporters' id must be the table's");

bool Digito(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const MensagemEvento* ProcurarMensagemEvento(std::uint32_t id) {
  for (const MensagemEvento& m : kMensagens) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

std::string ExpandirMensagem(std::string_view texto, const char* const* insercoes, int quantidade) {
  std::string saida;
  saida.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    // A "%" at the very end has no mark after it and is copied.
    if (c != '%' || i + 1 >= texto.size()) {
      saida += c;
      continue;
    }
    const char marca = texto[i + 1];
    if (Digito(marca) && marca != '0') {
      std::size_t fim = i + 2;
      int numero = marca - '0';
      // At most two digits count: "%123" is insertion 12 followed by a 3.
      if (fim < texto.size() && Digito(texto[fim])) numero = numero * 10 + (texto[fim++] - '0');
      if (numero <= quantidade && insercoes != nullptr) {
        if (insercoes[numero - 1] != nullptr) saida += insercoes[numero - 1];
      } else {
        saida.append(texto.substr(i, fim - i));  // no such insertion string
      }
      // The loop's own increment then lands on the first character after the mark.
      i = fim - 1;
      continue;
    }
    switch (marca) {
      case '0': return saida;
      case 'n': saida += "\r\n"; break;
      case 'r': saida += '\r'; break;
      case 't': saida += '\t'; break;
      case 'b': saida += ' '; break;
      case '%':
      case '.':
      case '!': saida += marca; break;
      default:
        saida += c;
        saida += marca;
        break;
    }
    ++i;
  }
  return saida;
}
