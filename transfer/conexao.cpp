/*
 * Opens the connection of a session row to the authority's server, directly or through a SOCKS
 * proxy, and brings it to the point where the login is queued. IniciarConexao checks the settings,
 * resolves the address and starts a non-blocking connect; the event loop then calls
 * ConseguiuConectar, which sends the proxy request or the login. Proxy replies go through
 * TratarRespostaSOCKS, one state of TipoOperacao at a time, until SucessoSocks sends the login.
 * The slot carries all state between these calls, and its context must stay alive meanwhile.
 */
#include "transfer/conexao.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/codigos_erro.h"
#include "platform/relogio.h"
#include "platform/resolvedor.h"
#include "support/log.h"
#include "platform/textos_erro.h"
#include "transfer/estatisticas.h"
#include "transfer/servidores.h"
#include "transfer/sessao_transmissao.h"
#include "transfer/socks.h"
#include "transfer/tls.h"

namespace {

constexpr int kVersaoSocks5 = 5;
// Starts with a blank because it is appended to a finished sentence.
constexpr char kVerifiqueSocks[] = " Verifique as configurações de servidor SOCKS.";

const char* Doc(const SlotConexao& s) { return DocumentoSlot(s); }

// Puts the message into the context (cut to its size), logs it with its code,
// counts a SOCKS fault; the result says the message is in the context.
int FalhaSocks(SlotConexao& slot, const char* codigo, const std::string& mensagem) {
  // The message is kept only when a context is attached; the log entry and the count are made in
  // either case.
  if (slot.contexto != nullptr) slot.contexto->mensagem = mensagem.substr(0, kTamMensagemContexto);
  GravarLog(0, "%s[%s:%s]: %s\n", codigo, slot.rotulo.c_str(), Doc(slot), mensagem.c_str());
  ContarFiguraConexao(slot.indice_doc_vorn, FiguraConexao::ErroSOCKS);
  return kRetornoMensagem;
}

std::string Ip(std::uint32_t rede) {
  char texto[32];
  FormatarIP(texto, sizeof texto, rede);
  return texto;
}

// The IPv4 addresses of a host; false when it does not resolve.
bool Resolver(const std::string& host, std::uint32_t& endereco) {
  std::vector<in_addr> enderecos;
  if (host.empty() || ResolvedorAtual().EnderecosDoNome(host, enderecos) != 0 || enderecos.empty()) {
    return false;
  }
  // Only the first address is used; the others are not tried if its connect fails. It stays in
  // network byte order, as IniciarConnect and FormatarIP expect, and endereco is left untouched on
  // failure.
  endereco = enderecos.front().s_addr;
  return true;
}

// Creates the slot's socket. On failure the exchange has already been ended with encerra, so a
// caller that gets -1 has only to return.
int NovoSocket(SlotConexao& slot) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    int erro = Errno2ErroSocket(errno, true);
    GravarLog(0, "E#I2801[%s:%s]: Erro no socket! %s\n", slot.rotulo.c_str(), Doc(slot),
              ObterTextoErro(erro - kBaseErroSocket));
    encerra(slot, kRetornoErroInterno);
    return -1;
  }
  timeval limite{kTempoSocketSegundos, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limite, sizeof limite);
  slot.socket = s;
  return s;
}

void FecharSocket(SlotConexao& slot) {
  if (slot.socket >= 0) close(slot.socket);
  // -1 marks the row as having no socket, which makes TentarConexao create a new one.
  slot.socket = -1;
}

// Starts one connect without blocking: 0 when it completed at once,
// EINPROGRESS while it goes on, else the errno of its failure.
int IniciarConnect(int s, std::uint32_t endereco, std::uint16_t porta) {
  const int flags = fcntl(s, F_GETFL);
  // The existing flags are read first so that O_NONBLOCK is added to them and does not replace
  // them.
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  sockaddr_in destino{};
  destino.sin_family = AF_INET;
  destino.sin_port = htons(porta);
  destino.sin_addr.s_addr = endereco;
  if (connect(s, reinterpret_cast<const sockaddr*>(&destino), sizeof destino) == 0) return 0;
  return errno == EINTR ? EINPROGRESS : errno;  // an interrupted connect goes on
}

// Records the address in the access's list; the 21st is not stored.
void RegistrarIP(SlotConexao& slot, const std::string& ip, const char* codigo) {
  // A negative indice_acesso means the row has no access list, so failing to store the address is
  // then not worth a log entry.
  if (RegistrarIPAcesso(slot.indice_acesso, ip) < 0 && slot.indice_acesso >= 0) {
    GravarLog(0, "%s[%s:%s]: Não conseguiu guardar na lista o IP %s.\n", codigo, slot.rotulo.c_str(),
              Doc(slot), ip.c_str());
  }
}

// The service's port by name, with kPortaZuvServerPadrao as the fallback. It is in host byte
// order: IniciarConnect applies htons itself.
std::uint16_t PortaServidor() {
  return static_cast<std::uint16_t>(
      ResolvedorAtual().PortaDoServico(kServicoZuvServer, "tcp", kPortaZuvServerPadrao));
}

// Queues the command, a line feed and the raw bytes of the credential as one output marked
// confidential. State and data mode change here too, so the next input is taken as the answer to
// the password, read in lines. The caller must still call Registrar to have it sent.
void EnviarLogin(SlotConexao& slot) {
  GravarLog(3, "%s:%s  enviando a senha\n", slot.rotulo.c_str(), Doc(slot));
  std::vector<unsigned char> login(kComandoSenha, kComandoSenha + std::strlen(kComandoSenha));
  login.push_back('\n');
  if (slot.contexto != nullptr) {
    login.insert(login.end(), slot.contexto->credencial.begin(), slot.contexto->credencial.end());
  }
  EnfileirarSaida(slot, login.data(), static_cast<int>(login.size()), true);
  slot.TipoOperacao = ESPERA_RESPOSTA_SENHA;
  slot.modo_dados = kModoLinhas;
}

// Hands the connected socket over to the send and receive handlers. Call it after the first output
// is queued, since it marks output as pending. The flags are assigned, not added, which drops
// whatever the connect phase left. The alarm starts a fresh wait of kSegundosResposta for the
// answer.
void Registrar(SlotConexao& slot) {
  ProgramarEvento(slot.linha, EV_TRANSMISSAO, slot.socket, EnviarMsgRede);
  ProgramarEvento(slot.linha, EV_RECEPCAO, slot.socket, ReceberMsgRede);
  slot.flags_conexao = kConectado | kSaidaPendente;
  ProgramarAlarme(slot.linha, kSegundosResposta, FimTempoConexao, slot.linha);
}

void Enviar(SlotConexao& slot, const BytesSocks& bytes, bool sigilosa = false) {
  EnfileirarSaida(slot, bytes.data(), static_cast<int>(bytes.size()), sigilosa);
}

// Without a context or configuration a static empty one is returned, so callers need no null test
// and the reference stays valid after the return.
const ConfiguracaoTEF& Config(const SlotConexao& slot) {
  static const ConfiguracaoTEF vazia;
  return slot.contexto != nullptr && slot.contexto->configuracao ? *slot.contexto->configuracao
                                                                  : vazia;
}

// Asks the SOCKS V5 proxy to connect to the server, by the host as given and not by an address
// resolved here. Returns -1 while the exchange goes on, else the result that ends it.
int EnviarConexaoSocks5(SlotConexao& slot) {
  GravarLog(3, "%s:%s Construindo o pedido de conexao V5\n", slot.rotulo.c_str(), Doc(slot));
  BytesSocks pedido;
  if (!MontarConexaoSocks5(slot.host, PortaServidor(), pedido)) {
    GravarLog(0, "E#C2811[%s:%s]: Erro interno!\n", slot.rotulo.c_str(), Doc(slot));
    return kRetornoErroInterno;
  }
  Enviar(slot, pedido);
  slot.TipoOperacao = ESPERA_CONEXAO_SOCKS5;
  slot.tamanho_resposta_socks = 2;
  return -1;
}

// The proxy has opened the way to the server, so what follows is the same as on a direct
// connection: TLS if required, then the login. Returns -1 to go on or the handshake's error for
// the caller to act on.
int SucessoSocks(SlotConexao& slot) {
  if (slot.tls != 0) {
    // The alarm and both handlers are switched off so that the event loop does not read or write
    // the socket during the handshake, which needs the bytes for itself. Registrar sets them again
    // afterwards.
    ProgramarAlarme(slot.linha, 0, FimTempoConexao, slot.linha);
    ProgramarEvento(slot.linha, EV_RECEPCAO, slot.socket, nullptr);
    ProgramarEvento(slot.linha, EV_TRANSMISSAO, slot.socket, nullptr);
    int r = Handshake(slot);
    if (r != 0) return r;
  }
  EnviarLogin(slot);
  Registrar(slot);
  return -1;
}

std::string TextoErroSocks4(int codigo) {
  char texto[160];
  switch (codigo) {
    case 91: return "Erro 91: Servidor SOCKS V4 conexão falhou ou foi rejeitada.";
    case 92:
      return "Erro 92: Servidor SOCKS V4 conexão rejeitada porque falhou a conexão com IDENT nesta "
             "maquina.";
    case 93:
      return "Erro 93: Servidor SOCKS V4 conexão recusada porque IDENTD e esta biblioteca reportam "
             "diferentes id de usuario.";
    default:
      std::snprintf(texto, sizeof texto,
                    "Erro %d: Servidor SOCKS V4 conexão rejeitada por razao desconhecida.", codigo);
      return texto;
  }
}

std::string TextoErroSocks5(int codigo) {
  static const char* const kTextos[] = {
      "Erro 1: Falha geral do servidor SOCKS.",
      "Erro 2: Conexão não permitida por conjunto de regras.",
      "Erro 3: Rede não acessível.",
      "Erro 4: Host não acessível.",
      "Erro 5: Conexão recusada.",
      "Erro 6: Expirou o tempo de vida (TTL).",
      "Erro 7: Comando não suportado.",
      "Erro 8: Tipo de endereço não suportado."};
  // Codes start at 1 and the table at 0, so code 5 takes entry 4, "Conexão recusada". A code
  // outside 1 to 8 must not index the table: 9 gives "Erro 9: desconhecido."
  if (codigo >= 1 && codigo <= 8) return kTextos[codigo - 1];
  char texto[64];
  std::snprintf(texto, sizeof texto, "Erro %d: desconhecido.", codigo);
  return texto;
}

// The connect of the slot failed with erro. A refusal closes the socket and
// waits 1000 ms: true when another attempt is due. Otherwise, and after the
// third refusal, the exchange ends.
bool FalhaConexao(SlotConexao& slot, int erro) {
  const bool socks = Config(slot).usar_socks;
  if (erro == ECONNREFUSED) {
    GravarLog(1, "%s:%s  conexao recusada. Tentativa %d\n", slot.rotulo.c_str(), Doc(slot),
              slot.tentativa_conexao);
    // The event is removed while the descriptor is still open, because the system may give the
    // same number to the next socket.
    if (slot.socket >= 0) ProgramarEvento(slot.linha, EV_TRANSMISSAO, slot.socket, nullptr);
    FecharSocket(slot);
    Dormir(kEsperaRecusaMs);
    // tentativa_conexao was already raised for the attempt that failed: with a limit of 3, the
    // refusals of attempts 1 and 2 return true and that of attempt 3 goes on to end the exchange.
    if (slot.tentativa_conexao < kTentativasConexao) return true;
    // With a proxy configured, it was the proxy that refused, so the user gets a message about the
    // SOCKS settings instead of the code for a refusing server.
    if (socks) {
      encerra(slot, FalhaSocks(slot, "E#C2805",
                               std::string("Conexão recusada pelo servidor SOCKS.") + kVerifiqueSocks));
      return false;
    }
    GravarLog(0, "E#C2806[%s:%s]: Falhou conexão com %s. %s\n", slot.rotulo.c_str(), Doc(slot),
              slot.host.c_str(), ObterTextoErro(Errno2ErroSocket(ECONNREFUSED, false) - kBaseErroSocket));
    ContarFiguraConexao(slot.indice_doc_vorn, FiguraConexao::Recusada);
    encerra(slot, kRetornoRecusada);
    return false;
  }
  // Any other error ends the exchange at the first failure, without a wait or a retry. Only a
  // timeout is counted in the statistics here.
  const int numero = Errno2ErroSocket(erro, false) - kBaseErroSocket;
  GravarLog(0, "E#C2804[%s:%s]: Falhou conexão com %s. %s.\n", slot.rotulo.c_str(), Doc(slot), slot.host.c_str(),
            ObterTextoErro(numero));
  if (numero == kErroSocketTempoEsgotado) ContarFiguraConexao(slot.indice_doc_vorn, FiguraConexao::FimTempo);
  encerra(slot, kRetornoErroConexao);
  return false;
}

// The next connect attempt: a socket connected or connecting is left to the
// event loop with ConseguiuConectar; an attempt refused at once is repeated.
void TentarConexao(SlotConexao& slot) {
  // Needs endereco_destino and porta_destino set and the attempt counter at 0 before the first
  // call. The loop repeats only for a refusal reported by connect itself; a refusal that arrives
  // later comes back through ConseguiuConectar, which calls this function again with the counter
  // kept.
  for (;;) {
    ++slot.tentativa_conexao;
    // The first attempt uses the socket made by IniciarConexao; after a refusal the slot has none,
    // so each retry gets a new one.
    if (slot.socket < 0 && NovoSocket(slot) < 0) return;
    GravarLog(3, "%s:%s    connect() %s porta: %d\n", slot.rotulo.c_str(), Doc(slot),
              Ip(slot.endereco_destino).c_str(), slot.porta_destino);
    const int erro = IniciarConnect(slot.socket, slot.endereco_destino, slot.porta_destino);
    // A connect that completed at once takes the same path as a pending one: the socket is
    // writable, so the loop calls ConseguiuConectar, which finds no error.
    if (erro == 0 || erro == EINPROGRESS) {
      ProgramarEvento(slot.linha, EV_TRANSMISSAO, slot.socket, ConseguiuConectar);
      return;
    }
    // False means that FalhaConexao has already ended the exchange, so nothing may be done with
    // the slot after it.
    if (!FalhaConexao(slot, erro)) return;
  }
}

}  // namespace

void FormatarIP(char* buffer, std::size_t tamanho, std::uint32_t endereco_rede) {
  if (buffer == nullptr || tamanho == 0) return;
  unsigned char b[4];
  // The bytes are taken in memory order, which for a network-order address is the order in which
  // they are printed, whatever the machine's own byte order.
  std::memcpy(b, &endereco_rede, 4);
  std::snprintf(buffer, tamanho, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

// Sets up the row for a new exchange and starts the first connect. It returns before the
// connection is made; the outcome arrives through ConseguiuConectar or the alarm. Every failure is
// left as a result in the context or passed to encerra, not returned.
void IniciarConexao(ContextoCliente& contexto, int linha, int indice_doc_vorn, const char* uf) {
  SlotConexao* s = SlotDaLinha(linha);
  if (s == nullptr) {
    GravarLog(0, "E#I6212: Linha de sessão inválida em IniciarConexao! (%d)\n", linha);
    // Without a slot encerra cannot be called, so the result and the request to stop are written
    // straight into the context.
    contexto.resultado = kRetornoErroInterno;
    contexto.DeveEncerrar = 1;
    return;
  }
  SlotConexao& slot = *s;
  // Set before everything else because the log lines, Config and FalhaSocks all read the context
  // or the label through the slot.
  slot.contexto = &contexto;
  slot.rotulo = std::string(uf != nullptr ? uf : "").substr(0, kTamRotuloSlot);
  GravarLog(3, "%s:%s IniciarConexao(%x, %d %d) Maquina: %s\n", slot.rotulo.c_str(), Doc(slot),
            Hexa32(&contexto), linha, indice_doc_vorn, contexto.host.c_str());
  slot.indice_doc_vorn = indice_doc_vorn;
  // Given neutral values before the parameters are checked, so that an early failure does not
  // leave the TLS choice or access list of the row's previous exchange.
  slot.tls = 0;
  slot.indice_acesso = -1;
  const TabelasParametros* tabelas = contexto.tabelas.get();
  // The index must lie within the array and also below the number of entries actually loaded.
  if (tabelas == nullptr || indice_doc_vorn < 0 || indice_doc_vorn >= kMaxInfoDocVorns ||
      indice_doc_vorn >= tabelas->NumInfoDocVorns) {
    GravarLog(0, "E#I2894[%s:%s]: Documento sem parâmetros! (%d)\n", slot.rotulo.c_str(), Doc(slot),
              indice_doc_vorn);
    encerra(slot, kRetornoErroInterno);
    return;
  }
  const EntradaInfoDocVorn& info = tabelas->InfoDocVorn[static_cast<std::size_t>(indice_doc_vorn)];
  // TLS needs both: authentication required by the document's parameters and the TLS bit among its
  // authentication types.
  slot.tls = info.DeveAutenticar == 1 && (info.TipoAutenticacao & kAutenticacaoTLS) != 0 ? 1 : 0;
  slot.indice_acesso = info.IndiceAcesso;
  slot.caminho_enviar = contexto.pasta + "/" + contexto.arquivo;
  slot.host = contexto.host.substr(0, kTamHostContexto);
  slot.TipoOperacao = 0;
  slot.modo_dados = 0;
  slot.zeros = 0;
  slot.flags_conexao = 0;
  slot.servidor_resolvido = false;
  slot.endereco_servidor = 0;
  slot.ip_servidor.clear();
  slot.host_reverso.clear();
  slot.entrada_cache = -1;

  // encerra has already been called if this fails.
  if (NovoSocket(slot) < 0) return;

  const ConfiguracaoTEF& cfg = Config(slot);
  const bool socks = cfg.usar_socks;
  std::uint32_t destino = 0;
  std::uint16_t porta = 0;
  if (socks) {
    // The proxy settings are checked before any name is looked up, each with its own message. User
    // name and password are demanded only when authentication is switched on.
    if (cfg.servidor_socks.empty()) {
      encerra(slot, FalhaSocks(slot, "E#C2887",
                               std::string("Não foi configurado o endereço do servidor SOCKS.") +
                                   kVerifiqueSocks));
      return;
    }
    if (cfg.porta_socks == 0) {
      encerra(slot,
              FalhaSocks(slot, "E#C2888",
                         std::string("Não foi configurado o número da porta do servidor SOCKS.") +
                             kVerifiqueSocks));
      return;
    }
    if (cfg.socks_com_autenticacao && cfg.usuario_socks.empty()) {
      encerra(slot, FalhaSocks(slot, "E#C2889",
                               std::string("Faltou fornecer usuário para se autenticar no servidor "
                                           "SOCKS.") +
                                   kVerifiqueSocks));
      return;
    }
    if (cfg.socks_com_autenticacao && cfg.senha_socks.Vazio()) {
      encerra(slot, FalhaSocks(slot, "E#C2890",
                               std::string("Faltou fornecer a senha para se autenticar no servidor "
                                           "SOCKS.") +
                                   kVerifiqueSocks));
      return;
    }
    // The server's address is only recorded; the proxy resolves the name.
    std::uint32_t servidor = 0;
    if (Resolver(slot.host, servidor)) {
      // ConseguiuConectar uses this flag to choose between the address and the host name as the
      // key of the server cache.
      slot.servidor_resolvido = true;
      slot.endereco_servidor = servidor;
      RegistrarIP(slot, Ip(servidor), "E#C2892");
    } else {
      // Not being able to resolve the server is no failure here, since the proxy receives its
      // name; a fixed entry takes the address's place in the access list.
      MarcarSemIPAcesso(slot.indice_acesso);
      GravarLog(1, " Não conseguiu obter o IP de %s.\n", slot.host.c_str());
      RegistrarIP(slot, kIPListaSocks, "E#C2892");
    }
    // From here destino is the proxy's address, the one the socket connects to, so failing to
    // resolve it does end the exchange.
    if (!Resolver(cfg.servidor_socks, destino)) {
      encerra(slot, FalhaSocks(slot, "E#C2802",
                               "Não conseguiu obter o IP do servidor SOCKS. Verifique as "
                               "configurações de servidor SOCKS e do DNS."));
      return;
    }
    porta = cfg.porta_socks;
  } else {
    if (!Resolver(slot.host, destino)) {
      MarcarSemIPAcesso(slot.indice_acesso);
      GravarLog(0, "E#C2803[%s:%s]: Não conseguiu obter IP de %s.\n", slot.rotulo.c_str(), Doc(slot),
                slot.host.c_str());
      ContarFiguraConexao(slot.indice_doc_vorn, FiguraConexao::FaltaIP);
      encerra(slot, kRetornoSemIP);
      return;
    }
    RegistrarIP(slot, Ip(destino), "E#C2880");
    porta = PortaServidor();
  }

  // Set once for all attempts: the retries do not restart it, so their waits count towards the
  // same limit.
  ProgramarAlarme(linha, kSegundosResposta, FimTempoConexao, linha);
  // Tells ConseguiuConectar that the connect's outcome still has to be read from the socket.
  slot.flags_conexao |= kConectando;
  slot.endereco_destino = destino;
  slot.porta_destino = porta;
  slot.tentativa_conexao = 0;
  TentarConexao(slot);
}

// Runs when the connecting socket becomes writable, which happens on success and on failure alike.
// It reads the outcome, identifies the server and then starts the SOCKS dialogue or, on a direct
// connection, TLS and the login.
void ConseguiuConectar(int linha, int socket) {
  SlotConexao* s = SlotDaLinha(linha);
  // An event for a descriptor that is no longer the row's own is only unregistered; the row may
  // already be using another socket and is left alone.
  if (s == nullptr || s->socket != socket) {
    GravarLog(0, "E#I2807: Não achou descritor %d na tabela de conexões!\n", socket);
    ProgramarEvento(linha, EV_TRANSMISSAO, socket, nullptr);
    return;
  }
  SlotConexao& slot = *s;
  if ((slot.flags_conexao & kConectando) != 0) {
    // Only a socket whose connect has ended reports its outcome.
    pollfd p{socket, POLLOUT, 0};
    if (poll(&p, 1, 0) == 0) return;
    int erro = 0;
    socklen_t t = sizeof erro;
    // SO_ERROR holds the result of the finished connect, 0 for success. If it cannot be read, the
    // errno of that failure is treated as the connect's error.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &erro, &t) != 0) erro = errno;
    if (erro != 0) {
      if (FalhaConexao(slot, erro)) TentarConexao(slot);
      return;
    }
    GravarLog(3, "%s:%s  socket %d conectado\n", slot.rotulo.c_str(), Doc(slot), socket);
  }
  // The connect's time limit and write event end here; Registrar sets both anew for the dialogue
  // that follows.
  ProgramarAlarme(linha, 0, FimTempoConexao, linha);
  ProgramarEvento(linha, EV_TRANSMISSAO, socket, nullptr);
  slot.flags_conexao &= ~kConectando;

  sockaddr_in par{};
  socklen_t tamanho = sizeof par;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&par), &tamanho) != 0) {
    int erro = ObterErroSocket(socket);
    GravarLog(0, "E#C2808[%s:%s]: Falhou getpeername(%d): %s\n", slot.rotulo.c_str(), Doc(slot),
              socket, ObterTextoErro(erro - kBaseErroSocket));
    ContarFiguraConexao(slot.indice_doc_vorn, FiguraConexao::ErroProtocolo);
    encerra(slot, kRetornoSemRecebido);
    return;
  }
  const ConfiguracaoTEF& cfg = Config(slot);
  // Through a proxy the peer is the proxy: the server's own address names
  // the cache entry and the TLS checks.
  std::string chave;
  in_addr endereco{};
  bool ha_endereco = true;
  if (!cfg.usar_socks) {
    endereco = par.sin_addr;
    slot.ip_servidor = Ip(par.sin_addr.s_addr);
    chave = slot.ip_servidor;
  } else if (slot.servidor_resolvido) {
    endereco.s_addr = slot.endereco_servidor;
    slot.ip_servidor = Ip(slot.endereco_servidor);
    chave = slot.ip_servidor;
  } else {
    slot.ip_servidor.clear();
    chave = slot.host;
    ha_endereco = false;
  }
  std::string host;
  // Without a known address a null pointer is passed and the host name serves as the key. host
  // receives the name that is kept, cut to size, as host_reverso.
  slot.entrada_cache = ObterEntradaCacheServidores(chave, ha_endereco ? &endereco : nullptr, host);
  slot.host_reverso = host.substr(0, kTamHostServidor);
  GravarLog(3, "%s:%s  servidor: URL: [%s] IP: %s\n", slot.rotulo.c_str(), Doc(slot),
            slot.host_reverso.c_str(), slot.ip_servidor.c_str());
  slot.inicio = SegundosRelogio();

  if (cfg.usar_socks) {
    if (cfg.versao_socks == kVersaoSocks5) {
      Enviar(slot, MontarSaudacaoSocks5());
      slot.TipoOperacao = ESPERA_RESPOSTA_METODO_V5;
      slot.tamanho_resposta_socks = 2;
    } else {
      const std::string& usuario = cfg.usuario_socks;
      // The 9 fixed bytes of a SOCKS V4 request are version, command, two of port, four of address
      // and the zero that ends the user name. A user name of 5 characters thus makes 14 bytes.
      if (static_cast<int>(usuario.size()) + 9 > kLimiteNomesSocks) {
        encerra(slot, FalhaSocks(slot, "E#C2810",
                                 std::string("O nome do usuário SOCKS é muito grande.") +
                                     kVerifiqueSocks));
        return;
      }
      // A host that is not a dotted address is sent as a name after the user name, with a zero of
      // its own, hence 10 fixed bytes: a user of 5 and a host of 20 characters make 35.
      if (!EhEnderecoIPv4(slot.host) &&
          static_cast<int>(usuario.size() + slot.host.size()) + 10 > kLimiteNomesSocks) {
        GravarLog(0, "E#C2811[%s:%s]: Erro interno!\n", slot.rotulo.c_str(), Doc(slot));
        encerra(slot, kRetornoErroInterno);
        return;
      }
      Enviar(slot, MontarPedidoSocks4(slot.host, PortaServidor(), usuario));
      slot.TipoOperacao = ESPERA_CONEXAO_SOCKS4;
      // A SOCKS V4 reply has a fixed length of 8 bytes.
      slot.tamanho_resposta_socks = 8;
    }
    slot.modo_dados = kModoSocks;
  } else {
    // The handshake comes before EnviarLogin so that the credential does not travel before TLS is
    // established.
    if (slot.tls != 0) {
      int r = Handshake(slot);
      if (r != 0) {
        encerra(slot, r);
        return;
      }
    }
    EnviarLogin(slot);
  }
  Registrar(slot);
}

// Handles one reply of the proxy according to the slot's state. Returns -1 when the exchange goes
// on, either waiting for more bytes or with the next request queued; any other value is the result
// that ends it. This function does not call encerra itself.
int TratarRespostaSOCKS(SlotConexao& slot, std::string_view dados) {
  char nome[32];
  RespostaEsperadaSocks esperada = RespostaEsperadaSocks::Conexao4;
  switch (slot.TipoOperacao) {
    case ESPERA_CONEXAO_SOCKS4: esperada = RespostaEsperadaSocks::Conexao4; break;
    case ESPERA_RESPOSTA_METODO_V5: esperada = RespostaEsperadaSocks::Metodo5; break;
    case ESPERA_AUTORIZACAO_SOCKS5: esperada = RespostaEsperadaSocks::Autorizacao5; break;
    case ESPERA_CONEXAO_SOCKS5: esperada = RespostaEsperadaSocks::Conexao5; break;
    default:
      GravarLog(0, "E#I2843[%s:%s]: Estado inválido para resposta SOCKS (%s)!\n", slot.rotulo.c_str(),
                Doc(slot), NomeTipoOperacao(slot.TipoOperacao, nome, sizeof nome));
      return kRetornoErroInterno;
  }
  const RespostaSocks r = LerRespostaSocks(
      esperada, reinterpret_cast<const std::uint8_t*>(dados.data()), dados.size());
  if (r.estado == RespostaSocks::Estado::Incompleta) {
    // The bytes are put back so that the next call sees the reply from its first byte: if one byte
    // of a two-byte reply arrives alone, it is parsed again together with the second.
    DevolverEntrada(slot, dados);
    return -1;
  }
  GravarLog(3, "  SOCKS TipoOperacao: %s\n", NomeTipoOperacao(slot.TipoOperacao, nome, sizeof nome));
  if (r.estado == RespostaSocks::Estado::Invalida) {
    return FalhaSocks(slot, "E#C2891", std::string("Resposta inválida do servidor SOCKS.") +
                                           kVerifiqueSocks);
  }
  const ConfiguracaoTEF& cfg = Config(slot);
  const bool sucesso = r.estado == RespostaSocks::Estado::Sucesso;
  switch (esperada) {
    case RespostaEsperadaSocks::Conexao4:
      if (sucesso) return SucessoSocks(slot);
      return FalhaSocks(slot, "E#C2813", TextoErroSocks4(r.codigo) + kVerifiqueSocks);
    case RespostaEsperadaSocks::Metodo5:
      if (!sucesso) {
        return FalhaSocks(slot, "E#C2814",
                          std::string("Servidor SOCKS V5 recusou método de autenticação.") +
                              kVerifiqueSocks);
      }
      // On success codigo holds the authentication method the proxy chose, not an error. Any
      // accepted method other than user and password goes straight to the connection request.
      if (r.codigo == kSocks5MetodoUsuarioSenha) {
        GravarLog(3, "%s:%s Servidor SOCKS V5 escolheu autenticacao usuario/senha\n",
                  slot.rotulo.c_str(), Doc(slot));
        const std::string& usuario = cfg.usuario_socks;
        const std::string& senha = cfg.senha_socks.Revelar();
        // Checked again because IniciarConexao demands these values only with authentication
        // switched on, while the greeting is built without looking at the settings and the proxy
        // may choose this method anyway.
        if (usuario.empty()) {
          return FalhaSocks(slot, "E#C2815",
                            std::string("Faltou fornecer usuario para se autenticar com o "
                                        "servidor SOCKS.") +
                                kVerifiqueSocks);
        }
        if (senha.empty()) {
          return FalhaSocks(slot, "E#C2816",
                            std::string("Faltou fornecer a senha para se autenticar com o "
                                        "servidor SOCKS.") +
                                kVerifiqueSocks);
        }
        BytesSocks mensagem;
        // The 3 fixed bytes are the version and the two length bytes: a user of 8 and a password
        // of 10 characters make 21. The builder can also refuse the pair, with the same message.
        if (static_cast<int>(usuario.size() + senha.size()) + 3 >= kLimiteNomesSocks ||
            !MontarUsuarioSenhaSocks5(usuario, senha, mensagem)) {
          return FalhaSocks(slot, "E#C2817",
                            std::string("O nome do usuário ou senha são muito grandes.") +
                                kVerifiqueSocks);
        }
        Enviar(slot, mensagem, true);
        std::fill(mensagem.begin(), mensagem.end(), 0);
        slot.TipoOperacao = ESPERA_AUTORIZACAO_SOCKS5;
        slot.tamanho_resposta_socks = 2;
        return -1;
      }
      return EnviarConexaoSocks5(slot);
    case RespostaEsperadaSocks::Autorizacao5:
      if (!sucesso) {
        return FalhaSocks(slot, "E#C2818",
                          "Falhou autenticação do servidor SOCKS. Verifique as configurações de "
                          "usuário/senha de servidor SOCKS.");
      }
      // The proxy accepted the user, so the dialogue joins the path taken when no authentication
      // was asked for.
      return EnviarConexaoSocks5(slot);
    case RespostaEsperadaSocks::Conexao5:
      if (sucesso) return SucessoSocks(slot);
      return FalhaSocks(slot, "E#C2819", "Falhou conexão SOCKS V5: " + TextoErroSocks5(r.codigo));
  }
  return kRetornoErroInterno;
}
