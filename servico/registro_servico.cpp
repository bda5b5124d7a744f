// The registration side of the service shell: the AppID, type library and
// event source keys (platform/registro.h), the systemd unit
// (platform/servicos_sistema.h), the stop wait and the start-up's
// registration check, each failure logged with the profile's code.
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/caixa_mensagem.h"
#include "platform/eventos.h"
#include "platform/registro.h"
#include "platform/servicos_sistema.h"
#include "platform/texto_erro.h"
#include "servico/modulo_servico.h"
#include "support/log.h"

namespace {

// The keys both programs write under (platform/registro.h).
constexpr char kChaveAppID[] = "HKEY_CLASSES_ROOT\\AppID";
constexpr char kChaveBibliotecaTipos[] = "HKEY_CLASSES_ROOT\\TypeLib";
constexpr char kChaveOrigemEventos[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
// Only the presence of this value counts at start-up: VerificarRegistro sets m_bService when it
// can read the value and ignores its text.
constexpr char kValorLocalService[] = "LocalService";
constexpr char kValorServiceParameters[] = "ServiceParameters";
constexpr char kParametrosServico[] = "-Service";
constexpr std::uint32_t kTiposEventosSuportados = 7;

// Puts exactly one backslash between the parts, so base must not end in one and nome must not
// begin with one.
std::string Chave(const char* base, std::string_view nome) { return std::string(base) + "\\" + std::string(nome); }

// A systemctl run that failed: its number and text.
std::string TextoFalhaComando(const ResultadoComando& r, int& numero) {
  // A start error comes first: when erro_partida is nonzero the exit status is not looked at.
  // Otherwise a status of 5 gives numero 5 and a text ending in "código 5".
  if (r.erro_partida != 0) {
    numero = r.erro_partida;
    return TextoErroSistema(r.erro_partida);
  }
  numero = r.status;
  return "systemctl terminou com o código " + std::to_string(r.status);
}

// Test this before calling TextoFalhaComando, which would describe a successful run as a failure
// with number 0.
bool ComandoFalhou(const ResultadoComando& r) { return r.erro_partida != 0 || r.status != 0; }

void AvisarServico(const std::string& titulo, const char* texto) {
  MostrarCaixaMensagem(titulo, texto, TipoCaixa::Exclamacao);
}

}  // namespace

std::string ModuloServico::IdBibliotecaTipos() const {
  // An id set on the object wins over the profile's; empty means none was set. RegisterServer and
  // UnregisterServer both build the key from here, so the id must be the same in both for the
  // right key to be deleted.
  return id_biblioteca_tipos.empty() ? std::string(perfil_.id_biblioteca_tipos) : id_biblioteca_tipos;
}

// Returns 0 when all went well, -1 when the service could not be installed, or else an error
// number. A failure in the AppID keys ends the registration at once; a failed Install or type
// library does not stop the steps after it.
int ModuloServico::RegisterServer(bool biblioteca_tipos, bool servico) {
  GravarLog(3, "RegisterServer(%d, %d)\n", biblioteca_tipos ? 1 : 0, servico ? 1 : 0);
  const CodigosServico& codigos = perfil_.codigos;
  // Install returns early when it finds a unit, so without this removal a new registration would
  // keep the old unit's settings. It also means that registering with servico false takes an
  // earlier service away.
  Uninstall();

  // The AppID keys (what the registry resource holds).
  ChaveRegistro chave;
  // Each step runs only while erro is still 0, so the first failure is the one logged and
  // returned. The single message below serves all five steps, whichever of them failed.
  int erro = chave.Criar(Chave(kChaveAppID, perfil_.app_id));
  if (erro == 0) erro = chave.GravarTexto("", perfil_.nome_programa);
  ChaveRegistro exe;
  if (erro == 0) erro = exe.Criar(perfil_.chave_app_id_exe);
  if (erro == 0) erro = exe.GravarTexto("AppID", perfil_.app_id);
  ChaveRegistro app_id;
  if (erro == 0) erro = app_id.Abrir(kChaveAppID);
  if (erro != 0) {
    GravarLog(0, "%s: Erro em keyAppID.Open(): 0x%x%s%s\n", codigos.registro_app_id, static_cast<unsigned>(erro),
              perfil_.separador_texto, TextoErroSistema(erro).c_str());
    return erro;
  }
  erro = chave.Abrir(Chave(kChaveAppID, perfil_.app_id));
  if (erro != 0) {
    LogErro(codigos.registro_chave, "key.Open", erro);
    return erro;
  }
  // Deleted whether or not servico is set: a program once registered as a service and now
  // registered without it must not start with m_bService at 1.
  chave.ApagarValor(kValorLocalService);  // ENOENT: there was none
  int resultado = 0;
  if (servico) {
    erro = chave.GravarTexto(kValorLocalService, perfil_.nome_programa);
    if (erro == 0) erro = chave.GravarTexto(kValorServiceParameters, kParametrosServico);
    if (erro != 0) {
      LogErro(codigos.registro_chave, "key.Open", erro);
      return erro;
    }
    // A service that could not be installed is no success.
    if (!Install()) resultado = -1;
  }

  // The type library, in our form: its key names the program.
  if (biblioteca_tipos) {
    ChaveRegistro tipos;
    erro = tipos.Criar(Chave(kChaveBibliotecaTipos, IdBibliotecaTipos()));
    if (erro == 0) erro = tipos.GravarTexto("", perfil_.nome_programa);
    if (erro == 0) erro = tipos.GravarTexto("Caminho", Programa().caminho);
    if (erro != 0) {
      GravarLog(0, "Falhou o registro da biblioteca de tipos: %d%s%s\n", erro, perfil_.separador_texto,
                TextoErroSistema(erro).c_str());
      // The first failure is kept: if Install already gave -1, a type library error is logged but
      // the caller still gets -1.
      if (resultado == 0) resultado = erro;
    }
  }

  // These two run even when resultado is not 0. RegistrarMensagesZUV returns nothing, so a failure
  // to write the event source shows in the log only.
  RegistrarMensagesZUV();
  AoRegistrarServidor();
  return resultado;
}

// Removes what RegisterServer wrote and returns 0 whatever happens; a caller learns of failures
// only from the log.
int ModuloServico::UnregisterServer() {
  GravarLog(3, "UnregisterServer()\n");
  CancelarRegistroMensagesZUV();
  // Only the program's own two keys are deleted, never the shared AppID key above them. ENOENT
  // passes in silence, so unregistering twice logs no error here.
  for (const std::string& chave : {Chave(kChaveAppID, perfil_.app_id), std::string(perfil_.chave_app_id_exe)}) {
    int erro = ApagarChaveRegistro(chave);
    if (erro != 0 && erro != ENOENT) {
      GravarLog(1, "  Não conseguiu apagar %s: %d%s%s\n", chave.c_str(), erro, perfil_.separador_texto,
                TextoErroSistema(erro).c_str());
    }
  }
  Uninstall();
  ApagarChaveRegistro(Chave(kChaveBibliotecaTipos, IdBibliotecaTipos()));
  return 0;
}

int ModuloServico::IsInstalled() {
  GravarLog(3, "IsInstalled()\n");
  bool instalada = false;
  // A failed query counts as not installed. Install then goes on to write the unit, while
  // Uninstall takes it that there is nothing to remove and returns 1.
  return ConsultarUnidade(nome_servico, instalada) == 0 && instalada ? 1 : 0;
}

// Returns 1 when the unit is in place and enabled, 0 after a logged and shown failure. A unit that
// already exists also gives 1 and is left as it is, with no rewrite and no enable.
int ModuloServico::Install() {
  GravarLog(3, "Install()\n");
  if (IsInstalled()) return 1;
  const CodigosServico& codigos = perfil_.codigos;
  int erro = VerificarPastaUnidades();
  if (erro != 0) {
    LogErro(codigos.instalar_gerenciador, "OpenSCManager", erro);
    AvisarServico(nome_servico, "Couldn't open service manager");
    return 0;
  }
  DescricaoUnidade d;
  d.nome_servico = nome_servico;
  d.descricao = perfil_.descricao;
  d.caminho_programa = Programa().caminho;
  d.interativo = true;  // the service type asks for the desktop
  // Its own system user, owning the folders it writes, rather than root.
  d.usuario = UsuarioServico();
  d.pastas_gravaveis = PastasGravaveis();
  // The user and its folders are prepared before the unit that names them is written; if that
  // fails, no unit is written. Both failures are logged under the same code.
  erro = PrepararUsuarioServico(d.usuario, d.pastas_gravaveis);
  if (erro == 0) erro = GravarUnidade(d);
  if (erro != 0) {
    LogErro(codigos.instalar_criar, "CreateService", erro);
    AvisarServico(nome_servico, "Couldn't create service");
    return 0;
  }
  // Automatic start: systemd reads the new unit and enables it.
  ResultadoComando r = ExecutarSystemctl({"daemon-reload"});
  // Enable runs only after a good reload, so r holds the run that failed, whichever of the two it
  // was.
  if (!ComandoFalhou(r)) r = ExecutarSystemctl({"enable", NomeUnidade(nome_servico)});
  if (ComandoFalhou(r)) {
    int numero = 0;
    std::string texto = TextoFalhaComando(r, numero);
    LogErro(codigos.instalar_configurar, "ChangeServiceConfig2", numero, texto);
    AvisarServico(nome_servico, "Couldn't create service");
    return 0;
  }
  return 1;
}

// Returns 1 when the service is gone, including when it was never there, and 0 after a failure
// that was logged and shown.
int ModuloServico::Uninstall() {
  GravarLog(3, "Uninstall()\n");
  if (!IsInstalled()) return 1;
  const CodigosServico& codigos = perfil_.codigos;
  int erro = VerificarPastaUnidades();
  if (erro != 0) {
    LogErro(codigos.remover_gerenciador, "OpenSCManager", erro);
    AvisarServico(nome_servico, "Couldn't open service manager");
    return 0;
  }
  bool instalada = false;
  // IsInstalled gave only yes or no; this second query keeps the error number for the log. A unit
  // that vanished in between is not an error: it ends as ENOENT at the deletion below.
  erro = ConsultarUnidade(nome_servico, instalada);
  if (erro != 0) {
    LogErro(codigos.remover_abrir, "OpenService", erro);
    AvisarServico(nome_servico, "Couldn't open service");
    return 0;
  }
  const std::string unidade = NomeUnidade(nome_servico);
  // Both commands name the unit, so they come before its file is deleted and systemd reloads
  // without it.
  ExecutarSystemctl({"stop", unidade});     // its result is not needed
  ExecutarSystemctl({"disable", unidade});  // nor this one's: the unit goes
  erro = ApagarUnidade(nome_servico);
  if (erro != 0 && erro != ENOENT) {
    LogErro(codigos.remover_apagar, "DeleteService", erro);
    AvisarServico(nome_servico, "Service could not be deleted");
    return 0;
  }
  // Makes systemd drop the deleted unit. The file is already gone, so the result does not change
  // the return value.
  ExecutarSystemctl({"daemon-reload"});
  return 1;
}

int ModuloServico::IsStopped() {
  GravarLog(3, "IsStopped()\n");
  const CodigosServico& codigos = perfil_.codigos;
  int erro = VerificarPastaUnidades();
  if (erro != 0 && erro != EACCES) {  // reading the state needs no write access
    LogErro(codigos.parada_gerenciador, "OpenSCManager", erro);
    return 0;
  }
  bool instalada = false;
  erro = ConsultarUnidade(nome_servico, instalada);
  // A query that worked but found no unit is turned into ENOENT, so that one branch logs both
  // cases with a number and text.
  if (erro == 0 && !instalada) erro = ENOENT;
  if (erro != 0) {
    LogErro(codigos.parada_abrir, "OpenService", erro);
    return 0;
  }
  // The wait decides the return value; the callback only logs. The two query errors go out under
  // their own profile codes with valor as the error number, the other steps as level 3 text.
  return EsperarParadaUnidade(nome_servico, [this, &codigos](PassoEsperaParada passo, int valor) {
    switch (passo) {
      case PassoEsperaParada::ErroPrimeiraConsulta:
        LogErro(codigos.parada_primeira_consulta, "QueryServiceStatusEx", valor);
        break;
      case PassoEsperaParada::ErroConsulta:
        LogErro(codigos.parada_consulta, "QueryServiceStatusEx", valor);
        break;
      default:
        GravarLog(3, "%s", TextoPassoParada(passo, valor).c_str());
        break;
    }
  });
}

void ModuloServico::RegistrarMensagesZUV() {
  if (registrou_mensagens_) {
    GravarLog(3, "  RegistrarMensagesZUV(): já registrado\n");
    return;
  }
  // Set before the first write, so a failed attempt is not repeated by this object: later calls
  // return at the check above.
  registrou_mensagens_ = true;
  const CodigosServico& codigos = perfil_.codigos;
  const LocalPrograma programa = Programa();
  ChaveRegistro chave;
  int erro = chave.Criar(Chave(kChaveOrigemEventos, programa.nome));
  if (erro != 0) {
    LogErro(codigos.fonte_criar, "RegCreateKeyEx", erro);
    return;
  }
  // The folder and the file name are joined with nothing between them, so pasta must carry its
  // final slash, as in "/usr/lib/".
  erro = chave.GravarTexto("EventMessageFile", programa.pasta + kArquivoMensagensEventos);
  if (erro != 0) {
    LogErro(codigos.fonte_arquivo, "RegSetValueEx", erro);
    return;
  }
  erro = chave.GravarNumero("TypesSupported", kTiposEventosSuportados);
  if (erro != 0) LogErro(codigos.fonte_tipos, "RegSetValueEx", erro);
  // Each write closed its own file: there is no key handle left to close.
}

void ModuloServico::CancelarRegistroMensagesZUV() {
  // The key is built from Programa().nome just as in RegistrarMensagesZUV; the two must stay alike
  // or the deletion misses the key.
  int erro = ApagarChaveRegistro(Chave(kChaveOrigemEventos, Programa().nome));
  if (erro != 0 && erro != ENOENT) LogErro(perfil_.codigos.fonte_apagar, "SHDeleteKey", erro);
}

// Gives a nonzero result only when an AppID key cannot be opened. Trouble with the unit is logged
// and still returns 0, with m_bService already at 1.
int ModuloServico::VerificarRegistro() {
  const CodigosServico& codigos = perfil_.codigos;
  const std::string programa = NomePrograma();
  ChaveRegistro app_id;
  int erro = app_id.Abrir(kChaveAppID);
  if (erro != 0) {
    LogErro(codigos.partida_app_id, "keyAppID.Open", erro);
    MostrarCaixaMensagem(programa, "Falhou keyAppID.Open", TipoCaixa::Exclamacao);
    return erro;
  }
  ChaveRegistro chave;
  erro = chave.Abrir(Chave(kChaveAppID, perfil_.app_id));
  if (erro != 0) {
    LogErro(codigos.partida_chave, "key.Open", erro);
    MostrarCaixaMensagem(programa, "Programa deve ser registrado como serviço!\nExecute: " + programa + " -RegServer",
                         TipoCaixa::Exclamacao);
    return erro;
  }
  // Cleared first, so that the flag follows the registry on each call. m_bDesktop is only raised
  // here, never cleared.
  m_bService = 0;
  std::string valor;
  if (chave.LerTexto(kValorLocalService, valor) == 0) {
    m_bService = 1;
    bool instalada = false;
    bool interativo = false;
    erro = ConsultarUnidade(nome_servico, instalada, &interativo);
    if (erro == 0 && !instalada) erro = ENOENT;
    if (erro != 0) {
      GravarLog(0, "%s: Erro em QueryServiceConfig(): %d (%d x %d)%s%s\n", codigos.partida_unidade, erro, 0, 0,
                perfil_.separador_texto_consulta, TextoErroSistema(erro).c_str());
    } else if (interativo) {
      m_bDesktop = 1;
    }
  }
  return 0;
}
