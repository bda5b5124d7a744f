/*
 * Runs an exchange on a session row, moving bytes between its socket and two message queues.
 * ExecutarTroca ties the context to the slot, starts the connection and waits for events.
 * ReceberMsgRede fills the input queue, AnalisarMensagemRecebida passes the bytes to the SOCKS or
 * protocol handler and arms writing if output is queued, and EnviarMsgRede sends it, returning to
 * the queue what was not taken. encerra stores the result, closes and throws to unwind to
 * ExecutarTroca. Slots are static and reused, so each exchange must leave its row empty, and the
 * protocol handler must be registered before data arrives.
 */
#include "transfer/transporte.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/codigos_erro.h"
#include "support/contadores_processo.h"
#include "support/log.h"
#include "platform/textos_erro.h"
#include "transfer/conexao.h"
#include "transfer/estatisticas.h"
#include "transfer/sessao_transmissao.h"
#include "transfer/tls.h"

namespace {

// Indexed by session row and reused by successive exchanges; only the handler pointer below is
// shared by all rows, hence atomic.
SlotConexao g_slots[kMaxSessoes];
std::atomic<TratadorProtocolo> g_tratador{nullptr};

// Socket error codes carry a base that is removed to get the number the text table expects.
const char* TextoSocket(int erro_socket) { return ObterTextoErro(erro_socket - kBaseErroSocket); }

void LogarContadores(const char* rotulo) { LerContadores(rotulo, kModoContadoresIntervalo, nullptr); }

// A socket that is not the row's: refused and closed.
void RecusarSocketAlheio(int linha, int socket, const char* codigo) {
  GravarLog(0, "%s: Atingiu limite máximo de %d conexões do sistema!\n", codigo, kMaxSessoes);
  GravarLog(0, "  fechou conexao %d\n", socket);
  // The events go before close, because the system may give the same descriptor number to a new
  // socket at once.
  ProgramarEvento(linha, EV_RECEPCAO, socket, nullptr);
  ProgramarEvento(linha, EV_TRANSMISSAO, socket, nullptr);
  close(socket);
}

// All pending input as one text.
std::string TirarEntrada(SlotConexao& slot) {
  std::string dados;
  while (slot.entrada.primeira != nullptr) {
    int tamanho = slot.entrada.primeira->tamanho;
    // At least one byte, so that data() is a real address even for a message of length zero.
    std::vector<char> buffer(static_cast<std::size_t>(std::max(tamanho, 1)));
    int lidos = ler_fila(buffer.data(), tamanho, &slot.entrada);
    if (lidos > 0) dados.append(buffer.data(), static_cast<std::size_t>(lidos));
  }
  return dados;
}

// The progress display's text reaches the "progresso" figure of a file
// transmission.
void PublicarProgresso(const SlotConexao& slot) {
  if (slot.contexto != nullptr && slot.contexto->sessao != nullptr &&
      slot.contexto->sessao->tipo == kSessaoTransmissaoArquivo) {
    AtualizarProgressoTransmissao(slot.indice_doc_vorn, slot.progresso.texto);
  }
}

}  // namespace

const char* NomeTipoOperacao(int tipo, char* buffer, int tamanho) {
  static const char* const kNomes[] = {
      "ESPERA_RESPOSTA_SENHA",     "ESPERA_OK_TX",          "ESPERA_TEM_RECIBO",
      "ESPERA_PODE_TX",            "ESPERA_PEDACO_RX",      "ESPERA_CONEXAO_SOCKS4",
      "ESPERA_RESPOSTA_METODO_V5", "ESPERA_AUTORIZACAO_SOCKS5", "ESPERA_CONEXAO_SOCKS5"};
  if (tipo >= 0 && tipo < static_cast<int>(std::size(kNomes))) return kNomes[tipo];
  std::snprintf(buffer, static_cast<std::size_t>(tamanho), "??? %d ???", tipo);
  return buffer;
}

// Writes the row number into the slot at each lookup, since the static slots start with -1 and the
// callbacks read it from there.
SlotConexao* SlotDaLinha(int linha) {
  if (linha < 0 || linha >= kMaxSessoes) return nullptr;
  SlotConexao* s = &g_slots[linha];
  s->linha = linha;
  return s;
}

void RegistrarTratadorProtocolo(TratadorProtocolo tratador) { g_tratador.store(tratador); }

Instantaneo<TabelasParametros>& TabelasTransferencia() {
  // Built on the first call, with initialization that the language makes thread-safe.
  static Instantaneo<TabelasParametros> tabelas;
  return tabelas;
}

// The pointer belongs to the context's string, so it is valid only while that context lives and
// its document name is unchanged.
const char* DocumentoSlot(const SlotConexao& slot) {
  return slot.contexto != nullptr ? slot.contexto->documento.c_str() : "";
}

int EnfileirarSaida(SlotConexao& slot, const void* bytes, int tamanho, bool sigilosa) {
  if (escrever_fila(bytes, tamanho, &slot.saida, sigilosa) != 0) return -1;
  // One flag per queued message, in queue order. If the two fell out of step, EnviarMsgRede would
  // dump a secret message or hide a plain one; a call with no bytes adds no flag.
  if (tamanho > 0) slot.saida_sigilosa.push_back(sigilosa);
  return 0;
}

void DevolverEntrada(SlotConexao& slot, std::string_view bytes) {
  if (!bytes.empty()) {
    reescrever_fila(bytes.data(), static_cast<int>(bytes.size()), &slot.entrada);
  }
}

// Counts bytes, not messages: messages of 10000 and 20 bytes give 10020. A null queue gives 0.
int TamanhoFila(const Fila* fila) {
  int total = 0;
  if (fila != nullptr) {
    for (const BufferFila* m = fila->primeira; m != nullptr; m = m->proxima_msg) total += m->tamanho;
  }
  GravarLog(9, "  TamanhoFila(%x) retornou: %d\n", Hexa32(fila), total);
  return total;
}

void FimTempoTransferencia(std::int32_t linha) { GravarLog(0, "FimTempoTransferencia(%d)\n", linha); }

// The expiry is counted before encerra, because encerra normally leaves by exception and nothing
// after it would run.
void FimTempoConexao(std::int32_t linha) {
  SlotConexao* slot = SlotDaLinha(linha);
  if (slot == nullptr) return;
  GravarLog(3, "E#C2878: %s FimTempoConexao(%d) %d\n", slot->rotulo.c_str(), linha, slot->socket);
  ContarFiguraConexao(slot->indice_doc_vorn, FiguraConexao::FimTempo);
  encerra(*slot, kRetornoFimTempo);
}

// Releases the connection without storing a result or throwing, and leaves the file open for
// encerra or ExecutarTroca to close. With the socket already at -1 it skips the socket steps.
void FecharConexao(SlotConexao& slot) {
  const char* doc = DocumentoSlot(slot);
  GravarLog(3, "%s:%s FecharConexao(%d) %d\n", slot.rotulo.c_str(), doc, slot.linha, slot.socket);
  LogarContadores("Entrando na FecharConexao");
  if (slot.contexto != nullptr && slot.contexto->sessao != nullptr &&
      slot.contexto->sessao->tipo == kSessaoTransmissaoArquivo) {
    EncerrarFigurasTransmissao(slot.indice_doc_vorn);
  }
  ProgramarAlarme(slot.linha, 0, FimTempoTransferencia, slot.linha);
  devolve_msg(&slot.entrada);
  if (slot.saida.primeira != nullptr) devolve_msg(&slot.saida);
  // Cleared together with the output queue, so that the flags of dropped messages do not attach to
  // the next ones.
  slot.saida_sigilosa.clear();
  slot.flags_conexao &= ~kSaidaPendente;
  // Done while the descriptor still belongs to this slot.
  if (slot.socket >= 0) {
    ProgramarEvento(slot.linha, EV_RECEPCAO, slot.socket, nullptr);
    ProgramarEvento(slot.linha, EV_TRANSMISSAO, slot.socket, nullptr);
  }
  ProgramarAlarme(slot.linha, 0, FimTempoConexao, slot.linha);
  // TLS ends before the socket does, since its connection runs over that descriptor.
  FecharTLS(slot);
  // The slot lets go of the socket before it is closed.
  if (const int s = slot.socket; s >= 0) {
    slot.socket = -1;
    shutdown(s, SHUT_RDWR);
    shutdown(s, SHUT_WR);
    close(s);
  }
  slot.flags_conexao = 0;
  // This makes the loop in ExecutarTroca stop when the connection was closed without an exception.
  if (slot.contexto != nullptr) slot.contexto->DeveEncerrar = 1;
  LogarContadores("Saindo da FecharConexao");
  GravarLog(3, "%s:%s retorno FecharConexao\n", slot.rotulo.c_str(), doc);
}

// The first code wins: a call made while another is running on the slot only sets DeveEncerrar and
// returns, leaving the stored result as it is.
void encerra(SlotConexao& slot, int codigo) {
  GravarLog(1, "%s:%s encerra(%d) %d\n", slot.rotulo.c_str(), DocumentoSlot(slot), slot.linha,
            codigo);
  LogarContadores("Entrando na encerra");
  if (slot.contexto != nullptr) slot.contexto->DeveEncerrar = 1;
  if (slot.guarda_encerra != 0) return;
  slot.resultado = codigo;
  if (slot.contexto != nullptr) slot.contexto->resultado = codigo;
  // Covers the closing steps, from which encerra could be called again; it is cleared before the
  // throw so the slot can end its next exchange.
  slot.guarda_encerra = 1;
  if (slot.socket >= 0) FecharConexao(slot);
  if (slot.fd_arquivo >= 0) {
    GravarLog(3, "%s:%s   Fechando arquivo[%d]\n", slot.rotulo.c_str(), DocumentoSlot(slot),
              slot.fd_arquivo);
    close(slot.fd_arquivo);
    slot.fd_arquivo = -1;
  }
  LogarContadores("Saindo da encerra - 1");
  slot.guarda_encerra = 0;
  LogarContadores("Saindo da encerra - antes do longjmp");
  // Unwinds through the event callback to the catch, so the return statements callers place after
  // encerra serve only the nested case.
  throw FimDaTroca{codigo};
}

// Handles one queued message per write event; the event stays armed, and the next one takes the
// following message or the rest of this one.
void EnviarMsgRede(int linha, int socket) {
  GravarLog(5, "  EnviarMsgRede(%d)\n", socket);
  SlotConexao* s = SlotDaLinha(linha);
  // The event may concern a socket the slot has already let go of.
  if (s == nullptr || s->socket != socket) {
    RecusarSocketAlheio(linha, socket, "E#I2850");
    return;
  }
  SlotConexao& slot = *s;
  const char* doc = DocumentoSlot(slot);
  // A socket with room is ready all the time, so the event is removed once the queue is empty;
  // otherwise the wait loop would spin.
  if (slot.saida.primeira == nullptr) {
    slot.flags_conexao &= ~kSaidaPendente;
    ProgramarEvento(linha, EV_TRANSMISSAO, socket, nullptr);
    return;
  }
  const int tamanho = slot.saida.primeira->tamanho;
  // The flag leaves with its message, before the bytes are read, to keep both queues aligned.
  const bool sigilosa = !slot.saida_sigilosa.empty() && slot.saida_sigilosa.front();
  if (!slot.saida_sigilosa.empty()) slot.saida_sigilosa.pop_front();
  std::vector<char> buffer(static_cast<std::size_t>(std::max(tamanho, 1)));
  int n = ler_fila(buffer.data(), tamanho, &slot.saida);
  if (n <= 0) {
    end_progress(&slot.progresso, slot.TamanhoArquivo);
    PublicarProgresso(slot);
    return;
  }
  // One write moves at most kMaxBytesRede; the rest goes back to the head.
  int enviar = std::min(n, kMaxBytesRede);
  // Puts back the bytes from de onward together with the secret flag, both at the head, so order
  // and secrecy survive a partial write.
  auto devolver = [&](int de) {
    reescrever_fila(buffer.data() + de, n - de, &slot.saida, sigilosa);
    slot.saida_sigilosa.push_front(sigilosa);
  };
  // Queued bytes are not yet sent. For a 25000-byte file whose second piece is being sent, with
  // 5000 left and an 18-byte line, it gives 25000 - 5000 - 10018 = 9982. The lines are counted
  // too, so the first piece gives -18 and shows nothing.
  const std::int64_t enviados =
      slot.TamanhoArquivo - slot.falta_transmitir - (TamanhoFila(&slot.saida) + n);
  if (enviados > 0) {
    show_progress(&slot.progresso, enviados, slot.TamanhoArquivo);
    PublicarProgresso(slot);
  }
  const bool tracar = NivelLog.load(std::memory_order_relaxed) > 0;
  if (tracar && !sigilosa) GravarLogHexa(3, buffer.data(), enviar);
  if (TLSAtivo(slot)) {
    const int escritos = EscreverTLS(slot, buffer.data(), enviar);
    if (escritos < 0) {
      // With tracing off, the failing bytes have not been logged yet, so they are dumped now,
      // unless secret.
      if (!tracar && !sigilosa) GravarLogHexa(0, buffer.data(), enviar);
      encerra(slot, kRetornoQueda);
      return;
    }
    // Compared with n, not enviar, so this covers both a short write and the part above the limit.
    if (escritos < n) devolver(escritos);
    GravarLog(5, "%s:%s  retorno EnviarMsgRede\n", slot.rotulo.c_str(), doc);
    return;
  }
  // MSG_NOSIGNAL makes a connection closed by the peer come back as an error instead of a SIGPIPE
  // that would end the process.
  ssize_t r = send(socket, buffer.data(), static_cast<std::size_t>(enviar), MSG_NOSIGNAL);
  if (r < 0) {
    // Nothing was sent: the whole message goes back and waits for the next write event.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      devolver(0);
      return;
    }
    int erro = ObterErroSocket(socket);
    if (!tracar && !sigilosa) GravarLogHexa(0, buffer.data(), enviar);
    GravarLog(0, "E#C2852[%s:%s]: Erro de escrita em socket: %s\n", slot.rotulo.c_str(), doc,
              TextoSocket(erro));
    ContarFiguraConexao(slot.indice_doc_vorn, FiguraConexao::Recusada);
    encerra(slot, kRetornoQueda);
    return;
  }
  if (r < n) devolver(static_cast<int>(r));
}

// Reads once per event, then has the input analysed at once. A result other than -1 ends the
// exchange here.
void ReceberMsgRede(int linha, int socket) {
  GravarLog(5, "ReceberMsgRede(%d)\n", socket);
  SlotConexao* s = SlotDaLinha(linha);
  if (s == nullptr || s->socket != socket) {
    RecusarSocketAlheio(linha, socket, "E#I2848");
    return;
  }
  SlotConexao& slot = *s;
  const char* doc = DocumentoSlot(slot);
  int disponiveis = 0;
  // Asks how many bytes are waiting before reading, because zero at a read event may mean a closed
  // connection.
  if (ioctl(socket, FIONREAD, &disponiveis) != 0) {
    int erro = ObterErroSocket(socket);
    GravarLog(0, "E#C2849[%s:%s]: Falhou ioctlsocket(%d): %s\n", slot.rotulo.c_str(), doc, socket,
              TextoSocket(erro));
    ContarFiguraConexao(slot.indice_doc_vorn, FiguraConexao::Recusada);
    // Closes without encerra, so no exception is thrown and the wait loop leaves through
    // DeveEncerrar.
    FecharConexao(slot);
    return;
  }
  GravarLog(5, "%s:%s    ler %d bytes fds: %d\n", slot.rotulo.c_str(), doc, disponiveis, socket);
  if (disponiveis == 0) {
    // The first ten empty events in a row are ignored. The eleventh goes on to the read, where a
    // closed connection shows itself; arriving bytes set the count back to 0.
    if (slot.zeros++ < kLimiteZerosLeitura) {
      GravarLog(5, "%s:%s    retorno ReceberMsgRede\n", slot.rotulo.c_str(), doc);
      return;
    }
  } else {
    if (slot.zeros > 1) {
      GravarLog(3, "%s:%s    Recebeu %d zeros em recv(%d)\n", slot.rotulo.c_str(), doc, slot.zeros,
                socket);
    }
    slot.zeros = 0;
  }
  // Renewed at each read that gets this far, so it measures silence, not the length of the
  // exchange.
  ProgramarAlarme(linha, kSegundosResposta, FimTempoConexao, linha);
  // Under TLS the socket holds encrypted records, so the plain recv below must not take them.
  if (TLSAtivo(slot)) {
    ReceberTLS(slot);
    GravarLog(5, "%s:%s retorno ReceberMsgRede\n", slot.rotulo.c_str(), doc);
    return;
  }
  GravarLog(5, "%s:%s  recv(%d) %d\n", slot.rotulo.c_str(), doc, socket, kMaxBytesRede);
  std::vector<char> buffer(kMaxBytesRede);
  ssize_t r = recv(socket, buffer.data(), buffer.size(), 0);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // Zero is an orderly close by the peer; here it ends the exchange the same way as a read error.
  if (r <= 0) {
    GravarLog(1, "%s:%s Caiu conexão %d\n", slot.rotulo.c_str(), doc, socket);
    ContarFiguraConexao(slot.indice_doc_vorn, FiguraConexao::Queda);
    encerra(slot, kRetornoQueda);
    return;
  }
  if (NivelLog.load(std::memory_order_relaxed) > 0) GravarLogHexa(3, buffer.data(), static_cast<int>(r));
  escrever_fila(buffer.data(), static_cast<int>(r), &slot.entrada);
  int resultado = AnalisarMensagemRecebida(slot);
  if (resultado != -1) encerra(slot, resultado);
  GravarLog(5, "%s:%s retorno ReceberMsgRede\n", slot.rotulo.c_str(), doc);
}

// Takes all pending input out and passes it on according to the data mode; what a handler does not
// use must be put back or it is lost. Returns -1 to go on, or the result with which the caller
// ends the exchange.
int AnalisarMensagemRecebida(SlotConexao& slot) {
  const char* doc = DocumentoSlot(slot);
  GravarLog(5, "%s:%s AnalisarMensagemRecebida(%d) %d\n", slot.rotulo.c_str(), doc, slot.linha,
            slot.modo_dados);
  std::string dados = TirarEntrada(slot);
  // The bound holds for bytes still waiting for their newline (and a SOCKS
  // reply); piece data and the lines behind it are the handler's to bound.
  std::size_t sem_fim = dados.size();
  if (slot.modo_dados == kModoDadosPedaco) sem_fim = 0;
  // find gives npos without a newline, and min turns that into the full size. A line of 2
  // characters followed by 30000 bytes counts as 2 and passes; 20001 bytes with no newline are
  // refused.
  if (slot.modo_dados == kModoLinhas) sem_fim = std::min(dados.find('\n'), dados.size());
  if (sem_fim > static_cast<std::size_t>(kMaxBytesRede)) {
    GravarLog(0, "E#I2812[%s:%s]: Mensagem truncada!\n", slot.rotulo.c_str(), doc);
    ContarFiguraConexao(slot.indice_doc_vorn, FiguraConexao::ErroProtocolo);
    return kRetornoErroProtocolo;
  }
  if (dados.empty()) return -1;
  int resultado = -1;
  if (slot.modo_dados == kModoSocks) {
    resultado = TratarRespostaSOCKS(slot, dados);
  } else if (slot.modo_dados == kModoLinhas && dados.find('\n') == std::string::npos) {
    // Half a line waits at the head of the queue. If "PODE_" arrives first and "TX" with its
    // newline later, the next call sees them joined.
    DevolverEntrada(slot, dados);
  } else {
    TratadorProtocolo tratador = g_tratador.load();
    if (tratador == nullptr) {
      char nome[32];
      GravarLog(0, "E#I2843[%s:%s]: Sem tratador do protocolo (%s)!\n", slot.rotulo.c_str(), doc,
                NomeTipoOperacao(slot.TipoOperacao, nome, sizeof nome));
      return kRetornoErroInterno;
    }
    resultado = tratador(slot, dados);
  }
  // Writing is armed only if the exchange goes on and the handler has not closed the socket; for
  // another result the caller closes everything.
  if (resultado == -1 && slot.saida.primeira != nullptr && slot.socket >= 0) {
    slot.flags_conexao |= kSaidaPendente;
    ProgramarEvento(slot.linha, EV_TRANSMISSAO, slot.socket, EnviarMsgRede);
  }
  return resultado;
}

// Blocks until the exchange is over and returns the context's result. The row must not be running
// another exchange, since the slot holds a single context.
int ExecutarTroca(ContextoCliente& contexto, int linha, int indice_doc_vorn, const char* uf) {
  SlotConexao* s = SlotDaLinha(linha);
  if (s == nullptr) {
    GravarLog(0, "E#I6212: Linha de sessão inválida em ExecutarTroca! (%d)\n", linha);
    contexto.resultado = kRetornoErroInterno;
    return contexto.resultado;
  }
  SlotConexao& slot = *s;
  // The shared pointers keep one version of the settings and tables for the whole exchange, even
  // if new ones are published meanwhile.
  if (!contexto.configuracao) contexto.configuracao = ObterConfiguracaoTEF();
  if (!contexto.tabelas) contexto.tabelas = TabelasTransferencia().Ler();
  slot.contexto = &contexto;
  // The slot is reused, so a guard left set would make encerra return without ending this
  // exchange.
  slot.guarda_encerra = 0;
  try {
    IniciarConexao(contexto, linha, indice_doc_vorn, uf);
    // Read again after each event, because callbacks may set it without throwing.
    while (contexto.DeveEncerrar == 0) {
      if (VerificarEvento(linha, EV_TEMPO) == -1) break;
    }
    if (contexto.DeveEncerrar != 0) {
      GravarLog(3, "%s:%s  Saiu por aqui com DeveEncerrar: %d\n", slot.rotulo.c_str(),
                DocumentoSlot(slot), contexto.DeveEncerrar);
    }
  } catch (const FimDaTroca&) {
    // encerra has stored the result and closed the connection.
  }
  // Whatever ended the loop, nothing of the exchange stays behind.
  if (slot.socket >= 0) FecharConexao(slot);
  // FecharConexao does not close the file, so an ending that did not pass through encerra still
  // has it open here.
  if (slot.fd_arquivo >= 0) {
    close(slot.fd_arquivo);
    slot.fd_arquivo = -1;
  }
  devolve_msg(&slot.entrada);
  devolve_msg(&slot.saida);
  slot.saida_sigilosa.clear();
  LimparEventos(linha);
  // The context belongs to the caller and may die after the return, while the slot stays; a kept
  // pointer would dangle.
  slot.contexto = nullptr;
  return contexto.resultado;
}
