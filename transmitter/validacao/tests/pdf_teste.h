// Signed TEF-PDF documents for the tests, as the PDF signature viewer's
// stand-in (standins/zuvmarkview) reads them: the signer's certificate as
// the viewer's comment lines, the TEF records as the page's text.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/relogio.h"
#include "transmitter/validacao/registros_tef.h"

namespace pdf_teste {

inline const std::string kCNPJ = "12345678000195";
inline constexpr std::int64_t kDia = 86400;

// A moment as the Java printing of a date shows it (the zone is 9 characters).
inline std::string DataJava(std::int64_t segundos) {
  const std::time_t t = static_cast<std::time_t>(segundos);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char texto[64];
  std::strftime(texto, sizeof texto, "%a %b %d %H:%M:%S GMT+00:00 %Y", &tm);
  return texto;
}

// The viewer's lines for the signer's certificate.
struct Assinatura {
  std::string sujeito = "CN=EMPRESA TESTE LTDA:" + kCNPJ + ", OU=RFB e-CNPJ A1, O=ICP-Brasil, C=BR";
  std::string emissor = "CN=AC ZUV Teste v1, O=ICP-Brasil, C=BR";
  std::string serie = "    0a1b 2c3d]";
  std::string inicio = DataJava(Agora().segundos - kDia);
  std::string fim = DataJava(Agora().segundos + 365 * kDia);

  std::vector<std::string> Linhas() const {
    std::vector<std::string> l;
    if (!sujeito.empty()) l.push_back("  Subject: " + sujeito);
    if (!inicio.empty()) l.push_back("  Validity: [From: " + inicio + ",");
    if (!fim.empty()) l.push_back("               To: " + fim + "]");
    if (!emissor.empty()) l.push_back("  Issuer: " + emissor);
    if (!serie.empty()) l.push_back("  SerialNumber: [" + serie);
    return l;
  }
};

inline std::string Escapar(const std::string& t) {
  std::string r;
  for (char c : t) {
    if (c == '(' || c == ')' || c == '\\') r += '\\';
    r += c;
  }
  return r;
}

// A PDF whose page shows the TEF records (one line each), signed when the
// viewer's lines are given; comprimido puts the text in a compressed stream.
inline std::string PDF(const std::string& tef, const std::vector<std::string>& assinatura, bool comprimido = false) {
  std::string conteudo = "BT /F1 8 Tf 20 800 Td\n";
  for (std::size_t p = 0; p + kTamRegistroTEF <= tef.size(); p += kTamRegistroTEF) {
    conteudo += "(" + Escapar(tef.substr(p, kTamRegistroTEF - 2)) + ") Tj T*\n";
  }
  conteudo += "ET\n";
  std::string pdf = "%PDF-1.4\n";
  for (const std::string& l : assinatura) pdf += "%ZuvMarkView " + l + "\n";
  pdf += "1 0 obj\n<< /Length " + std::to_string(conteudo.size()) + (comprimido ? " /Filter /FlateDecode" : "") +
         " >>\nstream\n" + conteudo + "endstream\nendobj\n%%EOF\n";
  return pdf;
}

}  // namespace pdf_teste
