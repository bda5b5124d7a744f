// Time alarms and socket events of the transfer client: one alarm table and
// one event table per session row, each used only by the thread that owns the
// row. VerificarEvento waits with poll (any descriptor number) and calls the
// callbacks of the ready sockets on the caller's thread.
//
// A callback may leave the wait by throwing (the client ends an exchange with
// FimDaTroca); the tables are consistent at every callback call and the
// exception passes through untouched.
#pragma once

#include <cstdint>

inline constexpr int kMaxSessoes = 1200;          // session rows 0..1199
inline constexpr int kMaxAlarmes = 30;            // per row
inline constexpr int kMaxEventos = 50;            // per row
inline constexpr int kMaxSocketsConjunto = 64;    // per direction and pass
inline constexpr std::uint32_t kFalhaAlarme = 0xFFFFFFFFu;
inline constexpr std::int64_t kAlarmeSempre = -1;               // fires on every pass
inline constexpr std::int64_t kAlarmeDisparando = 0x7fffffff;   // while its callback runs
inline constexpr int kEsperaTempoMs = 100;          // EV_TEMPO at log level 0
inline constexpr int kEsperaTempoTracadoMs = 1000;  // EV_TEMPO at other levels
inline constexpr int kEsperaSemSocketsMs = 1;       // EV_ESPERA with nothing registered

// Wait modes.
inline constexpr int EV_ESPERA = 0;
inline constexpr int EV_TEMPO = 1;
inline constexpr int EV_NAO_ESPERA = 2;
// Event kinds.
inline constexpr int EV_RECEPCAO = 0;
inline constexpr int EV_TRANSMISSAO = 1;

// Entry flags.
inline constexpr int kEventoNaoBloqueante = 1;  // this table set O_NONBLOCK
inline constexpr int kEventoEmUso = 2;

using TratadorAlarme = void (*)(std::int32_t argumento);
// Socket callbacks get the row and the socket.
using TratadorEvento = void (*)(int linha, int socket);

struct Alarme {
  std::int64_t quando = 0;  // monotonic seconds, kAlarmeSempre or kAlarmeDisparando
  TratadorAlarme tratador = nullptr;  // null: free entry
  std::int32_t argumento = 0;
};

struct Evento {
  TratadorEvento leitura = nullptr;
  TratadorEvento escrita = nullptr;
  int flags = 0;
  int socket = -1;
};

// segundos > 0: once, that many seconds from now; -1: every pass; 0: delete.
// The entry with the same callback and argument is reprogrammed or deleted.
// 0, or kFalhaAlarme (full table, bad row, bad arguments).
std::uint32_t ProgramarAlarme(int linha, int segundos, TratadorAlarme tratador,
                              std::int32_t argumento);
// Fires every due alarm of the row.
void TratarAlarmes(int linha);
// Entries with a callback; -1 for a bad row.
int TemAlarme(int linha);
// Sets (tratador given) or clears (null) the read or write callback of a
// socket. Clearing its last callback frees the entry and puts the socket back
// into blocking mode when this table had made it non-blocking. 0 or -1.
int ProgramarEvento(int linha, int tipo, int socket, TratadorEvento tratador);
// Fires due alarms, waits by mode and calls the ready sockets' callbacks
// (read before write, table order). Ready (socket, direction) pairs; 0 when
// none or on a wait error; -1 on a bad mode or row or a failed mode switch.
int VerificarEvento(int linha, int modo);

// Entries in use in the row's event table; -1 for a bad row.
int TemEvento(int linha);
// The reduced socket error number of the last failed wait of the row.
int UltimoErroEventos(int linha);
// Empties the row's tables, giving sockets made non-blocking back to blocking
// mode. For a closing connection's leftovers and for tests.
void LimparEventos(int linha);

// "EV_ESPERA" ... or "??? %d ???".
const char* NomeModoEspera(int modo, char* buffer, int tamanho);
const char* NomeTipoEvento(int tipo, char* buffer, int tamanho);

// Low 32 bits of an address, for the "%x" of the trace lines.
template <class T>
std::uint32_t Hexa32(T* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}
