/*
 * Turns a table set into lines of text and hands them out joined or to the log in pieces.
 * LinhasResumo walks the tables in a fixed order and both summary functions use its lines, so the
 * two outputs agree. Rows refer to each other by index, and a reference outside its table shows as
 * a blank column. The set's counts must stay within the array sizes, since the loops rely on them.
 */
#include "support/parametros_resumo.h"

#include <vector>

#include "support/falha_utilitario.h"
#include "support/log.h"

namespace {

constexpr std::size_t kLarguraRegua = 60;

// Follows VORN to IndiceUF to DadoUF, checking both links against their counts because an unset
// index is -1.
std::string SiglaDaVorn(const TabelasParametros& t, int iv) {
  if (iv < 0 || iv >= t.NumVORNs) return {};
  int uf = t.VORN[static_cast<std::size_t>(iv)].IndiceUF;
  if (uf < 0 || uf >= t.NumUFs) return {};
  return t.DadoUF[static_cast<std::size_t>(uf)].Sigla;
}

std::vector<std::string> LinhasResumo(const TabelasParametros& t) {
  std::vector<std::string> l;
  l.push_back(FormatarTexto("Total de documentos: %d\n", t.NumDocumentos));
  for (int i = 0; i < t.NumDocumentos; ++i) {
    const EntradaDoc& d = t.Doc[static_cast<std::size_t>(i)];
    l.push_back(FormatarTexto("DOC[%2d]: %-14s - %s\n", i, d.TipoDocumento.c_str(),
                              d.DescricaoDocumento.c_str()));
  }
  l.push_back(FormatarTexto("Total de UFs: %d\n", t.NumUFs));
  for (int i = 0; i < t.NumUFs; ++i) {
    l.push_back(FormatarTexto("UF[%2d]: %-3s\n", i, t.DadoUF[static_cast<std::size_t>(i)].Sigla.c_str()));
  }
  l.push_back(FormatarTexto("Total de órgãos: %d  Total de acessos: %d\n", t.NumVORNs,
                            t.NumAcessosTotal));
  for (int i = 0; i < t.NumVORNs; ++i) {
    const EntradaVORN& v = t.VORN[static_cast<std::size_t>(i)];
    l.push_back(FormatarTexto("VORN[%2d]: %-3s Acessos: %2d CNPJ: %s\n", i, SiglaDaVorn(t, i).c_str(),
                              v.NumAcessosDaVORN, FormatarCNPJResumo(v.CNPJ).c_str()));
  }
  l.push_back(FormatarTexto("Total de DocumentoVORNs: %d - Tabela DOC x VORNA\n", t.NumInfoDocVorns));
  l.push_back("     UF DOCUMENTO    URL ZUV_SERVER\n");
  l.push_back(std::string(kLarguraRegua, '-') + "\n");
  for (int i = 0; i < t.NumInfoDocVorns; ++i) {
    const EntradaInfoDocVorn& e = t.InfoDocVorn[static_cast<std::size_t>(i)];
    // Both links start as -1 in EntradaInfoDocVorn; testing them before use keeps an incomplete
    // row in the listing.
    std::string tipo = e.IndiceDocumento >= 0 && e.IndiceDocumento < t.NumDocumentos
                           ? t.Doc[static_cast<std::size_t>(e.IndiceDocumento)].TipoDocumento
                           : std::string();
    std::string endereco = e.IndiceAcesso >= 0 && e.IndiceAcesso < t.NumAcessosTotal
                               ? t.Acesso[static_cast<std::size_t>(e.IndiceAcesso)].EndTransmissao
                               : std::string();
    l.push_back(FormatarTexto("%3d  %-2s %-12s %s\n", i, SiglaDaVorn(t, e.IndiceVorn).c_str(),
                              tipo.c_str(), endereco.c_str()));
  }
  l.push_back(FormatarTexto("Total de Acessos: %d\n", t.NumAcessosTotal));
  for (int i = 0; i < t.NumAcessosTotal; ++i) {
    const EntradaAcesso& a = t.Acesso[static_cast<std::size_t>(i)];
    l.push_back(FormatarTexto("ACESSO[%2d]: %-2s %s\n", i, SiglaDaVorn(t, a.IndiceVorn).c_str(),
                              a.EndTransmissao.c_str()));
  }
  return l;
}

}  // namespace

std::string FormatarCNPJResumo(const std::string& cnpj) {
  // substr throws when its start lies past the end, hence the test. "12345678901234" gives
  // 12.345.678/9012-34, while "12345" fills two parts and leaves blanks between the later
  // separators. A fifteenth character is not shown.
  auto parte = [&](std::size_t inicio, std::size_t n) {
    return inicio < cnpj.size() ? cnpj.substr(inicio, n) : std::string();
  };
  return FormatarTexto("%2.2s.%3.3s.%3.3s/%4.4s-%2.2s", parte(0, 2).c_str(), parte(2, 3).c_str(),
                       parte(5, 3).c_str(), parte(8, 4).c_str(), parte(12, 2).c_str());
}

std::string ResumoParametros(const TabelasParametros& tabelas) {
  std::string texto;
  for (const std::string& linha : LinhasResumo(tabelas)) texto += linha;
  return texto;
}

void RegistrarResumoParametros(const TabelasParametros& tabelas) {
  std::string pedaco;
  for (const std::string& linha : LinhasResumo(tabelas)) {
    // The piece is sent before it would reach the bound: with 19950 bytes held, a line of 50 makes
    // 20000, so that line opens the next piece. The empty test avoids logging an empty piece ahead
    // of a very long line.
    if (!pedaco.empty() && pedaco.size() + linha.size() >= kTamPedacoResumo) {
      GravarLog(6, "%s", pedaco.c_str());
      pedaco.clear();
    }
    pedaco += linha;
  }
  // The last piece never meets the bound inside the loop, so it is sent here.
  if (!pedaco.empty()) GravarLog(6, "%s", pedaco.c_str());
}
