// The service shell that zuvsend and zuvlocal share: registration as a
// service (a systemd unit, platform/servicos_sistema.h) and of its keys
// (platform/registro.h), the single-instance lock, Start with ServiceMain or
// the foreground run, the control handler, the events, the readiness reports
// and the start and stop switches' work on the unit.
//
// The shell is the same for both programs; what differs is each program's
// PerfilServico (names, message codes and texts, the few traces that are its
// own) and what a derived class supplies: the program's names and folders,
// the run itself, the stop, and what goes with registration and the end of
// the service.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex_nomeado.h"

inline constexpr std::size_t kTamNomeServicoModulo = 256;  // the module keeps 255 characters
// Status of an instance mutex held elsewhere (ERROR_ALREADY_EXISTS).
inline constexpr int kMutexJaExiste = 183;

// Service states.
inline constexpr std::uint32_t kEstadoServicoParado = 1;
inline constexpr std::uint32_t kEstadoServicoPartidaPendente = 2;
inline constexpr std::uint32_t kEstadoServicoParadaPendente = 3;
inline constexpr std::uint32_t kEstadoServicoExecutando = 4;
// Control codes of Handler: stop, then pause, continue and interrogate up to shutdown.
inline constexpr int kControleServicoParar = 1;
inline constexpr int kControleServicoDesligar = 5;

// The codes of the shell's messages, one per failing step. Each message reads
// "<code>: Erro em <call>(): <number><separator><system text>\n".
struct CodigosServico {
  const char* registro_app_id;   // RegisterServer: keyAppID.Open (the number in hexadecimal)
  const char* registro_chave;    // RegisterServer: key.Open
  const char* instalar_gerenciador;  // Install: OpenSCManager
  const char* instalar_criar;        // Install: CreateService
  const char* instalar_configurar;   // Install: ChangeServiceConfig2
  const char* remover_gerenciador;   // Uninstall: OpenSCManager
  const char* remover_abrir;         // Uninstall: OpenService
  const char* remover_apagar;        // Uninstall: DeleteService
  const char* parada_gerenciador;    // IsStopped: OpenSCManager
  const char* parada_abrir;          // IsStopped: OpenService
  const char* parada_primeira_consulta;  // IsStopped: QueryServiceStatusEx, the first query
  const char* parada_consulta;           // IsStopped: QueryServiceStatusEx, a later query
  const char* fonte_criar;     // RegistrarMensagesZUV: RegCreateKeyEx
  const char* fonte_arquivo;   // RegistrarMensagesZUV: RegSetValueEx of the message file
  const char* fonte_tipos;     // RegistrarMensagesZUV: RegSetValueEx of the types
  const char* fonte_apagar;    // CancelarRegistroMensagesZUV: SHDeleteKey
  const char* evento_fonte;    // LogEvent: RegisterEventSource
  const char* controle;        // ServiceMain: RegisterServiceCtrlHandler
  const char* partida_app_id;  // VerificarRegistro: keyAppID.Open
  const char* partida_chave;   // VerificarRegistro: key.Open
  const char* partida_unidade;  // VerificarRegistro: QueryServiceConfig
};

// One program's service: its identifiers, codes and texts.
struct PerfilServico {
  const char* nome_programa;  // the AppID key's default, "LocalService", the type library's default
  const char* app_id;         // the key under HKEY_CLASSES_ROOT\AppID
  const char* chave_app_id_exe;     // HKEY_CLASSES_ROOT\AppID\<program>.EXE
  const char* id_biblioteca_tipos;  // when Init was given none
  const char* descricao;            // the unit's description
  const char* rotulo_service_main_run;  // the crash guard of the run under the service manager
  const char* rotulo_start_run;         // the crash guard of the foreground run
  std::size_t tam_texto_evento;         // LogEvent's text, zero byte included
  const char* evento_sem_controle;      // the event when the control handler cannot be set up
  CodigosServico codigos;
  // What stands between an error number and the system's text: " - " or a
  // line break; after QueryServiceConfig's sizes, " " or a line break.
  const char* separador_texto;
  const char* separador_texto_consulta;
  const char* recuo_comando;  // before "executou: ..." of the start and stop switches
  bool rastrear_path;         // Start and ServiceMain trace the PATH variable
  bool controles_por_nome;    // Handler traces each control by its name
};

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

// The program's names and places as the shell uses them.
struct LocalPrograma {
  std::string nome;      // event source, boxes, the event source's key
  std::string caminho;   // the unit's ExecStart, the type library's "Caminho"
  std::string pasta;     // with its trailing "/"; where the event message file lies
};

class ModuloServico {
 public:
  explicit ModuloServico(const PerfilServico& perfil) : perfil_(perfil) {}
  virtual ~ModuloServico() = default;
  ModuloServico(const ModuloServico&) = delete;
  ModuloServico& operator=(const ModuloServico&) = delete;

  const PerfilServico& Perfil() const { return perfil_; }

  // instancia stands for the module handle, which Linux does not have (0).
  // Keeps the name (255 characters at most) and the type library id; the
  // module becomes a service candidate with its status reset.
  void Init(int instancia, std::string_view nome_servico, std::string_view id_biblioteca_tipos);

  // ---- Registration ----
  // Removes an installed service first, writes the AppID keys, deletes
  // "LocalService" and, with servico, writes it and "ServiceParameters" and
  // installs the unit; with biblioteca_tipos the type library key; the event
  // source; then AoRegistrarServidor. 0, the first key error, or -1 when the
  // unit could not be installed.
  int RegisterServer(bool biblioteca_tipos, bool servico);
  // Removes the event source, the AppID keys, the unit and the type library
  // key. 0.
  int UnregisterServer();
  int Install();    // 1 done or installed already, 0 failed (logged, with its box)
  int Uninstall();  // 1 done or not installed, 0 failed
  int IsInstalled();
  // Waits for the unit's stop: 1 stopped, 0 otherwise.
  int IsStopped();
  // Once per process; later calls only trace.
  void RegistrarMensagesZUV();
  void CancelarRegistroMensagesZUV();
  // The module's lock count; Unlock at zero outside service mode raises the
  // stop request. Both return the new count.
  long Lock();
  long Unlock();

  // ---- Running ----

  // Takes the named mutex into the record; held until the record goes. The
  // status (also returned): 0 when taken; 183 when another process holds it,
  // or when its file exists but this account may not open it; otherwise the
  // errno, also logged as E#C5400 at level 0.
  int CriarMutexInstancia(RegistroMutex& registro, std::string_view nome);

  // The start-up's registration check: the AppID keys must be there (each
  // failure logged with its box; the result is then the error);
  // "LocalService" sets m_bService, and the installed unit's desktop flag
  // m_bDesktop (logged when the unit cannot be read). 0 to go on.
  int VerificarRegistro();

  // The service or plain run: the stop request cleared once, the SIGTERM and
  // SIGINT handler, then Start. Returns the exit code.
  int ExecutarServico();
  // With m_bService, hands the run to the service dispatcher; when it
  // refuses, m_bService is cleared. Without m_bService, the run in the
  // foreground inside the profile's Start guard. The exit code is then in
  // status.codigo_saida.
  void Start();
  // The run under the service manager: start pending, the control handler on
  // SIGTERM and SIGINT (a failure ends with exit code -1), the run inside the
  // profile's ServiceMain guard, the event "Serviço foi parado.",
  // AoPararServico, stopped.
  void ServiceMain();
  // The systemd dispatcher: when the service manager started the process,
  // runs ServiceMain and takes the run; otherwise refuses.
  bool DespacharSystemd();
  // The control handler: stop reports stop pending and calls PedirParada;
  // pause, continue, interrogate and shutdown do nothing; any other code
  // gives the event "Pedido de serviço %x é incorreto".
  void Handler(int controle);
  // Formats into the profile's size. Outside service mode the text goes to
  // standard output (UTF-8, one line); in service mode to the event
  // destination as one information entry under the program name.
  void LogEvent(const char* formato, ...) __attribute__((format(printf, 2, 3)));
  // Stores the state; in service mode running is told to the service manager
  // as READY=1 and stop pending as STOPPING=1.
  void SetServiceStatus(std::uint32_t estado);

  // "-Ativar" on the unit: systemctl start, traced with its result; 1.
  int AtivarUnidade();
  // "-Parar" on the unit: systemctl stop, traced with its result text; 1
  // when IsStopped confirms the stop, else 0.
  int PararUnidade();

  std::string nome_servico;
  std::string id_biblioteca_tipos;
  StatusServico status;
  std::int32_t m_bService = 0;  // runs, or may run, under the service manager
  std::int32_t m_bDesktop = 0;  // the installed unit asks for the desktop; only traced
  RegistroMutex instancia;      // the single-instance mutex of a service or plain run

 protected:
  // The program's names and places, read when they are needed.
  virtual LocalPrograma Programa() const = 0;
  // The folders the service's unit leaves writable and gives to its user.
  virtual std::vector<std::string> PastasGravaveis() const = 0;
  // The program's run: its exit code.
  virtual int ExecutarRun() = 0;
  // The stop control's request.
  virtual void PedirParada();
  // Start's hand-off: true when the dispatcher took the run.
  virtual bool DespacharServico() { return DespacharSystemd(); }
  // What RegisterServer does last, after the event source.
  virtual void AoRegistrarServidor() {}
  // What ServiceMain does after the run, before reporting stopped.
  virtual void AoPararServico() {}

  // The program's name for the event source and boxes: the profile's when
  // the program has none yet.
  std::string NomePrograma() const;

 private:
  // "<code>: Erro em <call>(): <number><separator><text>\n" at level 0.
  void LogErro(const char* codigo, const char* chamada, int erro, const std::string& texto) const;
  void LogErro(const char* codigo, const char* chamada, int erro) const;
  std::string IdBibliotecaTipos() const;

  const PerfilServico& perfil_;
  std::mutex mutex_status_;  // SetServiceStatus from the main and the control thread
  std::atomic<long> contagem_travas_{0};
  bool registrou_mensagens_ = false;
};

// Creates or truncates the stop file (no link followed, a regular file) with
// the user name and a line feed. 0 or an errno value.
int GravarArquivoParada(const std::string& caminho, const std::string& usuario);
