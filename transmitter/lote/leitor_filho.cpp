/*
 * Turns what a child writes into shared progress: each chunk read is logged, applied to slot->p
 * and published, with slot->trava held only for the last two, never during the wait in poll.
 */
#include "transmitter/lote/leitor_filho.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/falha_utilitario.h"
#include "support/log.h"
#include "transmitter/lote/progresso_filho.h"

void LerResultadosEmpacotamento(SlotEmpacotamento* slot, int fd) {
  std::string uf, tipo;
  {
    std::lock_guard<std::mutex> t(slot->trava);
    uf = slot->p.uf;
    tipo = slot->p.tipo;
  }
  GravarLog(3, "%s %s LerResultadosEmpacotamento(%x)\n", uf.c_str(), tipo.c_str(), EnderecoTrace(slot));
  std::string pedaco(kTamLeituraEmpacotamento, '\0');
  // A poll with a timeout, so a reader given up ends though a grandchild
  // still holds the pipe open.
  while (!slot->abandonar_leitor.load()) {
    pollfd pfd{fd, POLLIN, 0};
    const int r = poll(&pfd, 1, kEsperaLeitorMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;
    const ssize_t n = read(fd, pedaco.data(), kTamLeituraEmpacotamento);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that every write end is closed; a hangup without data also wakes poll and ends
    // here.
    if (n <= 0) break;
    GravarLog(3, "%s %s leu do empacotamento: %d bytes\n", uf.c_str(), tipo.c_str(), static_cast<int>(n));
    GravarLogHexa(3, pedaco.data(), static_cast<int>(n));
    std::lock_guard<std::mutex> t(slot->trava);
    // Only the first n bytes count, as the buffer still holds the tail of longer earlier reads.
    AplicarLinhaProgresso(pedaco.substr(0, static_cast<std::size_t>(n)), slot->p);
    PublicarEmpacotamento(*slot);
  }
  close(fd);
  {
    std::lock_guard<std::mutex> t(slot->trava);
    slot->p.validando = slot->p.assinando = slot->p.compactando = 0;
    PublicarEmpacotamento(*slot);
  }
  // Set before leitor_terminou, so whoever sees that flag finds this value stored, fd closed and
  // the counts cleared.
  slot->retorno_leitor.store(0);
  slot->leitor_terminou.store(true);
}
