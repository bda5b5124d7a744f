// The input of a validation, read and hashed beside the checks: a thread of
// its own reads the file in blocks (256 KB by default) and runs SHA-256 over
// each block as it comes, and hands the blocks over in order through a ring of
// a few slots. The caller takes them as pieces exactly as LeitorLinhas gives
// them (at most maximo bytes, ending at a line feed, by length), and the hash
// is that of the pieces taken so far, whether the caller read to the end or
// stopped early.
//
// Each slot keeps a copy of the hash state from before its block, so the hash
// of a prefix that ends inside a block is that copy plus the block's part.
// Room in front of each slot's block takes the unfinished piece of the block
// before it, so a piece is always one run of bytes.
#pragma once

#include <openssl/evp.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

class LeitorParalelo {
 public:
  LeitorParalelo(int descritor, std::size_t maximo, std::size_t tamanho_bloco = 256 * 1024,
                 std::size_t qtd_blocos = 4);
  ~LeitorParalelo();  // stops the thread and waits for it
  LeitorParalelo(const LeitorParalelo&) = delete;
  LeitorParalelo& operator=(const LeitorParalelo&) = delete;

  // Sets the hash up; false when it cannot (nothing is read then).
  bool PrepararHash();
  // Starts the reading thread (after PrepararHash). Should the system refuse
  // a thread, the blocks are read on demand in the caller's thread instead.
  void Iniciar();

  // The next piece (valid until the next call); false at the end of the
  // file, on a read error (Erro() then holds its errno) or when a hash step
  // failed (ErroHash()).
  bool Proxima(std::string_view& peca);
  int Erro() const { return erro_; }
  bool ErroHash() const { return erro_hash_; }

  // SHA-256 of every piece given so far into saida (EVP_MAX_MD_SIZE bytes);
  // false when the hash fails. Stops the reading.
  bool Digesto(unsigned char* saida, unsigned int& tamanho);
  // Stops the reading thread, so the descriptor may be closed.
  void Parar();

 private:
  struct Bloco {
    std::vector<char> dados;  // maximo bytes of room, then the block
    std::size_t tamanho = 0;  // bytes of the block
    EVP_MD_CTX* antes = nullptr;  // the hash state before the block
    bool fim = false;             // the file ends after this block
    int erro = 0;                 // a read failed after this block's bytes
    bool erro_hash = false;       // hashing this block failed
  };

  char* Inicio(Bloco& b) { return b.dados.data() + maximo_; }
  void Ler();
  // Reads and hashes block number n into its slot (which is free).
  void ProduzirBloco(std::uint64_t n);
  // Moves on to the next block, keeping the resto bytes before it.
  void Avancar(const char* resto, std::size_t tamanho_resto);

  int descritor_;
  std::size_t maximo_;
  std::size_t tamanho_bloco_;
  std::vector<Bloco> blocos_;
  EVP_MD_CTX* hash_ = nullptr;  // the reading thread's state, over every block read
  bool fim_lido_ = false;       // the reading thread met the end or an error

  std::mutex mutex_;
  std::condition_variable produzido_;
  std::condition_variable consumido_;
  std::uint64_t produzidos_ = 0;  // blocks ready
  std::uint64_t liberados_ = 0;   // blocks given back
  bool parar_ = false;
  std::thread thread_;
  bool em_linha_ = false;  // no thread: blocks are read on demand

  // The caller's side.
  Bloco* atual_ = nullptr;  // the block being cut, held until the next one arrives
  std::uint64_t numero_atual_ = 0;
  const char* pos_ = nullptr;
  const char* fim_ = nullptr;
  bool fim_arquivo_ = false;
  int erro_ = 0;
  bool erro_hash_ = false;
};
