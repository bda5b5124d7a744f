// The public queue routines: one mutex for every queue of the process, the
// pool buf_livres, and the traces.
#include "support/fila.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <mutex>

#include "platform/relogio.h"
#include "support/log.h"

// Moves messages between callers and queues by relinking buffers that come from buf_livres and go
// back to it. A queue writer takes its buffers under the lock, fills them unlocked while no queue
// can reach them, then locks again to link the finished message; ler_fila unlinks, copies unlocked
// and gives back. guardar_byte and guardar_msg lock only to take buffers and change the builder
// itself without the lock, so a builder must belong to one thread at a time. The mutex is not
// recursive: helpers meant to run under the lock do not take it themselves.
Fila buf_livres;

namespace {

using nucleo_fila::Pool;

// Built on first use, so a queue call made during static initialization still finds a working
// mutex.
std::mutex& TravaFilas() {
  static std::mutex trava;
  return trava;
}

// Counts the free buffers plus those out in messages and builders; it drops only when
// LiberarExcesso frees some.
std::int64_t alocados_livres = 0;   // guarded by TravaFilas
std::int64_t limite_alocacao = -1;  // guarded by TravaFilas; for tests

Pool PoolLivres() { return Pool{&buf_livres, &alocados_livres}; }

// Under the lock: buf_livres holds at least quantidade buffers afterwards,
// or false when it could not grow.
bool GarantirLivres(int quantidade) {
  // CrescerPool may add fewer buffers than asked and still succeed, so the count is checked again
  // after each step. Asking for 250 from an empty pool takes three full steps and leaves 300.
  while (buf_livres.mensagens < quantidade) {
    // Growth is judged by whole steps: with a limit of 250 and 200 allocated, the next step would
    // reach 300 and is refused.
    if (limite_alocacao >= 0 && alocados_livres + kCrescimentoBufLivres > limite_alocacao) {
      return false;
    }
    if (!nucleo_fila::CrescerPool(PoolLivres(), kCrescimentoBufLivres)) return false;
  }
  return true;
}

// Under the lock, after buffers came back: what is beyond the mark is freed;
// a large give-back also returns the heap's free top to the system.
void AparasLivres() {
  if (buf_livres.mensagens <= kMaxBuffersLivresFila) return;
  int liberados = nucleo_fila::LiberarExcesso(PoolLivres(), kMaxBuffersLivresFila);
  // Freed blocks can stay inside the process's heap. The trim runs only when this one call freed
  // at least 4096 buffers, so ordinary give-backs skip its cost.
  if (liberados >= kMaxBuffersLivresFila) malloc_trim(0);
}

void LogarFaltaMemoria() {
  GravarLog(0, "E#I0300: Falhou alocação de memória para fila de mensagens!\n");
}

std::string Hexa(const void* p) {
  char texto[2 * sizeof(void*) + 1];
  std::snprintf(texto, sizeof texto, "%0*" PRIxPTR, static_cast<int>(2 * sizeof(void*)),
                reinterpret_cast<std::uintptr_t>(p));
  return texto;
}

// Asked before a trace line's arguments are built, so the names and addresses are not formatted
// for nothing below level 9.
bool Traca9() { return NivelLog.load(std::memory_order_relaxed) >= 9; }

// Runs before the writers check their arguments, so it has to cope with a null bytes or a null
// fila.
void TracarEscrita(const char* rotina, const void* bytes, int tamanho, const Fila* fila,
                   bool sigiloso) {
  GravarLog(5, "  %s(%s, %d, %s)\n", rotina, Hexa(bytes).c_str(), tamanho,
            nome_fila(fila).c_str());
  if (sigiloso) {
    GravarLogHexaSigiloso(5, tamanho);
  } else if (bytes != nullptr && tamanho > 0) {
    GravarLogHexa(5, bytes, tamanho);
  }
}

// A null bytes passes only together with tamanho 0.
bool EntradaValida(const void* bytes, int tamanho, const Fila* fila) {
  return fila != nullptr && tamanho >= 0 && (bytes != nullptr || tamanho == 0);
}

enum class Onde { Fim, Frente };

// Builds the whole message before linking it, so a failure queues nothing.
int GravarMensagem(const void* bytes, int tamanho, Fila* fila, Onde onde) {
  // 1300 bytes take 3 buffers, filled with 512, 512 and 276 bytes. Size 0, which only
  // guardar_msg_fila lets through, still takes one.
  int quantidade = nucleo_fila::BuffersPara(static_cast<std::size_t>(tamanho));
  BufferFila* cadeia = nullptr;
  {
    std::lock_guard<std::mutex> trava(TravaFilas());
    if (GarantirLivres(quantidade)) cadeia = nucleo_fila::TirarBuffers(PoolLivres(), quantidade);
  }
  if (cadeia == nullptr) {
    LogarFaltaMemoria();
    return -1;
  }
  nucleo_fila::MontarMensagem(bytes, static_cast<std::size_t>(tamanho), cadeia);
  // Read before the lock is taken, so two writers at once may be linked in an order that differs
  // from their times.
  std::int64_t agora = Agora().segundos;
  std::lock_guard<std::mutex> trava(TravaFilas());
  if (onde == Onde::Fim) {
    nucleo_fila::PorNoFim(cadeia, *fila, agora);
  } else {
    nucleo_fila::PorNaFrente(cadeia, *fila, agora);
  }
  return 0;
}

}  // namespace

// The caller owns the message returned and must pass it on with por_na_fila or give it back with
// devolve_buf.
BufferFila* tirar_da_fila(Fila* fila) {
  if (fila == nullptr) return nullptr;
  BufferFila* msg = nullptr;
  bool faltou = false;
  std::int32_t restam = 0;
  {
    std::lock_guard<std::mutex> trava(TravaFilas());
    // Only the pool grows when found empty; for another queue, empty just means nullptr.
    if (fila == &buf_livres && buf_livres.mensagens == 0 && !GarantirLivres(1)) {
      faltou = true;
    } else {
      msg = nucleo_fila::TirarMensagem(*fila);
    }
    // Copied under the lock, because the trace below is written after the lock is released.
    restam = fila->mensagens;
  }
  if (faltou) LogarFaltaMemoria();
  if (Traca9()) GravarLog(9, "  tirar_da_fila(%s) %d msg\n", nome_fila(fila).c_str(), restam);
  return msg;
}

// Ownership of msg passes to the queue. Its buffers and tamanho fields must already be right,
// since the queue's totals and ler_fila rely on them.
void por_na_fila(BufferFila* msg, Fila* fila) {
  if (msg == nullptr || fila == nullptr) return;
  if (fila == &buf_livres) {  // the pool holds single free buffers only
    // Must stay ahead of the lock below: devolve_buf takes the same mutex, and it splits the chain
    // into single buffers.
    devolve_buf(msg);
    return;
  }
  std::int64_t agora = Agora().segundos;
  std::int32_t mensagens = 0;
  {
    std::lock_guard<std::mutex> trava(TravaFilas());
    nucleo_fila::PorNoFim(msg, *fila, agora);
    mensagens = fila->mensagens;
  }
  // Another thread may have read and released msg by now, so the trace uses its address and does
  // not look inside it.
  if (Traca9()) {
    GravarLog(9, "  por_na_fila(%s, %s) %d msg\n", Hexa(msg).c_str(), nome_fila(fila).c_str(),
              mensagens);
  }
}

int escrever_fila(const void* bytes, int tamanho, Fila* fila, bool sigiloso) {
  TracarEscrita("escrever_fila", bytes, tamanho, fila, sigiloso);
  if (!EntradaValida(bytes, tamanho, fila) || fila == &buf_livres) return -1;
  // An empty write succeeds and queues nothing, unlike guardar_msg_fila.
  if (tamanho == 0) return 0;
  return GravarMensagem(bytes, tamanho, fila, Onde::Fim);
}

// The message becomes the next one read, so two calls in a row come out in reverse order.
int reescrever_fila(const void* bytes, int tamanho, Fila* fila, bool sigiloso) {
  TracarEscrita("reescrever_fila", bytes, tamanho, fila, sigiloso);
  if (!EntradaValida(bytes, tamanho, fila) || fila == &buf_livres) return -1;
  if (tamanho == 0) return 0;
  return GravarMensagem(bytes, tamanho, fila, Onde::Frente);
}

// Queues an empty message too, as one buffer with no bytes. ler_fila returns 0 for it, the same as
// for an empty queue; tempo is set only when there was a message.
int guardar_msg_fila(const void* bytes, int tamanho, Fila* fila, bool sigiloso) {
  TracarEscrita("guardar_msg_fila", bytes, tamanho, fila, sigiloso);
  if (!EntradaValida(bytes, tamanho, fila) || fila == &buf_livres) return -1;
  return GravarMensagem(bytes, tamanho, fila, Onde::Fim);
}

int guardar_byte(unsigned char byte, Fila* construtor) {
  if (Traca9()) GravarLog(9, "  guardar_byte(%x, %s)\n", byte, nome_fila(construtor).c_str());
  if (construtor == nullptr || construtor == &buf_livres) return -1;
  BufferFila* atual = construtor->ultima;
  if (atual == nullptr || atual->usados >= kTamDadosBufferFila) {
    BufferFila* novo = nullptr;
    {
      std::lock_guard<std::mutex> trava(TravaFilas());
      if (GarantirLivres(1)) novo = nucleo_fila::TirarBuffers(PoolLivres(), 1);
    }
    if (novo == nullptr) {
      LogarFaltaMemoria();
      return -1;
    }
    // A buffer leaves the pool with buffers at 1. It is cleared so that the count on the first
    // buffer rises from 0 and later buffers hold 0.
    novo->buffers = 0;
    if (atual == nullptr) {
      construtor->primeira = novo;
    } else {
      atual->proximo_buffer = novo;
    }
    construtor->ultima = novo;
    ++construtor->total_buffers;
    ++construtor->primeira->buffers;
    atual = novo;
  }
  // The position starts again in each buffer: byte 512 of a message returns 511, byte 513 returns
  // 0.
  int posicao = atual->usados;
  atual->dados[posicao] = byte;
  ++atual->usados;
  ++construtor->mensagens;
  // Kept up to date after each byte, so that primeira is a complete message whenever the builder's
  // owner decides to queue it.
  construtor->primeira->tamanho = construtor->mensagens;
  return posicao;
}

int guardar_msg(const void* bytes, int tamanho, Fila* construtor, bool sigiloso) {
  TracarEscrita("guardar_msg", bytes, tamanho, construtor, sigiloso);
  if (!EntradaValida(bytes, tamanho, construtor) || construtor == &buf_livres) return -1;
  const auto* p = static_cast<const unsigned char*>(bytes);
  int resta = tamanho;
  BufferFila* atual = construtor->ultima;
  // With 500 bytes used in the last buffer and 1000 to add, 12 fit there and the other 988 need 2
  // new buffers.
  int livre_atual = atual != nullptr ? kTamDadosBufferFila - atual->usados : 0;
  // The test is needed because BuffersPara(0) is 1: bytes that fit exactly would otherwise bring
  // in an empty buffer.
  int faltam = resta > livre_atual ? nucleo_fila::BuffersPara(
                                         static_cast<std::size_t>(resta - livre_atual))
                                   : 0;
  // All new buffers at once, so a failure leaves the builder as it was.
  BufferFila* novos = nullptr;
  if (faltam > 0) {
    {
      std::lock_guard<std::mutex> trava(TravaFilas());
      if (GarantirLivres(faltam)) novos = nucleo_fila::TirarBuffers(PoolLivres(), faltam);
    }
    if (novos == nullptr) {
      LogarFaltaMemoria();
      return -1;
    }
  }
  // Copies what fits in b and moves p and resta on, so calls on successive buffers spread the
  // bytes in order.
  auto encher = [&](BufferFila* b) {
    int parte = std::min(resta, kTamDadosBufferFila - b->usados);
    std::memcpy(b->dados + b->usados, p, static_cast<std::size_t>(parte));
    b->usados += parte;
    p += parte;
    resta -= parte;
  };
  if (atual != nullptr && livre_atual > 0) encher(atual);
  while (novos != nullptr) {
    BufferFila* b = novos;
    // The next link is saved before it is cleared; b then joins the builder as its last buffer.
    novos = novos->proximo_buffer;
    b->proximo_buffer = nullptr;
    b->buffers = 0;
    if (construtor->ultima == nullptr) {
      construtor->primeira = b;
    } else {
      construtor->ultima->proximo_buffer = b;
    }
    construtor->ultima = b;
    ++construtor->total_buffers;
    ++construtor->primeira->buffers;
    encher(b);
  }
  construtor->mensagens += tamanho;
  // Adding zero bytes to an empty builder takes no buffer, so primeira may still be null.
  if (construtor->primeira != nullptr) construtor->primeira->tamanho = construtor->mensagens;
  return 0;
}

// Reading consumes the message even when buffer is too small: what did not fit is lost.
int ler_fila(void* buffer, int tamanho, Fila* fila, std::int64_t* tempo) {
  GravarLog(5, "  ler_fila(%s, %d, %s)\n", Hexa(buffer).c_str(), tamanho, nome_fila(fila).c_str());
  if (fila == nullptr || (buffer == nullptr && tamanho > 0)) return 0;
  BufferFila* msg = nullptr;
  {
    std::lock_guard<std::mutex> trava(TravaFilas());
    msg = nucleo_fila::TirarMensagem(*fila);
  }
  if (msg == nullptr) return 0;
  if (tempo != nullptr) *tempo = msg->tempo;
  bool cortada = false;
  int resultado = nucleo_fila::CopiarMensagem(msg, buffer, tamanho, cortada);
  // Saved before the give-back, which resets tamanho to 0 and lets other threads reuse the buffer.
  std::int32_t registrado = msg->tamanho;
  {
    std::lock_guard<std::mutex> trava(TravaFilas());
    nucleo_fila::DevolverCadeia(msg, PoolLivres());
    AparasLivres();
  }
  if (cortada) {
    GravarLog(0, "E#I0301: Mensagem Truncada!\n");
  } else if (resultado != registrado) {
    GravarLog(0, "E#I0302: Tamanhos são diferentes! %d x %d\n", resultado, registrado);
  }
  return resultado;
}

// Follows proximo_buffer only, so it returns one message. The chain must already be out of its
// queue.
void devolve_buf(BufferFila* cadeia) {
  GravarLog(5, "  devolve_buf(%s)\n", Hexa(cadeia).c_str());
  if (cadeia == nullptr) return;
  std::lock_guard<std::mutex> trava(TravaFilas());
  nucleo_fila::DevolverCadeia(cadeia, PoolLivres());
  AparasLivres();
}

void devolve_msg(Fila* fila) {
  GravarLog(5, "  devolve_msg(%s)\n", nome_fila(fila).c_str());
  // Emptying buf_livres into itself would never end: each buffer taken out would go straight back
  // in.
  if (fila == nullptr || fila == &buf_livres) return;
  std::lock_guard<std::mutex> trava(TravaFilas());
  nucleo_fila::DevolverMensagens(*fila, PoolLivres());
  AparasLivres();
}

std::string nome_fila(const Fila* fila) {
  if (fila == &buf_livres) return "buf_livres";
  char texto[100];
  std::snprintf(texto, sizeof texto, "%p", static_cast<const void*>(fila));
  return texto;
}

std::int32_t BuffersLivresFila() {
  std::lock_guard<std::mutex> trava(TravaFilas());
  return buf_livres.mensagens;
}

std::int64_t BuffersAlocadosFila() {
  std::lock_guard<std::mutex> trava(TravaFilas());
  return alocados_livres;
}

// Stops growth only. A limit below the present total frees nothing.
void LimitarBuffersFila(std::int64_t maximo) {
  std::lock_guard<std::mutex> trava(TravaFilas());
  limite_alocacao = maximo;
}
