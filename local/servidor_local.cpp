// The server's life: the start checks, the listener and its loop thread,
// the stop, the figures, and the process's server. The loop is in
// laco_conexoes.cpp, the slots in vagas_conexao.cpp, the request head in
// leitura_pedido.cpp, sending in envio_conexao.cpp and the CGI workers in
// trabalhador_cgi.cpp.
#include "local/servidor_local.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "configuracao/configuracao.h"
#include "configuracao/historico.h"
#include "local/executar_perl.h"
#include "platform/codigos_erro.h"
#include "platform/resolvedor.h"
#include "platform/texto_erro.h"
#include "platform/textos_erro.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"

std::string FormatarEnderecoIP(in_addr endereco) {
  // s_addr already holds the bytes in network order, so they are read as stored, with no ntohl.
  // They are read unsigned because 192 in a signed char would print as -64.
  const auto* b = reinterpret_cast<const unsigned char*>(&endereco.s_addr);
  return FormatarTexto("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

std::string TextoErroSocket(int numero) {
  // The errno is first mapped into the socket error range, then the base is taken off to give the
  // offset ObterTextoErro is called with.
  return ObterTextoErro(Errno2ErroSocket(numero, false) - kBaseErroSocket);
}

void GravarHistoricoLocal(const std::string& linha) {
  GravarHistoricoCompacto(ObterConfiguracaoTEF()->nome_computador, "", linha);
}

// The slots are all made here and held by pointer: each contains a mutex, which cannot be moved,
// and its address stays fixed while threads use it. The body reads contexto_ because the parameter
// has been moved from.
ServidorLocal::ServidorLocal(ContextoServidorLocal contexto) : contexto_(std::move(contexto)) {
  tabela_.reserve(contexto_.tamanho_tabela);
  for (std::size_t i = 0; i < contexto_.tamanho_tabela; ++i) {
    tabela_.push_back(std::make_unique<ConexaoCliente>());
  }
}

// The threads are joined first; only then can the queued messages be released and the eventfd
// closed, since a running loop or worker could still use them.
ServidorLocal::~ServidorLocal() {
  EncerrarSocket();
  for (auto& c : tabela_) devolve_msg(&c->saida);
  if (despertar_ >= 0) close(despertar_);
}

// Only passes the request on to the program; the caller still has to return its own failure.
void ServidorLocal::Parar() {
  if (contexto_.encerra) contexto_.encerra(1);
}

int ServidorLocal::IniciarSocket() {
  GravarLog(3, "IniciarSocket() com %d entradas na tabela de conexoes\n",
            static_cast<int>(tabela_.size()));
  for (auto& c : tabela_) c->socket.store(-1);
  auto configuracao = ObterConfiguracaoTEF();
  // In validate-only mode the password, the name and the test of the certificate base are all
  // skipped, and sbc_ keeps its earlier value.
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
    if (contexto_.TestarBaseCertificados) sbc_ = contexto_.TestarBaseCertificados().substr(0, kTamSBC);
  }
  // One byte more than gethostname is told of, and zeroed, so the name stays terminated even if it
  // is cut at the limit.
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
  // The resolver may give port 0, as the test fixture does; the kernel then picks a free port at
  // bind.
  int porta = ResolvedorAtual().PortaDoServico(kServicoPortaLocal, "tcp", kPortaLocalPadrao);
  int um = 1;
  // Lets a restarted service bind while old connections are still in TIME_WAIT. A failure here is
  // logged and the start goes on.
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
  // Made on the first start and kept across stops, so a later start reuses it.
  if (despertar_ < 0) despertar_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  sockaddr_in local{};
  tam = sizeof local;
  // Asks the socket for its port instead of trusting porta, which may have been 0.
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &tam) == 0) porta_.store(ntohs(local.sin_port));
  escuta_.store(s);
  // Cleared before the thread exists; after an earlier stop the new loop would otherwise find the
  // flag still set.
  parando_.store(false);
  try {
    thread_laco_ = std::thread(&ServidorLocal::LacoConexoes, this);
  } catch (const std::system_error& e) {
    GravarLog(0, "E#C7131: Erro %d em _beginthreadex: %s\n", e.code().value(),
              TextoErroSistema(e.code().value()).c_str());
    // Forgets the descriptor so that a later EncerrarSocket does not close the same number again.
    escuta_.store(-1);
    close(s);
    return -1;
  }
  return 0;
}

// The order matters: flag, scripts, wake, loop, workers, listener. The mutex makes concurrent
// callers take turns, and a repeated call finds nothing left to join or close.
void ServidorLocal::EncerrarSocket() {
  std::lock_guard<std::mutex> trava(trava_encerrar_);
  parando_.store(true);
  // No socket is touched here: the loop closes its connections, each worker
  // its own once its script is ended.
  for (auto& c : tabela_) {
    std::lock_guard<std::mutex> trava_filho(c->trava_filho);
    // The negative pid signals the script's whole process group, so its children end too. The test
    // for a positive pid is vital: kill with 0 would hit the server's own group.
    if (c->filho.pid > 0) kill(-c->filho.pid, SIGKILL);
  }
  Despertar();
  // A thread cannot join itself, so a stop requested from the loop skips this. The loop goes first
  // because it is the one that hands requests to workers; once it has ended, no new worker appears
  // during the joins below.
  if (thread_laco_.joinable() && thread_laco_.get_id() != std::this_thread::get_id()) {
    thread_laco_.join();
  }
  for (auto& c : tabela_) {
    if (c->thread.joinable() && c->thread.get_id() != std::this_thread::get_id()) c->thread.join();
  }
  int escuta = escuta_.load();
  // While the loop is not joined it may still be polling the listener, so the descriptor stays
  // open and a later call from another thread closes it.
  if (escuta != -1 && !thread_laco_.joinable()) {
    if (close(escuta) != 0) {
      GravarLog(0, "E#C7132: Erro ao fechar socket[%d]: %s\n", escuta, TextoErroSocket(errno).c_str());
    }
    escuta_.store(-1);
  }
  porta_.store(0);
}

int ServidorLocal::PortaEscuta() const { return porta_.load(); }

// Four separate atomic reads, so the figures may be from slightly different moments.
FigurasServidorLocal ServidorLocal::Figuras() const {
  return {atuais_.load(), maximo_.load(), quando_maximo_.load(), admitidas_.load()};
}

// ---- The process's server ----
namespace {

ContextoServidorLocal& ContextoProcesso() {
  // A local static is built on first use, whatever the initialization order of other source files.
  static ContextoServidorLocal contexto;
  return contexto;
}

}  // namespace

// Has no effect once ServidorLocalProcesso has run, because the server takes its own copy of the
// context when it is made.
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
  // The exit handler is registered once, however often the server is started, and before the
  // start, so it is also in place when the start fails.
  if (!registrado) {
    registrado = true;
    std::atexit([] { ServidorLocalProcesso().EncerrarSocket(); });
  }
  return ServidorLocalProcesso().IniciarSocket();
}

void EncerrarSocket() { ServidorLocalProcesso().EncerrarSocket(); }
