// The local web server's connection layer.
#include "local/servidor_local.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "local/executar_perl.h"
#include "local/resposta_http.h"
#include "platform/codigos_erro.h"
#include "platform/processo.h"
#include "platform/relogio.h"
#include "platform/resolvedor.h"
#include "support/contadores_processo.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"
#include "platform/textos_erro.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"

namespace {

// The slot a callback is most likely called for; numbers are unique among
// slots, so checking it first finds the same slot as the table scan.
thread_local ConexaoCliente* dica_conexao = nullptr;

std::string Cortar(std::string texto, std::size_t maximo) {
  if (texto.size() > maximo) texto.resize(maximo);
  return texto;
}

}  // namespace

std::string FormatarEnderecoIP(in_addr endereco) {
  const auto* b = reinterpret_cast<const unsigned char*>(&endereco.s_addr);
  return FormatarTexto("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

std::string TextoErroSocket(int numero) {
  return ObterTextoErro(Errno2ErroSocket(numero, false) - kBaseErroSocket);
}

void GravarHistoricoLocal(const std::string& linha) {
  GravarHistoricoCompacto(ObterConfiguracaoTEF()->nome_computador, "", linha);
}

ServidorLocal::ServidorLocal(ContextoServidorLocal contexto) : contexto_(std::move(contexto)) {
  tabela_.reserve(contexto_.tamanho_tabela);
  for (std::size_t i = 0; i < contexto_.tamanho_tabela; ++i) {
    tabela_.push_back(std::make_unique<ConexaoCliente>());
  }
}

ServidorLocal::~ServidorLocal() {
  EncerrarSocket();
  for (auto& c : tabela_) devolve_msg(&c->saida);
  if (despertar_ >= 0) close(despertar_);
}

void ServidorLocal::Parar() {
  if (contexto_.encerra) contexto_.encerra(1);
}

int ServidorLocal::IniciarSocket() {
  GravarLog(3, "IniciarSocket() com %d entradas na tabela de conexoes\n",
            static_cast<int>(tabela_.size()));
  for (auto& c : tabela_) c->socket.store(-1);
  auto configuracao = ObterConfiguracaoTEF();
  if (!configuracao->somente_validar) {
    if (configuracao->senha_base_certificados.Vazio()) {
      GravarLog(0, "E#C7135: Não foi definida a senha da base de certificados digitais!\n");
      Parar();
      return -1;
    }
    if (configuracao->nome_base_certificados.empty()) {
      GravarLog(0, "E#C7136: Não foi definida o nome da base de certificados digitais!\n");
      Parar();
      return -1;
    }
    if (contexto_.TestarBaseCertificados) sbc_ = Cortar(contexto_.TestarBaseCertificados(), 69);
  }
  char nome[kTamNomeHostLocal + 1] = {};
  if (gethostname(nome, kTamNomeHostLocal) != 0) {
    GravarLog(0, "E#I7134: Falhou gethostname(): %ld\n", static_cast<long>(errno));
    Parar();
    return -1;
  }
  nome_host_local_ = nome;
  return EscutarClientes();
}

int ServidorLocal::EscutarClientes() {
  for (auto& c : tabela_) c->socket.store(-1);
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    GravarLog(0, "E#C7124: Falhou socket(): %s\n", TextoErroSocket(errno).c_str());
    Parar();
    return -1;
  }
  int porta = ResolvedorAtual().PortaDoServico(kServicoPortaLocal, "tcp", kPortaLocalPadrao);
  int um = 1;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um) != 0) {
    GravarLog(0, "E#C7125: Falhou setsockopt(SO_REUSEADDR): %s\n", TextoErroSocket(errno).c_str());
  }
  int lido = 0;
  socklen_t tam = sizeof lido;
  if (getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &lido, &tam) != 0) {
    GravarLog(0, "E#C7126: Falhou getsockopt(SO_REUSEADDR): %s\n", TextoErroSocket(errno).c_str());
  } else {
    GravarLog(3, "  SO_REUSEADDR: %d\n", lido);
  }
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_port = htons(static_cast<std::uint16_t>(porta));
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // 127.0.0.1 only
  if (bind(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0) {
    GravarLog(0, "E#C7127: Falhou bind(%d): %s\n", s, TextoErroSocket(errno).c_str());
    close(s);
    Parar();
    return -1;
  }
  if (listen(s, kBacklogEscuta) != 0) {
    GravarLog(0, "E#C7128: Falhou listen(%d): %s\n", s, TextoErroSocket(errno).c_str());
    close(s);
    Parar();
    return -1;
  }
  if (despertar_ < 0) despertar_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  sockaddr_in local{};
  tam = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &tam) == 0) porta_.store(ntohs(local.sin_port));
  escuta_.store(s);
  parando_.store(false);
  try {
    thread_laco_ = std::thread(&ServidorLocal::LacoConexoes, this);
  } catch (const std::system_error& e) {
    GravarLog(0, "E#C7131: Erro %d em _beginthreadex: %s\n", e.code().value(),
              ObterTextoErro(Errno2CodigoErro(e.code().value())));
    escuta_.store(-1);
    close(s);
    return -1;
  }
  return 0;
}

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
  dica_conexao = &c;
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
  dica_conexao = &c;
  c.prazo = kPrazoSemDeadline;
  RotinaConexao rotina = c.rotina_prazo;
  (this->*rotina)(c.socket.load());
  if (c.prazo == kPrazoSemDeadline) c.rotina_prazo = nullptr;
}

bool ServidorLocal::EsperarConectarCliente(int escuta) {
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
    if (c.socket.load() != -1 || c.em_cgi.load()) continue;
    if (c.thread.joinable()) {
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
  livre->leituras_vazias = 0;
  livre->estado = AGUARDANDO_SENHA;
  livre->flags = 0;
  livre->entrada.clear();
  devolve_msg(&livre->saida);  // nothing of an earlier request goes to this one
  livre->linha_recebida = false;
  livre->cabecalho_completo = false;
  livre->aceita = Agora().segundos;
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
  if (ConectarCliente(indice)) ativas_.push_back(indice);
  return true;
}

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
    nome = Cortar(nomes.nome, kTamNomeHostCliente);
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
    if (c.socket.load() == -1 || c.em_cgi.load() || c.cabecalho_completo) continue;
    if (mais_velha == nullptr || c.ordem < mais_velha->ordem) mais_velha = &c;
  }
  if (mais_velha == nullptr) return false;
  GravarLog(1, "E#C7137: Conexão %d ociosa fechada para dar lugar a outra\n",
            mais_velha->socket.load());
  FecharConexao(*mais_velha);
  return true;
}

bool ServidorLocal::ConectarCliente(std::size_t indice) {
  ConexaoCliente& c = *tabela_[indice];
  int s = c.socket.load();
  sockaddr_in par{};
  socklen_t tam = sizeof par;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&par), &tam) != 0) {
    GravarLog(0, "E#C7120: Falhou getpeername(%d): %s\n", s, TextoErroSocket(errno).c_str());
    c.ip.clear();
  } else {
    c.ip = Cortar(FormatarEnderecoIP(par.sin_addr), kTamIpCliente);
  }
  c.nome_host = c.ip.empty() ? std::string() : NomeHostCliente(c.ip, par.sin_addr);
  GravarLog(3, "%d  cliente: URL: [%s] IP: %s\n", s, c.nome_host.c_str(), c.ip.c_str());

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
  c.prazo = c.aceita + kPrazoPrimeiraLinhaSegundos;
  c.rotina_prazo = &ServidorLocal::FimTempoTransferencia;
  c.rotina_receber = &ServidorLocal::ReceberCliente;
  c.rotina_transmitir = nullptr;
  admitidas_.fetch_add(1);
  return true;
}

ConexaoCliente* ServidorLocal::AcharConexao(int socket) {
  if (socket < 0) return nullptr;
  if (dica_conexao != nullptr && dica_conexao->socket.load() == socket) return dica_conexao;
  for (auto& c : tabela_) {
    if (c->socket.load() == socket) return c.get();
  }
  return nullptr;
}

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
  std::string buffer(tamanho, '\0');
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
  c->entrada.append(buffer.data(), static_cast<std::size_t>(n));
  AnalisarEntrada(*c);
}

namespace {

// Where the head ends (after its blank line), or npos.
std::size_t FimCabecalho(std::string_view dados) {
  for (std::size_t i = dados.find('\n'); i != std::string_view::npos; i = dados.find('\n', i + 1)) {
    std::size_t j = i + 1;
    if (j < dados.size() && dados[j] == '\r') ++j;
    if (j < dados.size() && dados[j] == '\n') return j + 1;
  }
  return std::string_view::npos;
}

}  // namespace

void ServidorLocal::AnalisarEntrada(ConexaoCliente& c) {
  std::string dados;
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
    if (!c.linha_recebida) {
      c.linha_recebida = true;
      if (c.rotina_prazo != nullptr) c.prazo = c.aceita + kPrazoCabecalhoSegundos;
    }
    std::size_t fim_cabecalho = FimCabecalho(dados);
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
      std::string caminho(palavra(pos));
      if (caminho == "/") caminho = "/index.html";
      c.caminho = caminho;
      c.rotina_receber = nullptr;
      c.rotina_prazo = nullptr;
      c.cabecalho_completo = true;
      DispararExaminarHTTP(*this, c);
    }
  } else {
    GravarLog(1, "E#C7111: O certificado não está autorizado!\n");
    std::string texto = FormatarTexto("%s Conexão inválida!\n", "ERRO_99");
    guardar_msg_fila(texto.data(), static_cast<int>(texto.size()), &c.saida);
    c.flags |= kFlagFecharAposEnvio;
    c.cabecalho_completo = true;
  }
  if (!c.em_cgi.load() && c.socket.load() != -1 && c.saida.primeira != nullptr) {
    c.rotina_transmitir = &ServidorLocal::TransmitirCliente;
  }
}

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
    if (enviados < lidos) {
      reescrever_fila(buffer.data() + enviados, lidos - static_cast<int>(enviados), &c->saida);
    }
    return;
  }
  c->rotina_transmitir = nullptr;
  if (c->flags & kFlagFecharAposEnvio) FecharConexao(*c);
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

void ServidorLocal::ArmarFechamento(ConexaoCliente& c) {
  c.flags |= kFlagFecharAposEnvio;
  c.estado = AGUARDANDO_SENHA;
  c.prazo = Agora().segundos + kPrazoRecepcaoSegundos;
  c.rotina_prazo = &ServidorLocal::FimTempoTransferencia;
  c.rotina_receber = &ServidorLocal::ReceberCliente;
  c.rotina_transmitir = &ServidorLocal::TransmitirCliente;
}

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
              ObterTextoErro(Errno2CodigoErro(e.code().value())));
    c.thread_ativa.store(false);
    c.em_cgi.store(false);
    FecharConexao(c);
  }
}

void ServidorLocal::ServirCgi(std::size_t indice) {
  ConexaoCliente& c = *tabela_[indice];
  dica_conexao = &c;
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

void ServidorLocal::EncerrarSocket() {
  std::lock_guard<std::mutex> trava(trava_encerrar_);
  parando_.store(true);
  // No socket is touched here: the loop closes its connections, each worker
  // its own once its script is ended.
  for (auto& c : tabela_) {
    std::lock_guard<std::mutex> trava_filho(c->trava_filho);
    if (c->filho.pid > 0) kill(-c->filho.pid, SIGKILL);
  }
  Despertar();
  if (thread_laco_.joinable() && thread_laco_.get_id() != std::this_thread::get_id()) {
    thread_laco_.join();
  }
  for (auto& c : tabela_) {
    if (c->thread.joinable() && c->thread.get_id() != std::this_thread::get_id()) c->thread.join();
  }
  int escuta = escuta_.load();
  if (escuta != -1 && !thread_laco_.joinable()) {
    if (close(escuta) != 0) {
      GravarLog(0, "E#C7132: Erro ao fechar socket[%d]: %s\n", escuta, TextoErroSocket(errno).c_str());
    }
    escuta_.store(-1);
  }
  porta_.store(0);
}

int ServidorLocal::PortaEscuta() const { return porta_.load(); }

FigurasServidorLocal ServidorLocal::Figuras() const {
  return {atuais_.load(), maximo_.load(), quando_maximo_.load(), admitidas_.load()};
}

// ---- The process's server ----
namespace {

ContextoServidorLocal& ContextoProcesso() {
  static ContextoServidorLocal contexto;
  return contexto;
}

}  // namespace

void DefinirContextoServidorLocal(ContextoServidorLocal contexto) {
  ContextoProcesso() = std::move(contexto);
}

ServidorLocal& ServidorLocalProcesso() {
  // Never destroyed: the exit handler stops it while the process ends.
  static ServidorLocal* servidor = new ServidorLocal(ContextoProcesso());
  return *servidor;
}

int IniciarSocket() {
  static bool registrado = false;
  if (!registrado) {
    registrado = true;
    std::atexit([] { ServidorLocalProcesso().EncerrarSocket(); });
  }
  return ServidorLocalProcesso().IniciarSocket();
}

void EncerrarSocket() { ServidorLocalProcesso().EncerrarSocket(); }
