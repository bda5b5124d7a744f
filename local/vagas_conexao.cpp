// The connection table's slots: a new connection into a free slot, its
// admission past the tolerance (an idle one evicted to make room), the
// client's host name, finding a slot by its socket, and closing.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "local/servidor_local.h"
#include "platform/codigos_erro.h"
#include "platform/processo.h"
#include "platform/relogio.h"
#include "platform/resolvedor.h"
#include "platform/textos_erro.h"
#include "support/contadores_processo.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"

// Takes one connection off the listening queue. True means one was accepted, even if it was then
// refused or closed for want of a slot; false means there was nothing to take, accept failed or
// the server is stopping.
bool ServidorLocal::EsperarConectarCliente(int escuta) {
  // SOCK_NONBLOCK applies to the new socket, not to escuta. SOCK_CLOEXEC keeps the descriptor out
  // of programs this process executes.
  int s = accept4(escuta, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (s < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    int erro = Errno2ErroSocket(errno, true) - kBaseErroSocket;
    if (parando_.load() || erro == EINTR) return false;
    GravarLog(0, "E#C7115: Falhou accept(%d): %s\n", escuta, ObterTextoErro(erro));
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      poll(nullptr, 0, kEsperaPollMs);  // out of descriptors: do not spin
    }
    return false;
  }
  if (parando_.load()) {
    close(s);
    return false;
  }
  ConexaoCliente* livre = nullptr;
  std::size_t indice = 0;
  for (std::size_t i = 0; i < tabela_.size(); ++i) {
    ConexaoCliente& c = *tabela_[i];
    // A socket of -1 alone does not make a slot free: ServirCgi closes its connection first and
    // clears em_cgi later, still using saida in between.
    if (c.socket.load() != -1 || c.em_cgi.load()) continue;
    if (c.thread.joinable()) {
      // Joining a running worker would stall the accepting thread. Once thread_ativa is false the
      // worker has almost returned, so the join below is short.
      if (c.thread_ativa.load()) continue;  // free, but its worker still ends
      c.thread.join();
    }
    livre = &c;
    indice = i;
    break;
  }
  if (livre == nullptr) {
    GravarLog(0, "E#I7117: Atingiu limite máximo de %d conexões do sistema!\n",
              static_cast<int>(tabela_.size()));
    if (close(s) != 0) {
      GravarLog(0, "E#C7118: Erro ao fechar socket[%d]: %s\n", s, TextoErroSocket(errno).c_str());
    }
    return true;
  }
  // The slot is reset while its socket is still -1, so a search by socket number cannot find it
  // half prepared.
  livre->leituras_vazias = 0;
  livre->estado = AGUARDANDO_SENHA;
  livre->flags = 0;
  livre->entrada.clear();
  devolve_msg(&livre->saida);  // nothing of an earlier request goes to this one
  livre->linha_recebida = false;
  livre->cabecalho_completo = false;
  livre->aceita = Agora().segundos;
  // Gives a strict order of arrival, which aceita cannot, as two connections may share the same
  // second. DespejarOciosa compares it to find the oldest.
  livre->ordem = ++aceites_;
  livre->rotina_prazo = livre->rotina_receber = livre->rotina_transmitir = nullptr;
  livre->socket.store(s);
  int atuais = atuais_.fetch_add(1) + 1;
  ConexoesAbertas.store(atuais);
  if (atuais > maximo_.load()) {
    maximo_.store(atuais);
    quando_maximo_.store(Agora().segundos);
  }
  livre->id_thread = static_cast<std::uint32_t>(IdThread());
  // On false ConectarCliente has already closed the connection, so the slot must not be listed.
  // Listing it only afterwards also keeps DespejarOciosa, which walks ativas_, from evicting the
  // very connection being admitted.
  if (ConectarCliente(indice)) ativas_.push_back(indice);
  return true;
}

// Looks in the cache first and asks the resolver only on a miss. The lock is released during the
// lookup, so a slow answer does not hold up other users of the cache. A failed lookup is stored
// too, as an empty name, and is not tried again.
std::string ServidorLocal::NomeHostCliente(const std::string& ip, in_addr endereco) {
  {
    std::lock_guard<std::mutex> trava(trava_cache_);
    for (const auto& e : cache_nomes_) {
      if (e.ip == ip) return e.nome;
    }
  }
  NomesEndereco nomes;
  std::string nome;
  if (ResolvedorAtual().NomesDoEndereco(endereco, nomes)) {
    nome = nomes.nome.substr(0, kTamNomeHostCliente);
    for (const auto& a : nomes.aliases) GravarLog(3, "  alias: %s\n", a.c_str());
  }
  std::lock_guard<std::mutex> trava(trava_cache_);
  cache_nomes_.push_back({ip, nome == nome_host_local_ ? std::string() : nome});
  return nome;
}

// Past twice the tolerance the oldest connection that has not yet sent its
// whole head goes, so that idle connections never lock new ones out; false
// when every connection is busy with a request.
bool ServidorLocal::DespejarOciosa() {
  ConexaoCliente* mais_velha = nullptr;
  for (std::size_t i : ativas_) {
    ConexaoCliente& c = *tabela_[i];
    // ativas_ may still list slots already closed, so the socket is tested here. With ordem 7
    // (head complete), 9 and 12 (both still waiting), 9 is the one closed.
    if (c.socket.load() == -1 || c.em_cgi.load() || c.cabecalho_completo) continue;
    if (mais_velha == nullptr || c.ordem < mais_velha->ordem) mais_velha = &c;
  }
  if (mais_velha == nullptr) return false;
  // Logged before closing, because FecharConexao sets the socket to -1.
  GravarLog(1, "E#C7137: Conexão %d ociosa fechada para dar lugar a outra\n",
            mais_velha->socket.load());
  FecharConexao(*mais_velha);
  return true;
}

// Completes the admission of a slot whose socket is stored and already counted in atuais_. It
// returns false only after closing the connection itself.
bool ServidorLocal::ConectarCliente(std::size_t indice) {
  ConexaoCliente& c = *tabela_[indice];
  int s = c.socket.load();
  sockaddr_in par{};
  socklen_t tam = sizeof par;
  // A failure here does not refuse the client: it goes on with an empty address and no host name.
  if (getpeername(s, reinterpret_cast<sockaddr*>(&par), &tam) != 0) {
    GravarLog(0, "E#C7120: Falhou getpeername(%d): %s\n", s, TextoErroSocket(errno).c_str());
    c.ip.clear();
  } else {
    c.ip = FormatarEnderecoIP(par.sin_addr).substr(0, kTamIpCliente);
  }
  c.nome_host = c.ip.empty() ? std::string() : NomeHostCliente(c.ip, par.sin_addr);
  GravarLog(3, "%d  cliente: URL: [%s] IP: %s\n", s, c.nome_host.c_str(), c.ip.c_str());

  // The count includes this connection. If the tolerance were 10, the 11th to the 20th would only
  // be recorded, and the 21st would need an idle one closed to get in.
  int atuais = atuais_.load();
  if (atuais > 2 * kToleranciaConexoes) {
    GravarHistoricoLocal(FormatarTexto("TENTOU ULTRAPASSAR %d/%d conexões simultâneas TOLERAVEL",
                                       atuais, 2 * kToleranciaConexoes));
    if (!DespejarOciosa()) {
      FecharConexao(c);
      admitidas_.fetch_add(1);
      return false;
    }
  } else if (atuais > kToleranciaConexoes) {
    GravarHistoricoLocal(FormatarTexto("TENTOU ULTRAPASSAR %d/%d conexões simultâneas", atuais,
                                       kToleranciaConexoes));
  }
  // Counted from the accept, so time spent on the name lookup above uses up part of the client's
  // allowance.
  c.prazo = c.aceita + kPrazoPrimeiraLinhaSegundos;
  c.rotina_prazo = &ServidorLocal::FimTempoTransferencia;
  c.rotina_receber = &ServidorLocal::ReceberCliente;
  c.rotina_transmitir = nullptr;
  admitidas_.fetch_add(1);
  return true;
}

ConexaoCliente* ServidorLocal::AcharConexao(int socket) {
  // Free slots hold -1, so without this test a negative number would match one of them.
  if (socket < 0) return nullptr;
  // ServirCgi points the hint at its own connection. The socket is compared again because the slot
  // may have been closed or reused since.
  if (dica_conexao_ != nullptr && dica_conexao_->socket.load() == socket) return dica_conexao_;
  for (auto& c : tabela_) {
    if (c->socket.load() == socket) return c.get();
  }
  return nullptr;
}

// May be called again on a closed slot: the exchange then gives -1, and neither the count nor a
// descriptor is touched. em_cgi and thread_ativa are left alone, so a slot closed by its own
// worker stays reserved until ServirCgi ends.
void ServidorLocal::FecharConexao(ConexaoCliente& c) {
  GravarLog(3, "  FecharConexao(%d)\n", c.socket.load());
  LerContadores("Dentro de FecharConexao", kModoContadoresNenhum, nullptr);
  c.rotina_prazo = nullptr;
  c.entrada.clear();
  devolve_msg(&c.saida);
  c.rotina_transmitir = nullptr;
  c.rotina_receber = nullptr;
  c.flags = 0;
  int s = c.socket.exchange(-1);  // freed before the number can be handed out again
  if (s != -1) {
    int atuais = atuais_.fetch_sub(1) - 1;
    ConexoesAbertas.store(atuais);
    bool parando = parando_.load();
    // ENOTCONN only means that the peer had already gone, so it is not logged.
    if (shutdown(s, SHUT_RDWR) != 0 && !parando && errno != ENOTCONN) {
      GravarLog(1, "E#C7102: Erro ao executar shutdown[%d]: %s\n", s, TextoErroSocket(errno).c_str());
    }
    if (close(s) != 0 && !parando) {
      GravarLog(1, "E#C7104: Erro ao fechar socket[%d]: %s\n", s, TextoErroSocket(errno).c_str());
    }
  }
  LerContadores("Saindo de FecharConexao", kModoContadoresNenhum, nullptr);
  GravarLog(3, " retorno FecharConexao Num conexões: %d\n", atuais_.load());
}
