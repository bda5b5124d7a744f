// Message queues: messages held in chains of 512-byte buffers taken from a
// free pool. The socket code moves its input and output through them, and a
// queue also serves as a builder in which one message grows byte by byte.
//
// Two layers: the core works unlocked and untraced over a pool passed in (the
// log's memory log uses it under the log's lock, with a pool of its own); the
// public routines take the queues' one mutex, use the process-wide pool
// buf_livres and trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kTamDadosBufferFila = 512;
inline constexpr int kCrescimentoBufLivres = 100;  // buffers added when buf_livres runs dry
// The free buffers buf_livres keeps (2 MB); past it what comes back is freed,
// so a burst of large messages does not hold its memory for good.
inline constexpr int kMaxBuffersLivresFila = 4096;

struct BufferFila {
  std::int64_t tempo = 0;      // when the message was queued (first buffer)
  std::int32_t buffers = 0;    // buffers of the message (first buffer)
  std::int32_t usados = 0;     // bytes used in this buffer, 0..512
  std::int32_t tamanho = 0;    // length of the whole message (first buffer)
  BufferFila* proximo_buffer = nullptr;  // same message
  BufferFila* proxima_msg = nullptr;     // next message of the queue
  unsigned char dados[kTamDadosBufferFila];
};

// A queue. As a builder: mensagens holds the length so far, primeira the
// message's first buffer and ultima the buffer being filled.
struct Fila {
  std::int32_t mensagens = 0;
  std::int32_t total_buffers = 0;
  BufferFila* primeira = nullptr;
  BufferFila* ultima = nullptr;
};

// The process-wide free pool: single-buffer messages. Grows on demand and
// shrinks back to kMaxBuffersLivresFila.
extern Fila buf_livres;

// ---- Public routines (locked, traced) ----
// Writers return 0, or -1 when no buffer could be had: then nothing is queued
// and every buffer taken is back in the pool. A sigiloso message's dump in the
// trace shows only its length.
BufferFila* tirar_da_fila(Fila* fila);
void por_na_fila(BufferFila* msg, Fila* fila);
int escrever_fila(const void* bytes, int tamanho, Fila* fila, bool sigiloso = false);
int reescrever_fila(const void* bytes, int tamanho, Fila* fila, bool sigiloso = false);
int guardar_msg_fila(const void* bytes, int tamanho, Fila* fila, bool sigiloso = false);
// Returns the byte's position in its buffer, or -1 when no buffer could be had.
int guardar_byte(unsigned char byte, Fila* construtor);
int guardar_msg(const void* bytes, int tamanho, Fila* construtor, bool sigiloso = false);
// Bytes copied; minus the bytes copied when the message was cut; 0 for no
// queue or an empty one. The message's buffers all go back to the pool.
int ler_fila(void* buffer, int tamanho, Fila* fila, std::int64_t* tempo = nullptr);
void devolve_buf(BufferFila* cadeia);
void devolve_msg(Fila* fila);
std::string nome_fila(const Fila* fila);

// Figures of buf_livres, read under the queues' lock.
std::int32_t BuffersLivresFila();
std::int64_t BuffersAlocadosFila();
// For tests: buf_livres grows no further than this many buffers in all
// (negative: no bound).
void LimitarBuffersFila(std::int64_t maximo);

// ---- Core: no lock, no trace ----
namespace nucleo_fila {

// A pool: its free buffers and the number ever allocated for it.
struct Pool {
  Fila* livres;
  std::int64_t* alocados;
};

// Adds quantidade buffers to the pool; false when memory cannot be had.
bool CrescerPool(Pool pool, int quantidade);
// Frees the pool's free buffers beyond manter; the number freed.
int LiberarExcesso(Pool pool, int manter);
// One buffer from the pool, or nullptr when it has none (no growth).
BufferFila* TirarBuffer(Pool pool);
// First message out of the queue, or nullptr.
BufferFila* TirarMensagem(Fila& fila);
void PorNoFim(BufferFila* msg, Fila& fila, std::int64_t tempo);
void PorNaFrente(BufferFila* msg, Fila& fila, std::int64_t tempo);
void DevolverCadeia(BufferFila* cadeia, Pool pool);
void DevolverMensagens(Fila& fila, Pool pool);
// Buffers needed for a message of tamanho bytes (an empty message takes one).
int BuffersPara(std::size_t tamanho);
// quantidade buffers out of the pool, linked through proximo_buffer; nullptr
// (pool untouched) when it holds fewer.
BufferFila* TirarBuffers(Pool pool, int quantidade);
// Fills a chain from TirarBuffers(BuffersPara(tamanho)) with the bytes and
// sets the message's fields; returns the chain.
BufferFila* MontarMensagem(const void* bytes, std::size_t tamanho, BufferFila* cadeia);
// Copies a message out; returns the bytes copied, negative when cut. The
// chain is not given back here.
int CopiarMensagem(const BufferFila* msg, void* buffer, int tamanho, bool& cortada);

}  // namespace nucleo_fila
