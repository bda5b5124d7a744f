/*
 * Answers who receives a document kind by scanning the parameter tables in order and following
 * their indexes from authority or entry to UF and document. The lookups give the position of the
 * first match or -1, so table order decides between duplicates. AutoridadeRecebe instead walks the
 * resolved entries and gives only yes or no.
 */
#include "support/documentos/autoridades.h"

#include <cstddef>

#include "support/entradas_parametros.h"
#include "support/texto.h"

namespace {

std::size_t Em(int i) { return static_cast<std::size_t>(i); }

}  // namespace

int IndiceUFDaSigla(const TabelasParametros& t, std::string_view sigla) {
  for (int i = 0; i < t.NumUFs && i < kMaxUFs; ++i) {
    if (t.DadoUF[Em(i)].Sigla == sigla) return i;
  }
  return -1;
}

int IndiceDocumentoDoTipo(const TabelasParametros& t, std::string_view tipo) {
  for (int i = 0; i < t.NumDocumentos && i < kMaxDocumentos; ++i) {
    if (t.Doc[Em(i)].TipoDocumento == tipo) return i;
  }
  return -1;
}

int AutoridadeQueRecebe(const TabelasParametros& t, int indice_uf, int indice_doc) {
  int primeira = -1;
  for (int i = 0; i < t.NumVORNs && i < kMaxVORNs; ++i) {
    const EntradaVORN& v = t.VORN[Em(i)];
    if (v.IndiceUF != indice_uf) continue;
    // Remembered as the fallback. If authorities 2 and 5 belong to the UF and only 5 lists the
    // document, the result is 5; if neither does, it is 2. A result of 0 or more therefore does
    // not prove that the document is taken.
    if (primeira < 0) primeira = i;
    for (int k = 0; k < v.NumTiposDocumentos && k < kMaxDocumentosPorVorn; ++k) {
      const int idv = v.IndiceDocVorn[Em(k)];
      if (idv >= 0 && idv < kMaxInfoDocVorns && t.InfoDocVorn[Em(idv)].IndiceDocumento == indice_doc) return i;
    }
  }
  return primeira;
}

int PrimeiraAutoridadeDaSigla(const TabelasParametros& t, std::string_view sigla) {
  if (sigla.empty()) return -1;
  for (int i = 0; i < t.NumVORNs && i < kMaxVORNs; ++i) {
    const int iuf = t.VORN[Em(i)].IndiceUF;
    if (iuf >= 0 && iuf < t.NumUFs && iuf < kMaxUFs && t.DadoUF[Em(iuf)].Sigla == sigla) return i;
  }
  return -1;
}

int ObterIndiceDocumentoOrgao(const TabelasParametros& t, std::string_view uf, std::string_view tipo) {
  for (int i = 0; i < t.NumInfoDocVorns && i < kMaxInfoDocVorns; ++i) {
    const auto& e = t.InfoDocVorn[Em(i)];
    // An entry with a broken link is passed over and does not end the search, so a later valid one
    // can still match.
    if (e.IndiceDocumento < 0 || e.IndiceDocumento >= t.NumDocumentos || e.IndiceVorn < 0 ||
        e.IndiceVorn >= t.NumVORNs) {
      continue;
    }
    const auto& vorn = t.VORN[Em(e.IndiceVorn)];
    if (vorn.IndiceUF < 0 || vorn.IndiceUF >= t.NumUFs) continue;
    if (t.Doc[Em(e.IndiceDocumento)].TipoDocumento == tipo && t.DadoUF[Em(vorn.IndiceUF)].Sigla == uf) return i;
  }
  return -1;
}

bool AutoridadeRecebe(const TabelasParametros& t, std::string_view uf, std::string_view tipo) {
  return !PercorrerEntradas(t, [uf, tipo](const EntradaResolvida& e) {
    // This is the mismatch test, false only for an entry of exactly this kind whose UF is not
    // empty and equals uf without regard to case.
    return *e.tipo != tipo || e.uf->empty() || !IgualSemCaixa(*e.uf, uf);
  });
}
