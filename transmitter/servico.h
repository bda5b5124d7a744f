// The service module of zuvsend: the record the start-up fills, the
// single-instance lock, Start with its foreground run of Run, and LogEvent.
// The rest of the shell (registration, ServiceMain, the control handler)
// comes with the service layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
inline constexpr std::uint32_t kEstadoServicoExecutando = 4;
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
  // The running loop's per-pass version check: 0, or 1 after its message.
  // 0 outside Run.
  int VerificarVersoesMinimas();
  // Formats into 256 characters. Outside service mode the text goes to
  // standard output (UTF-8, one line); in service mode to the event
  // destination as one information entry under the program name.
  void LogEvent(const char* formato, ...) __attribute__((format(printf, 2, 3)));
  // Stores the state; the service shell reports it.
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
  // until the service shell exists, which counts as its refusal.
  std::function<bool(CServiceModule&)> despachante_servico;
  ContextoRun contexto_run;              // what Run works with
  std::shared_ptr<BlocoTrabalho> bloco;  // the last Run's working block

 private:
  LacoPrincipal* laco_ = nullptr;  // the Run in progress
};

// The service or plain run of the start-up's dispatch: Run's context with
// this build's collaborators, the stop request cleared once, the SIGTERM and
// SIGINT handler, then Start. Returns the exit code.
int ExecutarServicoZuvsend(CServiceModule& modulo, const ValoresPartida& valores);
