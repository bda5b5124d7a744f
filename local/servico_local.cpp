// zuvlocal's service shell on the key store and systemd.
#include "local/servico_local.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/caixa_mensagem.h"
#include "platform/eventos.h"
#include "platform/guarda_falhas.h"
#include "platform/latin1.h"
#include "platform/registro.h"
#include "platform/servicos_sistema.h"
#include "platform/texto_erro.h"
#include "support/log.h"
#include "configuracao/configuracao.h"
#include "configuracao/pastas_servico.h"

namespace {

std::string Chave(const char* base, std::string_view nome) { return std::string(base) + "\\" + std::string(nome); }

// "E#C69xx: Erro em <call>(): <number>\n<system text>\n".
void LogErro(const char* codigo, const char* chamada, int erro) {
  GravarLog(0, "%s: Erro em %s(): %d\n%s\n", codigo, chamada, erro, TextoErroSistema(erro).c_str());
}

bool ComandoFalhou(const ResultadoComando& r) { return r.erro_partida != 0 || r.status != 0; }
// A failed systemctl run as an error number: the spawn's errno, else its exit status.
int NumeroFalha(const ResultadoComando& r) { return r.erro_partida != 0 ? r.erro_partida : r.status; }

std::string Path() {
  const char* p = std::getenv("PATH");
  return p != nullptr ? p : "";
}

}  // namespace

void ServicoLocal::Init(std::string_view nome, std::string_view id_biblioteca) {
  GravarLog(3, "Init()\n");
  nome_servico = std::string(nome);
  id_biblioteca_tipos = std::string(id_biblioteca);
  m_bService.store(1);
  estado = kEstadoLocalParado;
  codigo_saida = 0;
}

// ---- Registration ----

int ServicoLocal::RegisterServer(bool servico) {
  GravarLog(3, "RegisterServer(%d)\n", servico ? 1 : 0);
  Uninstall();

  ChaveRegistro chave;
  int erro = chave.Criar(Chave(kChaveAppIDLocal, kAppIDLocal));
  if (erro == 0) erro = chave.GravarTexto("", nome_programa);
  ChaveRegistro exe;
  if (erro == 0) erro = exe.Criar(kChaveAppIDExeLocal);
  if (erro == 0) erro = exe.GravarTexto("AppID", kAppIDLocal);
  ChaveRegistro app_id;
  if (erro == 0) erro = app_id.Abrir(kChaveAppIDLocal);
  if (erro != 0) {
    GravarLog(0, "E#C6901: Erro em keyAppID.Open(): 0x%x\n%s\n", static_cast<unsigned>(erro),
              TextoErroSistema(erro).c_str());
    return erro;
  }
  erro = chave.Abrir(Chave(kChaveAppIDLocal, kAppIDLocal));
  if (erro != 0) {
    LogErro("E#C6902", "key.Open", erro);
    return erro;
  }
  chave.ApagarValor(kValorLocalServiceLocal);  // ENOENT: there was none
  int resultado = 0;
  if (servico) {
    erro = chave.GravarTexto(kValorLocalServiceLocal, nome_programa);
    if (erro == 0) erro = chave.GravarTexto(kValorServiceParametersLocal, kParametrosServicoLocal);
    if (erro != 0) {
      LogErro("E#C6902", "key.Open", erro);
      return erro;
    }
    if (!Install()) resultado = -1;  // a service that could not be installed is no success
  }

  // The type library, in our form: its key names the program.
  ChaveRegistro tipos;
  erro = tipos.Criar(Chave(kChaveBibliotecaTiposLocal, id_biblioteca_tipos));
  if (erro == 0) erro = tipos.GravarTexto("", nome_programa);
  if (erro == 0) erro = tipos.GravarTexto("Caminho", caminho_programa);
  if (erro != 0) {
    GravarLog(0, "Falhou o registro da biblioteca de tipos: %d\n%s\n", erro, TextoErroSistema(erro).c_str());
    if (resultado == 0) resultado = erro;
  }
  RegistrarMensagesZUV();
  return resultado;
}

int ServicoLocal::UnregisterServer() {
  GravarLog(3, "UnregisterServer()\n");
  CancelarRegistroMensagesZUV();
  for (const std::string& chave : {Chave(kChaveAppIDLocal, kAppIDLocal), std::string(kChaveAppIDExeLocal)}) {
    int erro = ApagarChaveRegistro(chave);
    if (erro != 0 && erro != ENOENT) {
      GravarLog(1, "  Não conseguiu apagar %s: %d\n%s\n", chave.c_str(), erro, TextoErroSistema(erro).c_str());
    }
  }
  Uninstall();
  ApagarChaveRegistro(Chave(kChaveBibliotecaTiposLocal, id_biblioteca_tipos));
  return 0;
}

int ServicoLocal::IsInstalled() {
  GravarLog(3, "IsInstalled()\n");
  bool instalada = false;
  return ConsultarUnidade(nome_servico, instalada) == 0 && instalada ? 1 : 0;
}

int ServicoLocal::Install() {
  GravarLog(3, "Install()\n");
  if (IsInstalled()) return 1;
  int erro = VerificarPastaUnidades();
  if (erro != 0) {
    LogErro("E#C6908", "OpenSCManager", erro);
    MostrarCaixaMensagem(nome_servico, "Couldn't open service manager", TipoCaixa::Exclamacao);
    return 0;
  }
  DescricaoUnidade d;
  d.nome_servico = nome_servico;
  d.descricao = kDescricaoServicoLocal;
  d.caminho_programa = caminho_programa;
  d.interativo = true;  // the service type asks for the desktop
  // Its own system user, owning the folders it writes, rather than root.
  d.usuario = UsuarioServico();
  d.pastas_gravaveis = PastasGravaveisServico(*ObterConfiguracaoTEF(), pasta_programa);
  erro = PrepararUsuarioServico(d.usuario, d.pastas_gravaveis);
  if (erro != 0) {
    LogErro("E#C6909", "CreateService", erro);
    MostrarCaixaMensagem(nome_servico, "Couldn't create service", TipoCaixa::Exclamacao);
    return 0;
  }
  erro = GravarUnidade(d);
  if (erro != 0) {
    LogErro("E#C6909", "CreateService", erro);
    MostrarCaixaMensagem(nome_servico, "Couldn't create service", TipoCaixa::Exclamacao);
    return 0;
  }
  // Automatic start: systemd reads the new unit and enables it.
  ResultadoComando r = ExecutarSystemctl({"daemon-reload"});
  if (!ComandoFalhou(r)) r = ExecutarSystemctl({"enable", NomeUnidade(nome_servico)});
  if (ComandoFalhou(r)) {
    int numero = NumeroFalha(r);
    GravarLog(0, "E#C6910: Erro em ChangeServiceConfig2(): %d\n%s\n", numero,
              r.erro_partida != 0 ? TextoErroSistema(numero).c_str()
                                  : ("systemctl terminou com o código " + std::to_string(numero)).c_str());
    MostrarCaixaMensagem(nome_servico, "Couldn't create service", TipoCaixa::Exclamacao);
    return 0;
  }
  return 1;
}

int ServicoLocal::Uninstall() {
  GravarLog(3, "Uninstall()\n");
  if (!IsInstalled()) return 1;
  int erro = VerificarPastaUnidades();
  if (erro != 0) {
    LogErro("E#C6911", "OpenSCManager", erro);
    MostrarCaixaMensagem(nome_servico, "Couldn't open service manager", TipoCaixa::Exclamacao);
    return 0;
  }
  bool instalada = false;
  erro = ConsultarUnidade(nome_servico, instalada);
  if (erro != 0) {
    LogErro("E#C6912", "OpenService", erro);
    MostrarCaixaMensagem(nome_servico, "Couldn't open service", TipoCaixa::Exclamacao);
    return 0;
  }
  const std::string unidade = NomeUnidade(nome_servico);
  ExecutarSystemctl({"stop", unidade});     // its result is not needed
  ExecutarSystemctl({"disable", unidade});  // nor this one's: the unit goes
  erro = ApagarUnidade(nome_servico);
  if (erro != 0 && erro != ENOENT) {
    LogErro("E#C6913", "DeleteService", erro);
    MostrarCaixaMensagem(nome_servico, "Service could not be deleted", TipoCaixa::Exclamacao);
    return 0;
  }
  ExecutarSystemctl({"daemon-reload"});
  return 1;
}

int ServicoLocal::IsStopped() {
  GravarLog(3, "IsStopped()\n");
  int erro = VerificarPastaUnidades();
  if (erro != 0 && erro != EACCES) {  // reading the state needs no write access
    LogErro("E#C6904", "OpenSCManager", erro);
    return 0;
  }
  bool instalada = false;
  erro = ConsultarUnidade(nome_servico, instalada);
  if (erro == 0 && !instalada) erro = ENOENT;
  if (erro != 0) {
    LogErro("E#C6905", "OpenService", erro);
    return 0;
  }
  return EsperarParadaUnidade(nome_servico, [](PassoEsperaParada passo, int valor) {
    switch (passo) {
      case PassoEsperaParada::ErroPrimeiraConsulta:
        LogErro("E#C6906", "QueryServiceStatusEx", valor);
        break;
      case PassoEsperaParada::ErroConsulta:
        LogErro("E#C6907", "QueryServiceStatusEx", valor);
        break;
      default:
        GravarLog(3, "%s", TextoPassoParada(passo, valor).c_str());
        break;
    }
  });
}

void ServicoLocal::RegistrarMensagesZUV() {
  if (registrou_mensagens_) {
    GravarLog(3, "  RegistrarMensagesZUV(): já registrado\n");
    return;
  }
  registrou_mensagens_ = true;
  ChaveRegistro chave;
  int erro = chave.Criar(Chave(kChaveOrigemEventosLocal, nome_programa));
  if (erro != 0) {
    LogErro("E#C6915", "RegCreateKeyEx", erro);
    return;
  }
  erro = chave.GravarTexto("EventMessageFile", pasta_programa + kArquivoMensagensEventos);
  if (erro != 0) {
    LogErro("E#C6916", "RegSetValueEx", erro);
    return;
  }
  erro = chave.GravarNumero("TypesSupported", kTiposEventosLocal);
  if (erro != 0) LogErro("E#C6917", "RegSetValueEx", erro);
  // Each write closed its own file: there is no key handle left to close (E#C6918).
}

void ServicoLocal::CancelarRegistroMensagesZUV() {
  int erro = ApagarChaveRegistro(Chave(kChaveOrigemEventosLocal, nome_programa));
  if (erro != 0 && erro != ENOENT) LogErro("E#C6914", "SHDeleteKey", erro);
}

int ServicoLocal::VerificarRegistro() {
  ChaveRegistro app_id;
  int erro = app_id.Abrir(kChaveAppIDLocal);
  if (erro != 0) {
    LogErro("E#C6926", "keyAppID.Open", erro);
    MostrarCaixaMensagem(nome_programa, "Falhou keyAppID.Open", TipoCaixa::Exclamacao);
    return erro;
  }
  ChaveRegistro chave;
  erro = chave.Abrir(Chave(kChaveAppIDLocal, kAppIDLocal));
  if (erro != 0) {
    LogErro("E#C6927", "key.Open", erro);
    MostrarCaixaMensagem(nome_programa,
                         "Programa deve ser registrado como serviço!\nExecute: " + nome_programa + " -RegServer",
                         TipoCaixa::Exclamacao);
    return erro;
  }
  m_bService.store(0);
  std::string valor;
  if (chave.LerTexto(kValorLocalServiceLocal, valor) == 0) {
    m_bService.store(1);
    bool instalada = false;
    bool interativo = false;
    erro = ConsultarUnidade(nome_servico, instalada, &interativo);
    if (erro == 0 && !instalada) erro = ENOENT;
    if (erro != 0) {
      GravarLog(0, "E#C6928: Erro em QueryServiceConfig(): %d (%d x %d)\n%s\n", erro, 0, 0,
                TextoErroSistema(erro).c_str());
    } else if (interativo) {
      m_bDesktop = 1;
    }
  }
  return 0;
}

// ---- Running ----

void ServicoLocal::Start() {
  GravarLog(3, "Start() service name: %s PATH:\n%s\n", nome_servico.c_str(), Path().c_str());
  if (m_bService.load() && IniciadoPeloGerenciador()) {
    ServiceMain();
    return;
  }
  // No service manager behind the process, or no service: the run in the foreground.
  m_bService.store(0);
  GuardaFalhas guarda(kRotuloStartRunLocal);
  codigo_saida = static_cast<std::uint32_t>(run ? run() : 0);
}

void ServicoLocal::ServiceMain() {
  GravarLog(3, "ServiceMain() PATH:\n%s\n", Path().c_str());
  SetServiceStatus(kEstadoLocalPartidaPendente);
  ControleSinais controle;
  int erro = controle.Iniciar([this](int c) { Handler(c); });
  if (erro != 0) {
    LogErro("E#C6920", "RegisterServiceCtrlHandler", erro);
    LogEvent("Serviço não foi instalado.");
    codigo_saida = static_cast<std::uint32_t>(-1);
    return;
  }
  SetServiceStatus(kEstadoLocalPartidaPendente);
  codigo_saida = 0;
  {
    GuardaFalhas guarda(kRotuloServiceMainRunLocal);
    codigo_saida = static_cast<std::uint32_t>(run ? run() : 0);
  }
  LogEvent("Serviço foi parado.");
  controle.Parar();
  SetServiceStatus(kEstadoLocalParado);
}

void ServicoLocal::Handler(int controle) {
  switch (controle) {
    case 1:
      GravarLog(3, "Handler(SERVICE_CONTROL_STOP)\n");
      SetServiceStatus(kEstadoLocalParadaPendente);
      if (encerrar) encerrar(1);  // the stop flag, the loop's wake and the server's sockets
      return;
    case 2:
      GravarLog(3, "Handler(SERVICE_CONTROL_PAUSE)\n");
      return;
    case 3:
      GravarLog(3, "Handler(SERVICE_CONTROL_CONTINUE)\n");
      return;
    case 4:
      GravarLog(3, "Handler(SERVICE_CONTROL_INTERROGATE)\n");
      return;
    case 5:
      GravarLog(3, "Handler(SERVICE_CONTROL_SHUTDOWN)\n");
      return;
    default:
      LogEvent("Pedido de serviço %x é incorreto", static_cast<unsigned>(controle));
  }
}

void ServicoLocal::SetServiceStatus(std::uint32_t novo) {
  std::lock_guard<std::mutex> trava(mutex_status_);
  estado = novo;
  GravarLog(5, "  SetServiceStatus(%u)\n", novo);
  if (!m_bService.load()) return;
  const char* aviso = novo == kEstadoLocalExecutando     ? "READY=1"
                      : novo == kEstadoLocalParadaPendente ? "STOPPING=1"
                                                          : nullptr;
  if (aviso == nullptr) return;
  int erro = NotificarGerenciador(aviso);
  if (erro != 0) GravarLog(1, "  sd_notify(%s): %d\n%s\n", aviso, erro, TextoErroSistema(erro).c_str());
}

void ServicoLocal::LogEvent(const char* formato, ...) {
  char texto[kTamTextoEventoLocal];
  va_list args;
  va_start(args, formato);
  std::vsnprintf(texto, sizeof texto, formato, args);
  va_end(args);
  GravarLog(3, "evento: %s\n", texto);
  if (!m_bService.load()) {
    std::string linha = Latin12Utf8(texto) + "\n";
    std::size_t feito = 0;
    while (feito < linha.size()) {
      ssize_t n = write(STDOUT_FILENO, linha.data() + feito, linha.size() - feito);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      feito += static_cast<std::size_t>(n);
    }
    return;
  }
  DestinoEventos& destino = DestinoEventosAtual();
  int erro = destino.Registrar(nome_programa);
  if (erro != 0) {
    LogErro("E#C6919", "RegisterEventSource", erro);
    return;
  }
  destino.Reportar(TipoEvento::Informacao, kIdMensagemEvento, texto);
  destino.Liberar();
}

int AtivarServicoLocal(ServicoLocal& servico) {
  std::vector<std::string> argumentos = {"start", NomeUnidade(servico.nome_servico)};
  ResultadoComando r = ExecutarSystemctl(argumentos);
  GravarLog(3, "executou: %s e retornou %d\n", TextoComando(argumentos).c_str(), NumeroResultadoComando(r));
  return 1;
}

int PararServicoLocal(ServicoLocal& servico) {
  std::vector<std::string> argumentos = {"stop", NomeUnidade(servico.nome_servico)};
  ResultadoComando r = ExecutarSystemctl(argumentos);
  GravarLog(3, "executou: %s e retornou %s\n", TextoComando(argumentos).c_str(), TextoResultadoComando(r).c_str());
  return servico.IsStopped() ? 1 : 0;
}
