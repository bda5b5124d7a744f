// An event destination for tests: records what reaches it (Latin-1, as
// given) and can be told to fail each call with an error number, or to answer
// 120 (no event log here).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/eventos.h"

class DestinoEventosGravador final : public DestinoEventos {
 public:
  struct Evento {
    std::string fonte;  // the source registered before the report
    TipoEvento tipo;
    std::uint32_t id;
    std::string texto;
  };

  int Registrar(const std::string& fonte) override;
  int Reportar(TipoEvento tipo, std::uint32_t id, const std::string& texto) override;
  int Liberar() override;

  // 0 lets the call succeed.
  void FalharRegistrar(int erro);
  void FalharReportar(int erro);
  void FalharLiberar(int erro);

  std::vector<Evento> Eventos() const;
  int Registros() const;
  int Liberacoes() const;

 private:
  mutable std::mutex trava_;
  std::vector<Evento> eventos_;
  std::string fonte_;
  int registros_ = 0;
  int liberacoes_ = 0;
  int erro_registrar_ = 0;
  int erro_reportar_ = 0;
  int erro_liberar_ = 0;
};

// Installs a destination for the scope of a test and restores syslog after.
class UsarDestinoEventos {
 public:
  explicit UsarDestinoEventos(DestinoEventos& destino) { DefinirDestinoEventos(&destino); }
  ~UsarDestinoEventos() { DefinirDestinoEventos(nullptr); }
  UsarDestinoEventos(const UsarDestinoEventos&) = delete;
  UsarDestinoEventos& operator=(const UsarDestinoEventos&) = delete;
};
