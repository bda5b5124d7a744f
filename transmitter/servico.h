// The service module of zuvsend: the shared service shell
// (servico/modulo_servico.h) with zuvsend's names, codes and run, the handle
// tool's value, and the start and stop switches.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "servico/modulo_servico.h"
#include "transmitter/estado/bloco_trabalho.h"
#include "transmitter/laco_principal.h"

inline constexpr char kIdBibliotecaTipos[] = "{59DA0E43-7748-4393-9ACF-DC55A78386A4}";
// The instance mutex; on Linux <lock folder>/{531ACF40-...}.lock.
inline constexpr char kNomeMutexInstancia[] = "Global\\{531ACF40-9B54-4D00-AE78-498767165C10}";
inline constexpr std::size_t kTamTextoEvento = 256;  // LogEvent's text, zero byte included
// The handle tool's key, which the transmitter alone writes.
inline constexpr char kChaveUsoHandle[] = "HKEY_CURRENT_USER\\Software\\Sysinternals\\Handle";

// zuvsend's service: the shell (servico/modulo_servico.h) with zuvsend's
// names and codes E#C72xx, around the main loop.
class CServiceModule : public ModuloServico {
 public:
  CServiceModule();

  // Once per process; later calls only trace. Also at each start of Run.
  void RegistrarUsodoHandle();

  // The main loop (transmitter/laco_principal.h) with contexto_run. Sets
  // status.codigo_saida: 0 after a stop request (stop file, SIGTERM, SIGINT),
  // 1 for any other end.
  void Run();
  // The running loop's per-pass version check: 0, or 1 after its message.
  // 0 outside Run.
  int VerificarVersoesMinimas();
  // Creates each folder of the path in turn (split at "/" and "\"); errors
  // are ignored: existing folders are normal.
  static void CriarDiretorio(std::string_view caminho);

  int id_thread_principal = 0;  // the thread that runs Run

  // The service dispatcher's hand-off: true when it took the run. Empty
  // counts as its refusal. ExecutarServicoZuvsend binds DespacharServicoSystemd.
  std::function<bool(CServiceModule&)> despachante_servico;
  ContextoRun contexto_run;              // what Run works with
  std::shared_ptr<BlocoTrabalho> bloco;  // the last Run's working block

 protected:
  LocalPrograma Programa() const override;
  std::vector<std::string> PastasGravaveis() const override;
  int ExecutarRun() override;
  bool DespacharServico() override;
  // The handle tool's value and the performance counters' commands, which
  // are traced no-ops: the counters are read from /proc.
  void AoRegistrarServidor() override;
  // The counters file in its closing form.
  void AoPararServico() override;

 private:
  const ValoresPartida& Valores() const;

  LacoPrincipal* laco_ = nullptr;  // the Run in progress
  bool registrou_handle_ = false;
};

// The systemd dispatcher: when the service manager started the process, runs
// ServiceMain and takes the run; otherwise refuses.
bool DespacharServicoSystemd(CServiceModule& modulo);

// The service dispatch's registration check (ModuloServico::VerificarRegistro):
// a program that was never registered is told how, and the registration
// says whether it runs as a service. The AppID key must be there (E#C7236,
// E#C7237 with their boxes; the result is then the error); "LocalService"
// sets m_bService, and the installed unit's desktop flag m_bDesktop
// (E#C7238 when it cannot be read). 0 to go on.
int VerificarRegistroServico(CServiceModule& modulo, const ValoresPartida& valores);

// "-Ativar" outside A3 mode: systemctl start of the unit, logged at level 3
// with its result; 1.
int AtivarServicoZuvsend(CServiceModule& modulo, const ValoresPartida& valores);
// "-Parar": in A3 mode the stop file (the user name and a line feed), 1
// (-1 when it cannot be written); otherwise systemctl stop of the unit,
// logged at level 3, then 1 when IsStopped confirms the stop, else 0.
int PararServicoZuvsend(CServiceModule& modulo, const ValoresPartida& valores, bool modo_a3);

// The service or plain run of the start-up's dispatch: Run's context with
// this build's collaborators, the stop request cleared once, the SIGTERM and
// SIGINT handler, then Start. Returns the exit code.
int ExecutarServicoZuvsend(CServiceModule& modulo, const ValoresPartida& valores);
