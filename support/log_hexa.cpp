// Hex-dump entries of the log.
#include <cstdio>

#include "platform/processo.h"
#include "platform/relogio.h"
#include "support/log.h"
#include "support/log_interno.h"

namespace {

constexpr std::size_t kBytesPorLinhaHexa = 16;
constexpr const char* kRecuoHexa = "            ";  // the width of "    msg:    "

// The text ends in "    msg:    " with no line feed, so the first row of the dump continues on
// that line and later rows line up under it through kRecuoHexa.
std::string CabecalhoHexa(int nivel, int tamanho) {
  Instante agora = Agora();
  std::tm tm = HoraLocal(agora.segundos);
  char texto[160];
  std::snprintf(texto, sizeof texto, "%02d/%02d %2.2d:%2.2d:%2.2d.%03d[%d.%d.%d]: tam: %d\n    msg:    ",
                tm.tm_mday, tm.tm_mon + 1, tm.tm_hour, tm.tm_min, tm.tm_sec, agora.milissegundos,
                IdProcesso(), IdThread(), nivel, tamanho);
  return texto;
}

}  // namespace

std::string FormatarHexa(const void* bytes, std::size_t quantidade) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  if (p == nullptr) quantidade = 0;
  std::string saida;
  // A full row takes 80 characters: 48 of hex, 3 blanks, 16 of text, the line feed and 12 of
  // indent. The extra 80 cover a partial last row.
  saida.reserve(quantidade / kBytesPorLinhaHexa * 80 + 80);
  static constexpr char kDigitos[] = "0123456789abcdef";
  std::string caracteres;
  for (std::size_t i = 0; i < quantidade; ++i) {
    const char hexa[3] = {kDigitos[p[i] >> 4], kDigitos[p[i] & 0xF], ' '};  // "%2.2x "
    saida.append(hexa, 3);
    caracteres.push_back(p[i] >= 32 && p[i] <= 126 ? static_cast<char>(p[i]) : '.');
    if (caracteres.size() == kBytesPorLinhaHexa) {
      saida += "   ";
      saida += caracteres;
      saida += '\n';
      saida += kRecuoHexa;
      caracteres.clear();
    }
  }
  if (!caracteres.empty()) {
    // Pads the last row to full width. With 5 bytes left, 11 are missing: 33 blanks stand for
    // their hex and 11 follow the text.
    std::size_t faltam = kBytesPorLinhaHexa - caracteres.size();
    saida.append(3 * faltam, ' ');
    saida += "   ";
    saida += caracteres;
    saida.append(faltam, ' ');
  }
  saida += '\n';
  return saida;
}

void GravarLogHexa(int nivel, const void* bytes, int tamanho) {
  using namespace log_interno;
  // A null pointer or a size of zero or less dumps nothing, while the header still shows the size
  // as given.
  std::size_t n = bytes != nullptr && tamanho > 0 ? static_cast<std::size_t>(tamanho) : 0;
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string entrada = CabecalhoHexa(nivel, tamanho);
  if (NivelLog.load() > 8 || n <= kHexaCompleto) {
    entrada += FormatarHexa(p, n);
  } else {
    // Both ends fit without overlap, since n is above 1000 here and they take 512 bytes. For n =
    // 1500 the separator reports 988 skipped bytes and 1244 as the decimal offset of the tail; its
    // last line is 12 characters wide, the same as kRecuoHexa.
    entrada += FormatarHexa(p, kHexaPonta);
    char separador[160];
    std::snprintf(separador, sizeof separador,
                  "\n<<<<<<<<<<<<<<<<... saltando %d bytes ... >>>>>>>>>>>>>>>>>>>>>>>>>\n\n\n   %6d:  ",
                  static_cast<int>(n - 2 * kHexaPonta), static_cast<int>(n - kHexaPonta));
    entrada += separador;
    entrada += FormatarHexa(p + n - kHexaPonta, kHexaPonta);
  }
  EntregarLinha(nivel, entrada, false, nullptr);
}

// Takes the size alone, so the content cannot reach the log through here; "***" stands in its
// place.
void GravarLogHexaSigiloso(int nivel, int tamanho) {
  std::string entrada = CabecalhoHexa(nivel, tamanho) + "***\n";
  log_interno::EntregarLinha(nivel, entrada, false, nullptr);
}
