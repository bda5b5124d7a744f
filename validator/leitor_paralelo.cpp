#include "validator/leitor_paralelo.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

LeitorParalelo::LeitorParalelo(int descritor, std::size_t maximo, std::size_t tamanho_bloco,
                               std::size_t qtd_blocos)
    : descritor_(descritor),
      maximo_(maximo),
      tamanho_bloco_(tamanho_bloco > 0 ? tamanho_bloco : 1),
      blocos_(qtd_blocos < 2 ? 2 : qtd_blocos) {
  for (Bloco& b : blocos_) b.dados.resize(maximo_ + tamanho_bloco_);
}

LeitorParalelo::~LeitorParalelo() {
  Parar();
  for (Bloco& b : blocos_) EVP_MD_CTX_free(b.antes);
  EVP_MD_CTX_free(hash_);
}

bool LeitorParalelo::PrepararHash() {
  hash_ = EVP_MD_CTX_new();
  if (hash_ == nullptr || EVP_DigestInit_ex(hash_, EVP_sha256(), nullptr) != 1) return false;
  for (Bloco& b : blocos_) {
    b.antes = EVP_MD_CTX_new();
    if (b.antes == nullptr) return false;
  }
  return true;
}

void LeitorParalelo::Iniciar() {
  try {
    thread_ = std::thread([this] { Ler(); });
  } catch (const std::system_error&) {
    em_linha_ = true;
  }
}

void LeitorParalelo::Parar() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> trava(mutex_);
    parar_ = true;
  }
  consumido_.notify_one();
  thread_.join();
}

void LeitorParalelo::Ler() {
  for (std::uint64_t n = 0;; ++n) {
    {
      std::unique_lock<std::mutex> trava(mutex_);
      consumido_.wait(trava, [&] { return parar_ || n - liberados_ < blocos_.size(); });
      if (parar_) return;
    }
    ProduzirBloco(n);
    {
      const std::lock_guard<std::mutex> trava(mutex_);
      produzidos_ = n + 1;
    }
    produzido_.notify_one();
    if (fim_lido_) return;
  }
}

void LeitorParalelo::ProduzirBloco(std::uint64_t n) {
  Bloco& b = blocos_[n % blocos_.size()];
  b.tamanho = 0;
  b.fim = false;
  b.erro = 0;
  b.erro_hash = false;
  if (EVP_MD_CTX_copy_ex(b.antes, hash_) != 1) {
    b.erro_hash = true;
    fim_lido_ = true;
    return;
  }
  char* p = Inicio(b);
  // A regular file gives short reads only at its end; keep reading so every
  // block but the last is whole.
  while (b.tamanho < tamanho_bloco_) {
    const ssize_t lidos = read(descritor_, p + b.tamanho, tamanho_bloco_ - b.tamanho);
    if (lidos < 0) {
      if (errno == EINTR) continue;
      b.erro = errno;
      fim_lido_ = true;
      break;
    }
    if (lidos == 0) {
      b.fim = true;
      fim_lido_ = true;
      break;
    }
    b.tamanho += static_cast<std::size_t>(lidos);
  }
  if (b.tamanho > 0 && EVP_DigestUpdate(hash_, p, b.tamanho) != 1) {
    b.erro_hash = true;
    fim_lido_ = true;
  }
}

void LeitorParalelo::Avancar(const char* resto, std::size_t tamanho_resto) {
  const std::uint64_t proximo = atual_ != nullptr ? numero_atual_ + 1 : 0;
  if (em_linha_) {
    ProduzirBloco(proximo);
  } else {
    std::unique_lock<std::mutex> trava(mutex_);
    produzido_.wait(trava, [&] { return produzidos_ > proximo; });
  }
  Bloco& b = blocos_[proximo % blocos_.size()];
  char* inicio = Inicio(b);
  // The unfinished piece is shorter than maximo (else it would have been
  // given out), so it fits the room in front; its slot is still held.
  if (tamanho_resto > 0) std::memcpy(inicio - tamanho_resto, resto, tamanho_resto);
  if (atual_ != nullptr && !em_linha_) {
    {
      const std::lock_guard<std::mutex> trava(mutex_);
      liberados_ = numero_atual_ + 1;
    }
    consumido_.notify_one();
  }
  atual_ = &b;
  numero_atual_ = proximo;
  pos_ = inicio - tamanho_resto;
  fim_ = inicio + b.tamanho;
  fim_arquivo_ = b.fim;
  if (b.erro_hash) erro_hash_ = true;
}

bool LeitorParalelo::Proxima(std::string_view& peca) {
  for (;;) {
    if (erro_hash_) return false;
    const auto disponivel = static_cast<std::size_t>(fim_ - pos_);
    const std::size_t busca = disponivel < maximo_ ? disponivel : maximo_;
    const void* lf = busca > 0 ? std::memchr(pos_, '\n', busca) : nullptr;
    if (lf != nullptr) {
      const auto n = static_cast<std::size_t>(static_cast<const char*>(lf) - pos_ + 1);
      peca = std::string_view(pos_, n);
      pos_ += n;
      return true;
    }
    if (disponivel >= maximo_ || (fim_arquivo_ && disponivel > 0)) {
      peca = std::string_view(pos_, busca);
      pos_ += busca;
      return true;
    }
    if (fim_arquivo_ || erro_ != 0) return false;
    // A read error comes after the bytes read before it, as with one read
    // at a time: the unfinished piece is lost with the run.
    if (atual_ != nullptr && atual_->erro != 0) {
      erro_ = atual_->erro;
      return false;
    }
    Avancar(pos_, disponivel);
  }
}

bool LeitorParalelo::Digesto(unsigned char* saida, unsigned int& tamanho) {
  Parar();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  bool ok = false;
  if (atual_ == nullptr) {
    ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  } else {
    // Every piece given out ends inside the current block (see Avancar).
    const char* inicio = Inicio(*atual_);
    ok = pos_ >= inicio && EVP_MD_CTX_copy_ex(ctx, atual_->antes) == 1 &&
         (pos_ == inicio || EVP_DigestUpdate(ctx, inicio, static_cast<std::size_t>(pos_ - inicio)) == 1);
  }
  ok = ok && EVP_DigestFinal_ex(ctx, saida, &tamanho) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}
