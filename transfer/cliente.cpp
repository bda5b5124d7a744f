/*
 * Runs one file exchange with the authority's server and turns its ending into a result code.
 * m_qmb_clnt copies the caller's strings into a ContextoCliente, derives the login credential,
 * resets the row's protocol fields and hands control to ExecutarTroca. When that returns, the
 * slot's flags and the context tell whether an answer file really arrived, and the outcome goes to
 * the session. The slot, context and session are shared state, so a row serves one exchange at a
 * time.
 */
#include "transfer/cliente.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/log.h"
#include "transfer/credencial.h"
#include "transfer/protocolo_cliente.h"
#include "transfer/transporte.h"

namespace {

// Null gives an empty string, and strnlen stops at maximo, so an overlong argument is cut instead
// of being read to its end.
std::string Texto(const char* s, std::size_t maximo) {
  return s == nullptr ? std::string() : std::string(s, strnlen(s, maximo));
}

// Clears the protocol fields the connection set-up leaves to the client.
void PrepararSlot(SlotConexao& slot) {
  // m_qmb_clnt judges the ending by resposta_anunciada and fim_rx_concluido, so values left by an
  // earlier exchange on this row would falsify the result.
  slot.resposta_anunciada = false;
  slot.fim_rx_concluido = false;
  slot.ok_senha3 = 0;
  slot.pedaco = 0;
  slot.TamanhoArquivo = 0;
  slot.falta_transmitir = 0;
  slot.falta_receber = 0;
  slot.tamanho_pedaco = 0;
  slot.recebido_pedaco = 0;
  slot.offset_retomada = 0;
  slot.caminho_recebido.clear();
  slot.arquivo_aberto.clear();
  slot.inicio = 0;
  slot.fim = 0;
}

}  // namespace

CodigoRetornoTransmissao m_qmb_clnt(const char* host, const char* uf, const char* senha_servidor,
                                    const char* p4, const char* p5, const char* pasta,
                                    const char* arquivo, char* recebido, int linha,
                                    SessaoTransmissao* sessao) {
  const std::string documento = sessao != nullptr ? sessao->documento : std::string();
  const std::string rotulo = Texto(uf, kTamRotuloSlot);
  GravarLog(3, "%s:%s m_qmb_clnt(%s, %s, %x, %x, %s, %s, %s, %x, %d, %x)\n", rotulo.c_str(),
            documento.c_str(), host != nullptr ? host : "", rotulo.c_str(), Hexa32(senha_servidor),
            Hexa32(p4), p5 != nullptr ? p5 : "", pasta != nullptr ? pasta : "",
            arquivo != nullptr ? arquivo : "", Hexa32(recebido), linha, Hexa32(sessao));
  // Emptied before the argument check, so the early return also leaves a valid empty name.
  if (recebido != nullptr) recebido[0] = '\0';
  SlotConexao* s = SlotDaLinha(linha);
  if (s == nullptr || sessao == nullptr || host == nullptr || uf == nullptr || pasta == nullptr ||
      arquivo == nullptr) {
    GravarLog(0, "E#I6212: Argumentos inválidos em m_qmb_clnt! (%d)\n", linha);
    if (sessao != nullptr) {
      sessao->sucesso = 0;
      sessao->resultado = kRetornoErroProtocolo;
    }
    return kRetornoErroProtocolo;
  }
  SlotConexao& slot = *s;

  ContextoCliente contexto;
  contexto.host = Texto(host, kTamHostContexto);
  contexto.pasta = Texto(pasta, kTamPastaContexto);
  contexto.arquivo = Texto(arquivo, kTamArquivoContexto);
  contexto.documento = documento;
  contexto.sessao = sessao;
  // The zeroed extra byte keeps the copy terminated even when the password fills all
  // kTamSenhaCredencial bytes.
  char senha[kTamSenhaCredencial + 1] = {};
  if (senha_servidor != nullptr) std::memcpy(senha, senha_servidor, strnlen(senha_servidor, kTamSenhaCredencial));
  CalcularSenha(contexto.arquivo.c_str(), reinterpret_cast<char*>(contexto.credencial.data()),
                kTamCredencial, rotulo.c_str(), senha);
  explicit_bzero(senha, sizeof senha);
  sessao->primeiro_pedaco.clear();

  PrepararSlot(slot);
  // The handler must be in place before ExecutarTroca starts to deliver messages.
  RegistrarTratadorProtocolo(TratarMensagemProtocolo);
  int resultado = ExecutarTroca(contexto, linha, sessao->indice_doc_vorn, rotulo.c_str());
  explicit_bzero(contexto.credencial.data(), contexto.credencial.size());

  // Only a FIM_RX taken whole is a success; an ending without an error code
  // is a missing answer, or an incomplete one.
  if (resultado == kRetornoSucesso && !slot.fim_rx_concluido) {
    resultado = slot.resposta_anunciada ? kRetornoRecepcaoIncompleta : kRetornoSemRecebido;
  }
  if (resultado == kRetornoSucesso && contexto.recebido.empty()) resultado = kRetornoSemRecebido;
  if (recebido != nullptr) {
    // At most 200 bytes are copied, which leaves the last of the 201 for the terminator.
    const std::size_t n = std::min<std::size_t>(contexto.recebido.size(), kTamBufferRecebido - 1);
    std::memcpy(recebido, contexto.recebido.data(), n);
    recebido[n] = '\0';
  }
  sessao->sucesso = resultado == kRetornoSucesso ? 1 : 0;
  sessao->resultado = resultado;
  if (resultado == kRetornoMensagem) sessao->mensagem = contexto.mensagem.substr(0, kTamMensagemContexto);
  GravarLog(3, "%s:%s  Retorno da m_qmb_clnt(): %d\n", rotulo.c_str(), documento.c_str(), resultado);
  return resultado;
}
