// The queues' core: link changes only. Callers hold whatever lock guards the
// queue and the pool.
#include <algorithm>
#include <cstring>
#include <new>

#include "support/fila.h"

namespace nucleo_fila {

namespace {

// Keeps queues and pools in one shape: messages linked through proxima_msg, each a chain through
// proximo_buffer with its totals on the first buffer. In a pool each buffer is a message of its
// own, so TirarMensagem serves both to read a queue and to take a free buffer. A write goes
// through TirarBuffers, MontarMensagem and then PorNoFim or PorNaFrente; a read through
// TirarMensagem, CopiarMensagem and DevolverCadeia. Returned buffers are reset and stacked at the
// front, so the last one back is the first reused.
void EmpilharLivre(BufferFila* b, Fila& livres) {
  b->tempo = 0;
  b->buffers = 1;
  b->usados = 0;
  b->tamanho = 0;
  b->proximo_buffer = nullptr;
  b->proxima_msg = livres.primeira;
  livres.primeira = b;
  if (livres.ultima == nullptr) livres.ultima = b;
  ++livres.mensagens;
  ++livres.total_buffers;
}

}  // namespace

bool CrescerPool(Pool pool, int quantidade) {
  if (quantidade <= 0) return true;
  // One allocation per buffer, so that LiberarExcesso can give any of them back.
  for (int i = 0; i < quantidade; ++i) {
    BufferFila* b = new (std::nothrow) BufferFila;
    // Partial growth counts as success: if memory ends after 40 of 100 buffers, those 40 stay in
    // the pool and the caller has to check the count.
    if (b == nullptr) return i > 0;
    EmpilharLivre(b, *pool.livres);
    ++*pool.alocados;
  }
  return true;
}

int LiberarExcesso(Pool pool, int manter) {
  int liberados = 0;
  while (pool.livres->mensagens > manter) {
    delete TirarMensagem(*pool.livres);
    --*pool.alocados;
    ++liberados;
  }
  return liberados;
}

BufferFila* TirarMensagem(Fila& fila) {
  BufferFila* msg = fila.primeira;
  if (msg == nullptr) return nullptr;
  fila.primeira = msg->proxima_msg;
  // Without this, PorNoFim would link the next message to one that has already left the queue.
  if (fila.primeira == nullptr) fila.ultima = nullptr;
  --fila.mensagens;
  // proximo_buffer is left alone, so the whole chain leaves with its first buffer and the total
  // drops by all of it.
  fila.total_buffers -= msg->buffers;
  msg->proxima_msg = nullptr;
  return msg;
}

BufferFila* TirarBuffer(Pool pool) { return TirarMensagem(*pool.livres); }

BufferFila* TirarBuffers(Pool pool, int quantidade) {
  // Checked before anything is taken, so the loop below cannot run into an empty pool halfway.
  if (quantidade <= 0 || pool.livres->mensagens < quantidade) return nullptr;
  BufferFila* primeira = TirarMensagem(*pool.livres);
  BufferFila* ultima = primeira;
  for (int i = 1; i < quantidade; ++i) {
    ultima->proximo_buffer = TirarMensagem(*pool.livres);
    ultima = ultima->proximo_buffer;
  }
  ultima->proximo_buffer = nullptr;
  return primeira;
}

void PorNoFim(BufferFila* msg, Fila& fila, std::int64_t tempo) {
  msg->tempo = tempo;
  msg->proxima_msg = nullptr;
  if (fila.ultima != nullptr) {
    fila.ultima->proxima_msg = msg;
  } else {
    fila.primeira = msg;
  }
  fila.ultima = msg;
  ++fila.mensagens;
  fila.total_buffers += msg->buffers;
}

void PorNaFrente(BufferFila* msg, Fila& fila, std::int64_t tempo) {
  msg->tempo = tempo;
  msg->proxima_msg = fila.primeira;
  fila.primeira = msg;
  // In an empty queue the new message is also the last one.
  if (fila.ultima == nullptr) fila.ultima = msg;
  ++fila.mensagens;
  fila.total_buffers += msg->buffers;
}

void DevolverCadeia(BufferFila* cadeia, Pool pool) {
  while (cadeia != nullptr) {
    // Read first, because EmpilharLivre clears the link.
    BufferFila* proximo = cadeia->proximo_buffer;
    EmpilharLivre(cadeia, *pool.livres);
    cadeia = proximo;
  }
}

void DevolverMensagens(Fila& fila, Pool pool) {
  while (BufferFila* msg = TirarMensagem(fila)) DevolverCadeia(msg, pool);
}

int BuffersPara(std::size_t tamanho) {
  if (tamanho == 0) return 1;
  // Rounds up: 512 bytes take 1 buffer, 513 take 2.
  return static_cast<int>((tamanho + kTamDadosBufferFila - 1) / kTamDadosBufferFila);
}

BufferFila* MontarMensagem(const void* bytes, std::size_t tamanho, BufferFila* cadeia) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::size_t resta = tamanho;
  std::int32_t buffers = 0;
  for (BufferFila* b = cadeia; b != nullptr; b = b->proximo_buffer) {
    std::size_t parte = std::min<std::size_t>(resta, kTamDadosBufferFila);
    // An empty message may come with null bytes, so the copy is skipped.
    if (parte > 0) std::memcpy(b->dados, p, parte);
    b->usados = static_cast<std::int32_t>(parte);
    b->buffers = 0;
    b->tamanho = 0;
    b->proxima_msg = nullptr;
    p += parte;
    resta -= parte;
    ++buffers;
  }
  // Needs at least one buffer in the chain; cadeia is not checked for null.
  cadeia->buffers = buffers;
  cadeia->tamanho = static_cast<std::int32_t>(tamanho);
  return cadeia;
}

int CopiarMensagem(const BufferFila* msg, void* buffer, int tamanho, bool& cortada) {
  auto* destino = static_cast<unsigned char*>(buffer);
  int copiados = 0;
  int espaco = std::max(tamanho, 0);
  cortada = false;
  for (const BufferFila* b = msg; b != nullptr; b = b->proximo_buffer) {
    int parte = b->usados;
    // A message of 700 bytes read into 600 gives 512 from the first buffer and 88 of the second's
    // 188, then returns -600.
    if (parte > espaco - copiados) {
      parte = espaco - copiados;
      cortada = true;
    }
    if (parte > 0) std::memcpy(destino + copiados, b->dados, static_cast<std::size_t>(parte));
    copiados += parte;
    if (cortada) break;
  }
  // A cut with no room at all returns 0, which is why cortada is reported separately.
  return cortada ? -copiados : copiados;
}

}  // namespace nucleo_fila
