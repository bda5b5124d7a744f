// Sending what a slot has queued: the transmit callback, which puts back
// what the socket did not take, and the close-after-send arming of an
// answered request.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "local/servidor_local.h"
#include "platform/relogio.h"
#include "support/fila.h"
#include "support/log.h"

// Sends at most one queued message per call. The poll loop calls again while the callback stays
// armed, and only a call that finds the queue empty disarms it and looks at the close flag.
void ServidorLocal::TransmitirCliente(int socket) {
  ConexaoCliente* c = AcharConexao(socket);
  if (c == nullptr) {
    GravarLog(0, "E#I7105: Erro interno\n");
    return;
  }
  if (c->saida.primeira != nullptr) {
    int tamanho = std::max<int>(c->saida.primeira->tamanho, 0);
    if (static_cast<std::size_t>(tamanho) > kTamBufferSocket) {
      GravarLog(0, "E#I7106: Mensagem truncada!\n");
      tamanho = static_cast<int>(kTamBufferSocket);
    }
    std::string buffer(static_cast<std::size_t>(std::max(tamanho, 1)), '\0');
    int lidos = ler_fila(buffer.data(), tamanho, &c->saida);
    if (lidos < 0) lidos = -lidos;
    ssize_t enviados = 0;
    if (lidos > 0) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error here; without it SIGPIPE could
      // end the whole server.
      enviados = send(socket, buffer.data(), static_cast<std::size_t>(lidos), MSG_NOSIGNAL);
      if (enviados < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
          enviados = 0;  // not ready after all: all of it goes back
        } else {
          if (errno == ENOBUFS) GravarLog(3, "  send(%d): WSAENOBUFS\n", socket);
          GravarLog(3, "E#C7107: Erro de escrita em socket: %s\n", TextoErroSocket(errno).c_str());
          FecharConexao(*c);
          return;
        }
      }
    }
    // If 1000 bytes were read from the queue and the socket took 600, the 400 starting at offset
    // 600 go back.
    if (enviados < lidos) {
      reescrever_fila(buffer.data() + enviados, lidos - static_cast<int>(enviados), &c->saida);
    }
    return;
  }
  // An idle socket is nearly always writable, so leaving the callback armed would make poll return
  // at once on every pass.
  c->rotina_transmitir = nullptr;
  if (c->flags & kFlagFecharAposEnvio) FecharConexao(*c);
}

// Receiving stays armed so that a hang-up is noticed; AnalisarEntrada drops what arrives once the
// flag is set. The new deadline counts from now and closes a slot whose client does not take the
// answer.
void ServidorLocal::ArmarFechamento(ConexaoCliente& c) {
  c.flags |= kFlagFecharAposEnvio;
  c.estado = AGUARDANDO_SENHA;
  c.prazo = Agora().segundos + kPrazoRecepcaoSegundos;
  c.rotina_prazo = &ServidorLocal::FimTempoTransferencia;
  c.rotina_receber = &ServidorLocal::ReceberCliente;
  c.rotina_transmitir = &ServidorLocal::TransmitirCliente;
}
