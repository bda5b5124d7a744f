/*
 * Keeps a list of package names in memory, filled from the front, so that a search can stop at the
 * first free entry. BloquearArquivoTransmitido adds a name once and VerSeArquivoEstahBloqueado
 * finds it and counts the hit, both under one lock. Single entries are not removed, so no gap can
 * hide a later name.
 */
#include "transmitter/envio/bloqueados.h"

#include <array>
#include <atomic>
#include <mutex>

#include "support/log.h"

namespace {

struct EntradaBloqueada {
  std::string nome;  // empty: free
  int acertos = 0;
};

std::mutex g_trava;
std::array<EntradaBloqueada, kMaxArquivosBloqueados> g_lista;
std::atomic<std::int64_t> g_total{0};

}  // namespace

int VerSeArquivoEstahBloqueado(const std::string& pacote) {
  GravarLog(5, " VerSeArquivoEstahBloqueado(%s)\n", pacote.c_str());
  int acertos = 0;
  {
    std::lock_guard<std::mutex> t(g_trava);
    for (auto& e : g_lista) {
      if (e.nome.empty()) break;
      if (e.nome == pacote) {
        acertos = ++e.acertos;
        break;
      }
    }
  }
  GravarLog(5, " retorno VerSeArquivoEstahBloqueado: %s\n", acertos != 0 ? "sim" : "");
  return acertos;
}

void BloquearArquivoTransmitido(const std::string& pacote) {
  GravarLog(3, " BloquearArquivoTransmitido(%s)\n", pacote.c_str());
  std::unique_lock<std::mutex> t(g_trava);
  for (auto& e : g_lista) {
    if (e.nome == pacote) return;  // once is enough
    if (e.nome.empty()) {
      e.nome = pacote;
      e.acertos = 0;
      g_total.fetch_add(1);
      return;
    }
  }
  // Released before logging, so that other threads need not wait for the list while the message is
  // written.
  t.unlock();
  GravarLog(0, "E#C5805: A lista de arquivos bloqueados está cheia!\n");
}

std::int64_t TotalArquivosBloqueados() { return g_total.load(); }

void ReiniciarArquivosBloqueados() {
  std::lock_guard<std::mutex> t(g_trava);
  for (auto& e : g_lista) e = {};
  g_total.store(0);
}
