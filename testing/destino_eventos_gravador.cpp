/*
 * Keeps the events it receives in memory and returns whatever error numbers a test has set.
 * Registrar stores the source that later Reportar calls stamp on their events. One mutex guards
 * all state, so tests may read or change it while other threads report.
 */
#include "testing/destino_eventos_gravador.h"

int DestinoEventosGravador::Registrar(const std::string& fonte) {
  std::lock_guard<std::mutex> trava(trava_);
  // Counted before the error check, so failed attempts count too; a failure leaves the earlier
  // fonte_ in place.
  ++registros_;
  if (erro_registrar_ != 0) return erro_registrar_;
  fonte_ = fonte;
  return 0;
}

int DestinoEventosGravador::Reportar(TipoEvento tipo, std::uint32_t id, const std::string& texto) {
  std::lock_guard<std::mutex> trava(trava_);
  // A failed report leaves no trace in eventos_.
  if (erro_reportar_ != 0) return erro_reportar_;
  eventos_.push_back(Evento{fonte_, tipo, id, texto});
  return 0;
}

int DestinoEventosGravador::Liberar() {
  std::lock_guard<std::mutex> trava(trava_);
  ++liberacoes_;
  return erro_liberar_;
}

void DestinoEventosGravador::FalharRegistrar(int erro) {
  std::lock_guard<std::mutex> trava(trava_);
  erro_registrar_ = erro;
}

void DestinoEventosGravador::FalharReportar(int erro) {
  std::lock_guard<std::mutex> trava(trava_);
  erro_reportar_ = erro;
}

void DestinoEventosGravador::FalharLiberar(int erro) {
  std::lock_guard<std::mutex> trava(trava_);
  erro_liberar_ = erro;
}

std::vector<DestinoEventosGravador::Evento> DestinoEventosGravador::Eventos() const {
  std::lock_guard<std::mutex> trava(trava_);
  // Returns a copy, which stays stable while more events arrive.
  return eventos_;
}

int DestinoEventosGravador::Registros() const {
  std::lock_guard<std::mutex> trava(trava_);
  return registros_;
}

int DestinoEventosGravador::Liberacoes() const {
  std::lock_guard<std::mutex> trava(trava_);
  return liberacoes_;
}
