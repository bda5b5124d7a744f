/*
 * Builds parameter files for tests by collecting semicolon-separated records in memory and writing
 * them in order through GravadorCripto. The typed methods each shape one kind of record and pass
 * it to Linha, and they return the builder so that calls can be chained. Nothing is validated on
 * the way, so a test can also build a file that a reader should refuse. The static factories
 * return ready-made sets: a small example, tables filled to their limits, the same tables with one
 * limit exceeded, and records taken from a text.
 */
#include "testing/arquivo_parametros_builder.h"

#include <utility>

#include "support/arquivo_cripto.h"
#include "support/parametros.h"

namespace {

std::string Juntar(std::initializer_list<std::string_view> campos) {
  std::string linha;
  // A flag rather than linha.empty(), which would drop the separator after an empty first field.
  // Empty fields keep their place: {"UF", "JW", ""} gives "UF;JW;". A ";" inside a field is not
  // escaped.
  bool primeiro = true;
  for (std::string_view campo : campos) {
    if (!primeiro) linha += ';';
    linha += campo;
    primeiro = false;
  }
  return linha;
}

// Adding 1000 and dropping the first digit pads to three digits: 7 becomes "1007" and then
// "DOC007". Names are distinct for i from 0 to 999.
std::string NomeDocumentoCheio(int i) { return "DOC" + std::to_string(1000 + i).substr(1); }

// Adds n documents, n states and n authorities (one per state).
void TabelasBase(ConstrutorArquivoParametros& c, int documentos, int ufs) {
  c.Versao("2.3.4");
  for (int i = 0; i < documentos; ++i) {
    DocumentoParametros d;
    d.tipo = NomeDocumentoCheio(i);
    d.descricao = "Documento " + std::to_string(i);
    c.Documento(d);
  }
  for (int i = 0; i < ufs; ++i) c.UF(SiglaUFTeste(i), "Estado " + std::to_string(i));
  // Capped separately, so asking for one state too many does not also overflow the authorities.
  for (int i = 0; i < ufs && i < kMaxVORNs; ++i) {
    VornParametros v;
    v.uf = SiglaUFTeste(i);
    v.orgao = "Autoridade " + std::to_string(i);
    c.Vorn(v);
  }
}

std::string EnderecoCheio(int i) { return "srv" + std::to_string(i) + ".exemplo.test:6161"; }

// kMaxInfoDocVorns entries: the first kMaxDocumentosPorVorn on authority 0,
// the rest spread over authorities 1..99; addresses cycle over kMaxAcessos.
void EntradasCheias(ConstrutorArquivoParametros& c, int entradas, int acessos) {
  for (int i = 0; i < entradas; ++i) {
    DocVornParametros dv;
    if (i < kMaxDocumentosPorVorn) {
      dv.uf = SiglaUFTeste(0);
      dv.tipo = NomeDocumentoCheio(i);
    } else {
      // Walks all the other authorities before moving to the next document. With authorities
      // 1..99, k = 0 is authority 1 with DOC000, k = 98 is authority 99 with DOC000, and k = 99 is
      // authority 1 with DOC001, so no pair repeats.
      int k = i - kMaxDocumentosPorVorn;
      dv.uf = SiglaUFTeste(1 + k % (kMaxVORNs - 1));
      dv.tipo = NomeDocumentoCheio(k / (kMaxVORNs - 1));
    }
    // The first acessos entries introduce one new address each; later ones reuse them, so the
    // address table stops growing there.
    dv.endereco = EnderecoCheio(i % acessos);
    c.DocVorn(dv);
  }
}

}  // namespace

// The letter counts tens and the digit units: 0 is "A0", 37 is "D7", 259 is "Z9". From 260 on the
// codes repeat.
std::string SiglaUFTeste(int i) {
  std::string sigla;
  sigla += static_cast<char>('A' + (i / 10) % 26);
  sigla += static_cast<char>('0' + i % 10);
  return sigla;
}

ConstrutorArquivoParametros& ConstrutorArquivoParametros::Linha(std::string texto) {
  linhas_.push_back(std::move(texto));
  return *this;
}

ConstrutorArquivoParametros& ConstrutorArquivoParametros::Versao(std::string_view versao) {
  return Linha(Juntar({"VERSAO", versao}));
}

ConstrutorArquivoParametros& ConstrutorArquivoParametros::UF(std::string_view sigla,
                                                             std::string_view nome) {
  return Linha(Juntar({"UF", sigla, nome}));
}

ConstrutorArquivoParametros& ConstrutorArquivoParametros::Documento(const DocumentoParametros& d) {
  // Fields are known by position. Each "-" holds the place of a column this builder does not set,
  // so removing one would shift all the fields after it.
  return Linha(Juntar({"DOCUMENTO", d.classe, d.tipo, "-", d.tam_registro, "-",
                       d.posicao_reconhecimento, d.reconhecimento, d.jw, d.posicao_uf, d.sigla,
                       d.descricao, d.processamento, "-", d.posicao_crc, d.chave,
                       d.versao_documento, d.versao_zuv, d.versao_zuvpack}));
}

ConstrutorArquivoParametros& ConstrutorArquivoParametros::Vorn(const VornParametros& v) {
  return Linha(Juntar({"VORN", v.uf, "-", "-", "-", "-", v.orgao, v.cnpj, v.todas_ufs}));
}

ConstrutorArquivoParametros& ConstrutorArquivoParametros::DocVorn(const DocVornParametros& dv) {
  return Linha(Juntar({"DOCVORN", dv.uf, dv.tipo, dv.autenticar, dv.consulta, dv.endereco,
                       dv.contribuintes, dv.autenticacao, dv.comprovante, dv.senha}));
}

// Stops at the first failing step with that step's msg. The result of Fechar is returned too, so
// an error on closing is not lost. The records stay in the builder, which can be written again.
int ConstrutorArquivoParametros::Gravar(const std::string& caminho, std::string& msg) const {
  GravadorCripto gravador;
  if (gravador.Criar(caminho, msg) != 0) return -1;
  for (const std::string& linha : linhas_) {
    if (gravador.Gravar(linha.c_str(), msg) != 0) return -1;
  }
  return gravador.Fechar(msg);
}

ConstrutorArquivoParametros ConstrutorArquivoParametros::Exemplo() {
  ConstrutorArquivoParametros c;
  c.Versao("1.0.0").UF("JW", "Estado de Teste").UF("XP", "Outro Estado");
  // Left at the struct's defaults, like the empty Vorn and DocVorn below; the other records set
  // only the fields in which they differ.
  DocumentoParametros tef;
  c.Documento(tef);
  DocumentoParametros dimp;
  dimp.classe = "D";
  dimp.tipo = "TEF-DIMP";
  dimp.reconhecimento = "|0000|";
  dimp.descricao = "DIMP";
  c.Documento(dimp);
  DocumentoParametros rcad;
  rcad.classe = "R";
  rcad.tipo = "RCAD";
  rcad.reconhecimento = "RCAD";
  rcad.descricao = "Cadastro";
  c.Documento(rcad);
  c.Vorn({});
  VornParametros xp;
  xp.uf = "XP";
  xp.orgao = "Fazenda XP";
  xp.cnpj = "98765432000110";
  xp.todas_ufs = "nao";
  c.Vorn(xp);
  c.DocVorn({});
  DocVornParametros jw_dimp;
  jw_dimp.tipo = "TEF-DIMP";
  jw_dimp.autenticacao = "33";
  c.DocVorn(jw_dimp);
  DocVornParametros xp_tef;
  xp_tef.uf = "XP";
  xp_tef.autenticar = "False";
  xp_tef.endereco = "127.0.0.1:6262";
  c.DocVorn(xp_tef);
  return c;
}

// The largest file that stays within the limits, the counterpart of Estouro.
ConstrutorArquivoParametros ConstrutorArquivoParametros::TabelasCheias() {
  ConstrutorArquivoParametros c;
  TabelasBase(c, kMaxDocumentos, kMaxUFs);
  EntradasCheias(c, kMaxInfoDocVorns, kMaxAcessos);
  return c;
}

// Each case goes past one limit and keeps the other tables at theirs, so that a refusal can be
// traced to the limit under test.
ConstrutorArquivoParametros ConstrutorArquivoParametros::Estouro(TabelaEstourada tabela) {
  ConstrutorArquivoParametros c;
  switch (tabela) {
    case TabelaEstourada::Documentos:
      TabelasBase(c, kMaxDocumentos + 1, kMaxUFs);
      EntradasCheias(c, kMaxInfoDocVorns, kMaxAcessos);
      break;
    case TabelaEstourada::UFs:
      TabelasBase(c, kMaxDocumentos, kMaxUFs + 1);
      EntradasCheias(c, kMaxInfoDocVorns, kMaxAcessos);
      break;
    case TabelaEstourada::DocVorns:
      TabelasBase(c, kMaxDocumentos, kMaxUFs);
      EntradasCheias(c, kMaxInfoDocVorns + 1, kMaxAcessos);
      break;
    case TabelaEstourada::IndiceDocVorn: {
      TabelasBase(c, kMaxDocumentos, kMaxUFs);
      // One entry fewer leaves room for the one added by hand: the total is exactly
      // kMaxInfoDocVorns, and only the limit per authority is passed.
      EntradasCheias(c, kMaxInfoDocVorns - 1, kMaxAcessos);
      DocVornParametros dv;  // the 51st document of authority 0
      dv.uf = SiglaUFTeste(0);
      dv.tipo = NomeDocumentoCheio(kMaxDocumentosPorVorn);
      c.DocVorn(dv);
      break;
    }
    case TabelaEstourada::Acessos: {
      TabelasBase(c, kMaxDocumentos, kMaxUFs);
      EntradasCheias(c, kMaxInfoDocVorns - 1, kMaxAcessos);
      DocVornParametros dv;  // a 201st address
      dv.uf = SiglaUFTeste(1);
      dv.tipo = NomeDocumentoCheio(0);
      // i % kMaxAcessos never yields this index, so the address is new: with 200 addresses, srv200
      // comes after srv0 to srv199. The total of entries again stays at its limit.
      dv.endereco = EnderecoCheio(kMaxAcessos);
      c.DocVorn(dv);
      break;
    }
  }
  return c;
}

ConstrutorArquivoParametros ConstrutorArquivoParametros::DeTexto(std::string_view texto) {
  ConstrutorArquivoParametros c;
  while (!texto.empty()) {
    std::size_t fim = texto.find('\n');
    std::string_view linha = texto.substr(0, fim);
    // The last line may lack a newline. Without this test npos + 1 would wrap to 0 and the same
    // text would be read forever.
    texto = fim == std::string_view::npos ? std::string_view() : texto.substr(fim + 1);
    // Removed before the empty test, so a blank line ending in CR LF is skipped as well.
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    // Only a "#" in the first column marks a comment; a line with a space before it is kept as a
    // record.
    if (linha.empty() || linha.front() == '#') continue;
    c.Linha(std::string(linha));
  }
  return c;
}
