// The service module of zuvsend: registration as a service (a systemd unit,
// platform/servicos_sistema.h) and of its keys (platform/registro.h), the
// single-instance lock, Start with ServiceMain or the foreground run of Run,
// the control handler, LogEvent, and the start and stop switches.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/mutex_nomeado.h"
#include "transmitter/bloco_trabalho.h"
#include "transmitter/laco_principal.h"

inline constexpr std::size_t kTamNomeServicoModulo = 256;  // the module keeps 255 characters
inline constexpr char kIdBibliotecaTipos[] = "{59DA0E43-7748-4393-9ACF-DC55A78386A4}";
// The instance mutex; on Linux <lock folder>/{531ACF40-...}.lock.
inline constexpr char kNomeMutexInstancia[] = "Global\\{531ACF40-9B54-4D00-AE78-498767165C10}";
// Status of an instance mutex held elsewhere (ERROR_ALREADY_EXISTS).
inline constexpr int kMutexJaExiste = 183;

// Service states.
inline constexpr std::uint32_t kEstadoServicoParado = 1;
inline constexpr std::uint32_t kEstadoServicoPartidaPendente = 2;
inline constexpr std::uint32_t kEstadoServicoParadaPendente = 3;
inline constexpr std::uint32_t kEstadoServicoExecutando = 4;
// Control codes of Handler.
inline constexpr int kControleServicoParar = 1;
inline constexpr int kControleServicoDesligar = 5;

// Registry keys (platform/registro.h) and the service's unit.
inline constexpr char kChaveAppID[] = "HKEY_CLASSES_ROOT\\AppID";
inline constexpr char kAppIDZuvsend[] = "{4C44DB47-7A13-4073-A5F5-59EDC59B1717}";
inline constexpr char kChaveAppIDExe[] = "HKEY_CLASSES_ROOT\\AppID\\zuvsend.EXE";
inline constexpr char kChaveBibliotecaTipos[] = "HKEY_CLASSES_ROOT\\TypeLib";
inline constexpr char kChaveOrigemEventos[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
inline constexpr char kChaveUsoHandle[] = "HKEY_CURRENT_USER\\Software\\Sysinternals\\Handle";
inline constexpr char kValorLocalService[] = "LocalService";
inline constexpr char kValorServiceParameters[] = "ServiceParameters";
inline constexpr char kParametrosServico[] = "-Service";
inline constexpr std::uint32_t kTiposEventosSuportados = 7;
inline constexpr char kDescricaoServicoZuvsend[] =
    "Serviço de Transmissão Eletrônica de Documentos TEF e TEF-DIMP em TLS/SSL pela porta 8017";
inline constexpr char kRotuloServiceMainRun[] = "zuvsend - ServiceMain - Run";
inline constexpr std::size_t kTamTextoEvento = 256;  // zero byte included
// The crash guard around the foreground run.
inline constexpr char kRotuloStartRun[] = "zuvsend - Start - Run";

// Service status as the service manager is told it.
struct StatusServico {
  std::uint32_t tipo = 16;       // own process
  std::uint32_t estado = 1;      // stopped
  std::uint32_t controles = 1;   // stop only
  std::uint32_t codigo_saida = 0;
  std::uint32_t codigo_saida_servico = 0;
  std::uint32_t ponto_verificacao = 0;
  std::uint32_t espera = 0;
};

// The instance mutex and its status: 0 taken, 183 held by another process,
// else the errno that kept it from being made.
struct RegistroMutex {
  MutexNomeado mutex;
  int status = 0;
};

class CServiceModule {
 public:
  // ---- Registration ----
  // Removes an installed service first, writes the AppID keys, deletes
  // "LocalService" and, with servico, writes it and "ServiceParameters" and
  // installs the unit; registers the type library key, the event source and
  // the handle tool's value; the counter commands are traced no-ops (the
  // counters are read from /proc). 0, the first key error, or -1 when the
  // unit could not be installed.
  int RegisterServer(bool biblioteca_tipos, bool servico);
  // Removes the event source, the AppID keys, the unit and the type library
  // key. 0.
  int UnregisterServer();
  // 1 done (or installed already), 0 failed (logged, with its box).
  int Install();
  int Uninstall();
  int IsInstalled();
  // Waits for the unit's stop: 1 stopped, 0 otherwise.
  int IsStopped();
  // Once per process; later calls only trace.
  void RegistrarMensagesZUV();
  void CancelarRegistroMensagesZUV();
  void RegistrarUsodoHandle();
  // The module's lock count; Unlock at zero outside service mode posts the
  // quit message (the stop request). Both return the new count.
  long Lock();
  long Unlock();

  // ---- Running ----

  // instancia stands for the module handle, which Linux does not have (0).
  void Init(int instancia, std::string_view nome_servico, std::string_view id_biblioteca_tipos);

  // Takes the named mutex into the record; held until the record goes. The
  // status (also returned): 0 when taken; 183 when another process holds it,
  // or when its file exists but this account may not open it; otherwise the
  // errno, also logged as E#C5400 at level 0.
  int CriarMutexInstancia(RegistroMutex& registro, std::string_view nome);

  // With m_bService, hands the run to the service dispatcher; when there is
  // none (despachante_servico empty) or it refuses, m_bService is cleared.
  // Without m_bService, runs Run in the foreground inside the crash guard
  // "zuvsend - Start - Run". The exit code is then in status.codigo_saida.
  void Start();
  // The main loop (transmitter/laco_principal.h) with contexto_run. Sets
  // status.codigo_saida: 0 after a stop request (stop file, SIGTERM, SIGINT),
  // 1 for any other end.
  void Run();
  // Run under the service manager: start pending, the control handler on
  // SIGTERM and SIGINT, Run in the crash guard "zuvsend - ServiceMain - Run",
  // the event "Serviço foi parado.", the counters file in its closing form,
  // stopped.
  void ServiceMain();
  // The control handler: stop reports stop pending and raises the stop
  // request; pause, continue, interrogate and shutdown do nothing; any other
  // code gives the event "Pedido de serviço %x é incorreto".
  void Handler(int controle);
  // The running loop's per-pass version check: 0, or 1 after its message.
  // 0 outside Run.
  int VerificarVersoesMinimas();
  // Formats into 256 characters. Outside service mode the text goes to
  // standard output (UTF-8, one line); in service mode to the event
  // destination as one information entry under the program name.
  void LogEvent(const char* formato, ...) __attribute__((format(printf, 2, 3)));
  // Stores the state; in service mode running is told to the service manager
  // as READY=1 and stop pending as STOPPING=1.
  void SetServiceStatus(std::uint32_t estado);
  // Creates each folder of the path in turn (split at "/" and "\"); errors
  // are ignored: existing folders are normal.
  static void CriarDiretorio(std::string_view caminho);

  std::string nome_servico;
  std::string id_biblioteca_tipos;
  StatusServico status;
  std::int32_t m_bService = 0;  // runs, or may run, under the service manager
  std::int32_t m_bDesktop = 0;  // the installed unit asks for the desktop; only traced
  RegistroMutex instancia;      // the single-instance mutex of a service or plain run
  int id_thread_principal = 0;  // the thread that runs Run

  // The service dispatcher's hand-off: true when it took the run. Empty
  // counts as its refusal. ExecutarServicoZuvsend binds DespacharServicoSystemd.
  std::function<bool(CServiceModule&)> despachante_servico;
  ContextoRun contexto_run;              // what Run works with
  std::shared_ptr<BlocoTrabalho> bloco;  // the last Run's working block

 private:
  const ValoresPartida& Valores() const;

  LacoPrincipal* laco_ = nullptr;  // the Run in progress
  std::mutex mutex_status_;        // SetServiceStatus from the main and the control thread
  std::atomic<long> contagem_travas_{0};
  bool registrou_mensagens_ = false;
  bool registrou_handle_ = false;
};

// The systemd dispatcher: when the service manager started the process, runs
// ServiceMain and takes the run; otherwise refuses.
bool DespacharServicoSystemd(CServiceModule& modulo);

// Service dispatch steps 4 and 5: the AppID key must be there (E#C7236,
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

// Creates or truncates the stop file (no link followed, a regular file) with
// the user name and a line feed. 0 or an errno value.
int GravarArquivoParada(const std::string& caminho, const std::string& usuario);

// The service or plain run of the start-up's dispatch: Run's context with
// this build's collaborators, the stop request cleared once, the SIGTERM and
// SIGINT handler, then Start. Returns the exit code.
int ExecutarServicoZuvsend(CServiceModule& modulo, const ValoresPartida& valores);
