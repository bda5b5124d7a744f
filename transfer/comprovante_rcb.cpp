// The transmission receipt ".RCB": a scrambled record file of header lines
// followed by the document's receipt text.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <string>

#include "platform/relogio.h"
#include "support/arquivo_cripto.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"
#include "platform/texto_erro.h"
#include "transfer/eventos.h"
#include "transfer/marca_aceite.h"
#include "transfer/sessao.h"
#include "transfer/sessao_interna.h"
#include "configuracao/configuracao.h"

namespace {

constexpr std::size_t kTamColunaDocumento = 18;

// lstat does not follow links, so even a link whose target is gone counts as existing and its name
// is not used again.
bool Existe(const std::string& caminho) {
  struct stat st{};
  return lstat(caminho.c_str(), &st) == 0;
}

}  // namespace

// Writes one receipt line and returns 1, or returns 0 with the writer's message in the session.
// Centring puts half of the unused columns in front, an odd one falling to the right: a text 11
// columns short gets 5 blanks. The blanks count towards the limit of kTamLinhaComprovante - 1,
// beyond which the text is cut.
int GravarLinhaComprovante(SessaoTransmissao& s, GravadorCripto& gravador, std::string_view texto,
                           bool centralizar) {
  std::size_t inicio = 0;
  if (centralizar && texto.size() < kColunasComprovante) inicio = (kColunasComprovante - texto.size()) / 2;
  std::string linha(inicio, ' ');
  linha.append(texto.substr(0, kTamLinhaComprovante - 1 - inicio));
  std::string msg;
  if (gravador.Gravar(linha.c_str(), msg) != 0) {
    DefinirMensagemSessao(s, msg);
    return 0;
  }
  return 1;
}

// Builds the receipt's bare name. With uf "SP", class 'A' and protocol "123" it gives
// "SP_A123.RCB", and "SP_E_A123.RCB" for processing type 3. A class of 0 becomes '_', which keeps
// a null character out of the name.
std::string NomeComprovanteRCB(const SessaoTransmissao& s, int tipo_processamento) {
  const char classe = s.classe_documento != 0 ? s.classe_documento : '_';
  return FormatarTexto("%s_%s%c%s.RCB", s.uf.c_str(), tipo_processamento == 3 ? "E_" : "", classe,
                       s.protocolo.c_str());
}

// Returns 1 when the receipt is complete on disk, else 0 with the reason in the session's message.
// The order matters: the text is opened first, then the name is checked, the marker written, the
// receipt created and filled, and the text deleted last.
int GravarComprovanteDoArquivo(SessaoTransmissao& s) {
  GravarLog(3, "%s %s GravarComprovanteDoArquivo(%x)\n", s.uf.c_str(), s.documento.c_str(), Hexa32(&s));
  s.mensagem.clear();
  // Both indices are checked here because they select the table rows below without another test.
  auto t = TabelasSessao(s);
  if (t == nullptr || s.indice_doc < 0 || s.indice_doc >= kMaxDocumentos || s.indice_vorn < 0 ||
      s.indice_vorn >= kMaxVORNs) {
    DefinirMensagemSessao(s, ObterMensagemRetorno(s, kRetornoErroInterno));
    return 0;
  }
  const EntradaDoc& doc = t->Doc[static_cast<std::size_t>(s.indice_doc)];
  const EntradaVORN& vorn = t->VORN[static_cast<std::size_t>(s.indice_vorn)];
  const std::string nome_uf =
      vorn.IndiceUF >= 0 && vorn.IndiceUF < kMaxUFs ? t->DadoUF[static_cast<std::size_t>(vorn.IndiceUF)].Nome : "";
  const auto configuracao = ObterConfiguracaoTEF();

  // Held until the function returns, so no other holder of this mutex can come between the
  // existence check and the creation of the receipt.
  std::lock_guard<std::mutex> trava(MutexExameComprovante());
  // Without a receipt text (processing types 1 and 2) the receipt holds its
  // header lines alone.
  const bool com_texto = !s.comprovante_texto.empty();
  // msg must still be empty when the copy loop ends, because that is how the end of the text is
  // told from a read error.
  LeitorCripto leitor;
  std::string msg;
  if (com_texto && leitor.Abrir(s.comprovante_texto, msg) != 0) {
    DefinirMensagemSessao(s, msg);
    return 0;
  }

  const std::string nome_rcb = NomeComprovanteRCB(s, doc.TipoProcessamento);
  const std::string caminho = MontarCaminhoArquivo(configuracao->pasta_comprovantes, nome_rcb);
  // An earlier receipt of that name is never replaced.
  GravadorCripto gravador;
  if (Existe(caminho)) {
    GravarLog(0, "E#C6337[%s:%s]: Comprovante %s já existe\n", s.uf.c_str(), s.documento.c_str(),
              caminho.c_str());
    DefinirMensagemSessao(s, ObterMensagemRetorno(s, kRetornoSemComprovante));
    return 0;
  }
  // From here a run that ends before the package leaves the encrypted folder
  // must not send it again: the marker says which receipt tells that it was
  // stored. Without it the receipt is still stored; only a run ending in
  // between would send the package once more.
  if (const int erro = GravarMarcaAceite(s.pacote, nome_rcb); erro != 0) {
    GravarLog(0, "E#C6338[%s:%s]: Não conseguiu gravar %s! %s\n", s.uf.c_str(), s.documento.c_str(),
              CaminhoMarcaAceite(s.pacote).c_str(), TextoErroSistema(erro).c_str());
  }
  if (gravador.Criar(caminho, msg) != 0) {
    DefinirMensagemSessao(s, msg);
    return 0;
  }

  const std::string& d = s.data_recibo;
  const std::string& h = s.hora_recibo;
  std::string documento = s.texto_documento;
  // Shorter documents are filled up to 18 characters so that "Chave:" starts in the same column:
  // one of 14 gets 4 blanks.
  if (documento.size() < kTamColunaDocumento) documento.append(kTamColunaDocumento - documento.size(), ' ');
  const std::tm criacao = HoraLocal(s.modificacao_pacote);
  // The flag of each pair asks for centring. Date and time are cut by position: "31122024" prints
  // as 31/12/2024 and "235959" as 23:59:59. The size tests keep the pointers inside strings that
  // are too short, whose missing parts then print as blanks.
  std::vector<std::pair<std::string, bool>> linhas = {
      {"COMPROVANTE DE TRANSMISSÃO DE ARQUIVO", true},
      {vorn.Orgao, true},
      {nome_uf, true},
      {"", false},
      {FormatarTexto("  Protocolo ZUV: %-9s    Data:%2.2s/%2.2s/%4.4s       Hora:%2.2s:%2.2s:%2.2s",
                     s.protocolo.c_str(), d.c_str(), d.size() >= 2 ? d.c_str() + 2 : "",
                     d.size() >= 4 ? d.c_str() + 4 : "", h.c_str(), h.size() >= 2 ? h.c_str() + 2 : "",
                     h.size() >= 4 ? h.c_str() + 4 : ""),
       false},
      {FormatarTexto("  Documento:%sChave:%s", documento.c_str(), s.codigo_aleatorio.c_str()), false},
  };
  if (!s.chave_interestadual.empty()) {
    linhas.emplace_back(FormatarTexto("  Chave de Transmissão SINTEGRA:    %s", s.chave_interestadual.c_str()),
                        false);
  }
  linhas.emplace_back("", false);
  linhas.emplace_back(FormatarTexto("  E-Mail: %s", s.email.c_str()), false);
  if (!s.remetente.empty()) linhas.emplace_back(FormatarTexto("  Remetente: %s", s.remetente.c_str()), false);
  linhas.emplace_back("", false);
  linhas.emplace_back("  INFORMAÇÕES SOBRE O ARQUIVO:", false);
  linhas.emplace_back(FormatarTexto("    Nome:    %s", ObterNomeArquivo(s.pacote, 1000).c_str()), false);
  linhas.emplace_back(
      FormatarTexto("    Tamanho: %s bytes", FormatarTamanhoComprovante(s.tamanho_pacote).c_str()), false);
  // std::tm counts months from 0 and years from 1900, so 11 and 124 print as 12 and 2024.
  linhas.emplace_back(FormatarTexto("    Criação: %02d/%02d/%04d  %02d:%02d:%02d", criacao.tm_mday,
                                    criacao.tm_mon + 1, criacao.tm_year + 1900, criacao.tm_hour,
                                    criacao.tm_min, criacao.tm_sec),
                      false);
  for (const auto& [texto, centro] : linhas) {
    if (GravarLinhaComprovante(s, gravador, texto, centro) == 0) return 0;  // both closed on the way out
  }

  int copiados = 0;
  char registro[kTamRegistroCripto + 1];
  int comprimento = 0;
  // com_texto is tested first because without a text the reader was never opened. Ler returns
  // nonzero both at the end and on an error. The records pass through the same line writer as the
  // header, uncentred and under the same length limit.
  while (com_texto && leitor.Ler(registro, sizeof registro, msg, comprimento) == 0) {
    if (GravarLinhaComprovante(s, gravador, std::string_view(registro, static_cast<std::size_t>(comprimento)),
                               false) == 0) {
      return 0;
    }
    ++copiados;
  }
  if (!msg.empty()) {  // a read error, not the end: the receipt text stays for another try
    DefinirMensagemSessao(s, msg);
    return 0;
  }
  leitor.Fechar();
  // Closing can still report a write error, so its result is checked while the receipt text
  // exists.
  if (gravador.Fechar(msg) != 0) {
    DefinirMensagemSessao(s, msg);
    return 0;
  }
  if (!com_texto) {
    GravarLog(3, "  retorno GravarComprovanteDoArquivo\n");
    return 1;
  }
  // Deleted only now that the receipt has been closed without error; each earlier failure returns
  // before this and keeps the text.
  unlink(s.comprovante_texto.c_str());
  // A text file that was there but held no records is reported as a failure, unlike a session
  // without any text, which succeeded above with the header lines alone.
  if (copiados == 0) {
    DefinirMensagemSessao(s, "Arquivo de comprovante sem conteúdo!");
    return 0;
  }
  GravarLog(3, "  retorno GravarComprovanteDoArquivo\n");
  return 1;
}
