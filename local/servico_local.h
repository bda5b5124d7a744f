// zuvlocal's service shell: registration of its keys (platform/registro.h)
// and of its systemd unit (platform/servicos_sistema.h), the start under the
// service manager or in the foreground, the control handler, the events, and
// the start and stop switches. zuvlocal logs with its own codes E#C6900 to
// E#C6920; the platform layer logs nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

inline constexpr char kChaveAppIDLocal[] = "HKEY_CLASSES_ROOT\\AppID";
inline constexpr char kAppIDLocal[] = "{16A9DD8B-D420-4195-88E5-B5F58551B5FD}";
inline constexpr char kChaveAppIDExeLocal[] = "HKEY_CLASSES_ROOT\\AppID\\zuvlocal.EXE";
inline constexpr char kChaveBibliotecaTiposLocal[] = "HKEY_CLASSES_ROOT\\TypeLib";
inline constexpr char kIdBibliotecaTiposLocal[] = "{7B6206F2-A399-4072-8CC3-3B67772466B1}";
inline constexpr char kChaveOrigemEventosLocal[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
inline constexpr char kValorLocalServiceLocal[] = "LocalService";
inline constexpr char kValorServiceParametersLocal[] = "ServiceParameters";
inline constexpr char kParametrosServicoLocal[] = "-Service";
inline constexpr std::uint32_t kTiposEventosLocal = 7;
inline constexpr char kDescricaoServicoLocal[] =
    "Serviço de comunicação HTTP local pela porta 8039 com o sistema ZUVSEND";
inline constexpr char kRotuloServiceMainRunLocal[] = "zuvlocal - ServiceMain - Run";
inline constexpr char kRotuloStartRunLocal[] = "zuvlocal - Start - Run";
inline constexpr std::size_t kTamTextoEventoLocal = 1000;

// Service states as the shell keeps them.
inline constexpr std::uint32_t kEstadoLocalParado = 1;
inline constexpr std::uint32_t kEstadoLocalPartidaPendente = 2;
inline constexpr std::uint32_t kEstadoLocalParadaPendente = 3;
inline constexpr std::uint32_t kEstadoLocalExecutando = 4;

class ServicoLocal {
 public:
  // Init: the service name, the type library id; the module starts as a
  // service candidate.
  void Init(std::string_view nome_servico, std::string_view id_biblioteca_tipos);

  // ---- Registration ----
  // Removes an installed unit first, writes the AppID keys, deletes
  // "LocalService" and, with servico, writes it and "ServiceParameters" and
  // installs the unit; then the type library key and the event source. 0,
  // the first key error, or -1 when the unit could not be installed.
  int RegisterServer(bool servico);
  // The event source, the AppID keys, the unit and the type library key. 0.
  int UnregisterServer();
  int Install();    // 1 done or installed already, 0 failed (logged, with its box)
  int Uninstall();  // 1 done or not installed, 0 failed
  int IsInstalled();
  int IsStopped();  // 1 stopped, 0 otherwise
  void RegistrarMensagesZUV();
  void CancelarRegistroMensagesZUV();

  // Start-up steps 7 and 8: the AppID keys must be there (E#C6926, E#C6927
  // with their boxes; the result is then the error); "LocalService" sets
  // m_bService and the unit's desktop flag m_bDesktop (E#C6928). 0 to go on.
  int VerificarRegistro();

  // As a service started by systemd, ServiceMain; otherwise run in the
  // foreground inside the guard "zuvlocal - Start - Run". The exit code is
  // then codigo_saida.
  void Start();
  void ServiceMain();
  // Stop: stop pending and encerra(1); pause .. shutdown traced; any other
  // code gives the event "Pedido de serviço %x é incorreto".
  void Handler(int controle);
  // Formats into 1000 characters: in service mode an information event
  // under the program name, otherwise a line on standard output.
  void LogEvent(const char* formato, ...) __attribute__((format(printf, 2, 3)));
  // In service mode running is told to systemd as READY=1 and stop pending as
  // STOPPING=1.
  void SetServiceStatus(std::uint32_t estado);

  std::string nome_servico;
  std::string id_biblioteca_tipos;
  std::string nome_programa = "zuvlocal";
  std::string caminho_programa;
  std::string pasta_programa;  // with its trailing "/"
  std::atomic<int> m_bService{0};
  int m_bDesktop = 0;
  std::uint32_t codigo_saida = 0;
  std::uint32_t estado = kEstadoLocalParado;

  // What the run and the stop control do (the program frame binds them).
  std::function<int()> run;             // Run: its exit code
  std::function<void(int)> encerrar;    // encerra(code)

 private:
  std::mutex mutex_status_;
  bool registrou_mensagens_ = false;
};

// "-Ativar" outside A3 mode: systemctl start of the unit, traced; 1.
int AtivarServicoLocal(ServicoLocal& servico);
// "-Parar" after the stop file, outside A3 mode: systemctl stop of the unit,
// traced with its result text, then 1 when IsStopped confirms the stop, else 0.
int PararServicoLocal(ServicoLocal& servico);
