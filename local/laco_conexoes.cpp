// The poll loop: one thread serves every connection that is not running a
// script, calling each slot's armed callbacks as its socket is ready and its
// deadline passes.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "local/servidor_local.h"
#include "platform/codigos_erro.h"
#include "platform/relogio.h"
#include "platform/textos_erro.h"
#include "support/log.h"

void ServidorLocal::Despertar() {
  if (despertar_ < 0) return;
  std::uint64_t um = 1;
  ssize_t r = write(despertar_, &um, sizeof um);
  (void)r;  // full counter: the loop is awake anyway
}

// One thread serves every connection that is not running a script: accepts,
// receives, sends and the deadlines, through each slot's armed callbacks.
void ServidorLocal::LacoConexoes() {
  std::vector<pollfd> fds;
  std::vector<std::size_t> indices;
  while (!parando_.load()) {
    int escuta = escuta_.load();
    if (escuta < 0) break;
    fds.clear();
    indices.clear();
    fds.push_back({escuta, POLLIN, 0});
    fds.push_back({despertar_, POLLIN, 0});
    for (std::size_t i : ativas_) {
      ConexaoCliente& c = *tabela_[i];
      pollfd p{c.socket.load(), 0, 0};
      if (c.rotina_receber != nullptr) p.events |= POLLIN;
      if (c.rotina_transmitir != nullptr) p.events |= POLLOUT;
      fds.push_back(p);
      indices.push_back(i);
    }
    int r = poll(fds.data(), fds.size(), kEsperaLacoMs);
    if (r < 0 && errno != EINTR) {
      GravarLog(0, "E#C7122: select: %s\n",
                ObterTextoErro(Errno2ErroSocket(errno, false) - kBaseErroSocket));
      poll(nullptr, 0, kEsperaPollMs);
      continue;
    }
    if (parando_.load()) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t valor = 0;
      ssize_t lidos = read(despertar_, &valor, sizeof valor);
      (void)lidos;
    }
    for (std::size_t k = 0; k < indices.size(); ++k) {
      ConexaoCliente& c = *tabela_[indices[k]];
      if (r > 0 && fds[k + 2].revents != 0 && c.socket.load() == fds[k + 2].fd) {
        TratarEventos(c, fds[k + 2].revents);
      }
      if (c.socket.load() != -1 && !c.em_cgi.load()) VerificarPrazo(c);
    }
    // Closed or handed to a worker: no longer the loop's.
    std::erase_if(ativas_, [&](std::size_t i) {
      return tabela_[i]->socket.load() == -1 || tabela_[i]->em_cgi.load();
    });
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      for (int n = 0; n < kMaxAceitesPorPassada && !parando_.load(); ++n) {
        if (!EsperarConectarCliente(escuta)) break;
      }
    }
  }
  // Stopping: the loop closes what it serves; the workers close their own.
  for (std::size_t i : ativas_) {
    ConexaoCliente& c = *tabela_[i];
    if (c.socket.load() != -1 && !c.em_cgi.load()) FecharConexao(c);
  }
  ativas_.clear();
}

void ServidorLocal::TratarEventos(ConexaoCliente& c, short eventos) {
  dica_conexao_ = &c;
  int s = c.socket.load();
  if (eventos & POLLNVAL) {
    FecharConexao(c);
    return;
  }
  bool legivel = (eventos & (POLLIN | POLLHUP | POLLERR)) != 0;
  bool gravavel = (eventos & (POLLOUT | POLLHUP | POLLERR)) != 0;
  if (legivel && c.rotina_receber != nullptr) {
    RotinaConexao rotina = c.rotina_receber;
    (this->*rotina)(s);
    if (c.socket.load() != -1 && !c.em_cgi.load() && c.rotina_transmitir != nullptr && gravavel) {
      RotinaConexao transmitir = c.rotina_transmitir;
      (this->*transmitir)(s);
    }
  } else if (gravavel && c.rotina_transmitir != nullptr) {
    RotinaConexao transmitir = c.rotina_transmitir;
    (this->*transmitir)(s);
  }
}

void ServidorLocal::VerificarPrazo(ConexaoCliente& c) {
  if (c.rotina_prazo == nullptr || Agora().segundos <= c.prazo) return;
  dica_conexao_ = &c;
  c.prazo = kPrazoSemDeadline;
  RotinaConexao rotina = c.rotina_prazo;
  (this->*rotina)(c.socket.load());
  if (c.prazo == kPrazoSemDeadline) c.rotina_prazo = nullptr;
}

void ServidorLocal::FimTempoTransferencia(int socket) {
  ConexaoCliente* c = AcharConexao(socket);
  if (c == nullptr) {
    GravarLog(0, "E#I7100: Erro interno\n");
    return;
  }
  GravarLog(1, "E#C7101: Fim de tempo máximo esperando recepção %d\n", socket);
  FecharConexao(*c);
}
