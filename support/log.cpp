// The log writer: banners, the memory log kept while the level is 0, the
// recent-error rings and the level-0 event copies. The file, its halves and
// the archive are in log_arquivo.cpp.
//
// One mutex serialises the writer state. A line is formatted before taking it
// and reported to the event destination after releasing it. The memory log
// works on the queues' core with a pool of its own, so the log never takes
// the queues' mutex.
#include "support/log.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/eventos.h"
#include "platform/processo.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/fila.h"
#include "support/log_estado.h"
#include "support/log_interno.h"

namespace {

using namespace log_interno;

constexpr int kCodigoSemEventLog = 120;  // the destination does not exist here: silent

// The writer's last level seen, readable without the lock: while it differs
// from NivelLog a banner is due, so every line goes the whole way.
std::atomic<int> ultimo_nivel_visto{-1};

// Whether the formatted text could hold a "#" (so a ":E#" for the rings):
// only the format's own characters and its %s and %c values can give one.
// Walks the conversions to reach those values; anything unusual counts as yes.
bool PodeTerCerquilha(const char* formato, va_list args) {
  if (std::strchr(formato, '#') != nullptr) return true;
  va_list copia;
  va_copy(copia, args);
  bool pode = false;
  for (const char* p = std::strchr(formato, '%'); p != nullptr && !pode;
       p = std::strchr(p, '%')) {
    ++p;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '0' || *p == '\'') ++p;
    if (*p == '*') {
      (void)va_arg(copia, int);
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p == '$') {
      pode = true;  // positional arguments: not walked
      break;
    }
    long precisao = -1;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        precisao = va_arg(copia, int);
        ++p;
      } else {
        precisao = 0;
        while (*p >= '0' && *p <= '9') precisao = precisao * 10 + (*p++ - '0');
      }
    }
    int longo = 0;  // 1 l, 2 ll, 3 j, 4 z, 5 t, 6 L
    if (*p == 'h') {
      ++p;
      if (*p == 'h') ++p;
    } else if (*p == 'l') {
      ++p;
      longo = 1;
      if (*p == 'l') {
        ++p;
        longo = 2;
      }
    } else if (*p == 'q') {
      ++p;
      longo = 2;
    } else if (*p == 'j') {
      ++p;
      longo = 3;
    } else if (*p == 'z') {
      ++p;
      longo = 4;
    } else if (*p == 't') {
      ++p;
      longo = 5;
    } else if (*p == 'L') {
      ++p;
      longo = 6;
    }
    switch (*p) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        switch (longo) {
          case 1: (void)va_arg(copia, long); break;
          case 2: (void)va_arg(copia, long long); break;
          case 3: (void)va_arg(copia, intmax_t); break;
          case 4: (void)va_arg(copia, size_t); break;
          case 5: (void)va_arg(copia, ptrdiff_t); break;
          default: (void)va_arg(copia, int);
        }
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        if (longo == 6) {
          (void)va_arg(copia, long double);
        } else {
          (void)va_arg(copia, double);
        }
        break;
      case 'c':
        if (longo != 0) {
          pode = true;
        } else {
          pode = va_arg(copia, int) == '#';
        }
        break;
      case 's': {
        if (longo != 0) {
          pode = true;
          break;
        }
        const char* texto = va_arg(copia, const char*);
        if (texto == nullptr) break;  // "(null)"
        std::size_t n = precisao >= 0 ? strnlen(texto, static_cast<std::size_t>(precisao))
                                      : std::strlen(texto);
        pode = std::memchr(texto, '#', n) != nullptr;
        break;
      }
      case 'p': (void)va_arg(copia, void*); break;
      case 'n': (void)va_arg(copia, void*); break;
      case '%': case 'm': break;
      default: pode = true;  // not known: the whole way
    }
    if (*p != '\0') ++p;
  }
  va_end(copia);
  return pode;
}

// A line that would reach neither the file, nor the memory log, nor a ring,
// and leaves no banner due: dropped before anything is formatted.
bool Descartada(int nivel, const char* formato, va_list args) {
  int atual = NivelLog.load(std::memory_order_relaxed);
  if (nivel == 0 || nivel <= atual) return false;
  if (atual == 0 && nivel >= 1 && nivel <= 7) return false;  // the memory log keeps it
  if (ultimo_nivel_visto.load(std::memory_order_relaxed) != atual) return false;
  return !PodeTerCerquilha(formato, args);
}

// The local time of a second, worked out once per second and thread.
const std::tm& HoraLocalCacheada(std::int64_t segundos) {
  thread_local std::int64_t segundo = -1;
  thread_local std::tm tm{};
  if (segundos != segundo) {
    tm = HoraLocal(segundos);
    segundo = segundos;
  }
  return tm;
}

std::int64_t TamanhoNoDisco(std::string_view texto) {
  std::int64_t n = static_cast<std::int64_t>(texto.size());
  for (char c : texto) n += c == '\n';
  return n;
}

std::int64_t TamanhoNoDisco(const BufferFila* msg) {
  std::int64_t n = 0;
  for (const BufferFila* b = msg; b != nullptr; b = b->proximo_buffer) {
    n += TamanhoNoDisco(std::string_view(reinterpret_cast<const char*>(b->dados),
                                         static_cast<std::size_t>(b->usados)));
  }
  return n;
}

void GuardarTravado(EstadoLog& e, int nivel, std::string_view linha) {
  AnelErros* anel = nullptr;
  if (nivel == 0) {
    anel = &e.aneis.graves;
  } else if (linha.find(":E#") != std::string_view::npos) {
    anel = &e.aneis.diversos;
  }
  if (anel == nullptr) return;
  ErroRecente& entrada = anel->entradas[static_cast<std::size_t>(anel->proximo)];
  entrada.linha.assign(linha);
  entrada.segundos = Agora().segundos;
  ++anel->total;
  anel->proximo = (anel->proximo + 1) % kTamAnelErros;
}

void GuardarNaMemoria(EstadoLog& e, std::string_view linha) {
  nucleo_fila::Pool pool = PoolMemoria(e);
  int precisa = nucleo_fila::BuffersPara(linha.size());
  while (e.pool_memoria.mensagens < precisa) {
    // The pool grows by kBuffersLogMemoria when the queue is empty, but the
    // buffers are made as they are first needed: the free ones and those
    // still owed are what a pool grown at once would hold free, so lines are
    // dropped exactly as they would be.
    if (e.reserva_memoria == 0 && e.memoria.mensagens == 0) e.reserva_memoria = kBuffersLogMemoria;
    if (e.reserva_memoria > 0) {
      const int n = std::min(e.reserva_memoria, std::max(precisa - e.pool_memoria.mensagens, kLoteReservaLog));
      const std::int64_t antes = e.alocados_memoria;
      nucleo_fila::CrescerPool(pool, n);
      const int feitos = static_cast<int>(e.alocados_memoria - antes);
      e.reserva_memoria -= feitos;
      if (feitos < n) {  // out of memory: the pool is what was made
        e.reserva_memoria = 0;
        if (feitos == 0 && e.memoria.mensagens == 0) return;  // the line is lost
      }
    } else {
      BufferFila* velha = nucleo_fila::TirarMensagem(e.memoria);
      e.bytes_memoria_disco -= TamanhoNoDisco(velha);
      nucleo_fila::DevolverCadeia(velha, pool);
    }
  }
  BufferFila* cadeia = nucleo_fila::TirarBuffers(pool, precisa);
  nucleo_fila::MontarMensagem(linha.data(), linha.size(), cadeia);
  nucleo_fila::PorNoFim(cadeia, e.memoria, 0);
  e.bytes_memoria_disco += TamanhoNoDisco(linha);
}

enum class Banner { Parado, Mudou, Inicio };

std::string TextoBanner(Banner banner, int de, int para) {
  Instante agora = Agora();
  std::tm tm = HoraLocal(agora.segundos);
  int dia = tm.tm_mday, mes = tm.tm_mon + 1, ano = tm.tm_year + 1900;
  switch (banner) {
    case Banner::Parado:
      return Formatar("\nLOG FOI PARADO em %02d/%02d/%04d %2.2d:%2.2d:%2.2d\n\n\n\n\n\n", dia, mes,
                      ano, tm.tm_hour, tm.tm_min, tm.tm_sec);
    case Banner::Mudou:
      return Formatar("\nNIVEL DO LOG mudou de %d para %d em %02d/%02d/%04d %2.2d:%2.2d:%2.2d\n\n",
                      de, para, dia, mes, ano, tm.tm_hour, tm.tm_min, tm.tm_sec);
    case Banner::Inicio:
      break;
  }
  return Formatar("\nINICIO DO LOG nivel %d em %02d/%02d/%04d %2.2d:%2.2d:%2.2d\n\n", para, dia,
                  mes, ano, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void DescarregarMemoria(EstadoLog& e) {
  nucleo_fila::Pool pool = PoolMemoria(e);
  GravarNoArquivo(e, Formatar("\n******** IMPRESSAO DE LOG EM MEMORIA %d mensagens ********\n\n",
                              e.memoria.mensagens));
  while (BufferFila* msg = nucleo_fila::TirarMensagem(e.memoria)) {
    e.saida.clear();
    for (const BufferFila* b = msg; b != nullptr; b = b->proximo_buffer) {
      AcrescentarCrLf(e.saida, std::string_view(reinterpret_cast<const char*>(b->dados),
                                                static_cast<std::size_t>(b->usados)));
    }
    EscreverTudo(e.fd, e.saida);
    nucleo_fila::DevolverCadeia(msg, pool);
  }
  e.bytes_memoria_disco = 0;
  GravarNoArquivo(e, "\n******** Fim da IMPRESSAO DE LOG EM MEMORIA ********\n\n");
}

void EscreverTravado(EstadoLog& e, int nivel, std::string_view linha, bool guardar) {
  if (guardar) GuardarTravado(e, nivel, linha);

  int atual = NivelLog.load();
  bool chega = nivel <= atual || nivel == 0;
  std::string inicio;
  if (atual != e.ultimo_nivel) {
    if (!chega) {
      if (e.ultimo_nivel >= 1 && atual == 0) {
        GravarNoArquivo(e, TextoBanner(Banner::Parado, e.ultimo_nivel, atual));
      } else if (e.ultimo_nivel >= 0) {
        GravarNoArquivo(e, TextoBanner(Banner::Mudou, e.ultimo_nivel, atual));
      }
    } else {
      inicio = TextoBanner(Banner::Inicio, e.ultimo_nivel, atual);
    }
    e.ultimo_nivel = atual;
    ultimo_nivel_visto.store(atual, std::memory_order_relaxed);
  }

  if (!chega) {
    if (atual == 0 && nivel >= 1 && nivel <= 7) GuardarNaMemoria(e, linha);
    return;
  }
  if (e.fd < 0) return;  // lost; the memory log and the rings stay

  std::int64_t limite = TamanhoMaximoLog.load();
  if (limite > 0 && e.limite_em_vigor > 0) {
    struct stat info {};
    if (fstat(e.fd, &info) != 0) return;
    std::int64_t pendente = TamanhoNoDisco(linha) + TamanhoNoDisco(inicio);
    if (e.memoria.mensagens > 0) pendente += e.bytes_memoria_disco + 2 * 80;  // and its frame
    // An empty half is not rotated: that would only throw the older half away.
    if (info.st_size > 0 && limite / 2 < info.st_size + pendente) {
      if (!RodarTravado(e)) return;
    }
  }
  if (e.memoria.mensagens > 0) {
    struct stat info {};
    if (fstat(e.fd, &info) != 0) {
      int erro = errno;
      AvisarErroPadrao(Formatar("%s: Erro na execucao de fstat64() em %s!\n%s\n",
                                NomeFonte(e).c_str(), NomeMetade(e, e.metade).c_str(),
                                TextoErroSistema(erro).c_str()));
      return;
    }
    DescarregarMemoria(e);
  }
  GravarNoArquivo(e, inicio);
  GravarNoArquivo(e, linha);
}

// The level-0 copy: the line without its prefix and last line break.
std::string TextoEvento(std::string_view linha) {
  auto fim = linha.find_last_of('\n');
  if (fim != std::string_view::npos) linha = linha.substr(0, fim);
  auto colchete = linha.find(']');
  if (colchete != std::string_view::npos) {
    linha.remove_prefix(colchete + 1);
    if (!linha.empty() && linha.front() == ':') linha.remove_prefix(1);
  }
  return std::string(linha);
}

void GravarLogV(int nivel, bool relatar, const char* formato, va_list args);

__attribute__((format(printf, 2, 3))) void GravarLogSemRelato(int nivel, const char* formato,
                                                              ...) {
  va_list args;
  va_start(args, formato);
  GravarLogV(nivel, false, formato, args);
  va_end(args);
}

// Event failures are logged at level 0 but never reported again.
void RelatarEvento(const std::string& fonte, const std::string& texto) {
  DestinoEventos& destino = DestinoEventosAtual();
  int erro = destino.Registrar(fonte);
  if (erro == kCodigoSemEventLog) return;
  if (erro != 0) {
    GravarLogSemRelato(0, "E#I0500: Falhou RegisterEventSource(). %d\n%s\n", erro,
                       TextoErroSistema(erro).c_str());
    return;
  }
  erro = destino.Reportar(TipoEvento::Erro, kIdMensagemEvento, texto);
  if (erro != 0) {
    GravarLogSemRelato(0, "E#I0501: Falhou ReportEvent. Erro %d - %s\n", erro,
                       TextoErroSistema(erro).c_str());
  }
  erro = destino.Liberar();
  if (erro != 0) {
    GravarLogSemRelato(0, "E#I0502: Falhou DeregisterEventSource. Erro %d - %s\n", erro,
                       TextoErroSistema(erro).c_str());
  }
}

// One line buffer per thread, kept for the thread's life.
char* BufferLinha() {
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer.reset(new (std::nothrow) char[kTamLinhaLog]);
  return buffer.get();
}

void GravarLogV(int nivel, bool relatar, const char* formato, va_list args) {
  if (formato == nullptr || Descartada(nivel, formato, args)) return;
  char* buffer = BufferLinha();
  if (buffer == nullptr) return;
  Instante agora = Agora();
  const std::tm& tm = HoraLocalCacheada(agora.segundos);
  int prefixo = std::snprintf(buffer, kTamLinhaLog, "%02d/%02d %02d:%02d:%02d.%03d[%d.%d.%d]:",
                              tm.tm_mday, tm.tm_mon + 1, tm.tm_hour, tm.tm_min, tm.tm_sec,
                              agora.milissegundos, IdProcesso(), IdThread(), nivel);
  if (prefixo < 0) return;
  std::size_t espaco = static_cast<std::size_t>(kTamLinhaLog - prefixo);
  int texto = std::vsnprintf(buffer + prefixo, espaco, formato, args);
  if (texto < 0) texto = 0;
  bool cortada = static_cast<std::size_t>(texto) >= espaco;
  std::size_t tamanho = cortada ? static_cast<std::size_t>(kTamLinhaLog - 1)
                                : static_cast<std::size_t>(prefixo + texto);
  std::string_view linha(buffer, tamanho);

  bool relato = relatar && nivel == 0 && ReportarEventLog.load() != 0;
  std::string fonte;
  {
    std::lock_guard<std::mutex> trava(TravaLog());
    EstadoLog& e = Estado();
    if (!AberturaPronta(e, nivel)) return;
    if (cortada) {
      EscreverTravado(e, nivel, Formatar("ATENÇÃO: O LOG FOI TRUNCADO em %d bytes!\n", kTamLinhaLog),
                      false);
    }
    EscreverTravado(e, nivel, linha, true);
    if (relato) fonte = NomeFonte(e);
  }
  if (relato) RelatarEvento(fonte, TextoEvento(linha));
}

}  // namespace

namespace log_interno {

bool EntregarLinha(int nivel, std::string_view linha, bool guardar, std::string* fonte) {
  std::lock_guard<std::mutex> trava(TravaLog());
  EstadoLog& e = Estado();
  if (!AberturaPronta(e, nivel)) return false;
  EscreverTravado(e, nivel, linha, guardar);
  if (fonte != nullptr) *fonte = NomeFonte(e);
  return true;
}

}  // namespace log_interno

void GravarLog(int nivel, const char* formato, ...) {
  va_list args;
  va_start(args, formato);
  GravarLogV(nivel, true, formato, args);
  va_end(args);
}

int EventoLog(int nivel, const char* texto) {
  GravarLog(nivel, "******* %s\n", texto != nullptr ? texto : "");
  return 0;
}

int LigarLog(const char* nome_programa, int nivel) {
  std::lock_guard<std::mutex> trava(TravaLog());
  EstadoLog& e = Estado();
  if (NivelLog.load() != 0) {
    NivelLog.store(0);
    FecharArquivo(e);
    return 0;
  }
  NivelLog.store(static_cast<std::int16_t>(nivel));
  if (e.deve_abrir) {
    if (nome_programa != nullptr) {
      DefinirNomePrograma(std::string_view(nome_programa).substr(0, kTamNomeLigarLog));
    }
  } else {
    e.deve_abrir = true;
  }
  return 0;
}

void EscreverLog(int nivel, const char* bytes, std::size_t tamanho, bool guardar) {
  if (bytes == nullptr) return;
  std::lock_guard<std::mutex> trava(TravaLog());
  EscreverTravado(Estado(), nivel, std::string_view(bytes, tamanho), guardar);
}

void GuardarErrosRecentes(int nivel, const char* linha, std::size_t tamanho) {
  if (linha == nullptr) return;
  std::lock_guard<std::mutex> trava(TravaLog());
  GuardarTravado(Estado(), nivel, std::string_view(linha, tamanho));
}

ErrosRecentes CopiarErrosRecentes() {
  std::lock_guard<std::mutex> trava(TravaLog());
  return Estado().aneis;
}

std::string NomePadraoLog() {
  std::string fonte;
  {
    std::lock_guard<std::mutex> trava(TravaLog());
    fonte = Estado().nome_fonte;
  }
  if (fonte.empty()) fonte = FonteEventos(NomePrograma());
  return PastaLog() + "/" + fonte + "_" + std::to_string(IdProcesso());
}

void ReiniciarLog() {
  std::lock_guard<std::mutex> trava(TravaLog());
  EstadoLog& e = Estado();
  FecharArquivo(e);
  nucleo_fila::DevolverMensagens(e.memoria, PoolMemoria(e));
  e.deve_abrir = true;
  e.nome_aberto.clear();
  e.nome_segunda.clear();
  e.base_aberta.clear();
  e.versao_nome = ~std::uint64_t{0};
  e.metade = 0;
  e.limite_em_vigor = 0;
  e.ultimo_nivel = -1;
  ultimo_nivel_visto.store(-1, std::memory_order_relaxed);
  e.falhou_rodizio = false;
  e.nome_fonte.clear();
  e.bytes_memoria_disco = 0;
  e.aneis = ErrosRecentes{};
  ReiniciarConfiguracaoLog();
}
