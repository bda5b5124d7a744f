#include "transmitter/servico.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/eventos.h"
#include "platform/guarda_falhas.h"
#include "platform/latin1.h"
#include "platform/pedido_parada.h"
#include "platform/texto_erro.h"
#include "support/log.h"
#include "transmitter/partida.h"

namespace {
constexpr mode_t kModoPastaCriada = 0750;
}  // namespace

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

void CServiceModule::Run() {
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
  status.estado = estado;
  GravarLog(5, "  SetServiceStatus(%u)\n", estado);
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

int ExecutarServicoZuvsend(CServiceModule& modulo, const ValoresPartida& valores) {
  modulo.contexto_run.valores = &valores;
  modulo.contexto_run.colaboradores = ColaboradoresRunPadrao();
  // Cleared once, before the handlers: a request from here on is never lost.
  PedidoParadaProcesso().Limpar();
  int erro = InstalarSinaisParada();
  if (erro != 0) {
    GravarLog(0, "Falhou sigaction(SIGTERM, SIGINT): %d - %s\n", erro, TextoErroSistema(erro).c_str());
  }
  modulo.Start();
  return static_cast<int>(modulo.status.codigo_saida);
}
