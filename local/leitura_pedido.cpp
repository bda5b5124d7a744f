// Reading a request's head: receiving it within its deadlines, the request
// line, the head's end and size, and the checks that the head names this
// service as its host and carries no foreign origin.
#include "local/leitura_pedido.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <string_view>

#include "local/resposta_http.h"
#include "local/servidor_local.h"
#include "platform/relogio.h"
#include "support/falha_utilitario.h"
#include "support/fila.h"
#include "support/log.h"
#include "support/texto.h"

namespace {

// The value of the head's field nome (ignoring case, blanks trimmed) and how
// often the field appears.
int ValorCampo(std::string_view pedido, std::string_view nome, std::string& valor) {
  // The search begins after the first line feed, so the request line is never taken for a field.
  // The count lets the caller tell a missing field (0) from a repeated one (2 or more).
  int vezes = 0;
  std::size_t pos = pedido.find('\n');
  while (pos != std::string_view::npos && pos + 1 < pedido.size()) {
    std::size_t inicio = pos + 1;
    std::size_t fim = pedido.find('\n', inicio);
    std::string_view linha = pedido.substr(inicio, fim == std::string_view::npos ? fim : fim - inicio);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    if (linha.empty()) break;  // the blank line: the body follows
    std::size_t dois_pontos = linha.find(':');
    if (dois_pontos != std::string_view::npos && IgualSemCaixa(linha.substr(0, dois_pontos), nome)) {
      std::string_view v = linha.substr(dois_pontos + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      // The first occurrence supplies the value; later ones only raise the count.
      if (vezes++ == 0) valor.assign(v);
    }
    pos = fim;
  }
  return vezes;
}

// The names this service answers to: 127.0.0.1 and localhost with its port.
bool HostProprio(std::string_view host, int porta) {
  // On port 8080 "localhost:8080" matches and plain "localhost" does not. The bare name is
  // accepted on port 80 only, because browsers leave the default port out of Host.
  std::string p = ":" + std::to_string(porta);
  for (std::string_view nome : {"127.0.0.1", "localhost"}) {
    if (IgualSemCaixa(host, std::string(nome) + p)) return true;
    if (porta == 80 && IgualSemCaixa(host, nome)) return true;
  }
  return false;
}

}  // namespace

// Adds what one recv delivers to entrada and has AnalisarEntrada look at the whole again. The slot
// may be closed when this returns, so callers must check its socket.
void ServidorLocal::ReceberCliente(int socket) {
  ConexaoCliente* c = AcharConexao(socket);
  if (c == nullptr) {
    GravarLog(0, "E#I7112: Erro interno\n");
    return;
  }
  int pendentes = 0;
  if (ioctl(socket, FIONREAD, &pendentes) != 0) {
    GravarLog(0, "E#C7113: Falhou ioctlsocket(%d): %s\n", socket, TextoErroSocket(errno).c_str());
    FecharConexao(*c);
    return;
  }
  // Readable with nothing pending usually means that the peer hung up. The first
  // kMaxLeiturasVazias such calls are let pass; after them recv is called to find out.
  if (pendentes <= 0) {
    int antes = c->leituras_vazias++;
    if (antes < kMaxLeiturasVazias) return;
  } else {
    if (c->leituras_vazias > 1) GravarLog(3, "Recebeu %d zeros em recv(%d)\n", c->leituras_vazias, socket);
    c->leituras_vazias = 0;
  }
  // Bytes do not move the deadline: a trickling client cannot hold the slot.
  std::size_t tamanho = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(pendentes, 1)), 1,
                                                kTamBufferSocket);
  // The size is at least 1: a recv of zero bytes returns 0, which would be read below as a closed
  // connection.
  std::string buffer(tamanho, '\0');
  // A monotonic clock, so that a change of the system time does not show up as a slow recv.
  std::int64_t inicio = SegundosMonotonicos();
  ssize_t n = recv(socket, buffer.data(), tamanho, 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      GravarLog(3, "  recv(%d): WSAEWOULDBLOCK\n", socket);
      return;
    }
    GravarLog(0, "E#C7114: Falhou recv(%d): %s\n", socket, TextoErroSocket(errno).c_str());
    FecharConexao(*c);
    return;
  }
  if (n == 0) {
    GravarLog(4, "Caiu conexao %d\n", socket);
    FecharConexao(*c);
    return;
  }
  std::int64_t levou = SegundosMonotonicos() - inicio;
  if (levou > 2) {
    GravarLog(3, "Advertencia: recv(%d) levou %d segundos\n", socket, static_cast<int>(levou));
  }
  // Earlier bytes that did not yet make a whole head are still in entrada, so the new ones
  // continue them.
  c->entrada.append(buffer.data(), static_cast<std::size_t>(n));
  AnalisarEntrada(*c);
}

namespace {

// Where the head ends (after its blank line), or npos.
std::size_t FimCabecalho(std::string_view dados) {
  // Takes bare line feeds as well as CR LF. In "GET / HTTP/1.1\r\nHost: x\r\n\r\n" the line feed
  // at 24 is followed by CR and LF at 25 and 26, so the result is 27.
  for (std::size_t i = dados.find('\n'); i != std::string_view::npos; i = dados.find('\n', i + 1)) {
    std::size_t j = i + 1;
    if (j < dados.size() && dados[j] == '\r') ++j;
    if (j < dados.size() && dados[j] == '\n') return j + 1;
  }
  return std::string_view::npos;
}

}  // namespace

// Parses from the first byte on each call, keeping no position between calls. It either puts the
// text back to wait for more, or settles the request by an answer, a hand-over or a close.
void ServidorLocal::AnalisarEntrada(ConexaoCliente& c) {
  std::string dados;
  // This empties entrada, so each path that waits must swap the bytes back or they are lost.
  dados.swap(c.entrada);
  if (c.flags & kFlagFecharAposEnvio) {
    // Answered already: the rest of the request (headers, body) is not a new one.
    GravarLog(3, "  AnalisarEntrada(%d): %d bytes depois da resposta descartados\n", c.socket.load(),
              static_cast<int>(dados.size()));
    return;
  }
  if (dados.size() > kTamBufferSocket) {
    GravarLog(0, "E#I7108: Mensagem truncada!\n");
    FecharConexao(c);
    return;
  }
  if (dados.empty()) {
    GravarLog(0, "E#C7109: Recebeu mensagem vazia!\n");
    FecharConexao(c);
    return;
  }
  // Set on each pass, so it can hold a partial head until the request is complete. OrigemAceita
  // and ExecutarPerl read the request from here.
  c.texto_pedido = dados;
  std::size_t fim = dados.find('\n');
  if (fim == std::string::npos) {
    if (dados.size() > kMaxLinhaSemFim) {
      GravarLog(0, "E#C7110: Recebeu comando muito grande! %d bytes\n", static_cast<int>(dados.size()));
      FecharConexao(c);
      return;
    }
    c.entrada.swap(dados);  // wait for the rest of the line
    return;
  }
  std::string_view linha(dados.data(), fim);
  auto branco = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
  auto palavra = [&](std::size_t& pos) {
    while (pos < linha.size() && branco(linha[pos])) ++pos;
    std::size_t inicio = pos;
    while (pos < linha.size() && !branco(linha[pos])) ++pos;
    return linha.substr(inicio, pos - inicio);
  };
  std::size_t pos = 0;
  std::string_view metodo = palavra(pos);
  if (metodo.size() <= kTamMetodo && (IgualSemCaixa(metodo, "get") || IgualSemCaixa(metodo, "post"))) {
    // Done once per connection. The new deadline counts from the accept, so time spent sending the
    // request line slowly is taken from the time for the head.
    if (!c.linha_recebida) {
      c.linha_recebida = true;
      if (c.rotina_prazo != nullptr) c.prazo = c.aceita + kPrazoCabecalhoSegundos;
    }
    std::size_t fim_cabecalho = FimCabecalho(dados);
    // A head that ends beyond the limit is refused even if complete. Without an end, waiting goes
    // on while the bytes held are within the limit, and the first byte over it brings the 431.
    if (fim_cabecalho == std::string::npos || fim_cabecalho > kMaxCabecalho) {
      if (dados.size() <= kMaxCabecalho) {
        c.entrada.swap(dados);  // wait for the rest of the head
        return;
      }
      GravarLog(1, "E#C7138: Cabeçalho do pedido passa de %d bytes\n", static_cast<int>(kMaxCabecalho));
      c.rotina_receber = nullptr;
      c.rotina_prazo = nullptr;
      c.cabecalho_completo = true;
      Retorno_HTTP(*this, c, 431, "Request Header Fields Too Large", "Cabeçalho muito grande.", "");
    } else {
      // Continues from where the method ended, so it must follow the first call of palavra. The
      // query stays in the path, and only an exact "/" becomes "/index.html".
      std::string caminho(palavra(pos));
      if (caminho == "/") caminho = "/index.html";
      c.caminho = caminho;
      // Disarmed before the dispatch, since the slot may belong to a CGI worker afterwards and the
      // loop must not change it then.
      c.rotina_receber = nullptr;
      c.rotina_prazo = nullptr;
      c.cabecalho_completo = true;
      DispararExaminarHTTP(*this, c);
    }
  } else {
    GravarLog(1, "E#C7111: O certificado não está autorizado!\n");
    std::string texto = FormatarTexto("%s Conexão inválida!\n", "ERRO_99");
    guardar_msg_fila(texto.data(), static_cast<int>(texto.size()), &c.saida);
    // Receiving stays armed here, but the flag makes the next call drop whatever else the client
    // sends.
    c.flags |= kFlagFecharAposEnvio;
    c.cabecalho_completo = true;
  }
  // em_cgi is tested first because a slot handed to a worker is no longer the loop's to touch. A
  // closed slot or an empty queue has nothing to send.
  if (!c.em_cgi.load() && c.socket.load() != -1 && c.saida.primeira != nullptr) {
    c.rotina_transmitir = &ServidorLocal::TransmitirCliente;
  }
}

// Runs the Host, Origin and Sec-Fetch-Site checks in turn. On false the 403 page has already been
// handed to Retorno_HTTP, so the caller must not answer again.
bool OrigemAceita(ServidorLocal& servidor, ConexaoCliente& c, bool cgi) {
  int porta = servidor.PortaEscuta();
  std::string host;
  // Exactly one Host is required. A foreign page whose own name resolves to this machine reaches
  // the port, but its requests carry that name here and are refused.
  if (ValorCampo(c.texto_pedido, "Host", host) != 1 || !HostProprio(host, porta)) {
    GravarLog(1, "E#C7011: Pedido para outro host recusado: %s\n", EscaparControles(host).c_str());
    Retorno_HTTP(servidor, c, 403, "Forbidden", "Host não aceito:", host);
    return false;
  }
  std::string origem;
  // A missing Origin is accepted, as browsers leave it out of ordinary navigation. The value
  // "null" has no http scheme and is refused.
  if (ValorCampo(c.texto_pedido, "Origin", origem) > 0) {
    bool propria = false;
    for (std::string_view esquema : {"http://"}) {
      if (ComecaSemCaixa(origem, esquema) && HostProprio(std::string_view(origem).substr(esquema.size()), porta)) {
        propria = true;
      }
    }
    if (!propria) {
      GravarLog(1, "E#C7012: Pedido de outra origem recusado: %s\n", EscaparControles(origem).c_str());
      Retorno_HTTP(servidor, c, 403, "Forbidden", "Origem não aceita:", origem);
      return false;
    }
  }
  std::string site;
  // A link followed from another site may carry no Origin, so scripts, which can cancel running
  // searches, get this further check. Clients that do not send the field pass.
  if (cgi && ValorCampo(c.texto_pedido, "Sec-Fetch-Site", site) > 0 && IgualSemCaixa(site, "cross-site")) {
    GravarLog(1, "E#C7013: Script pedido por outro site recusado: %s\n",
              EscaparControles(c.caminho).c_str());
    Retorno_HTTP(servidor, c, 403, "Forbidden", "Pedido de outro site não aceito:", c.caminho);
    return false;
  }
  return true;
}
