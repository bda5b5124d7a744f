// The input of a validation, read and hashed beside the checks: a thread of
// its own reads the file in blocks (128 KB by default), runs SHA-256 over
// each block as it comes and cuts it into pieces exactly as LeitorLinhas
// gives them (at most maximo bytes, ending at a line feed, by length). The
// blocks with their pieces ("lotes") go round a ring of a few slots; the
// caller takes the pieces in order, and the hash is that of the pieces taken
// so far, whether the caller read to the end or stopped early.
//
// Optionally a few preparation threads take the lotes in order once read and
// run a caller's function over each lote's pieces, writing into the caller's
// storage for that slot; lotes finish in any order, the caller still takes
// them in order, each only once it is prepared. The reading and preparation
// threads work for the caller, and are marked so that they never take its
// core from it (MarcarThreadDeApoio).
//
// Each slot keeps a copy of the hash state from before its block and one from
// the end of its last piece, so the hash of a prefix that ends inside a block
// is the first copy plus the block's part. Room in front of each slot's block
// takes the unfinished piece of the block before it, so a piece is always one
// run of bytes.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

class LeitorParalelo {
 public:
  // A piece of a lote: its offset from the start of the slot's bytes.
  struct Peca {
    std::uint32_t Inicio;
    std::uint32_t Tamanho;
  };
  // Prepares the qtd pieces of a lote, held in the slot number vaga, whose
  // bytes start at dados; trabalhador tells the preparation threads apart
  // (0 to the count less one), and the count itself is the caller's thread,
  // which prepares a lote itself rather than wait for one. An exception
  // leaves the lote unprepared.
  using Preparacao = std::function<void(std::size_t trabalhador, std::size_t vaga, const char* dados,
                                        const Peca* pecas, std::size_t qtd)>;

  LeitorParalelo(int descritor, std::size_t maximo, std::size_t tamanho_bloco = 128 * 1024,
                 std::size_t qtd_blocos = 4);
  ~LeitorParalelo();  // stops the threads and waits for them
  LeitorParalelo(const LeitorParalelo&) = delete;
  LeitorParalelo& operator=(const LeitorParalelo&) = delete;

  std::size_t QtdVagas() const { return blocos_.size(); }
  // Called on the caller's thread with a lote's slot just before the slot
  // goes back to the reading thread: what the caller kept pointing into the
  // lote's storage must leave it then. Before Iniciar.
  using Devolucao = std::function<void(std::size_t vaga)>;
  void DefinirDevolucao(Devolucao devolver) { devolver_ = std::move(devolver); }
  // Before Iniciar: up to trabalhadores threads will run preparar over each
  // lote. Without it (or when no such thread can be made) no lote is prepared.
  void DefinirPreparacao(std::size_t trabalhadores, Preparacao preparar);

  // Sets the hash up; false when it cannot (nothing is read then).
  bool PrepararHash();
  // Starts the reading thread (after PrepararHash), and the preparation
  // threads. Should the system refuse the reading thread, the blocks are read
  // and cut on demand in the caller's thread instead, and none is prepared.
  void Iniciar();
  // Preparation threads running (0 after Parar or without them).
  std::size_t Trabalhadores() const { return trabalhadores_.size(); }

  // The next piece (valid until the next call); false at the end of the
  // file, on a read error (Erro() then holds its errno) or when a hash step
  // failed (ErroHash()).
  bool Proxima(std::string_view& peca) {
    // Most pieces are the current lote's next.
    if (!erro_hash_ && atual_ != nullptr && indice_ < atual_->pecas.size()) {
      const Peca& p = atual_->pecas[indice_++];
      peca = std::string_view(atual_->dados.data() + p.Inicio, p.Tamanho);
      // The pieces too were written on another core.
      __builtin_prefetch(&atual_->pecas[std::min(indice_ + kPecasAdiante, atual_->pecas.size() - 1)]);
      // The bytes some lines ahead are asked for now: another core read
      // them, and the caller would wait at each line's first byte. A
      // prepared lote's caller reads the preparation's results instead.
      if (!atual_->preparado_ok) {
        __builtin_prefetch(atual_->dados.data() + std::min(p.Inicio + kBytesAdiante, atual_->dados.size() - 1));
      }
      return true;
    }
    return ProximaLote(peca);
  }
  // Of the piece Proxima gave last: true when its lote was prepared, with the
  // slot and the piece's place in the lote.
  bool Preparada(std::size_t& vaga, std::size_t& indice) const {
    if (atual_ == nullptr || !atual_->preparado_ok) return false;
    vaga = vaga_atual_;
    indice = indice_ - 1;
    return true;
  }
  int Erro() const { return erro_; }
  bool ErroHash() const { return erro_hash_; }

  // SHA-256 of every piece given so far into saida (EVP_MAX_MD_SIZE bytes);
  // false when the hash fails. Stops the reading.
  bool Digesto(unsigned char* saida, unsigned int& tamanho);
  // Stops the threads, so the descriptor may be closed.
  void Parar();

 private:
  static constexpr std::size_t kBytesAdiante = 1024;
  static constexpr std::size_t kPecasAdiante = 32;

  struct Bloco {
    std::vector<char> dados;  // maximo bytes of room, then the block
    std::size_t tamanho = 0;  // bytes of the block
    std::vector<Peca> pecas;  // the pieces that end in this block
    EVP_MD_CTX* antes = nullptr;   // the hash state before the block
    EVP_MD_CTX* depois = nullptr;  // ... after its last piece
    bool fim = false;              // the file ends after this block
    int erro = 0;                  // a read failed after this block's bytes
    bool erro_hash = false;        // hashing this block failed
    std::uint64_t preparado = 0;   // number + 1 of the lote prepared in it
    bool preparado_ok = false;     // and its preparation went through
  };

  char* Inicio(Bloco& b) { return b.dados.data() + maximo_; }
  void Ler();
  void Preparar(std::size_t trabalhador);
  // Runs the preparation over lote n, taken by trabalhador, and marks it.
  void PrepararLote(std::size_t trabalhador, std::uint64_t n);
  // Reads, cuts and hashes block number n into its slot (which is free).
  void ProduzirBloco(std::uint64_t n);
  void Cortar(Bloco& b);
  // Moves on to the next lote; false on a hash failure.
  bool Avancar();
  bool ProximaLote(std::string_view& peca);  // Proxima past the current lote's pieces

  int descritor_;
  std::size_t maximo_;
  std::size_t tamanho_bloco_;
  std::vector<Bloco> blocos_;
  EVP_MD_CTX* hash_ = nullptr;  // the reading side's state, over every block read
  bool fim_lido_ = false;       // the reading side met the end or an error
  std::vector<char> resto_;     // the reading side's unfinished piece
  std::size_t tamanho_resto_ = 0;

  std::mutex mutex_;
  std::condition_variable produzido_;  // a lote read (or the reading ended)
  std::condition_variable preparado_;  // a lote prepared
  std::condition_variable consumido_;  // a slot given back
  std::uint64_t produzidos_ = 0;  // lotes ready
  std::uint64_t a_preparar_ = 0;  // next lote a preparation thread takes
  std::uint64_t liberados_ = 0;   // lotes given back
  std::uint64_t liberar_ate_ = 0;  // the reading thread sleeps until liberados_ reaches it; 0: it does not
  bool leitura_encerrada_ = false;
  bool parar_ = false;
  std::thread thread_;
  std::vector<std::thread> trabalhadores_;
  std::size_t qtd_trabalhadores_ = 0;
  std::size_t iniciados_ = 0;  // preparation threads made, for the reading thread (under mutex_)
  bool chamador_espera_ = false;  // the caller waits for its lote with nothing to prepare (under mutex_)
  Preparacao preparar_;
  Devolucao devolver_;
  bool em_linha_ = false;  // no thread: blocks are read on demand

  // The caller's side.
  Bloco* atual_ = nullptr;  // the lote being taken, held until the next one arrives
  std::uint64_t numero_atual_ = 0;
  std::size_t vaga_atual_ = 0;       // its slot
  std::size_t indice_ = 0;           // pieces of atual_ taken
  EVP_MD_CTX* tomado_ = nullptr;     // the hash after the last piece of the lotes before atual_
  int erro_ = 0;
  bool erro_hash_ = false;
};
