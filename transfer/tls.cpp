// Stand-in until the TLS client exists: every handshake fails, so a login
// is never sent in the clear to an authority that asks for TLS.
#include "transfer/tls.h"

#include "support/log.h"
#include "transfer/transporte.h"

namespace {
constexpr int kFalhaHandshake = 20;
}

int Handshake(SlotConexao& slot) {
  GravarLog(0, "E#C2893[%s:%s]: TLS indisponível nesta versão; conexão encerrada.\n",
            slot.rotulo.c_str(), DocumentoSlot(slot));
  return kFalhaHandshake;
}
