#include "transmitter/servico.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/caixa_mensagem.h"
#include "platform/eventos.h"
#include "platform/guarda_falhas.h"
#include "platform/latin1.h"
#include "platform/pedido_parada.h"
#include "platform/registro.h"
#include "platform/servicos_sistema.h"
#include "platform/texto_erro.h"
#include "support/log.h"
#include "transmitter/partida.h"

namespace {
constexpr mode_t kModoPastaCriada = 0750;
constexpr mode_t kModoArquivoParada = 0644;

std::string Chave(const char* base, std::string_view nome) { return std::string(base) + "\\" + std::string(nome); }

}  // namespace

const ValoresPartida& CServiceModule::Valores() const {
  return contexto_run.valores != nullptr ? *contexto_run.valores : PartidaZuvsend();
}

// ---- Running ----

void CServiceModule::Init(int instancia, std::string_view nome, std::string_view id_biblioteca) {
  GravarLog(3, "Init(%d)\n", instancia);
  id_biblioteca_tipos = std::string(id_biblioteca);
  m_bService = 1;
  nome_servico = std::string(nome.substr(0, kTamNomeServicoModulo - 1));
  GravarLog(3, "  nome do servico: %s\n", nome_servico.c_str());
  status = StatusServico{};
}

int CServiceModule::CriarMutexInstancia(RegistroMutex& registro, std::string_view nome) {
  int erro = registro.mutex.Criar(nome);
  if (erro == 0) {
    registro.status = 0;
  } else if (erro == EWOULDBLOCK ||
             ((erro == EACCES || erro == EPERM) && registro.mutex.ExistiaAntes())) {
    // Held by another process, or its file belongs to another account.
    registro.status = kMutexJaExiste;
  } else {
    registro.status = erro;
    GravarLog(0, "E#C5400: Falhou CreateMutex() com erro: %d\n%s\n", erro,
              TextoErroSistema(erro).c_str());
  }
  return registro.status;
}

void CServiceModule::Start() {
  GravarLog(3, "Start() m_bService: %d m_bDesktop: %d\n", m_bService, m_bDesktop);
  if (m_bService) {
    if (despachante_servico && despachante_servico(*this)) return;
    GravarLog(3, "  despachante de serviços recusou: executa em primeiro plano\n");
    m_bService = 0;
  }
  GravarLog(3, "  1. vai executar Run() m_bService: %d m_bDesktop: %d\n", m_bService, m_bDesktop);
  GuardaFalhas guarda(kRotuloStartRun);
  Run();
}

void CServiceModule::ServiceMain() {
  GravarLog(3, "ServiceMain()\n");
  SetServiceStatus(kEstadoServicoPartidaPendente);
  ControleSinais controle;
  int erro = controle.Iniciar([this](int c) { Handler(c); });
  if (erro != 0) {
    GravarLog(0, "E#C7220: Erro em RegisterServiceCtrlHandler(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    LogEvent("Serviço não instalado");
    return;
  }
  SetServiceStatus(kEstadoServicoPartidaPendente);
  status.codigo_saida = 0;
  status.ponto_verificacao = 0;
  status.espera = 0;
  {
    GuardaFalhas guarda(kRotuloServiceMainRun);
    Run();
  }
  LogEvent("Serviço foi parado.");
  if (contexto_run.colaboradores.GravarContadores) contexto_run.colaboradores.GravarContadores(0);
  controle.Parar();
  SetServiceStatus(kEstadoServicoParado);
}

void CServiceModule::Handler(int controle) {
  GravarLog(3, "Handler(%x)\n", static_cast<unsigned>(controle));
  if (controle == kControleServicoParar) {
    SetServiceStatus(kEstadoServicoParadaPendente);
    PedidoParadaProcesso().Pedir();  // the flag, and the wake of the loop's wait
    return;
  }
  if (controle >= 2 && controle <= kControleServicoDesligar) return;  // pause .. shutdown
  LogEvent("Pedido de serviço %x é incorreto", static_cast<unsigned>(controle));
}

void CServiceModule::Run() {
  RegistrarUsodoHandle();
  LacoPrincipal laco(*this, contexto_run);
  laco_ = &laco;
  FimRun fim = laco.Executar();
  laco_ = nullptr;
  status.codigo_saida = fim == FimRun::Parada ? 0 : 1;
}

int CServiceModule::VerificarVersoesMinimas() {
  return laco_ != nullptr ? laco_->VerificarVersoesMinimas() : 0;
}

void CServiceModule::SetServiceStatus(std::uint32_t estado) {
  std::lock_guard<std::mutex> trava(mutex_status_);
  status.estado = estado;
  GravarLog(5, "  SetServiceStatus(%u)\n", estado);
  if (!m_bService) return;
  const char* aviso = estado == kEstadoServicoExecutando     ? "READY=1"
                      : estado == kEstadoServicoParadaPendente ? "STOPPING=1"
                                                               : nullptr;
  if (aviso == nullptr) return;
  int erro = NotificarGerenciador(aviso);
  if (erro != 0) GravarLog(1, "  sd_notify(%s): %d - %s\n", aviso, erro, TextoErroSistema(erro).c_str());
}

void CServiceModule::LogEvent(const char* formato, ...) {
  GravarLog(3, "LogEvent() serviço %s\n", nome_servico.c_str());
  char texto[kTamTextoEvento];
  va_list args;
  va_start(args, formato);
  std::vsnprintf(texto, sizeof texto, formato, args);
  va_end(args);
  GravarLog(3, "evento: %s\n", texto);

  if (!m_bService) {
    std::string linha = Latin12Utf8(texto);
    linha += '\n';
    std::size_t feito = 0;
    while (feito < linha.size()) {
      ssize_t n = write(STDOUT_FILENO, linha.data() + feito, linha.size() - feito);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      feito += static_cast<std::size_t>(n);
    }
    return;
  }
  const ValoresPartida& v = contexto_run.valores != nullptr ? *contexto_run.valores : PartidaZuvsend();
  std::string fonte = v.nome_programa.empty() ? std::string(kNomeProgramaZuvsend) : v.nome_programa;
  DestinoEventos& destino = DestinoEventosAtual();
  int erro = destino.Registrar(fonte);
  if (erro != 0) {
    GravarLog(0, "E#C7226: Erro em RegisterEventSource(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    return;
  }
  destino.Reportar(TipoEvento::Informacao, kIdMensagemEvento, texto);
  destino.Liberar();
}

void CServiceModule::CriarDiretorio(std::string_view caminho) {
  std::string completo(caminho);
  GravarLog(8, "CriarDiretorio(%s)\n", completo.c_str());
  for (std::size_t i = 1; i <= completo.size(); ++i) {
    if (i < completo.size() && completo[i] != '/' && completo[i] != '\\') continue;
    std::string parte = completo.substr(0, i);
    mkdir(parte.c_str(), kModoPastaCriada);  // EEXIST and the rest: ignored
  }
}

bool DespacharServicoSystemd(CServiceModule& modulo) {
  if (!IniciadoPeloGerenciador()) return false;
  modulo.ServiceMain();
  return true;
}

int VerificarRegistroServico(CServiceModule& modulo, const ValoresPartida& v) {
  ChaveRegistro app_id;
  int erro = app_id.Abrir(kChaveAppID);
  if (erro != 0) {
    GravarLog(0, "E#C7236: Erro em keyAppID.Open(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    MostrarCaixaMensagem(v.nome_programa, "Falhou keyAppID.Open", TipoCaixa::Exclamacao);
    return erro;
  }
  ChaveRegistro chave;
  erro = chave.Abrir(Chave(kChaveAppID, kAppIDZuvsend));
  if (erro != 0) {
    GravarLog(0, "E#C7237: Erro em key.Open(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    MostrarCaixaMensagem(v.nome_programa,
                         "Programa deve ser registrado como serviço!\nExecute: " + v.nome_programa + " -RegServer",
                         TipoCaixa::Exclamacao);
    return erro;
  }
  modulo.m_bService = 0;
  std::string servico;
  if (chave.LerTexto(kValorLocalService, servico) == 0) {
    modulo.m_bService = 1;
    bool instalada = false;
    bool interativo = false;
    erro = ConsultarUnidade(modulo.nome_servico, instalada, &interativo);
    if (erro == 0 && !instalada) erro = ENOENT;
    if (erro != 0) {
      GravarLog(0, "E#C7238: Erro em QueryServiceConfig(): %d (%d x %d) %s\n", erro, 0, 0,
                TextoErroSistema(erro).c_str());
    } else if (interativo) {
      modulo.m_bDesktop = 1;
    }
  }
  return 0;
}

int AtivarServicoZuvsend(CServiceModule& modulo, const ValoresPartida&) {
  std::vector<std::string> argumentos = {"start", NomeUnidade(modulo.nome_servico)};
  ResultadoComando r = ExecutarSystemctl(argumentos);
  GravarLog(3, "  executou: %s e retornou %d\n", TextoComando(argumentos).c_str(), NumeroResultadoComando(r));
  return 1;
}

int GravarArquivoParada(const std::string& caminho, const std::string& usuario) {
  int fd = open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                kModoArquivoParada);
  if (fd < 0) return errno;
  struct stat st {};
  int erro = fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  std::string texto = usuario + "\n";
  std::size_t feito = 0;
  while (erro == 0 && feito < texto.size()) {
    ssize_t n = write(fd, texto.data() + feito, texto.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) erro = errno;
    else feito += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 && erro == 0) erro = errno;
  return erro;
}

int PararServicoZuvsend(CServiceModule& modulo, const ValoresPartida& v, bool modo_a3) {
  if (modo_a3) {
    int erro = GravarArquivoParada(v.arquivo_parada, v.nome_usuario);
    if (erro != 0) {
      GravarLog(0, "Não conseguiu gravar o arquivo %s: %d - %s\n", v.arquivo_parada.c_str(), erro,
                TextoErroSistema(erro).c_str());
      return -1;
    }
    return 1;
  }
  std::vector<std::string> argumentos = {"stop", NomeUnidade(modulo.nome_servico)};
  ResultadoComando r = ExecutarSystemctl(argumentos);
  GravarLog(3, "  executou: %s e retornou %s\n", TextoComando(argumentos).c_str(), TextoResultadoComando(r).c_str());
  return modulo.IsStopped() ? 1 : 0;
}

int ExecutarServicoZuvsend(CServiceModule& modulo, const ValoresPartida& valores) {
  modulo.contexto_run.valores = &valores;
  modulo.contexto_run.colaboradores = ColaboradoresRunPadrao();
  if (!modulo.despachante_servico) modulo.despachante_servico = DespacharServicoSystemd;
  // Cleared once, before the handlers: a request from here on is never lost.
  PedidoParadaProcesso().Limpar();
  int erro = InstalarSinaisParada();
  if (erro != 0) {
    GravarLog(0, "Falhou sigaction(SIGTERM, SIGINT): %d - %s\n", erro, TextoErroSistema(erro).c_str());
  }
  modulo.Start();
  return static_cast<int>(modulo.status.codigo_saida);
}
