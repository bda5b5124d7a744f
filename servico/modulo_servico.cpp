// The running side of the service shell: Init, the instance mutex, Start,
// ServiceMain, the control handler, the events and the readiness reports.
#include "servico/modulo_servico.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/copia_arquivo.h"
#include "platform/eventos.h"
#include "platform/guarda_falhas.h"
#include "platform/latin1.h"
#include "platform/pedido_parada.h"
#include "platform/servicos_sistema.h"
#include "platform/texto_erro.h"
#include "support/log.h"

namespace {

// Applies only when open creates the file, and less the umask; an existing file keeps its mode.
constexpr mode_t kModoArquivoParada = 0644;

// The names Handler traces the controls by, where the profile asks for them.
constexpr const char* kNomesControles[] = {nullptr, "STOP", "PAUSE", "CONTINUE", "INTERROGATE", "SHUTDOWN"};

// getenv gives null for an unset variable, and a std::string must not be built from null.
std::string Path() {
  const char* p = std::getenv("PATH");
  return p != nullptr ? p : "";
}

}  // namespace

std::string ModuloServico::NomePrograma() const {
  std::string nome = Programa().nome;
  return nome.empty() ? std::string(perfil_.nome_programa) : nome;
}

void ModuloServico::LogErro(const char* codigo, const char* chamada, int erro, const std::string& texto) const {
  GravarLog(0, "%s: Erro em %s(): %d%s%s\n", codigo, chamada, erro, perfil_.separador_texto, texto.c_str());
}

void ModuloServico::LogErro(const char* codigo, const char* chamada, int erro) const {
  LogErro(codigo, chamada, erro, TextoErroSistema(erro));
}

// instancia is only traced. status is reset without mutex_status_, so this belongs before
// ServiceMain sets up the control handler. m_bService = 1 is provisional: Start clears it when the
// dispatcher refuses.
void ModuloServico::Init(int instancia, std::string_view nome, std::string_view id_biblioteca) {
  GravarLog(3, "Init(%d)\n", instancia);
  id_biblioteca_tipos = std::string(id_biblioteca);
  m_bService = 1;
  nome_servico = std::string(nome.substr(0, kTamNomeServicoModulo - 1));
  GravarLog(3, "  nome do servico: %s\n", nome_servico.c_str());
  status = StatusServico{};
}

long ModuloServico::Lock() { return ++contagem_travas_; }

long ModuloServico::Unlock() {
  // The decision uses this call's own result, not a second read of the counter, which another
  // thread may have changed. Going from 2 to 1 does nothing; from 1 to 0 asks for the stop outside
  // service mode.
  long n = --contagem_travas_;
  if (n == 0 && !m_bService) PedidoParadaProcesso().Pedir();
  GravarLog(3, "Unlock()\n");
  return n;
}

int ModuloServico::CriarMutexInstancia(RegistroMutex& registro, std::string_view nome) {
  int erro = registro.mutex.Criar(nome);
  // EACCES on a file that was already there gives 183, like a held mutex; EACCES without one is a
  // real failure, so the status is EACCES itself and it is logged.
  if (erro == 0) {
    registro.status = 0;
  } else if (erro == EWOULDBLOCK ||
             ((erro == EACCES || erro == EPERM) && registro.mutex.ExistiaAntes())) {
    // Held by another process, or its file belongs to another account.
    registro.status = kMutexJaExiste;
  } else {
    registro.status = erro;
    GravarLog(0, "E#C5400: Falhou CreateMutex() com erro: %d\n%s\n", erro, TextoErroSistema(erro).c_str());
  }
  return registro.status;
}

int ModuloServico::ExecutarServico() {
  // Cleared once, before the handlers: a request from here on is never lost.
  PedidoParadaProcesso().Limpar();
  int erro = InstalarSinaisParada();
  // Only logged: the run goes on without the signal handler.
  if (erro != 0) {
    GravarLog(0, "Falhou sigaction(SIGTERM, SIGINT): %d%s%s\n", erro, perfil_.separador_texto,
              TextoErroSistema(erro).c_str());
  }
  Start();
  // The code is stored unsigned; the cast brings a -1 back from 4294967295.
  return static_cast<int>(status.codigo_saida);
}

void ModuloServico::Start() {
  if (perfil_.rastrear_path) {
    GravarLog(3, "Start() service name: %s PATH:\n%s\n", nome_servico.c_str(), Path().c_str());
  } else {
    GravarLog(3, "Start() m_bService: %d m_bDesktop: %d\n", m_bService, m_bDesktop);
  }
  if (m_bService) {
    // By the time this returns true through DespacharSystemd, ServiceMain has ended and
    // status.codigo_saida is set.
    if (DespacharServico()) return;
    // No service manager behind the process: the run in the foreground.
    GravarLog(3, "  despachante de serviços recusou: executa em primeiro plano\n");
    // Must be cleared before the run, since Unlock, SetServiceStatus and LogEvent choose their
    // behaviour by it.
    m_bService = 0;
  }
  GravarLog(3, "  1. vai executar Run() m_bService: %d m_bDesktop: %d\n", m_bService, m_bDesktop);
  GuardaFalhas guarda(perfil_.rotulo_start_run);
  status.codigo_saida = static_cast<std::uint32_t>(ExecutarRun());
}

// True even when ServiceMain gave up with -1; otherwise Start would go on to a foreground run
// under the service manager.
bool ModuloServico::DespacharSystemd() {
  if (!IniciadoPeloGerenciador()) return false;
  ServiceMain();
  return true;
}

void ModuloServico::ServiceMain() {
  if (perfil_.rastrear_path) {
    GravarLog(3, "ServiceMain() PATH:\n%s\n", Path().c_str());
  } else {
    GravarLog(3, "ServiceMain()\n");
  }
  SetServiceStatus(kEstadoServicoPartidaPendente);
  ControleSinais controle;
  int erro = controle.Iniciar([this](int c) { Handler(c); });
  if (erro != 0) {
    LogErro(perfil_.codigos.controle, "RegisterServiceCtrlHandler", erro);
    LogEvent("%s", perfil_.evento_sem_controle);
    // A service that cannot be controlled did not run: no orderly end.
    status.codigo_saida = static_cast<std::uint32_t>(-1);
    return;
  }
  SetServiceStatus(kEstadoServicoPartidaPendente);
  status.codigo_saida = 0;
  status.ponto_verificacao = 0;
  status.espera = 0;
  {
    GuardaFalhas guarda(perfil_.rotulo_service_main_run);
    // ServiceMain does not report running itself; READY=1 goes out only when SetServiceStatus is
    // called with kEstadoServicoExecutando.
    status.codigo_saida = static_cast<std::uint32_t>(ExecutarRun());
  }
  LogEvent("Serviço foi parado.");
  AoPararServico();
  controle.Parar();
  // Stored last, after the hook and the end of the control handler. It sends no notice, as
  // SetServiceStatus has none for this state.
  SetServiceStatus(kEstadoServicoParado);
}

void ModuloServico::PedirParada() { PedidoParadaProcesso().Pedir(); }

void ModuloServico::Handler(int controle) {
  // The range 1 to 5 also keeps the index into kNomesControles valid. A code such as 9 leaves no
  // name trace and ends in the event at the bottom.
  bool conhecido = controle >= kControleServicoParar && controle <= kControleServicoDesligar;
  if (!perfil_.controles_por_nome) {
    GravarLog(3, "Handler(%x)\n", static_cast<unsigned>(controle));
  } else if (conhecido) {
    GravarLog(3, "Handler(SERVICE_CONTROL_%s)\n", kNomesControles[controle]);
  }
  if (controle == kControleServicoParar) {
    // Reported before the request: once the stop is asked for, the run may end and the main thread
    // move on to the stopped state, which a late stop pending would overwrite.
    SetServiceStatus(kEstadoServicoParadaPendente);
    PedirParada();  // the flag, and the wake of the loop's wait
    return;
  }
  if (conhecido) return;  // pause .. shutdown
  LogEvent("Pedido de serviço %x é incorreto", static_cast<unsigned>(controle));
}

void ModuloServico::SetServiceStatus(std::uint32_t estado) {
  // Held through the notice as well, so the notices go out in the order in which the states were
  // stored.
  std::lock_guard<std::mutex> trava(mutex_status_);
  status.estado = estado;
  GravarLog(5, "  SetServiceStatus(%u)\n", estado);
  if (!m_bService) return;
  const char* aviso = estado == kEstadoServicoExecutando     ? "READY=1"
                      : estado == kEstadoServicoParadaPendente ? "STOPPING=1"
                                                               : nullptr;
  if (aviso == nullptr) return;
  int erro = NotificarGerenciador(aviso);
  // A failed notice is only logged; the stored state stands.
  if (erro != 0) {
    GravarLog(1, "  sd_notify(%s): %d%s%s\n", aviso, erro, perfil_.separador_texto, TextoErroSistema(erro).c_str());
  }
}

void ModuloServico::LogEvent(const char* formato, ...) {
  GravarLog(3, "LogEvent() serviço %s\n", nome_servico.c_str());
  // The size counts the zero byte, so a longer text is cut to tam_texto_evento - 1 characters. The
  // size must be at least 1: with 0 there is no zero byte to find, and the resize below would
  // throw.
  std::string texto(perfil_.tam_texto_evento, '\0');
  va_list args;
  va_start(args, formato);
  std::vsnprintf(texto.data(), texto.size(), formato, args);
  va_end(args);
  texto.resize(texto.find('\0'));
  GravarLog(3, "evento: %s\n", texto.c_str());

  if (!m_bService) {
    // Only standard output gets the converted text; the event destination receives it as
    // formatted.
    std::string linha = Latin12Utf8(texto) + "\n";
    GravarTudo(STDOUT_FILENO, linha.data(), linha.size());  // a closed output loses the line, nothing else
    return;
  }
  DestinoEventos& destino = DestinoEventosAtual();
  int erro = destino.Registrar(NomePrograma());
  // The event is then dropped, with just the log lines left. Liberar is called only after a
  // Registrar that worked.
  if (erro != 0) {
    LogErro(perfil_.codigos.evento_fonte, "RegisterEventSource", erro);
    return;
  }
  destino.Reportar(TipoEvento::Informacao, kIdMensagemEvento, texto);
  destino.Liberar();
}

// The result of systemctl shows up only in the trace; the return value does not tell whether the
// unit started.
int ModuloServico::AtivarUnidade() {
  std::vector<std::string> argumentos = {"start", NomeUnidade(nome_servico)};
  ResultadoComando r = ExecutarSystemctl(argumentos);
  GravarLog(3, "%sexecutou: %s e retornou %d\n", perfil_.recuo_comando, TextoComando(argumentos).c_str(),
            NumeroResultadoComando(r));
  return 1;
}

int ModuloServico::PararUnidade() {
  std::vector<std::string> argumentos = {"stop", NomeUnidade(nome_servico)};
  ResultadoComando r = ExecutarSystemctl(argumentos);
  GravarLog(3, "%sexecutou: %s e retornou %s\n", perfil_.recuo_comando, TextoComando(argumentos).c_str(),
            TextoResultadoComando(r).c_str());
  // The answer comes from the unit's state, not from r, so a failed command still gives 1 if the
  // unit is stopped.
  return IsStopped() ? 1 : 0;
}

int GravarArquivoParada(const std::string& caminho, const std::string& usuario) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no reader; O_NOFOLLOW refuses a link
  // as the last part of the path.
  int fd = open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                kModoArquivoParada);
  if (fd < 0) return errno;
  struct stat st {};
  // A device or a FIFO with a reader can still open, so the type is checked on the descriptor
  // before anything is written.
  int erro = fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  std::string texto = usuario + "\n";
  if (erro == 0) erro = GravarTudo(fd, texto.data(), texto.size());
  // close runs whatever happened before, and its error, which may be a delayed write failure,
  // counts only when there was no earlier one.
  if (close(fd) != 0 && erro == 0) erro = errno;
  return erro;
}
