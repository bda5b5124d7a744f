/*
 * Makes small document texts and in-memory parameter tables for tests. The file builders put their
 * texts together from fixed records, and TabelasComAutoridades links its tables by index.
 */
#include "testing/pasta_documentos_builder.h"

#include <map>

namespace {
constexpr std::size_t kPosicaoUF = 103;
}

// The line end counts in tamanho: 128 gives 126 characters plus CR LF. tamanho must be at least 2,
// and with a two-letter uf at least 107, so that offsets 103 and 104 lie inside the blanks.
std::string LinhaTEF(const std::string& tipo_registro, const std::string& uf, std::size_t tamanho) {
  std::string linha(tamanho - 2, ' ');
  linha.replace(0, tipo_registro.size(), tipo_registro);
  if (!uf.empty()) linha.replace(kPosicaoUF, uf.size(), uf);
  return linha + "\r\n";
}

std::string ArquivoTEF(const std::string& tipo_terceira, const std::string& uf) {
  return LinhaTEF("10") + LinhaTEF("11") + LinhaTEF(tipo_terceira, uf);
}

std::string ArquivoDimp(const std::string& uf) {
  return "|0000|03|1|" + uf + "|12345678000195|EMPRESA|\r\n|0100|X|\r\n";
}

std::string ArquivoPDF() { return "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n%%EOF\n"; }

// UFs, kinds and authorities are added once, at first sight, while each pair adds its own
// InfoDocVorn entry. The pairs (JW, A) and (JW, B) give one UF, one VORN, one access, two
// documents and two entries.
std::shared_ptr<TabelasParametros> TabelasComAutoridades(
    const std::vector<std::pair<std::string, std::string>>& pares) {
  auto t = std::make_shared<TabelasParametros>();
  std::map<std::string, int> ufs, docs, vorns;
  for (const auto& [uf, tipo] : pares) {
    if (!ufs.count(uf)) {
      ufs[uf] = t->NumUFs;
      t->DadoUF[static_cast<std::size_t>(t->NumUFs++)].Sigla = uf;
    }
    if (!docs.count(tipo)) {
      docs[tipo] = t->NumDocumentos;
      t->Doc[static_cast<std::size_t>(t->NumDocumentos++)].TipoDocumento = tipo;
    }
    if (!vorns.count(uf)) {
      vorns[uf] = t->NumVORNs;
      t->VORN[static_cast<std::size_t>(t->NumVORNs++)].IndiceUF = ufs[uf];
      EntradaAcesso& acesso = t->Acesso[static_cast<std::size_t>(t->NumAcessosTotal++)];
      acesso.EndTransmissao = "zuv." + uf + ".example:5000";
      acesso.IndiceVorn = vorns[uf];
    }
    EntradaInfoDocVorn& e = t->InfoDocVorn[static_cast<std::size_t>(t->NumInfoDocVorns++)];
    e.IndiceDocumento = docs[tipo];
    e.IndiceVorn = vorns[uf];
    e.IndiceAcesso = vorns[uf];  // one access per authority, in the same order
  }
  return t;
}
