// The CGI workers: a script request's slot leaves the poll loop for a thread
// of its own, which runs the script, streams its answer and closes the
// connection.
#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "local/resposta_http.h"
#include "local/servidor_local.h"
#include "platform/processo.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/fila.h"
#include "support/log.h"

void ServidorLocal::DespacharCgi(ConexaoCliente& c) {
  std::size_t indice = 0;
  while (indice < tabela_.size() && tabela_[indice].get() != &c) ++indice;
  if (c.thread.joinable()) c.thread.join();  // a worker of an earlier request, ended
  c.rotina_receber = c.rotina_transmitir = c.rotina_prazo = nullptr;
  c.em_cgi.store(true);
  c.thread_ativa.store(true);
  try {
    c.thread = std::thread(&ServidorLocal::ServirCgi, this, indice);
  } catch (const std::system_error& e) {
    GravarLog(0, "E#C7119: Erro %d em _beginthreadex: %s\n", e.code().value(),
              TextoErroSistema(e.code().value()).c_str());
    c.thread_ativa.store(false);
    c.em_cgi.store(false);
    FecharConexao(c);
  }
}

void ServidorLocal::ServirCgi(std::size_t indice) {
  ConexaoCliente& c = *tabela_[indice];
  dica_conexao_ = &c;
  c.id_thread = static_cast<std::uint32_t>(IdThread());
  ConcluirCgi(*this, c);
  // What is still queued (the rest of the answer, a cancel page) goes out,
  // then the connection closes.
  if (c.socket.load() != -1 && EscoarSaida(c)) FecharConexao(c);
  devolve_msg(&c.saida);  // what was queued after the browser had gone
  c.em_cgi.store(false);
  c.thread_ativa.store(false);
  Despertar();
}

bool ServidorLocal::EscoarSaida(ConexaoCliente& c) {
  std::int64_t prazo = Agora().segundos + kPrazoRecepcaoSegundos;
  while (c.socket.load() != -1 && c.saida.primeira != nullptr) {
    if (parando_.load()) {
      FecharConexao(c);
      return false;
    }
    int s = c.socket.load();
    pollfd p{s, POLLOUT, 0};
    int r = poll(&p, 1, kEsperaLacoMs);
    if (r < 0 && errno != EINTR) {
      FecharConexao(c);
      return false;
    }
    if (r > 0) {
      if (p.revents & (POLLNVAL | POLLERR | POLLHUP)) {
        FecharConexao(c);
        return false;
      }
      int antes = c.saida.mensagens;
      std::int32_t tamanho = c.saida.primeira->tamanho;
      TransmitirCliente(s);
      if (c.socket.load() == -1) return false;
      if (c.saida.mensagens != antes ||
          (c.saida.primeira != nullptr && c.saida.primeira->tamanho != tamanho)) {
        prazo = Agora().segundos + kPrazoRecepcaoSegundos;  // it moves
      }
    }
    if (Agora().segundos > prazo) {
      GravarLog(1, "E#C7101: Fim de tempo máximo esperando recepção %d\n", s);
      FecharConexao(c);
      return false;
    }
  }
  return c.socket.load() != -1;
}
