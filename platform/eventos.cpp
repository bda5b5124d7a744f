#include "platform/eventos.h"

#include <syslog.h>

#include <atomic>
#include <mutex>

#include "platform/latin1.h"

namespace {

std::mutex& TravaSyslog() {
  static std::mutex trava;
  return trava;
}

// openlog keeps the pointer it is given: the name must outlive the process's use.
std::string& FonteSyslog() {
  static std::string fonte;
  return fonte;
}

bool syslog_aberto = false;  // guarded by TravaSyslog

std::atomic<DestinoEventos*> destino_atual{nullptr};

int Prioridade(TipoEvento tipo) {
  switch (tipo) {
    case TipoEvento::Erro: return LOG_ERR;
    case TipoEvento::Aviso: return LOG_WARNING;
    case TipoEvento::Informacao: return LOG_INFO;
  }
  return LOG_INFO;
}

}  // namespace

int DestinoSyslog::Registrar(const std::string& fonte) {
  std::lock_guard<std::mutex> trava(TravaSyslog());
  if (!syslog_aberto) {
    FonteSyslog() = Latin12Utf8(fonte);
    openlog(FonteSyslog().c_str(), LOG_PID, LOG_DAEMON);
    syslog_aberto = true;
  }
  return 0;
}

int DestinoSyslog::Reportar(TipoEvento tipo, std::uint32_t /*id*/, const std::string& texto) {
  std::string utf8 = Latin12Utf8(texto);
  syslog(Prioridade(tipo), "%s", utf8.c_str());
  return 0;
}

// The connection stays open: openlog is done once per process.
int DestinoSyslog::Liberar() { return 0; }

DestinoEventos& DestinoEventosAtual() {
  static DestinoSyslog padrao;
  DestinoEventos* d = destino_atual.load(std::memory_order_acquire);
  return d != nullptr ? *d : padrao;
}

void DefinirDestinoEventos(DestinoEventos* destino) {
  destino_atual.store(destino, std::memory_order_release);
}
