/*
 * Keeps what exchanges learn about server addresses in two process-wide tables, so that later
 * exchanges can reuse names and TLS sessions. An exchange gets an entry number from
 * ObterEntradaCacheServidores and uses it to take a session out and put one back. Entries are only
 * appended, so a number stays good until ReiniciarServidores. No function holds both mutexes at
 * once, so there is no lock order to respect.
 */
#include "transfer/servidores.h"

#include <mutex>

#include "platform/resolvedor.h"
#include "support/log.h"
#include "support/parametros.h"

namespace {

struct Entrada {
  std::string ip;
  std::string host;
  // Belongs to the table while stored here; null when there is none or an exchange has taken it.
  void* sessao = nullptr;
};

struct Cache {
  std::mutex trava;
  std::array<Entrada, kMaxCacheServidores> entradas;
  int quantidade = 0;

  // Only the first quantidade entries are in use. It does not lock, so the caller must hold trava.
  int Procurar(const std::string& chave) const {
    for (int i = 0; i < quantidade; ++i) {
      if (entradas[i].ip == chave) return i;
    }
    return -1;
  }
};
Cache& g_cache() {
  // Built on first use, and the language makes that first call safe between threads.
  static Cache cache;
  return cache;
}

struct Listas {
  std::mutex trava;
  std::array<ListaIPsAcesso, kMaxAcessos> listas;
};
Listas& g_listas() {
  static Listas listas;
  return listas;
}

bool AcessoValido(int acesso) { return acesso >= 0 && acesso < kMaxAcessos; }

}  // namespace

int ObterEntradaCacheServidores(const std::string& chave, const in_addr* endereco,
                                std::string& host) {
  Cache& c = g_cache();
  {
    std::lock_guard<std::mutex> trava(c.trava);
    int i = c.Procurar(chave);
    if (i >= 0) {
      host = c.entradas[i].host;
      return i;
    }
  }
  // The reverse lookup may be slow: no other exchange waits for it.
  std::string achado;
  NomesEndereco nomes;
  if (endereco != nullptr && ResolvedorAtual().NomesDoEndereco(*endereco, nomes)) {
    achado = nomes.nome.substr(0, kTamHostServidor);
    // Aliases are only logged; the entry keeps the main name.
    for (const std::string& a : nomes.aliases) GravarLog(3, "    alias: %s\n", a.c_str());
  }
  std::lock_guard<std::mutex> trava(c.trava);
  // Searched again because another thread may have added the same address while the lock was free;
  // its entry then wins and achado is dropped. A name left empty by a failed lookup is stored too,
  // so later calls do not retry it.
  int i = c.Procurar(chave);
  if (i < 0) {
    // With the table full the caller still gets the name. The -1 can be passed on: TomarSessaoTLS
    // then returns null and GuardarSessaoTLS hands the session back.
    if (c.quantidade >= kMaxCacheServidores) {
      host = achado;
      return -1;
    }
    i = c.quantidade++;
    c.entradas[i] = Entrada{chave.substr(0, kTamIPServidor), achado, nullptr};
  }
  host = c.entradas[i].host;
  return i;
}

void* TomarSessaoTLS(int entrada) {
  Cache& c = g_cache();
  std::lock_guard<std::mutex> trava(c.trava);
  if (entrada < 0 || entrada >= c.quantidade) return nullptr;
  void* s = c.entradas[entrada].sessao;
  // Clearing the slot passes ownership to the caller, so two exchanges cannot take the same
  // session.
  c.entradas[entrada].sessao = nullptr;
  return s;
}

// The caller must dispose of whatever comes back: the replaced session, null, or its own session
// when the entry number is not valid.
void* GuardarSessaoTLS(int entrada, void* sessao) {
  Cache& c = g_cache();
  std::lock_guard<std::mutex> trava(c.trava);
  if (entrada < 0 || entrada >= c.quantidade) return sessao;
  void* velha = c.entradas[entrada].sessao;
  c.entradas[entrada].sessao = sessao;
  return velha;
}

void LiberarSessoesSSL(void (*liberar)(void*)) {
  Cache& c = g_cache();
  std::lock_guard<std::mutex> trava(c.trava);
  for (int i = 0; i < c.quantidade; ++i) {
    // Runs with the mutex held, so liberar must not call back into the cache functions: the mutex
    // is not recursive.
    if (c.entradas[i].sessao != nullptr && liberar != nullptr) liberar(c.entradas[i].sessao);
    c.entradas[i].sessao = nullptr;
  }
}

std::vector<EntradaCacheServidores> CopiarCacheServidores() {
  Cache& c = g_cache();
  std::lock_guard<std::mutex> trava(c.trava);
  std::vector<EntradaCacheServidores> copia;
  for (int i = 0; i < c.quantidade; ++i) {
    copia.push_back({c.entradas[i].ip, c.entradas[i].host, c.entradas[i].sessao != nullptr});
  }
  return copia;
}

int RegistrarIPAcesso(int acesso, const std::string& ip) {
  if (!AcessoValido(acesso)) return -1;
  Listas& l = g_listas();
  std::lock_guard<std::mutex> trava(l.trava);
  ListaIPsAcesso& lista = l.listas[acesso];
  // Shortened before the search, so the comparison uses the form in which addresses are stored.
  const std::string texto = ip.substr(0, kTamIPServidor);
  for (int i = 0; i < lista.quantidade; ++i) {
    if (lista.ips[i] == texto) {
      lista.ultimo = i;
      return i;
    }
  }
  // Checked after the search, so a full list still updates ultimo for a known address; a new one
  // leaves it unchanged.
  if (lista.quantidade >= kMaxIPsAcesso) return -1;
  lista.ips[lista.quantidade] = texto;
  lista.ultimo = lista.quantidade;
  return lista.quantidade++;
}

void MarcarSemIPAcesso(int acesso) {
  if (!AcessoValido(acesso)) return;
  Listas& l = g_listas();
  std::lock_guard<std::mutex> trava(l.trava);
  // Stays set until ReiniciarServidores; registering an address later does not clear it.
  l.listas[acesso].sem_ip = true;
}

ListaIPsAcesso CopiarListaIPsAcesso(int acesso) {
  if (!AcessoValido(acesso)) return {};
  Listas& l = g_listas();
  std::lock_guard<std::mutex> trava(l.trava);
  return l.listas[acesso];
}

void ReiniciarServidores() {
  {
    // The inner block releases the cache's mutex before the lists are locked. Entry numbers given
    // out earlier are no longer valid afterwards.
    Cache& c = g_cache();
    std::lock_guard<std::mutex> trava(c.trava);
    c.entradas.fill(Entrada{});
    c.quantidade = 0;
  }
  Listas& l = g_listas();
  std::lock_guard<std::mutex> trava(l.trava);
  l.listas.fill(ListaIPsAcesso{});
}
