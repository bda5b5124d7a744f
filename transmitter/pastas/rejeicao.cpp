/*
 * Takes a refused document out of circulation in a fixed order. GravarErroXML looks up the kind,
 * writes an XML report beside the document, and then passes the document, the report and the
 * kind's companion files one at a time to RejeitouArquivo, which prepares the folders and moves a
 * single file. The report comes first because a failure to write it ends the sequence with the
 * document still in its place. Nothing is kept between calls: both entry points fetch the
 * configuration anew. Problems end in a log line and an early return, so callers get no result to
 * test.
 */
#include "transmitter/pastas/rejeicao.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/copia_arquivo.h"
#include "platform/texto_erro.h"
#include "support/documentos/tipos_documento.h"
#include "support/log.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"
#include "transmitter/pastas/caminhos.h"
#include "transmitter/pastas/garantir_pasta.h"
#include "transmitter/pastas/mover_arquivo.h"

namespace {

constexpr mode_t kModoPasta = 0755;
constexpr mode_t kModoRelatorio = 0644;

// The cause arrives as a view, which need not end in a zero byte, so it is copied before %s reads
// it. snprintf cuts the line at kMaxMensagemHistorico bytes; with the cause last, an overlong one
// loses its own tail before the name or size suffers.
void HistoricoRejeicao(const std::string& uf, const std::string& arquivo, std::int64_t tamanho,
                       std::string_view causa) {
  const std::string c(causa);
  char texto[kMaxMensagemHistorico + 1];
  std::snprintf(texto, sizeof texto, "REJEITEI %s de %" PRId64 " bytes. Causa: %s", arquivo.c_str(), tamanho,
                c.c_str());
  GravarHistoricoCompacto(uf, "=>", texto);
}

// Enough for text between tags, the only place the report puts escaped values: quotes pass
// unchanged, as do bytes outside ASCII. Working on one character lets TextoRelatorioErro measure
// an escaped piece before accepting it.
void EscaparXML(std::string& saida, char c) {
  switch (c) {
    case '&': saida += "&amp;"; break;
    case '<': saida += "&lt;"; break;
    case '>': saida += "&gt;"; break;
    default: saida.push_back(c);
  }
}

std::string EscaparXML(std::string_view texto) {
  std::string saida;
  for (char c : texto) EscaparXML(saida, c);
  return saida;
}

}  // namespace

// With arquivo_txt given, arquivo is named as the PDF and arquivo_txt as its text; with null,
// arquivo itself goes under NomeArquivoTXT.
std::string TextoRelatorioErro(const std::string& arquivo, const std::string* arquivo_txt, std::string_view causa) {
  std::string dados;
  if (arquivo_txt != nullptr) {
    dados = "    <NomeArquivoPDF>" + EscaparXML(arquivo) + "</NomeArquivoPDF>\n" + "    <NomeArquivoTXT>" +
            EscaparXML(*arquivo_txt) + "</NomeArquivoTXT>\n";
  } else {
    dados = "    <NomeArquivoTXT>" + EscaparXML(arquivo) + "</NomeArquivoTXT>\n";
  }
  const std::string antes = std::string("<?xml version=\"1.0\" encoding=\"iso8859-1\"?>\n") + "<ZUVSEND>\n" +
                            "  <DadosArquivo>\n" + dados + "  </DadosArquivo>\n" + "  <Criticas>\n" +
                            "    <Erro>\n" + "      <Erro>";
  const std::string depois = std::string("</Erro>\n") + "    </Erro>\n" + "  </Criticas>\n" + "</ZUVSEND>\n";
  // The cause is cut, never the names or the closing lines.
  const std::size_t limite = kTamRelatorioErro - 1;
  // The sizes are unsigned, so the comparison comes before the subtraction, which would otherwise
  // wrap to a huge room. When the names alone fill the limit the room is 0: the cause is left out
  // and the text may exceed the limit.
  std::size_t espaco = antes.size() + depois.size() < limite ? limite - antes.size() - depois.size() : 0;
  std::string cortada;
  for (char c : causa) {
    std::string peca;
    EscaparXML(peca, c);
    // Measures the escaped form and stops at the first piece that does not fit, so an entity is
    // never split. With 99 bytes of room and a cause of twenty "&", nineteen go in (95 bytes); the
    // twentieth would make 100 and ends the loop.
    if (cortada.size() + peca.size() > espaco) break;
    cortada += peca;
  }
  return antes + cortada + depois;
}

void RejeitouArquivo(std::string_view uf_v, std::string_view tipo_v, const std::string& arquivo,
                     std::string_view causa, int gravar_historico, int substituir) {
  const std::string uf(uf_v), tipo(tipo_v);
  GravarLog(6, "%s %s RejeitouArquivo(%s, %x, %d, %d)\n", uf.c_str(), tipo.c_str(), arquivo.c_str(),
            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(causa.data())), gravar_historico, substituir);
  auto cfg = ObterConfiguracaoTEF();
  const std::string rejeitados = SemSeparadorFinal(cfg->diretorio_rejeitados);
  const std::string pasta_tipo = JuntarCaminho(rejeitados, tipo);
  const std::string pasta_uf = JuntarCaminho(pasta_tipo, uf);

  int erro = 0;
  if (rejeitados.empty()) {
    GravarLog(0, "E#C5600: %s %s Não conseguiu criar %s. %s\n", uf.c_str(), tipo.c_str(), rejeitados.c_str(),
              TextoErroSistema(ENOENT).c_str());
    return;
  }
  // The three levels are made from the top down, since each is the parent of the next. A failure
  // at one of them returns before the file is touched or the history written.
  switch (GarantirPasta(rejeitados, erro, kModoPasta)) {
    case EstadoPasta::NaoCriou:
      GravarLog(0, "E#C5600: %s %s Não conseguiu criar %s. %s\n", uf.c_str(), tipo.c_str(), rejeitados.c_str(),
                TextoErroSistema(erro).c_str());
      return;
    case EstadoPasta::NaoEhPasta:
      GravarLog(0, "E#C5601: %s %s %s não é diretório!\n", uf.c_str(), tipo.c_str(), rejeitados.c_str());
      return;
    case EstadoPasta::Pronta: break;
  }
  // The kind and UF become folder names: only bare names are taken.
  EstadoPasta estado =
      NomeSimples(tipo) ? GarantirPasta(pasta_tipo, erro, kModoPasta) : (erro = EINVAL, EstadoPasta::NaoCriou);
  switch (estado) {
    case EstadoPasta::NaoCriou:
      GravarLog(0, "E#C5602: %s %s Não conseguiu criar %s. %s\n", uf.c_str(), tipo.c_str(), pasta_tipo.c_str(),
                TextoErroSistema(erro).c_str());
      return;
    case EstadoPasta::NaoEhPasta:
      GravarLog(0, "E#C5603: %s %s %s não é diretório!\n", uf.c_str(), tipo.c_str(), pasta_tipo.c_str());
      return;
    case EstadoPasta::Pronta: break;
  }
  estado = NomeSimples(uf) ? GarantirPasta(pasta_uf, erro, kModoPasta) : (erro = EINVAL, EstadoPasta::NaoCriou);
  switch (estado) {
    case EstadoPasta::NaoCriou:
      GravarLog(0, "E#C5604: Não conseguiu criar %s. %s\n", pasta_uf.c_str(), TextoErroSistema(erro).c_str());
      return;
    case EstadoPasta::NaoEhPasta:
      GravarLog(0, "E#C5605: %s não é diretório!\n", pasta_uf.c_str());
      return;
    case EstadoPasta::Pronta: break;
  }

  const std::string nome(NomeBase(arquivo));
  struct stat st {};
  // The size is read before the move, as the old path no longer leads to the file afterwards.
  // lstat does not follow a symbolic link, so a link is found even if its target is gone, and the
  // size is the link's own.
  if (!NomeSimples(nome) || ::lstat(arquivo.c_str(), &st) != 0) {
    GravarLog(3, "E#C5610: %s %s Não existe %s!\n", uf.c_str(), tipo.c_str(), arquivo.c_str());
    return;
  }
  // Validate-only mode skips just the move: by now the folders have been created, and the history
  // line below is still written on request.
  if (!cfg->somente_validar) {
    RenomearArquivo(uf, tipo, arquivo, JuntarCaminho(pasta_uf, nome), nome, rejeitados, substituir);
  }
  if (gravar_historico == 1) HistoricoRejeicao(uf, arquivo, static_cast<std::int64_t>(st.st_size), causa);
}

void GravarErroXML(std::string_view uf_v, std::string_view tipo_v, const std::string& arquivo,
                   std::string_view causa, int substituir) {
  const std::string uf(uf_v), tipo(tipo_v);
  GravarLog(3, "%s %s GravarErroXML(%s, %d)\n", uf.c_str(), tipo.c_str(), arquivo.c_str(), substituir);
  auto cfg = ObterConfiguracaoTEF();
  const std::string rejeitados = SemSeparadorFinal(cfg->diretorio_rejeitados);

  // The extension is the name's, never a dot in a folder.
  const std::string_view nome = NomeBase(arquivo);
  // For "/t/a.b/nota.txt" this gives "/t/a.b/nota", hence the report "/t/a.b/nota.erro.xml".
  const std::string base(SemExtensao(arquivo));
  const std::string relatorio = base + ".erro.xml";
  std::string copia;
  if (nome.size() != arquivo.size() && !cfg->pasta_comprovantes.empty()) {
    copia = JuntarCaminho(cfg->pasta_comprovantes, std::string(SemExtensao(nome)) + ".validacao.xml");
  }

  const FichaTipoDocumento* ficha = BuscarTipoDocumento(tipo);
  // The kind decides the names of the companions, so an unknown one returns before a report is
  // created.
  if (ficha == nullptr) {
    GravarLog(3, "E#C5622: %s %s Erro interno - tipo de documento inválido!\n", uf.c_str(), tipo.c_str());
    return;
  }
  // A PDF's report keeps the extension in its name; the text kinds' cut it.
  const bool pdf = ficha->relatorio_com_extensao;
  // Kinds that are neither PDF nor have a content type get no companion handling: only the
  // document and its report are moved.
  const bool tef = !pdf && ficha->conteudo != ConteudoDocumento::Nenhum;
  const std::string ao_lado = pdf ? arquivo + ".validacao.xml" : base + ".validacao.xml";
  const std::string texto_pdf = arquivo + ".txt";

  {
    const bool com_txt = pdf && ExisteCaminhoPasta(texto_pdf);
    const std::string texto = TextoRelatorioErro(arquivo, com_txt ? &texto_pdf : nullptr, causa);
    ArquivoTemporario temporario;
    if (int erro = temporario.Criar(relatorio, kModoRelatorio); erro != 0) {
      GravarLog(3, "E#C5608: %s %s Erro %d (%s) ao tentar criar %s\n", uf.c_str(), tipo.c_str(), erro,
                TextoErroSistema(erro).c_str(), relatorio.c_str());
      return;
    }
    GravarLog(3, "%s %s   Criou arquivo[%d]: %s\n", uf.c_str(), tipo.c_str(), temporario.Fd(), relatorio.c_str());
    int erro = GravarTudo(temporario.Fd(), texto.data(), texto.size());
    // Colocar is tried only after the whole text was written without error, so both failures share
    // the branch below. The enclosing block ends the temporary's life before the report is moved
    // by name.
    if (erro == 0) erro = temporario.Colocar(true);
    if (erro != 0) {
      // No document goes without the report that tells why: it stays where
      // it is, for a later pass.
      GravarLog(3, "E#C5609: %s %s Erro %d (%s) ao gravar em %s\n", uf.c_str(), tipo.c_str(), erro,
                TextoErroSistema(erro).c_str(), relatorio.c_str());
      return;
    }
  }

  // Here the report stays beside the document and nothing is moved. RejeitouArquivo is not reached
  // in this mode, so the history line is written directly, with the size read by lstat.
  if (cfg->somente_validar) {
    struct stat st {};
    if (::lstat(arquivo.c_str(), &st) != 0) {
      GravarLog(0, "E#C5615: %s %s Não existe %s!\n", uf.c_str(), tipo.c_str(), std::string(nome).c_str());
    } else {
      HistoricoRejeicao(uf, arquivo, static_cast<std::int64_t>(st.st_size), causa);
    }
    return;
  }

  // Only the document asks for a history line; the report and companions pass 0, so one rejection
  // does not fill the history with a line per file.
  RejeitouArquivo(uf, tipo, arquivo, causa, 1, substituir);
  RejeitouArquivo(uf, tipo, relatorio, causa, 0, substituir);

  // The validation report: beside the file, else its copy in the receipts folder.
  auto RejeitarRelatorioValidacao = [&](bool remover_ao_lado) {
    // The file beside the document wins: when it exists, the copy in the receipts folder is not
    // looked at. The text kinds pass true and have it deleted; PDF passes false and has it moved
    // with the rest.
    if (ExisteCaminhoPasta(ao_lado)) {
      if (remover_ao_lado) {
        GravarLog(3, "%s %s Encontrou %s: vai remover.\n", uf.c_str(), tipo.c_str(), ao_lado.c_str());
        RemoverArquivo(uf, tipo, ao_lado);
      } else {
        RejeitouArquivo(uf, tipo, ao_lado, causa, 0, substituir);
      }
    } else if (!copia.empty() && ExisteCaminhoPasta(copia)) {
      GravarLog(3, "%s %s Não encontrou %s\n", uf.c_str(), tipo.c_str(), ao_lado.c_str());
      GravarLog(3, "%s %s Encontrou %s: vai mover para %s.\n", uf.c_str(), tipo.c_str(), copia.c_str(),
                rejeitados.c_str());
      RejeitouArquivo(uf, tipo, copia, causa, 0, substituir);
    } else {
      GravarLog(3, "%s %s Não encontrou %s\n", uf.c_str(), tipo.c_str(), copia.c_str());
    }
  };

  if (tef) {
    RejeitarRelatorioValidacao(true);
    const std::string resumo = base + ".rcad.txt";
    // The summary is deleted, not moved, and only for kinds whose record says they have one.
    if (ficha->tem_resumo && ExisteCaminhoPasta(resumo)) {
      GravarLog(3, "%s %s Encontrou %s: vai remover.\n", uf.c_str(), tipo.c_str(), resumo.c_str());
      RemoverArquivo(uf, tipo, resumo);
    }
  } else if (pdf) {
    if (ExisteCaminhoPasta(texto_pdf)) {
      RejeitouArquivo(uf, tipo, texto_pdf, causa, 0, substituir);
    } else {
      GravarLog(3, "%s %s Não encontrou %s\n", uf.c_str(), tipo.c_str(), texto_pdf.c_str());
    }
    RejeitarRelatorioValidacao(false);
  }
}
