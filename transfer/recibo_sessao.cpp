// The exchange of a package and the server's receipt it brings back.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/copia_arquivo.h"
#include "platform/partes_caminho.h"
#include "platform/texto_erro.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"
#include "transfer/cliente.h"
#include "transfer/eventos.h"
#include "transfer/recibo.h"
#include "transfer/sessao.h"
#include "transfer/sessao_interna.h"

namespace {

constexpr std::size_t kMinDigitosRecibo = 21;  // 7 protocol, 8 date, 6 time
constexpr std::size_t kMaxDigitosRecibo = 27;  // 13 protocol
constexpr std::size_t kTamDataRecibo = 8;
constexpr std::size_t kTamHoraRecibo = 6;

bool Digito(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The exchange's server, password and received file for the session's
// InfoDocVorn entry; false when the tables do not name them.
bool DadosAcessoSessao(SessaoTransmissao& s, std::string& host, std::string& senha) {
  auto t = TabelasSessao(s);
  // The index is held against both the table's own count and the fixed capacity, so a count larger
  // than the array cannot lead to a read past its end. The access index below gets the same double
  // test. On false, host and senha are left as they were.
  if (t == nullptr || s.indice_doc_vorn < 0 || s.indice_doc_vorn >= t->NumInfoDocVorns ||
      s.indice_doc_vorn >= kMaxInfoDocVorns) {
    return false;
  }
  const auto& e = t->InfoDocVorn[static_cast<std::size_t>(s.indice_doc_vorn)];
  if (e.IndiceAcesso < 0 || e.IndiceAcesso >= t->NumAcessosTotal || e.IndiceAcesso >= kMaxAcessos) return false;
  host = t->Acesso[static_cast<std::size_t>(e.IndiceAcesso)].EndTransmissao;
  senha = e.SenhaZuvServer.substr(0, kTamSenhaZuvServer);
  return true;
}

// Runs one exchange of pasta/arquivo: the result; recebido gets the stored
// answer's path (folder and its bare name), or empty.
int TrocarArquivoSessao(SessaoTransmissao& s, int linha, const std::string& pasta, const std::string& arquivo,
                        std::string& recebido) {
  recebido.clear();
  std::string host, senha;
  if (!DadosAcessoSessao(s, host, senha)) {
    // No exchange took place, so the outcome is recorded in the session here, matching the
    // returned value.
    s.sucesso = 0;
    s.resultado = kRetornoErroInterno;
    return kRetornoErroInterno;
  }
  // Starts zeroed, so an exchange that stores no name reads as an empty string afterwards.
  char nome[kTamBufferRecebido] = {};
  const int r = m_qmb_clnt(host.c_str(), s.uf.c_str(), senha.c_str(), s.serie.c_str(), s.versao_programa.c_str(),
                           pasta.c_str(), arquivo.c_str(), nome, linha, &s);
  // Wipes this copy of the password as soon as the exchange is over; unlike a plain memset, the
  // call is not dropped by the optimizer. The string in the tables is not touched.
  explicit_bzero(senha.data(), senha.size());
  // Reducing the name to its last part before joining keeps the resulting path directly inside
  // pasta. recebido may be filled even when the exchange failed, which lets ComecarTransmissao
  // remove the leftover file.
  const std::string simples = NomeArquivoSimples(nome);
  if (!simples.empty()) recebido = JuntarCaminho(pasta, simples);
  // Success must come with a stored answer. Without one, both the session and the return value
  // change to kRetornoSemRecebido, so that the two agree.
  if (r == kRetornoSucesso && recebido.empty()) {
    s.sucesso = 0;
    s.resultado = kRetornoSemRecebido;
    return kRetornoSemRecebido;
  }
  return r;
}

bool ComecarTransmissao(SessaoTransmissao& s, int linha) {
  GravarLog(3, "%s:%s ComecarTransmissao(%x)\n", s.uf.c_str(), s.documento.c_str(), Hexa32(&s));
  const std::string pasta = ObterDiretorioArquivo(s.arquivo_transferencia, 1000);
  const std::string nome = ObterNomeArquivo(s.arquivo_transferencia, 1000);
  // Cleared before the exchange and filled only on success, so a path from an earlier transmission
  // is not mistaken for this one's. InfoTransmissao relies on this.
  s.arquivo_recebido.clear();
  std::string recebido;
  const int r = TrocarArquivoSessao(s, linha, pasta, nome, recebido);
  if (r == kRetornoSucesso) {
    s.arquivo_recebido = recebido;
    GravarLog(3, "%s:%s retorno ComecarTransmissao: TRUE\n", s.uf.c_str(), s.documento.c_str());
    return true;
  }
  // For kRetornoMensagem the text comes from the server, as in Erro99, so no standard message is
  // set over it.
  if (r != kRetornoMensagem) DefinirMensagemSessao(s, ObterMensagemRetorno(s, r));
  // A failed exchange may have left a partial or refused answer in the folder; it is deleted so
  // that it is not taken for a receipt.
  if (!recebido.empty()) {
    GravarLog(3, "%s:%s   Removendo arquivo %s\n", s.uf.c_str(), s.documento.c_str(), recebido.c_str());
    unlink(recebido.c_str());
  }
  GravarLog(3, "%s:%s retorno ComecarTransmissao: FALSE\n", s.uf.c_str(), s.documento.c_str());
  return false;
}

int InfoTransmissao(const SessaoTransmissao& s) {
  // A success with no stored answer is reported as kRetornoQueda. The session itself is not
  // changed, so calling this repeatedly gives the same answer.
  if (s.resultado == kRetornoSucesso && s.arquivo_recebido.empty()) return kRetornoQueda;
  return s.resultado;
}

// Returns 1 for success and 0 otherwise, leaving the session's message ready in the second case,
// except that a kRetornoMensagem text is kept as it is.
int VerificarResultadoTransmissao(SessaoTransmissao& s) {
  const int r = InfoTransmissao(s);
  if (r == kRetornoSucesso) return 1;
  if (r != kRetornoMensagem) DefinirMensagemSessao(s, ObterMensagemRetorno(s, r));
  return 0;
}

// Expects the plain receipt that ConferirRecibo wrote, so it runs after a successful
// ComecarTransmissao. Returns 1 with protocolo, data_recibo and hora_recibo filled, or 0 with a
// message set and those three unchanged.
int LerRecibo(SessaoTransmissao& s) {
  GravarLog(3, "%s:%s LerRecibo(%x)\n", s.uf.c_str(), s.documento.c_str(), Hexa32(&s));
  const std::string& caminho = s.arquivo_recebido;
  DescritorArquivo arquivo(open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (!arquivo.Valido() || fstat(arquivo.Fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // errno is meaningful only for a failed open; a failed fstat and a file that is not regular
    // are both reported as EINVAL.
    const int erro = !arquivo.Valido() ? errno : EINVAL;
    GravarLog(0, "E#C6307[%s:%s]: Erro ao tentar abrir %s. %s\n", s.uf.c_str(), s.documento.c_str(),
              caminho.c_str(), TextoErroSistema(erro).c_str());
    DefinirMensagemSessao(s, FormatarTexto("Erro ao tentar abrir %s. %s", caminho.c_str(),
                                           TextoErroSistema(erro).c_str()));
    return 0;
  }
  // A read error ends the receipt where it came, as the end of the file would.
  std::string bytes;
  LerAteFim(arquivo.Fd(), bytes, kTamMaxRecebido, ExcessoLeitura::Cortar);
  arquivo.Fechar();
  const std::size_t n = bytes.size();
  // Removed whether or not the content proves valid, since the parsing below works on bytes alone.
  // arquivo_recebido keeps the path, so InfoTransmissao still reports success, but a second call
  // here would normally find no file.
  unlink(caminho.c_str());

  // From the end: five trailer digits, one letter A-Z, then only digits.
  bool certo = n >= kTamCaudaRecibo + 1 + kMinDigitosRecibo && n <= kTamCaudaRecibo + 1 + kMaxDigitosRecibo;
  for (std::size_t i = 0; certo && i < n; ++i) {
    const char c = bytes[i];
    // With 27 bytes the letter must be at index 21, after digits 0 to 20 and before the trailer at
    // 22 to 26. The trailer's value is not compared with the length here; that is done by
    // ReciboValido.
    certo = i == n - kTamCaudaRecibo - 1 ? (c >= 'A' && c <= 'Z') : Digito(c);
  }
  if (!certo) {
    GravarLog(0, "E#C6324[%s:%s]: Conteúdo inválido em %s: %s\n", s.uf.c_str(), s.documento.c_str(),
              caminho.c_str(), bytes.c_str());
    DefinirMensagemSessao(s, ObterMensagemRetorno(s, kRetornoReciboInvalido));
    return 0;
  }
  const std::size_t digitos = n - kTamCaudaRecibo - 1;
  // Date and time have fixed widths, so the protocol takes whatever is left: 27 bytes give 21
  // digits and a protocol of 7, 33 bytes give 27 digits and a protocol of 13.
  const std::size_t tam_protocolo = digitos - kTamDataRecibo - kTamHoraRecibo;
  auto t = TabelasSessao(s);
  // For other processing types, or when the tables or the index are not usable, the class already
  // in the session stays and the receipt is still accepted.
  if (t != nullptr && s.indice_doc >= 0 && s.indice_doc < kMaxDocumentos &&
      t->Doc[static_cast<std::size_t>(s.indice_doc)].TipoProcessamento == 3) {
    s.classe_documento = bytes[digitos];  // the server decides the class
  }
  // The three parts lie end to end. With 29 bytes there are 23 digits: protocol at 0 to 8, date at
  // 9 to 16, time at 17 to 22.
  s.protocolo = bytes.substr(0, tam_protocolo);
  s.data_recibo = bytes.substr(tam_protocolo, kTamDataRecibo);
  s.hora_recibo = bytes.substr(tam_protocolo + kTamDataRecibo, kTamHoraRecibo);
  GravarLog(3, "%s:%s retorno LerRecibo: %s %s %s\n", s.uf.c_str(), s.documento.c_str(), s.protocolo.c_str(),
            s.data_recibo.c_str(), s.hora_recibo.c_str());
  return 1;
}
