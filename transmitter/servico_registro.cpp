// CServiceModule's registration: the AppID, type library, event source and
// handle-tool keys (platform/registro.h) and the systemd unit
// (platform/servicos_sistema.h), with zuvsend's message codes.
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/caixa_mensagem.h"
#include "platform/eventos.h"
#include "platform/pedido_parada.h"
#include "platform/registro.h"
#include "platform/servicos_sistema.h"
#include "platform/texto_erro.h"
#include "support/log.h"
#include "configuracao/configuracao.h"
#include "configuracao/pastas_servico.h"
#include "transmitter/partida.h"
#include "transmitter/servico.h"

namespace {

std::string Chave(const char* base, std::string_view nome) { return std::string(base) + "\\" + std::string(nome); }

// A systemctl run that failed: its number and text for a "%d - %s" message.
std::string TextoFalhaComando(const ResultadoComando& r, int& numero) {
  // A start error wins over the exit status and brings its own system text. An exit status has no
  // such text, so it is spelled out: status 5 ends up in the log as "5 - systemctl terminou com o
  // código 5".
  if (r.erro_partida != 0) {
    numero = r.erro_partida;
    return TextoErroSistema(r.erro_partida);
  }
  numero = r.status;
  return "systemctl terminou com o código " + std::to_string(r.status);
}

// Both fields count: a command that started without error can still end with a non-zero status.
bool ComandoFalhou(const ResultadoComando& r) { return r.erro_partida != 0 || r.status != 0; }

void AvisarServico(const std::string& titulo, const char* texto) {
  MostrarCaixaMensagem(titulo, texto, TipoCaixa::Exclamacao);
}
}  // namespace

// ---- Registration ----

int CServiceModule::RegisterServer(bool biblioteca_tipos, bool servico) {
  // Returns 0, the error number of the step that failed, or -1 when only the unit's installation
  // failed. Errors in the AppID part end the registration at once; what was written before them
  // stays.
  GravarLog(3, "RegisterServer(%d, %d)\n", biblioteca_tipos ? 1 : 0, servico ? 1 : 0);
  const ValoresPartida& v = Valores();
  // Must come before Install, which returns at once when it finds a unit: a unit from an earlier
  // registration would otherwise keep its old program path and user. It also removes the unit when
  // this registration is not for a service.
  Uninstall();

  // The AppID keys (what the registry resource holds).
  ChaveRegistro chave;
  // Each step runs only while erro is 0, so the error reported is that of the first step that
  // failed.
  int erro = chave.Criar(Chave(kChaveAppID, kAppIDZuvsend));
  if (erro == 0) erro = chave.GravarTexto("", kNomeProgramaZuvsend);
  ChaveRegistro exe;
  if (erro == 0) erro = exe.Criar(kChaveAppIDExe);
  if (erro == 0) erro = exe.GravarTexto("AppID", kAppIDZuvsend);
  if (erro != 0) {
    GravarLog(0, "E#C7201: Erro em keyAppID.Open(): 0x%x - %s\n", static_cast<unsigned>(erro),
              TextoErroSistema(erro).c_str());
    return erro;
  }
  ChaveRegistro app_id;
  // Opened only for its error code: what follows works on the program's own key below it.
  erro = app_id.Abrir(kChaveAppID);
  if (erro != 0) {
    GravarLog(0, "E#C7201: Erro em keyAppID.Open(): 0x%x - %s\n", static_cast<unsigned>(erro),
              TextoErroSistema(erro).c_str());
    return erro;
  }
  erro = chave.Abrir(Chave(kChaveAppID, kAppIDZuvsend));
  if (erro != 0) {
    GravarLog(0, "E#C7202: Erro em key.Open(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    return erro;
  }
  // Dropped before the service case is looked at, so that a plain registration does not keep the
  // mark of an earlier service one. The start-up reads this value to decide whether the program
  // runs as a service.
  chave.ApagarValor(kValorLocalService);  // ENOENT: there was none
  int resultado = 0;
  if (servico) {
    erro = chave.GravarTexto(kValorLocalService, kNomeProgramaZuvsend);
    if (erro == 0) erro = chave.GravarTexto(kValorServiceParameters, kParametrosServico);
    if (erro != 0) {
      GravarLog(0, "E#C7202: Erro em key.Open(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
      return erro;
    }
    // A service that could not be installed is no success.
    if (!Install()) resultado = -1;
  }

  // The type library's key.
  if (biblioteca_tipos) {
    ChaveRegistro tipos;
    // UnregisterServer builds this key with the same expression; change both together, or the key
    // written here is not the one deleted there.
    erro = tipos.Criar(Chave(kChaveBibliotecaTipos, id_biblioteca_tipos.empty() ? kIdBibliotecaTipos
                                                                              : id_biblioteca_tipos));
    if (erro == 0) erro = tipos.GravarTexto("", kNomeProgramaZuvsend);
    if (erro == 0) erro = tipos.GravarTexto("Caminho", v.caminho_programa);
    if (erro != 0) {
      GravarLog(0, "Falhou o registro da biblioteca de tipos: %d - %s\n", erro, TextoErroSistema(erro).c_str());
      // A -1 from Install is kept: the first failure is the one returned, though the steps after
      // it still run.
      if (resultado == 0) resultado = erro;
    }
  }

  // This call and the next log their own errors and return nothing, so they do not change
  // resultado.
  RegistrarMensagesZUV();
  RegistrarUsodoHandle();
  // The performance counters are read from /proc: nothing to load.
  for (const std::string& comando :
       {"unlodctr Perf_" + v.nome_programa, "lodctr " + v.pasta_programa + "Perf_" + v.nome_programa + ".lod"}) {
    GravarLog(3, "  não executou (contadores lidos de /proc): %s\n", comando.c_str());
  }
  return resultado;
}

// Goes through all its steps whatever fails on the way and returns 0 in every case; a caller
// learns of a failure only from the log. A key that was not there (ENOENT) counts as deleted.
int CServiceModule::UnregisterServer() {
  GravarLog(3, "UnregisterServer()\n");
  CancelarRegistroMensagesZUV();
  for (const std::string& chave : {Chave(kChaveAppID, kAppIDZuvsend), std::string(kChaveAppIDExe)}) {
    int erro = ApagarChaveRegistro(chave);
    if (erro != 0 && erro != ENOENT) {
      GravarLog(1, "  Não conseguiu apagar %s: %d - %s\n", chave.c_str(), erro, TextoErroSistema(erro).c_str());
    }
  }
  Uninstall();
  ApagarChaveRegistro(Chave(kChaveBibliotecaTipos, id_biblioteca_tipos.empty() ? kIdBibliotecaTipos
                                                                             : id_biblioteca_tipos));
  return 0;
}

// 1 only when the query worked and found the unit. A failed query also gives 0, which is why
// Uninstall and IsStopped make the query themselves when they need its error number.
int CServiceModule::IsInstalled() {
  GravarLog(3, "IsInstalled()\n");
  bool instalada = false;
  return ConsultarUnidade(nome_servico, instalada) == 0 && instalada ? 1 : 0;
}

// 1 when the unit is there at the end, also when it was there before; 0 after a failure, which is
// logged with its code and shown in a box. RegisterServer turns that 0 into -1.
int CServiceModule::Install() {
  GravarLog(3, "Install()\n");
  if (IsInstalled()) return 1;
  int erro = VerificarPastaUnidades();
  if (erro != 0) {
    GravarLog(0, "E#C7204: Erro em OpenSCManager(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    AvisarServico(nome_servico, "Couldn't open service manager");
    return 0;
  }
  DescricaoUnidade d;
  d.nome_servico = nome_servico;
  d.descricao = kDescricaoServicoZuvsend;
  d.caminho_programa = Valores().caminho_programa;
  d.interativo = true;  // the service type asks for the desktop
  // Its own system user, owning the folders it writes, rather than root.
  d.usuario = UsuarioServico();
  d.pastas_gravaveis = PastasGravaveisServico(*ObterConfiguracaoTEF(), Valores().pasta_programa);
  // Comes before the unit is written: the unit names this user and these folders, and a failure
  // here leaves no new unit behind.
  erro = PrepararUsuarioServico(d.usuario, d.pastas_gravaveis);
  if (erro != 0) {
    GravarLog(0, "E#C7205: Erro em CreateService(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    AvisarServico(nome_servico, "Couldn't create service");
    return 0;
  }
  erro = GravarUnidade(d);
  if (erro != 0) {
    GravarLog(0, "E#C7205: Erro em CreateService(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    AvisarServico(nome_servico, "Couldn't create service");
    return 0;
  }
  // Automatic start: systemd reads the new unit and enables it.
  ResultadoComando r = ExecutarSystemctl({"daemon-reload"});
  // enable runs only after a reload that worked. r holds the last command run, so the message
  // below describes the one that failed, whichever it was.
  if (!ComandoFalhou(r)) r = ExecutarSystemctl({"enable", NomeUnidade(nome_servico)});
  if (ComandoFalhou(r)) {
    int numero = 0;
    std::string texto = TextoFalhaComando(r, numero);
    GravarLog(0, "E#C7206: Erro em ChangeServiceConfig2(): %d - %s\n", numero, texto.c_str());
    AvisarServico(nome_servico, "Couldn't create service");
    return 0;
  }
  return 1;
}

// 1 when there is no unit left to remove, 0 after a failure. A missing unit is no failure, so
// RegisterServer can call this on a machine where nothing was installed.
int CServiceModule::Uninstall() {
  GravarLog(3, "Uninstall()\n");
  if (!IsInstalled()) return 1;
  // Here EACCES is an error, unlike in IsStopped, because the unit file has to be deleted from
  // this folder.
  int erro = VerificarPastaUnidades();
  if (erro != 0) {
    GravarLog(0, "E#C7207: Erro em OpenSCManager(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    AvisarServico(nome_servico, "Couldn't open service manager");
    return 0;
  }
  bool instalada = false;
  erro = ConsultarUnidade(nome_servico, instalada);
  if (erro != 0) {
    GravarLog(0, "E#C7208: Erro em OpenService(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    AvisarServico(nome_servico, "Couldn't open service");
    return 0;
  }
  const std::string unidade = NomeUnidade(nome_servico);
  // Both commands come before the file is deleted, while systemd still has the unit to work on;
  // the daemon-reload after the deletion makes it forget the unit.
  ExecutarSystemctl({"stop", unidade});     // its result is not needed
  ExecutarSystemctl({"disable", unidade});  // nor this one's: the unit goes
  erro = ApagarUnidade(nome_servico);
  // A file that went away in the meantime gives the wanted end state, so ENOENT passes.
  if (erro != 0 && erro != ENOENT) {
    GravarLog(0, "E#C7209: Erro em DeleteService(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    AvisarServico(nome_servico, "Service could not be deleted");
    return 0;
  }
  ExecutarSystemctl({"daemon-reload"});
  return 1;
}

// Waits for the unit to stop and returns what the wait returns; 0 also when the state could not be
// asked for.
int CServiceModule::IsStopped() {
  GravarLog(3, "IsStopped()\n");
  int erro = VerificarPastaUnidades();
  if (erro != 0 && erro != EACCES) {  // reading the state needs no write access
    GravarLog(0, "E#C7243: Erro em OpenSCManager(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    return 0;
  }
  bool instalada = false;
  erro = ConsultarUnidade(nome_servico, instalada);
  // A unit that does not exist is reported as an error and not as a stopped one.
  if (erro == 0 && !instalada) erro = ENOENT;
  if (erro != 0) {
    GravarLog(0, "E#C7244: Erro em OpenService(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    return 0;
  }
  // The callback only writes the log. In the two error steps valor is a system error number; the
  // other steps are turned into text by TextoPassoParada and traced at level 3.
  return EsperarParadaUnidade(nome_servico, [](PassoEsperaParada passo, int valor) {
    switch (passo) {
      case PassoEsperaParada::ErroPrimeiraConsulta:
        GravarLog(0, "E#C7245: Erro em QueryServiceStatusEx(): %d - %s\n", valor, TextoErroSistema(valor).c_str());
        break;
      case PassoEsperaParada::ErroConsulta:
        GravarLog(0, "E#C7246: Erro em QueryServiceStatusEx(): %d - %s\n", valor, TextoErroSistema(valor).c_str());
        break;
      default:
        GravarLog(3, "%s", TextoPassoParada(passo, valor).c_str());
        break;
    }
  });
}

void CServiceModule::RegistrarMensagesZUV() {
  if (registrou_mensagens_) {
    GravarLog(3, "  RegistrarMensagesZUV(): já registrado\n");
    return;
  }
  // Set before the attempt, so a failed one is not repeated in this process.
  registrou_mensagens_ = true;
  const ValoresPartida& v = Valores();
  ChaveRegistro chave;
  int erro = chave.Criar(Chave(kChaveOrigemEventos, v.nome_programa));
  if (erro != 0) {
    GravarLog(0, "E#C7210: Erro em RegCreateKeyEx(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    return;
  }
  // Folder and file name are joined without a separator: pasta_programa must already end in one.
  erro = chave.GravarTexto("EventMessageFile", v.pasta_programa + kArquivoMensagensEventos);
  if (erro != 0) {
    GravarLog(0, "E#C7211: Erro em RegSetValueEx(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    return;
  }
  erro = chave.GravarNumero("TypesSupported", kTiposEventosSuportados);
  if (erro != 0) {
    GravarLog(0, "E#C7212: Erro em RegSetValueEx(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
  }
}

void CServiceModule::CancelarRegistroMensagesZUV() {
  int erro = ApagarChaveRegistro(Chave(kChaveOrigemEventos, Valores().nome_programa));
  if (erro != 0 && erro != ENOENT) {
    GravarLog(0, "E#C7231: Erro em SHDeleteKey(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
  }
}

void CServiceModule::RegistrarUsodoHandle() {
  if (registrou_handle_) {
    GravarLog(3, "  RegistrarUsodoHandle(): já registrado\n");
    return;
  }
  // As with the event messages, the flag is set first: one attempt per process, whether it works
  // or not.
  registrou_handle_ = true;
  ChaveRegistro chave;
  int erro = chave.Criar(kChaveUsoHandle);
  if (erro != 0) {
    GravarLog(0, "E#C7214: Erro em RegCreateKeyEx(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    return;
  }
  // The value by which the Sysinternals tool knows its licence was accepted; without it the tool
  // would stop to ask.
  erro = chave.GravarNumero("EulaAccepted", 1);
  if (erro != 0) {
    GravarLog(0, "E#C7215: Erro em RegSetValueEx(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
  }
}

long CServiceModule::Lock() { return ++contagem_travas_; }

// Outside service mode the last release asks the process to stop. After two Lock calls the first
// Unlock returns 1 and does nothing more, the second returns 0 and makes the request. As a service
// the count has no such effect.
long CServiceModule::Unlock() {
  long n = --contagem_travas_;
  if (n == 0 && !m_bService) PedidoParadaProcesso().Pedir();
  GravarLog(3, "Unlock()\n");
  return n;
}

