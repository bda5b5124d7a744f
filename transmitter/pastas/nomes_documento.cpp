/*
 * Works out the longest file name that can be derived from a document's name and uses that bound,
 * with a check of the characters, to accept or refuse the name; it is arithmetic on lengths, with
 * no access to the disk.
 */
#include "transmitter/pastas/nomes_documento.h"

#include <algorithm>
#include <initializer_list>

#include "support/documentos/tipos_documento.h"
#include "support/texto.h"

namespace {

constexpr std::size_t kRelatorio = kSufixoRelatorioValidacao.size();
constexpr std::size_t kErro = kSufixoRelatorioErro.size();
constexpr std::size_t kAssinatura = kSufixoAssinatura.size();
constexpr std::size_t kResumo = kSufixoResumoRCAD.size();
constexpr std::size_t kExtrato = sizeof ".txt" - 1;
constexpr std::size_t kAoLado = sizeof ".000" - 1;  // RenomearArquivo's ".%03d"
constexpr std::size_t kFalhouRemover = sizeof "-FALHOU_REMOVER" - 1;
// A file written through a temporary name in its folder (ArquivoTemporario):
// "<name>.<pid>-<sequence>.temp".
constexpr std::size_t kTemporario = sizeof ".4194304-4294967295.temp" - 1;
// A name gets one of these at a time.
constexpr std::size_t kMarca = std::max({kAoLado, kFalhouRemover, kTemporario});

}  // namespace

// Most derived names replace the extension and are measured from base, while a PDF also gets names
// that keep it. For "nota.pdf", with the 14 bytes of ".validacao.xml" and the 24 of the temporary
// mark, 4 + 14 + 24 gives 42 and 8 + 14 + 24 gives 46, the result.
std::size_t MaiorNomeDerivado(std::string_view nome) {
  const std::size_t ponto = nome.rfind('.');
  const std::size_t base = ponto == std::string_view::npos ? nome.size() : ponto;
  const std::size_t marca = kMarca;
  std::size_t maior = nome.size() + marca;
  for (const std::size_t sufixo : {kRelatorio, kErro, kAssinatura, kResumo}) {
    maior = std::max(maior, base + sufixo + marca);
  }
  if (TerminaSemCaixa(nome, ".pdf")) {
    maior = std::max({maior, nome.size() + kExtrato + marca, nome.size() + kRelatorio + marca});
  }
  return maior;
}

const char* DefeitoNomeDocumento(std::string_view nome) {
  for (const char c : nome) {
    if (c == '!') return "o nome tem o caractere \"!\"";
    if (c == '\\') return "o nome tem o caractere \"\\\"";
    // The cast matters where char is signed: the bytes of accented letters would be negative and
    // count as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return "o nome tem caracteres de controle";
  }
  if (MaiorNomeDerivado(nome) > kMaxNomeArquivo) return "o nome é longo demais";
  return nullptr;
}

bool RejeicaoPossivel(std::string_view nome) {
  const std::size_t ponto = nome.rfind('.');
  const std::size_t base = ponto == std::string_view::npos ? nome.size() : ponto;
  // With the 9 bytes of ".erro.xml" and the 24 of the temporary mark, base may have up to 222
  // bytes.
  return base + kErro + kTemporario <= kMaxNomeArquivo;
}
