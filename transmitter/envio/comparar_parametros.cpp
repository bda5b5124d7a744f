/*
 * Compares two sets of parameter tables field by field, logs the differences and tells whether
 * there was one. RegistrarDiferencasParametros goes through the version numbers, then table by
 * table: the row count first, then the rows by position. All comparisons share one Comparador,
 * whose flag, once set, stays set and becomes the result. Neither set is modified.
 */
#include "transmitter/envio/comparar_parametros.h"

#include <string>

#include "support/log.h"

namespace {

// Gathers the result over the whole comparison. Its methods return at once on equal values, so the
// log shows only differences, and two equal sets leave mudou false.
class Comparador {
 public:
  bool mudou = false;

  void Numero(const char* texto, std::int64_t antes, std::int64_t depois) {
    if (antes == depois) return;
    mudou = true;
    GravarLog(3, "%s: %lld para %lld\n", texto, static_cast<long long>(antes), static_cast<long long>(depois));
  }
  void Campo(const char* tabela, int i, const char* campo, std::int64_t antes, std::int64_t depois) {
    if (antes == depois) return;
    mudou = true;
    GravarLog(3, "  %s[%d] Alterou %s: %lld para %lld\n", tabela, i, campo, static_cast<long long>(antes),
              static_cast<long long>(depois));
  }
  // With secreto the change still counts and the field is named, but neither value reaches the
  // log. ChaveSeguranca and SenhaZuvServer are compared this way.
  void Campo(const char* tabela, int i, const char* campo, const std::string& antes, const std::string& depois,
             bool secreto = false) {
    if (antes == depois) return;
    mudou = true;
    if (secreto) {
      GravarLog(3, "  %s[%d] Alterou %s\n", tabela, i, campo);
    } else {
      GravarLog(3, "  %s[%d] Alterou %s: %s para %s\n", tabela, i, campo, antes.c_str(), depois.c_str());
    }
  }
};

}  // namespace

bool RegistrarDiferencasParametros(const TabelasParametros& a, const TabelasParametros& n) {
  Comparador c;
  // The three parts are tested independently, with no return at the first difference: going from
  // release 2, complement 3 to release 3, complement 0 logs both lines.
  if (a.Versao != n.Versao) {
    c.mudou = true;
    GravarLog(3, "Alterou versão: %d para %d\n", a.Versao, n.Versao);
  }
  if (a.Release != n.Release) {
    c.mudou = true;
    GravarLog(3, "Alterou release: %d para %d\n", a.Release, n.Release);
  }
  if (a.Complemento != n.Complemento) {
    c.mudou = true;
    GravarLog(3, "Alterou complemento de release: %d para %d\n", a.Complemento, n.Complemento);
  }
  c.Numero("Alterou NumDocumentos", a.NumDocumentos, n.NumDocumentos);
  // Runs to the larger of the two counts, bounded by the array size. With 3 rows before and 5
  // after, rows 0 to 4 are compared, so added rows show up field by field against what the shorter
  // set holds there. Rows pair by index alone: one inserted at the front makes the rows after it
  // appear altered too.
  for (int i = 0; i < kMaxDocumentos && (i < a.NumDocumentos || i < n.NumDocumentos); ++i) {
    const auto& x = a.Doc[static_cast<std::size_t>(i)];
    const auto& y = n.Doc[static_cast<std::size_t>(i)];
    c.Campo("Doc", i, "ClasseDocumento", x.ClasseDocumento, y.ClasseDocumento);
    c.Campo("Doc", i, "TipoDocumento", x.TipoDocumento, y.TipoDocumento);
    c.Campo("Doc", i, "TamRegistro", x.TamRegistro, y.TamRegistro);
    c.Campo("Doc", i, "PosicaoStringReconhecimento", x.PosicaoStringReconhecimento, y.PosicaoStringReconhecimento);
    c.Campo("Doc", i, "StringReconhecimento", x.StringReconhecimento, y.StringReconhecimento);
    c.Campo("Doc", i, "Eh_JW", x.Eh_JW, y.Eh_JW);
    c.Campo("Doc", i, "PosicaoDaUF", x.PosicaoDaUF, y.PosicaoDaUF);
    c.Campo("Doc", i, "SiglaAutorizacao", x.SiglaAutorizacao, y.SiglaAutorizacao);
    c.Campo("Doc", i, "DescricaoDocumento", x.DescricaoDocumento, y.DescricaoDocumento);
    c.Campo("Doc", i, "TipoProcessamento", x.TipoProcessamento, y.TipoProcessamento);
    c.Campo("Doc", i, "PosicaoDoCRC", x.PosicaoDoCRC, y.PosicaoDoCRC);
    c.Campo("Doc", i, "ChaveSeguranca", x.ChaveSeguranca, y.ChaveSeguranca, true);
    c.Campo("Doc", i, "VersaoDocumento", x.VersaoDocumento, y.VersaoDocumento);
    c.Campo("Doc", i, "VersaoZUV", x.VersaoZUV, y.VersaoZUV);
    c.Campo("Doc", i, "VersaoZuvPack", x.VersaoZuvPack, y.VersaoZuvPack);
  }
  c.Numero("Alterou NumVORNs", a.NumVORNs, n.NumVORNs);
  for (int i = 0; i < kMaxVORNs && (i < a.NumVORNs || i < n.NumVORNs); ++i) {
    const auto& x = a.VORN[static_cast<std::size_t>(i)];
    const auto& y = n.VORN[static_cast<std::size_t>(i)];
    c.Campo("VORN", i, "IndiceUF", x.IndiceUF, y.IndiceUF);
    c.Campo("VORN", i, "NumTiposDocumentos", x.NumTiposDocumentos, y.NumTiposDocumentos);
    // All kMaxDocumentosPorVorn positions are compared, not just the first NumTiposDocumentos, so
    // a difference beyond that count also makes the sets differ. The message carries the row index
    // i, so several changed positions give lines with the same prefix.
    for (int k = 0; k < kMaxDocumentosPorVorn; ++k) {
      c.Campo("VORN", i, "IndiceDocVorn", x.IndiceDocVorn[static_cast<std::size_t>(k)],
              y.IndiceDocVorn[static_cast<std::size_t>(k)]);
    }
    c.Campo("VORN", i, "EndAtualizacao", x.EndAtualizacao, y.EndAtualizacao);
    c.Campo("VORN", i, "Orgao", x.Orgao, y.Orgao);
    c.Campo("VORN", i, "NumAcessosDaVORN", x.NumAcessosDaVORN, y.NumAcessosDaVORN);
    c.Campo("VORN", i, "CNPJ", x.CNPJ, y.CNPJ);
    c.Campo("VORN", i, "ReceberInfosTodasUFs", x.ReceberInfosTodasUFs, y.ReceberInfosTodasUFs);
  }
  c.Numero("Alterou NumInfoDocVorns", a.NumInfoDocVorns, n.NumInfoDocVorns);
  // The indices in these rows are compared as plain numbers and not followed. If a document merely
  // moves to another position in Doc, the rows whose IndiceDocumento was adjusted to it are logged
  // as altered as well.
  for (int i = 0; i < kMaxInfoDocVorns && (i < a.NumInfoDocVorns || i < n.NumInfoDocVorns); ++i) {
    const auto& x = a.InfoDocVorn[static_cast<std::size_t>(i)];
    const auto& y = n.InfoDocVorn[static_cast<std::size_t>(i)];
    c.Campo("InfoDocVorn", i, "IndiceDocumento", x.IndiceDocumento, y.IndiceDocumento);
    c.Campo("InfoDocVorn", i, "IndiceVorn", x.IndiceVorn, y.IndiceVorn);
    c.Campo("InfoDocVorn", i, "DeveAutenticar", x.DeveAutenticar, y.DeveAutenticar);
    c.Campo("InfoDocVorn", i, "IndiceAcesso", x.IndiceAcesso, y.IndiceAcesso);
    c.Campo("InfoDocVorn", i, "EndConsulta", x.EndConsulta, y.EndConsulta);
    c.Campo("InfoDocVorn", i, "TipoContribuintes", x.TipoContribuintes, y.TipoContribuintes);
    c.Campo("InfoDocVorn", i, "TipoAutenticacao", x.TipoAutenticacao, y.TipoAutenticacao);
    c.Campo("InfoDocVorn", i, "TemComprovante", x.TemComprovante, y.TemComprovante);
    c.Campo("InfoDocVorn", i, "SenhaZuvServer", x.SenhaZuvServer, y.SenhaZuvServer, true);
  }
  c.Numero("Alterou NumAcessosTotal", a.NumAcessosTotal, n.NumAcessosTotal);
  // The previous-version fields belong to each access, so a change in just one of them is enough
  // to make the result true, even when the address stays the same.
  for (int i = 0; i < kMaxAcessos && (i < a.NumAcessosTotal || i < n.NumAcessosTotal); ++i) {
    const auto& x = a.Acesso[static_cast<std::size_t>(i)];
    const auto& y = n.Acesso[static_cast<std::size_t>(i)];
    c.Campo("Acesso", i, "EndTransmissao", x.EndTransmissao, y.EndTransmissao);
    c.Campo("Acesso", i, "VersaoParametros_Anterior", x.VersaoParametros_Anterior, y.VersaoParametros_Anterior);
    c.Campo("Acesso", i, "ReleaseParametros_Anterior", x.ReleaseParametros_Anterior, y.ReleaseParametros_Anterior);
    c.Campo("Acesso", i, "ComplementoParametros_Anterior", x.ComplementoParametros_Anterior,
            y.ComplementoParametros_Anterior);
    c.Campo("Acesso", i, "IndiceVorn", x.IndiceVorn, y.IndiceVorn);
  }
  c.Numero("Alterou NumUFs", a.NumUFs, n.NumUFs);
  // IndiceUF of a VORN row points into this table, so a reordering here can appear twice in the
  // log: in these rows and in the VORN rows above.
  for (int i = 0; i < kMaxUFs && (i < a.NumUFs || i < n.NumUFs); ++i) {
    const auto& x = a.DadoUF[static_cast<std::size_t>(i)];
    const auto& y = n.DadoUF[static_cast<std::size_t>(i)];
    c.Campo("DadoUF", i, "Sigla", x.Sigla, y.Sigla);
    c.Campo("DadoUF", i, "Nome", x.Nome, y.Nome);
  }
  return c.mudou;
}
