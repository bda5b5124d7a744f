/*
 * Keeps the time alarms and socket callbacks of each session row and runs them from one wait.
 * ProgramarAlarme and ProgramarEvento fill or free entries in the row's two tables;
 * VerificarEvento then fires due alarms, builds a poll set from the registered sockets, waits as
 * the mode says and calls the callbacks of those that are ready. Callbacks run inside these loops
 * and may change the same tables, so an entry is checked again after a call. There is no lock: a
 * row must be used by its owning thread alone.
 */
#include "transfer/eventos.h"

#include <fcntl.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/codigos_erro.h"
#include "platform/relogio.h"
#include "support/log.h"
#include "platform/textos_erro.h"

namespace {

struct TabelaAlarmes {
  std::array<Alarme, kMaxAlarmes> alarmes;
};
struct TabelaEventos {
  std::array<Evento, kMaxEventos> eventos;
  int ultimo_erro = 0;
};

// Static, zero-filled, one pair per row; a row belongs to one thread.
TabelaAlarmes g_alarmes[kMaxSessoes];
TabelaEventos g_eventos[kMaxSessoes];

bool LinhaValida(int linha, const char* rotina) {
  if (linha >= 0 && linha < kMaxSessoes) return true;
  GravarLog(0, "E#I6212: Linha de sessão inválida em %s! (%d)\n", rotina, linha);
  return false;
}

// Sets or clears O_NONBLOCK; the reduced socket error number on failure.
int MudarBloqueio(int socket, bool nao_bloqueante, int& erro) {
  int flags = fcntl(socket, F_GETFL);
  if (flags >= 0) {
    int novos = nao_bloqueante ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    // When the flag already stands the second fcntl is skipped, as VerificarEvento asks for the
    // same mode on every pass.
    if (novos == flags || fcntl(socket, F_SETFL, novos) == 0) return 0;
  }
  erro = Errno2ErroSocket(errno, !nao_bloqueante);
  return -1;
}

void TracarErroBloqueio(const char* codigo, int socket, int erro) {
  GravarLog(0, "%s: Erro em ioctlsocket(%d): %d\n%s\n", codigo, socket, erro,
            ObterTextoErro(erro - kBaseErroSocket));
}

// What one poll reported for one socket.
struct Pronto {
  int socket;
  bool leitura;
  bool escrita;
};

}  // namespace

const char* NomeModoEspera(int modo, char* buffer, int tamanho) {
  switch (modo) {
    case EV_ESPERA: return "EV_ESPERA";
    case EV_TEMPO: return "EV_TEMPO";
    case EV_NAO_ESPERA: return "EV_NAO_ESPERA";
    default:
      std::snprintf(buffer, static_cast<std::size_t>(tamanho), "??? %d ???", modo);
      return buffer;
  }
}

const char* NomeTipoEvento(int tipo, char* buffer, int tamanho) {
  switch (tipo) {
    case EV_RECEPCAO: return "EV_RECEPCAO";
    case EV_TRANSMISSAO: return "EV_TRANSMISSAO";
    default:
      std::snprintf(buffer, static_cast<std::size_t>(tamanho), "??? %d ???", tipo);
      return buffer;
  }
}

std::uint32_t ProgramarAlarme(int linha, int segundos, TratadorAlarme tratador,
                              std::int32_t argumento) {
  GravarLog(6, "  ProgramarAlarme(%d, %d, %x, %d)\n", linha, segundos, Hexa32(tratador), argumento);
  if (!LinhaValida(linha, "ProgramarAlarme")) return kFalhaAlarme;
  if (tratador == nullptr || segundos < kAlarmeSempre) {
    GravarLog(0, "E#I5901: Alarme inválido! (%d, %x)\n", segundos, Hexa32(tratador));
    return kFalhaAlarme;
  }
  auto& tabela = g_alarmes[linha].alarmes;
  int achado = -1;
  // Callback and argument together identify an alarm: one callback with arguments 1 and 2 holds
  // two entries, while a repeated pair finds its old entry and gets no second one.
  for (int i = 0; i < kMaxAlarmes; ++i) {
    if (tabela[i].tratador == tratador && tabela[i].argumento == argumento) {
      achado = i;
      break;
    }
  }
  if (segundos != 0) {
    // At monotonic second 1000 a delay of 30 stores 1030, while -1 stores the marker that
    // TratarAlarmes fires on every pass.
    std::int64_t quando = segundos == -1 ? kAlarmeSempre : SegundosMonotonicos() + segundos;
    if (achado >= 0) {
      // When a callback reprograms its own alarm, this overwrites kAlarmeDisparando, which is how
      // TratarAlarmes knows to keep the entry.
      tabela[achado].quando = quando;
      GravarLog(6, "    Reprogramou alarme[%d][%d]\n", linha, achado);
      return 0;
    }
    for (int i = 0; i < kMaxAlarmes; ++i) {
      if (tabela[i].tratador == nullptr) {
        tabela[i].quando = quando;
        tabela[i].argumento = argumento;
        tabela[i].tratador = tratador;
        GravarLog(6, "    Programou alarme[%d][%d]\n", linha, i);
        return 0;
      }
    }
    GravarLog(0, "E#I5900: Estourou a tabela de alarmes de tempo!\n");
    return kFalhaAlarme;
  }
  if (achado >= 0) {
    // The empty Alarme has a null tratador, which frees the entry. Deleting an alarm that is not
    // there also returns 0.
    tabela[achado] = Alarme{};
    GravarLog(6, "    Apagou alarme[%d]\n", achado);
  } else {
    GravarLog(6, "    Nao achou alarme programado!\n");
  }
  return 0;
}

void TratarAlarmes(int linha) {
  GravarLog(8, "  TratarAlarmes(%d)\n", linha);
  if (!LinhaValida(linha, "TratarAlarmes")) return;
  auto& tabela = g_alarmes[linha].alarmes;
  // Read once per walk, so a timed alarm that a callback programs, at least one second ahead, is
  // not yet due in this walk; a -1 alarm put in a later entry does fire in it.
  const std::int64_t agora = SegundosMonotonicos();
  for (int i = 0; i < kMaxAlarmes; ++i) {
    Alarme& a = tabela[i];
    if (a.tratador == nullptr) continue;
    if (a.quando == kAlarmeSempre) {
      a.tratador(a.argumento);
      continue;
    }
    // An entry marked as firing is skipped, so a callback that itself waits through
    // VerificarEvento does not start its own timed alarm again.
    if (a.quando == kAlarmeDisparando || agora < a.quando) continue;
    // Copies are needed because the callback may delete or replace this entry, and the test after
    // the call compares it with what was fired.
    const TratadorAlarme tratador = a.tratador;
    const std::int32_t argumento = a.argumento;
    a.quando = kAlarmeDisparando;
    tratador(argumento);
    // Not renewed by its callback (nor replaced by another alarm): it goes.
    if (a.tratador == tratador && a.argumento == argumento && a.quando == kAlarmeDisparando) {
      a = Alarme{};
    }
  }
}

int TemAlarme(int linha) {
  if (!LinhaValida(linha, "TemAlarme")) return -1;
  int n = 0;
  for (const Alarme& a : g_alarmes[linha].alarmes) n += a.tratador != nullptr ? 1 : 0;
  return n;
}

int TemEvento(int linha) {
  if (!LinhaValida(linha, "TemEvento")) return -1;
  int n = 0;
  for (const Evento& e : g_eventos[linha].eventos) n += (e.flags & kEventoEmUso) != 0 ? 1 : 0;
  return n;
}

// The value is 0 until the first failure; neither a later good wait nor LimparEventos resets it.
int UltimoErroEventos(int linha) {
  if (!LinhaValida(linha, "UltimoErroEventos")) return 0;
  return g_eventos[linha].ultimo_erro;
}

void LimparEventos(int linha) {
  if (!LinhaValida(linha, "LimparEventos")) return;
  for (Evento& e : g_eventos[linha].eventos) {
    if ((e.flags & kEventoEmUso) != 0 && (e.flags & kEventoNaoBloqueante) != 0) {
      int erro = 0;
      // A failure here is ignored: the socket may already be closed, and the entry is emptied
      // either way.
      MudarBloqueio(e.socket, false, erro);
    }
    e = Evento{};
  }
  g_alarmes[linha] = TabelaAlarmes{};
}

// One entry per socket holds both directions, so adding a write callback to a socket already being
// read reuses its entry. Registration leaves the blocking mode alone; VerificarEvento switches it
// when it builds the poll set.
int ProgramarEvento(int linha, int tipo, int socket, TratadorEvento tratador) {
  char nome[32];
  GravarLog(6, "  ProgramarEvento(%d, %s, %d, %x)\n", linha,
            NomeTipoEvento(tipo, nome, sizeof nome), socket, Hexa32(tratador));
  if (!LinhaValida(linha, "ProgramarEvento")) return -1;
  if (socket < 0) {
    GravarLog(0, "E#I6200: Valor inválido para descritor! (%d)\n", socket);
    return -1;
  }
  auto& tabela = g_eventos[linha].eventos;
  int achado = -1;
  int livre = -1;
  for (int i = 0; i < kMaxEventos; ++i) {
    if ((tabela[i].flags & kEventoEmUso) != 0) {
      if (tabela[i].socket == socket) {
        achado = i;
        break;
      }
    } else if (livre < 0) {
      livre = i;
    }
  }
  if (achado < 0) {
    // Clearing a socket that has no entry succeeds without changes, even when the table is full.
    if (tratador == nullptr) return 0;
    if (livre < 0) {
      GravarLog(0, "E#I6209: Estourou a tabela de eventos! (%d)\n", kMaxEventos);
      return -1;
    }
  }
  // Checked before a free entry is claimed, so a bad kind leaves the table as it was.
  if (tipo != EV_RECEPCAO && tipo != EV_TRANSMISSAO) {
    GravarLog(0, "E#I6201: Tipo inválido para evento! (%d)\n", tipo);
    return -1;
  }
  if (achado < 0) {
    achado = livre;
    tabela[achado] = Evento{};
  }
  Evento& e = tabela[achado];
  (tipo == EV_RECEPCAO ? e.leitura : e.escrita) = tratador;
  if (e.leitura != nullptr || e.escrita != nullptr) {
    e.flags |= kEventoEmUso;
    e.socket = socket;
    return 0;
  }
  // The flag must be read before the entry is wiped. The entry is gone even when the switch back
  // to blocking fails and -1 is returned.
  const bool devolver = (e.flags & kEventoNaoBloqueante) != 0;
  e = Evento{};
  if (devolver) {
    int erro = 0;
    if (MudarBloqueio(socket, false, erro) != 0) {
      TracarErroBloqueio("E#C6210", socket, erro);
      return -1;
    }
  }
  return 0;
}

// EV_ESPERA and EV_TEMPO make one poll pass; EV_NAO_ESPERA polls again after each round of
// callbacks until nothing is ready, and total adds up over the passes.
int VerificarEvento(int linha, int modo) {
  char nome[32];
  GravarLog(6, "  VerificarEvento(%d, %s)\n", linha, NomeModoEspera(modo, nome, sizeof nome));
  if (!LinhaValida(linha, "VerificarEvento")) return -1;
  int limite_ms = 0;
  switch (modo) {
    case EV_ESPERA: limite_ms = -1; break;
    case EV_TEMPO:
      limite_ms = NivelLog.load(std::memory_order_relaxed) != 0 ? kEsperaTempoTracadoMs
                                                                : kEsperaTempoMs;
      break;
    case EV_NAO_ESPERA: limite_ms = 0; break;
    default:
      GravarLog(0, "E#I6204: Modo inválido! (%d)\n", modo);
      return -1;
  }
  TratarAlarmes(linha);

  TabelaEventos& tabela = g_eventos[linha];
  int total = 0;
  std::vector<pollfd> conjunto;
  std::vector<Pronto> prontos;
  for (;;) {
    conjunto.clear();
    int leituras = 0;
    int escritas = 0;
    for (int i = 0; i < kMaxEventos; ++i) {
      Evento& e = tabela.eventos[i];
      if ((e.flags & kEventoEmUso) == 0) continue;
      int erro = 0;
      if (MudarBloqueio(e.socket, true, erro) != 0) {
        TracarErroBloqueio("E#C6211", e.socket, erro);
        return -1;
      }
      e.flags |= kEventoNaoBloqueante;
      pollfd p{e.socket, 0, 0};
      if (e.leitura != nullptr && leituras < kMaxSocketsConjunto) {
        p.events |= POLLIN;
        ++leituras;
        GravarLog(6, "  Evento[%2d] Ligou ebits de %d\n", i, e.socket);
      }
      if (e.escrita != nullptr && escritas < kMaxSocketsConjunto) {
        p.events |= POLLOUT;
        ++escritas;
        GravarLog(6, "  Evento[%2d] Ligou sbits de %d\n", i, e.socket);
      }
      if (p.events != 0) conjunto.push_back(p);
    }
    if (conjunto.empty()) {
      if (total == 0) {
        // With no descriptors and no limit poll would wait on nothing, so EV_ESPERA sleeps 1 ms
        // instead and returns to the caller. Alarms are tried again because some may have come due
        // during the sleep.
        if (limite_ms != 0) Dormir(modo == EV_ESPERA ? kEsperaSemSocketsMs : limite_ms);
        TratarAlarmes(linha);
      }
      break;
    }
    int n = poll(conjunto.data(), static_cast<nfds_t>(conjunto.size()), limite_ms);
    bool invalido = false;
    // A closed descriptor does not make poll fail: it comes back as POLLNVAL, and is treated here
    // as an EBADF failure.
    for (const pollfd& p : conjunto) invalido = invalido || (p.revents & POLLNVAL) != 0;
    if (n < 0 && errno == EINTR) n = 0;
    if (n < 0 || invalido) {
      int erro = n < 0 ? Errno2ErroSocket(errno, false) : Errno2ErroSocket(EBADF, false);
      // Pairs counted in earlier passes are still returned; the caller finds the failure through
      // UltimoErroEventos.
      tabela.ultimo_erro = erro - kBaseErroSocket;
      GravarLog(0, "E#I6208: select: %s\n", ObterTextoErro(tabela.ultimo_erro));
      TratarAlarmes(linha);
      break;
    }
    if (n == 0) {
      if (total == 0) TratarAlarmes(linha);
      break;
    }
    prontos.clear();
    int pares = 0;
    for (const pollfd& p : conjunto) {
      // poll reports errors and hang-ups unasked. They wake each direction being waited for, so
      // the callback's own read or write can meet the failure; a hung-up socket with both
      // callbacks counts as two pairs.
      const bool falha = (p.revents & (POLLERR | POLLHUP)) != 0;
      Pronto r{p.fd, (p.events & POLLIN) != 0 && (falha || (p.revents & POLLIN) != 0),
               (p.events & POLLOUT) != 0 && (falha || (p.revents & POLLOUT) != 0)};
      pares += (r.leitura ? 1 : 0) + (r.escrita ? 1 : 0);
      if (r.leitura || r.escrita) prontos.push_back(r);
    }
    total += pares;
    // The walk reads the current entries: a callback may change any of them.
    for (int i = 0; i < kMaxEventos; ++i) {
      const Evento& e = tabela.eventos[i];
      if ((e.flags & kEventoEmUso) == 0) continue;
      const int socket = e.socket;
      const Pronto* r = nullptr;
      for (const Pronto& q : prontos) {
        if (q.socket == socket) r = &q;
      }
      if (r == nullptr) continue;
      const bool escrita = r->escrita;
      if (r->leitura && e.leitura != nullptr) {
        GravarLog(6, "    LIGADO ebits de %d\n", socket);
        e.leitura(linha, socket);
      }
      // The read callback may have cleared the write callback, freed the entry or given it to
      // another socket, so all of this is tested again.
      if (escrita && (e.flags & kEventoEmUso) != 0 && e.socket == socket && e.escrita != nullptr) {
        GravarLog(6, "    LIGADO sbits de %d\n", socket);
        e.escrita(linha, socket);
      }
    }
    if (modo != EV_NAO_ESPERA) break;
  }
  GravarLog(6, "  retorno VerificarEvento: %d\n", total);
  return total;
}
