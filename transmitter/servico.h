// The service module of zuvsend: the record the start-up fills and the
// single-instance lock. The rest of the shell (registration, Start, the
// control handler) comes with the service layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mutex_nomeado.h"

inline constexpr std::size_t kTamNomeServicoModulo = 256;  // the module keeps 255 characters
inline constexpr char kIdBibliotecaTipos[] = "{59DA0E43-7748-4393-9ACF-DC55A78386A4}";
// The instance mutex; on Linux <lock folder>/{531ACF40-...}.lock.
inline constexpr char kNomeMutexInstancia[] = "Global\\{531ACF40-9B54-4D00-AE78-498767165C10}";
// Status of an instance mutex held elsewhere (ERROR_ALREADY_EXISTS).
inline constexpr int kMutexJaExiste = 183;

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

  std::string nome_servico;
  std::string id_biblioteca_tipos;
  StatusServico status;
  std::int32_t m_bService = 0;  // runs, or may run, under the service manager
  std::int32_t m_bDesktop = 0;  // the installed unit asks for the desktop; only traced
  RegistroMutex instancia;      // the single-instance mutex of a service or plain run
};
