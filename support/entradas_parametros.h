// The InfoDocVorn entries of a table set with what each names resolved: its
// document kind, its authority's UF and its server access. The packing
// dispatcher, the batch packer and the send scheduler take the kinds access
// by access, so the first entry of a kind met that way is the one through
// which the kind is packed and sent.
#pragma once

#include <string>

#include "support/parametros.h"

struct EntradaResolvida {
  int indice = -1;  // into InfoDocVorn
  int acesso = -1;  // into Acesso
  const EntradaInfoDocVorn* info = nullptr;
  const std::string* tipo = nullptr;  // the document's TipoDocumento
  const std::string* uf = nullptr;    // the authority's UF code; empty when its VORN names no UF
};

namespace entradas_parametros_detalhe {

inline bool NoLimite(int i, int numero, int maximo) { return i >= 0 && i < numero && i < maximo; }

inline const std::string& SemUF() {
  static const std::string vazia;
  return vazia;
}

// False when entry i names a document, authority or access outside the tables.
inline bool Resolver(const TabelasParametros& t, int i, EntradaResolvida& e) {
  const EntradaInfoDocVorn& idv = t.InfoDocVorn[static_cast<std::size_t>(i)];
  if (!NoLimite(idv.IndiceDocumento, t.NumDocumentos, kMaxDocumentos) ||
      !NoLimite(idv.IndiceVorn, t.NumVORNs, kMaxVORNs) ||
      !NoLimite(idv.IndiceAcesso, t.NumAcessosTotal, kMaxAcessos)) {
    return false;
  }
  const int iuf = t.VORN[static_cast<std::size_t>(idv.IndiceVorn)].IndiceUF;
  e.indice = i;
  e.acesso = idv.IndiceAcesso;
  e.info = &idv;
  e.tipo = &t.Doc[static_cast<std::size_t>(idv.IndiceDocumento)].TipoDocumento;
  e.uf = NoLimite(iuf, t.NumUFs, kMaxUFs) ? &t.DadoUF[static_cast<std::size_t>(iuf)].Sigla : &SemUF();
  return true;
}

}  // namespace entradas_parametros_detalhe

// Every entry that resolves, in table order, while visitar returns true.
// False when visitar stopped the walk.
template <typename Visitar>
bool PercorrerEntradas(const TabelasParametros& t, Visitar&& visitar) {
  for (int i = 0; i < t.NumInfoDocVorns && i < kMaxInfoDocVorns; ++i) {
    EntradaResolvida e;
    if (entradas_parametros_detalhe::Resolver(t, i, e) && !visitar(static_cast<const EntradaResolvida&>(e))) {
      return false;
    }
  }
  return true;
}

// The entries of server access a, in table order, while visitar returns true.
template <typename Visitar>
bool PercorrerEntradasDoAcesso(const TabelasParametros& t, int a, Visitar&& visitar) {
  return PercorrerEntradas(t, [a, &visitar](const EntradaResolvida& e) { return e.acesso != a || visitar(e); });
}

// The server accesses in table order, and under each its entries in table
// order, while visitar returns true.
template <typename Visitar>
bool PercorrerEntradasPorAcesso(const TabelasParametros& t, Visitar&& visitar) {
  for (int a = 0; a < t.NumAcessosTotal && a < kMaxAcessos; ++a) {
    if (!PercorrerEntradasDoAcesso(t, a, visitar)) return false;
  }
  return true;
}
