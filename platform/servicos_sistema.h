// The service manager: systemd. A service is a unit file in the unit folder;
// it is started, stopped, enabled and asked for its state through systemctl;
// a process that systemd started reports readiness on $NOTIFY_SOCKET; SIGTERM
// and SIGINT reach the service's control handler on a thread of its own.
//
// Seams: the unit folder is $ZUV_PASTA_UNIDADES (else /etc/systemd/system),
// the systemctl program $ZUV_SYSTEMCTL (else "systemctl", looked up in PATH).
// Each is read at each call. Calls return 0 or an errno value; they log
// nothing: the caller logs with its own message codes.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

inline constexpr char kPastaUnidadesPadrao[] = "/etc/systemd/system";
inline constexpr char kSystemctlPadrao[] = "systemctl";

inline constexpr char kUsuarioServicoPadrao[] = "zuv";
inline constexpr char kUseraddPadrao[] = "useradd";

std::string PastaUnidades();
std::string ProgramaSystemctl();
// The services' system user: $ZUV_USUARIO_SERVICO, else "zuv"; the account
// tool $ZUV_USERADD, else "useradd".
std::string UsuarioServico();
std::string ProgramaUseradd();

// The unit name of a service name: letters and digits in lower case, every
// other run of characters one "-", then ".service"
// ("Kelta TEF Transmissor" -> "kelta-tef-transmissor.service").
std::string NomeUnidade(std::string_view nome_servico);
std::string CaminhoUnidade(std::string_view nome_servico);

struct DescricaoUnidade {
  std::string nome_servico;      // Latin-1
  std::string descricao;         // Latin-1; the unit's Description
  std::string caminho_programa;  // ExecStart, without arguments
  bool interativo = false;       // the desktop flag; only recorded (X-ZuvInterativo)
  // The service runs as this user when set, with systemd's hardening: only
  // pastas_gravaveis writable, a private /tmp and no /home unless a folder is
  // there, no new privileges.
  std::string usuario;
  std::vector<std::string> pastas_gravaveis;
};

// The unit file's text (UTF-8): Type=notify, restart on failure, wanted by
// multi-user.target (automatic start).
std::string TextoUnidade(const DescricaoUnidade& d);

// The unit folder is there and writable ("open the service manager").
int VerificarPastaUnidades();
// 0 and instalada; interativo (optional) from the unit's X-ZuvInterativo.
int ConsultarUnidade(std::string_view nome_servico, bool& instalada, bool* interativo = nullptr);
// Writes the unit file under a temporary name and moves it into place;
// EEXIST when one is there already.
int GravarUnidade(const DescricaoUnidade& d);
// Deletes the unit file; ENOENT when there is none.
int ApagarUnidade(std::string_view nome_servico);

// One run of systemctl: posix_spawn with an argument vector, standard input
// /dev/null, standard output read (at most 4096 bytes kept), waited for.
struct ResultadoComando {
  int erro_partida = 0;  // errno of the spawn; 0 when it ran
  int status = -1;       // exit status when it exited, else -1
  std::string saida;
};
ResultadoComando ExecutarSystemctl(const std::vector<std::string>& argumentos);
// The same for another program (a name without "/" is looked up in PATH).
ResultadoComando ExecutarComando(const std::string& programa,
                                 const std::vector<std::string>& argumentos);

// The install's account step: creates the system user (useradd --system)
// when it is missing and gives it each folder tree ("/", the folders right
// beneath it and the system's own trees such as /usr, /etc and /run are never
// touched). 0, or an errno value.
int PrepararUsuarioServico(const std::string& usuario, const std::vector<std::string>& pastas);
// "systemctl start kelta-tef-transmissor.service": the command as logged.
std::string TextoComando(const std::vector<std::string>& argumentos);
// The result as the service switches log it: a spawn failure ENOENT
// "Arquivo não encontrado\n", ENOTDIR or ENAMETOOLONG "Caminho não
// encontrado\n", ENOEXEC or EACCES "Arquivo .exe é inválido\n", another
// "Erro %d\n" (errno); a run with status 0 "ok", else "Erro %d\n" (status).
std::string TextoResultadoComando(const ResultadoComando& r);
// The number the start switch logs: the exit status, or for a spawn failure
// 2, 3 or 11 as above (another errno: its negative).
int NumeroResultadoComando(const ResultadoComando& r);

enum class EstadoUnidade { Parado, ParadaPendente, Executando, PartidaPendente, Outro };
// systemctl is-active: "inactive", "failed" and "unknown" stopped;
// "deactivating" stop pending; "active" and "reloading" running; "activating"
// start pending. A systemctl that cannot run gives its errno; one that says
// nothing known, EPROTO.
int ConsultarEstadoUnidade(std::string_view nome_servico, EstadoUnidade& estado);

// Waiting for a stop. Limits as the service shell's: the pause is a tenth of
// the wait hint bounded to 1000..10000 ms; 30000 ms after the first query
// the wait gives up.
inline constexpr int kPausaMinimaParadaMs = 1000;
inline constexpr int kPausaMaximaParadaMs = 10000;
inline constexpr int kLimiteEsperaParadaMs = 30000;
enum class PassoEsperaParada {
  JaParado,         // first query: stopped
  EstadoAtual,      // first query: the state (valor) when not stopped
  ParadaPendente,   // each pause while stop pending
  Executando,       // each pause while running
  ParouComSucesso,
  EsgotouTempo,
  ErroPrimeiraConsulta,  // valor: the errno
  ErroConsulta,          // a later query; valor: the errno
};
// The trace line of a step of the stop wait ("CurrentState: %d\n" with
// valor); empty for the two error steps, whose messages are the caller's.
std::string TextoPassoParada(PassoEsperaParada passo, int valor);
// The state numbers traced as "CurrentState": the service manager's (1
// stopped, 2 start pending, 3 stop pending, 4 running, 0 other).
int NumeroEstadoUnidade(EstadoUnidade estado);
// 1 stopped, 0 otherwise. Each step is told to aviso; pausas sleeps (empty:
// Dormir of platform/relogio.h) and agora_ms reads monotonic milliseconds
// (empty: MilissegundosMonotonicos).
int EsperarParadaUnidade(std::string_view nome_servico,
                         const std::function<void(PassoEsperaParada passo, int valor)>& aviso,
                         int espera_ms = 0);

// Started by the service manager as a service ($NOTIFY_SOCKET or
// $INVOCATION_ID set and not empty).
bool IniciadoPeloGerenciador();
// sd_notify: one datagram ("READY=1", "STOPPING=1", "STATUS=...") to
// $NOTIFY_SOCKET (a path, or "@" for the abstract name space). 0 when sent or
// when there is no socket to tell.
int NotificarGerenciador(std::string_view estado);

// The control handler's thread: SIGTERM and SIGINT, from Iniciar until
// Parar, are handed to tratador on this thread, as the stop control (1).
// The signal handler only writes to a pipe (async-signal-safe).
inline constexpr int kControleParar = 1;
class ControleSinais {
 public:
  ControleSinais() = default;
  ~ControleSinais() { Parar(); }
  ControleSinais(const ControleSinais&) = delete;
  ControleSinais& operator=(const ControleSinais&) = delete;

  // 0 or an errno value. One instance at a time in a process.
  int Iniciar(std::function<void(int controle)> tratador);
  // Restores the earlier handlers and joins the thread.
  void Parar();

 private:
  std::thread thread_;
  std::function<void(int)> tratador_;
  int pipe_[2] = {-1, -1};
  bool ativo_ = false;
};
