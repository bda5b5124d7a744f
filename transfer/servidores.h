// Address tables shared by every exchange: the server cache (one entry per
// server address, with its host name and saved TLS session) and, per server
// access, the list of the addresses used. Each is guarded by its own mutex;
// readers get copies.
#pragma once

#include <netinet/in.h>

#include <array>
#include <string>
#include <vector>

inline constexpr int kMaxCacheServidores = 200;
inline constexpr int kMaxIPsAcesso = 20;
inline constexpr std::size_t kTamIPServidor = 25;    // text, zero byte not counted
inline constexpr std::size_t kTamHostServidor = 41;
inline constexpr char kIPListaSocks[] = "SOCKS";     // recorded for an unresolved name via SOCKS

struct EntradaCacheServidores {
  std::string ip;    // cache key: the server's dotted address (or host text)
  std::string host;  // reverse-lookup name, empty when none
  bool tem_sessao_tls = false;  // in copies only
};

// The cache entry of chave: found, or added after a reverse lookup of
// endereco (null: none) done outside the lock. -1 when the cache is full.
// host receives the entry's host name.
int ObterEntradaCacheServidores(const std::string& chave, const in_addr* endereco,
                                std::string& host);
// The saved TLS session of an entry is reached only through these, under the
// cache's mutex: take it out (the entry then holds none) or store one,
// receiving the one it replaces. The pointer is opaque here.
void* TomarSessaoTLS(int entrada);
void* GuardarSessaoTLS(int entrada, void* sessao);
// Empties every saved session through liberar (null sessions skipped).
void LiberarSessoesSSL(void (*liberar)(void*));
std::vector<EntradaCacheServidores> CopiarCacheServidores();

struct ListaIPsAcesso {
  int quantidade = 0;
  std::array<std::string, kMaxIPsAcesso> ips;
  int ultimo = -1;      // index of the address used last
  bool sem_ip = false;  // the name could not be resolved
};

// Adds ip unless present and makes it the one used last: its position, or -1
// when the list is full (nothing stored) or the access is invalid.
int RegistrarIPAcesso(int acesso, const std::string& ip);
void MarcarSemIPAcesso(int acesso);
// A copy of one list (the counters file reads these).
ListaIPsAcesso CopiarListaIPsAcesso(int acesso);

// Both tables back to empty; sessions still saved are dropped unfreed. Tests only.
void ReiniciarServidores();
