// A duplicate set as ConjuntoDistintos, for a set whose records carry no
// value of their own (R1100_Distintos, which may hold a key per 1100 line
// of the whole file): an entry is 27 bytes, the key's 128-bit keyed digest
// and the first record's offset and line in 6 and 5 bytes (ConferirLocal's
// limits), against ConjuntoDistintos' 32. Same digest, so the same answers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "validator/conjunto_distintos.h"
#include "validator/estado_bloco0.h"
#include "validator/indice_aberto.h"

class DistintosCompactos {
 public:
  DistintosCompactos() : indice_(kIndiceInicial) {}
  DistintosCompactos(DistintosCompactos&&) noexcept = default;
  DistintosCompactos& operator=(DistintosCompactos&&) noexcept = default;

  std::optional<PrimeiroDistinto> Procurar(const Digesto128& d) const {
    const std::uint32_t n = Sondar(d).n;
    if (n == 0) return std::nullopt;
    const Entrada& e = En(n - 1);
    return PrimeiroDistinto{Ler(e.local + 6, 5), Ler(e.local, 6), 0};
  }
  // Adds the key; false (and nothing changed) when it is there already.
  // p.Extra must be 0: this set keeps none.
  bool Inserir(const Digesto128& d, const PrimeiroDistinto& p) {
    if (p.Extra != 0) throw std::invalid_argument("conjunto sem valor próprio");
    ConferirLocal(p.Posicao, p.Linha);
    IndiceAberto::Lugar l = Sondar(d);
    if (l.n != 0) return false;
    if (qtd_ >= UINT32_MAX - 1) throw std::length_error("conjunto de chaves cheio");
    indice_.Preparar(qtd_, d.a, l, [this](std::size_t n) { return Baixo(En(static_cast<std::uint32_t>(n))); });
    if (qtd_ == blocos_.size() * kPorBloco) blocos_.push_back(std::make_unique_for_overwrite<Entrada[]>(kPorBloco));
    const auto n = static_cast<std::uint32_t>(qtd_);
    Entrada& e = En(n);
    std::memcpy(e.d, &d.a, sizeof d.a);
    std::memcpy(e.d + sizeof d.a, &d.b, sizeof d.b);
    Gravar(e.local, 6, p.Posicao);
    Gravar(e.local + 6, 5, p.Linha);
    indice_.Colocar(l, n, d.a);
    ++qtd_;
    return true;
  }

  std::size_t size() const { return qtd_; }
  bool empty() const { return qtd_ == 0; }
  // As ConjuntoDistintos: a small index and one block stay for the next group.
  void clear() {
    if (qtd_ == 0 && indice_.Tamanho() != 0) return;
    indice_.Limpar(kIndiceInicial);
    if (blocos_.size() > 1) blocos_.resize(1);
    qtd_ = 0;
  }
  void swap(DistintosCompactos& outro) noexcept {
    blocos_.swap(outro.blocos_);
    indice_.swap(outro.indice_);
    std::swap(qtd_, outro.qtd_);
  }

 private:
  struct Entrada {
    unsigned char d[16];
    unsigned char local[11];
  };
  static_assert(sizeof(Entrada) == 27);
  static constexpr std::size_t kPorBloco = 4096;
  static constexpr std::size_t kIndiceInicial = 64;

  static std::int64_t Ler(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i > 0; --i) v = (v << 8) | p[i - 1];
    return static_cast<std::int64_t>(v);
  }
  static void Gravar(unsigned char* p, std::size_t n, std::int64_t valor) {
    auto v = static_cast<std::uint64_t>(valor);
    for (std::size_t i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v & 0xff);
  }
  static std::uint64_t Baixo(const Entrada& e) {
    std::uint64_t a = 0;
    std::memcpy(&a, e.d, sizeof a);
    return a;
  }
  static bool Igual(const Entrada& e, const Digesto128& d) {
    std::uint64_t b = 0;
    std::memcpy(&b, e.d + sizeof b, sizeof b);
    return Baixo(e) == d.a && b == d.b;
  }

  const Entrada& En(std::uint32_t n) const { return blocos_[n / kPorBloco][n % kPorBloco]; }
  Entrada& En(std::uint32_t n) { return blocos_[n / kPorBloco][n % kPorBloco]; }

  IndiceAberto::Lugar Sondar(const Digesto128& d) const {
    return indice_.Sondar(d.a, [&](std::size_t n) { return Igual(En(static_cast<std::uint32_t>(n)), d); });
  }

  std::vector<std::unique_ptr<Entrada[]>> blocos_;
  IndiceAberto indice_;
  std::size_t qtd_ = 0;
};
