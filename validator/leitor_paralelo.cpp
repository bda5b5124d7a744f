#include "validator/leitor_paralelo.h"

#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "validator/nucleos_preparacao.h"

LeitorParalelo::LeitorParalelo(int descritor, std::size_t maximo, std::size_t tamanho_bloco,
                               std::size_t qtd_blocos)
    : descritor_(descritor),
      maximo_(maximo > 0 ? maximo : 1),
      tamanho_bloco_(tamanho_bloco > 0 ? tamanho_bloco : 1),
      blocos_(qtd_blocos < 2 ? 2 : qtd_blocos),
      resto_(maximo_) {
  for (Bloco& b : blocos_) b.dados.resize(maximo_ + tamanho_bloco_);
}

LeitorParalelo::~LeitorParalelo() {
  Parar();
  for (Bloco& b : blocos_) {
    EVP_MD_CTX_free(b.antes);
    EVP_MD_CTX_free(b.depois);
  }
  EVP_MD_CTX_free(tomado_);
  EVP_MD_CTX_free(hash_);
}

void LeitorParalelo::DefinirPreparacao(std::size_t trabalhadores, Preparacao preparar) {
  qtd_trabalhadores_ = preparar ? trabalhadores : 0;
  preparar_ = std::move(preparar);
}

bool LeitorParalelo::PrepararHash() {
  hash_ = EVP_MD_CTX_new();
  if (hash_ == nullptr || EVP_DigestInit_ex(hash_, EVP_sha256(), nullptr) != 1) return false;
  tomado_ = EVP_MD_CTX_new();
  if (tomado_ == nullptr || EVP_DigestInit_ex(tomado_, EVP_sha256(), nullptr) != 1) return false;
  for (Bloco& b : blocos_) {
    b.antes = EVP_MD_CTX_new();
    b.depois = EVP_MD_CTX_new();
    if (b.antes == nullptr || b.depois == nullptr) return false;
  }
  return true;
}

void LeitorParalelo::Iniciar() {
  try {
    thread_ = std::thread([this] { Ler(); });
    MarcarThreadDeApoio(thread_);
  } catch (const std::system_error&) {
    em_linha_ = true;
    return;
  }
  for (std::size_t i = 0; i < qtd_trabalhadores_; ++i) {
    try {
      MarcarThreadDeApoio(trabalhadores_.emplace_back([this, i] { Preparar(i); }));
    } catch (const std::system_error&) {
      break;  // the threads made so far do the work
    }
  }
  const std::lock_guard<std::mutex> trava(mutex_);
  iniciados_ = trabalhadores_.size();
}

void LeitorParalelo::Parar() {
  {
    const std::lock_guard<std::mutex> trava(mutex_);
    parar_ = true;
  }
  consumido_.notify_all();
  produzido_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (std::thread& t : trabalhadores_) t.join();
  trabalhadores_.clear();
}

void LeitorParalelo::Ler() {
  for (std::uint64_t n = 0;; ++n) {
    {
      std::unique_lock<std::mutex> trava(mutex_);
      if (!parar_ && n - liberados_ >= blocos_.size()) {
        // The ring is full: this thread sleeps until half of it is given
        // back, so the caller wakes it once for a few lotes, not for each.
        const std::uint64_t folga = std::max<std::size_t>(1, blocos_.size() / 2);
        liberar_ate_ = n - blocos_.size() + folga;
        consumido_.wait(trava, [&] { return parar_ || liberados_ >= liberar_ate_; });
        liberar_ate_ = 0;
      }
      if (parar_) break;
    }
    ProduzirBloco(n);
    bool acordar = true, acordar_chamador = false;
    {
      const std::lock_guard<std::mutex> trava(mutex_);
      produzidos_ = n + 1;
      if (fim_lido_) leitura_encerrada_ = true;
      // A preparation thread is woken once two lotes wait for one: a lote
      // alone goes to the thread that comes back for more or to the caller,
      // which prepares rather than wait (and is woken for it if it waits).
      // A wake a lote cost more than the lotes' wait: on two cores it took
      // the core from the thread that ran there. Without such threads the
      // caller waits on this.
      acordar = iniciados_ == 0 || produzidos_ - a_preparar_ >= 2;
      acordar_chamador = !acordar && chamador_espera_;
    }
    // The end wakes them all.
    if (fim_lido_) {
      produzido_.notify_all();
      preparado_.notify_all();
      return;
    }
    if (acordar) produzido_.notify_one();
    if (acordar_chamador) preparado_.notify_all();
  }
  {
    const std::lock_guard<std::mutex> trava(mutex_);
    leitura_encerrada_ = true;
  }
  produzido_.notify_all();
}

void LeitorParalelo::Preparar(std::size_t trabalhador) {
  for (;;) {
    std::uint64_t n = 0;
    {
      std::unique_lock<std::mutex> trava(mutex_);
      produzido_.wait(trava, [&] { return parar_ || a_preparar_ < produzidos_ || leitura_encerrada_; });
      if (parar_ || a_preparar_ >= produzidos_) return;
      n = a_preparar_++;
    }
    PrepararLote(trabalhador, n);
  }
}

void LeitorParalelo::PrepararLote(std::size_t trabalhador, std::uint64_t n) {
  const std::size_t vaga = n % blocos_.size();
  Bloco& b = blocos_[vaga];
  bool ok = true;
  if (!b.erro_hash && !b.pecas.empty()) {
    try {
      preparar_(trabalhador, vaga, b.dados.data(), b.pecas.data(), b.pecas.size());
    } catch (...) {
      ok = false;  // its lines are checked by the caller alone
    }
  }
  {
    const std::lock_guard<std::mutex> trava(mutex_);
    b.preparado = n + 1;
    b.preparado_ok = ok;
  }
  preparado_.notify_all();
}

void LeitorParalelo::ProduzirBloco(std::uint64_t n) {
  Bloco& b = blocos_[n % blocos_.size()];
  b.tamanho = 0;
  b.fim = false;
  b.erro = 0;
  b.erro_hash = false;
  b.preparado_ok = false;
  if (EVP_MD_CTX_copy_ex(b.antes, hash_) != 1) {
    b.pecas.clear();
    b.erro_hash = true;
    fim_lido_ = true;
    return;
  }
  char* p = Inicio(b);
  // The unfinished piece is shorter than maximo (else it would have been
  // cut), so it fits the room in front.
  if (tamanho_resto_ > 0) std::memcpy(p - tamanho_resto_, resto_.data(), tamanho_resto_);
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
  Cortar(b);
  // Hashed in two parts, keeping the state at the end of the last piece.
  const char* fim_pecas = p;
  if (!b.pecas.empty()) {
    const Peca& ultima = b.pecas.back();
    fim_pecas = b.dados.data() + ultima.Inicio + ultima.Tamanho;
  }
  const auto antes_fim = static_cast<std::size_t>(fim_pecas - p);
  const bool ok = (antes_fim == 0 || EVP_DigestUpdate(hash_, p, antes_fim) == 1) &&
                  EVP_MD_CTX_copy_ex(b.depois, hash_) == 1 &&
                  (antes_fim == b.tamanho || EVP_DigestUpdate(hash_, fim_pecas, b.tamanho - antes_fim) == 1);
  if (!ok) {
    b.erro_hash = true;
    fim_lido_ = true;
  }
}

namespace {

#ifdef __SSE2__
// Bit i: p[i] is a line feed, for the 64 bytes at p.
inline std::uint64_t QuebrasEm64(const char* p) {
  const __m128i lf = _mm_set1_epi8('\n');
  const auto parte = [&](int k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf))));
  };
  return parte(0) | parte(1) << 16 | parte(2) << 32 | parte(3) << 48;
}
#endif

// Where a block's cut stands: the pieces written and the first byte of the
// next.
struct PontoCorte {
  std::size_t Qtd;
  const char* Pos;
};

// Room for mais pieces after the first qtd. The pieces go through an index
// into room made ahead and the vector is cut to them at the end: a push_back
// a line would store its end pointer each time. The vector keeps the last
// block's count in between, so room is made (and zeroed) only past it.
inline void AbrirPecas(std::vector<LeitorParalelo::Peca>& pecas, std::size_t qtd, std::size_t mais) {
  if (pecas.size() < qtd + mais) pecas.resize(std::max(2 * pecas.size(), qtd + mais));
}

// The pieces of [c.Pos, ate) that have no line feed but maybe at the end:
// whole pieces of maximo, then with ultima what is left.
__attribute__((noinline)) PontoCorte CortarSemQuebra(std::vector<LeitorParalelo::Peca>& pecas, const char* base,
                                                     PontoCorte c, const char* ate, std::size_t maximo,
                                                     bool ultima) {
  AbrirPecas(pecas, c.Qtd, static_cast<std::size_t>(ate - c.Pos) / maximo + 1);
  const auto cortar = [&](std::size_t n) {
    pecas[c.Qtd++] = LeitorParalelo::Peca{static_cast<std::uint32_t>(c.Pos - base), static_cast<std::uint32_t>(n)};
    c.Pos += n;
  };
  while (static_cast<std::size_t>(ate - c.Pos) > maximo) cortar(maximo);
  if (static_cast<std::size_t>(ate - c.Pos) == maximo || (ultima && ate > c.Pos)) cortar(static_cast<std::size_t>(ate - c.Pos));
  return c;
}

}  // namespace

void LeitorParalelo::Cortar(Bloco& b) {
  const char* const base = b.dados.data();
  const char* const fim = Inicio(b) + b.tamanho;
  std::vector<Peca>& pecas = b.pecas;
  const std::size_t maximo = maximo_;  // in a register: the stores below may alias members
  PontoCorte c{0, Inicio(b) - tamanho_resto_};
  const char* busca = c.Pos;
  Peca* saida = pecas.data();  // again after each AbrirPecas
  // Every line feed ends a piece (depois is the byte after it); a run
  // longer than maximo without one is cut every maximo bytes first.
  const auto quebra = [&](const char* depois) __attribute__((always_inline)) {
    const auto n = static_cast<std::size_t>(depois - c.Pos);
    if (n > maximo) [[unlikely]] {
      c = CortarSemQuebra(pecas, base, c, depois, maximo, true);
      saida = pecas.data();
      return;
    }
    saida[c.Qtd++] = Peca{static_cast<std::uint32_t>(c.Pos - base), static_cast<std::uint32_t>(n)};
    c.Pos = depois;
  };
#ifdef __SSE2__
  // The line feeds 64 bytes at a time, in place of a search a line.
  constexpr std::size_t kPasso = 64;
  for (; static_cast<std::size_t>(fim - busca) >= kPasso; busca += kPasso) {
    AbrirPecas(pecas, c.Qtd, kPasso);
    saida = pecas.data();
    for (std::uint64_t m = QuebrasEm64(busca); m != 0; m &= m - 1) {
      quebra(busca + static_cast<unsigned>(std::countr_zero(m)) + 1);
    }
  }
#endif
  AbrirPecas(pecas, c.Qtd, static_cast<std::size_t>(fim - busca));
  saida = pecas.data();
  for (; busca < fim; ++busca) {
    if (*busca == '\n') quebra(busca + 1);
  }
  // After the last line feed: whole pieces of maximo, and at the end of the
  // file what is left.
  if (fim > c.Pos) c = CortarSemQuebra(pecas, base, c, fim, maximo, b.fim);
  pecas.resize(c.Qtd);
  // A read error loses the unfinished piece with the run, as with one read
  // at a time.
  tamanho_resto_ = b.fim || b.erro != 0 ? 0 : static_cast<std::size_t>(fim - c.Pos);
  if (tamanho_resto_ > 0) std::memcpy(resto_.data(), c.Pos, tamanho_resto_);
}

bool LeitorParalelo::Avancar() {
  const std::uint64_t proximo = atual_ != nullptr ? numero_atual_ + 1 : 0;
  const std::size_t vaga = static_cast<std::size_t>(proximo % blocos_.size());
  Bloco& b = blocos_[vaga];
  if (em_linha_) {
    ProduzirBloco(proximo);
  } else {
    std::unique_lock<std::mutex> trava(mutex_);
    if (trabalhadores_.empty()) {
      produzido_.wait(trava, [&] { return produzidos_ > proximo; });
    } else {
      while (b.preparado != proximo + 1) {
        // Rather than wait, the caller prepares the next lote read that no
        // thread has taken (this one, or one after it): on a machine with
        // fewer cores than threads it would wait for a thread that waits
        // for a core.
        if (a_preparar_ < produzidos_) {
          const std::uint64_t n = a_preparar_++;
          trava.unlock();
          PrepararLote(qtd_trabalhadores_, n);
          trava.lock();
          continue;
        }
        chamador_espera_ = true;
        preparado_.wait(trava);
        chamador_espera_ = false;
      }
    }
  }
  if (atual_ != nullptr) {
    // Every piece of the lote left was taken: its end state stands for them.
    if (!atual_->pecas.empty() && EVP_MD_CTX_copy_ex(tomado_, atual_->depois) != 1) erro_hash_ = true;
    if (devolver_) devolver_(vaga_atual_);
    if (!em_linha_) {
      bool acordar = false;
      {
        const std::lock_guard<std::mutex> trava(mutex_);
        liberados_ = numero_atual_ + 1;
        acordar = liberar_ate_ != 0 && liberados_ >= liberar_ate_;
      }
      if (acordar) consumido_.notify_one();
    }
  }
  atual_ = &b;
  numero_atual_ = proximo;
  vaga_atual_ = vaga;
  indice_ = 0;
  if (b.erro_hash) erro_hash_ = true;
  return !erro_hash_;
}

bool LeitorParalelo::ProximaLote(std::string_view& peca) {
  for (;;) {
    if (erro_hash_) return false;
    if (atual_ != nullptr) {
      if (indice_ < atual_->pecas.size()) {
        const Peca& p = atual_->pecas[indice_++];
        peca = std::string_view(atual_->dados.data() + p.Inicio, p.Tamanho);
        return true;
      }
      if (atual_->fim || erro_ != 0) return false;
      // A read error comes after the pieces read before it.
      if (atual_->erro != 0) {
        erro_ = atual_->erro;
        return false;
      }
    }
    if (!Avancar()) return false;
  }
}

bool LeitorParalelo::Digesto(unsigned char* saida, unsigned int& tamanho) {
  Parar();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  bool ok = false;
  if (atual_ == nullptr || indice_ == 0) {
    ok = tomado_ != nullptr && EVP_MD_CTX_copy_ex(ctx, tomado_) == 1;
  } else {
    // The last piece taken ends inside the current block (the room in front
    // holds only bytes hashed with the block before).
    const char* inicio = Inicio(*atual_);
    const Peca& p = atual_->pecas[indice_ - 1];
    const char* fim = atual_->dados.data() + p.Inicio + p.Tamanho;
    ok = fim >= inicio && EVP_MD_CTX_copy_ex(ctx, atual_->antes) == 1 &&
         (fim == inicio || EVP_DigestUpdate(ctx, inicio, static_cast<std::size_t>(fim - inicio)) == 1);
  }
  ok = ok && EVP_DigestFinal_ex(ctx, saida, &tamanho) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}
