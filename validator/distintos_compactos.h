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
    return PrimeiroDistinto{e.local.Linha(), e.local.Posicao(), 0};
  }
  // Adds the key; false (and nothing changed) when it is there already.
  // p.Extra must be 0: this set keeps none.
  bool Inserir(const Digesto128& d, const PrimeiroDistinto& p) {
    if (p.Extra != 0) throw std::invalid_argument("conjunto sem valor próprio");
    ConferirLocal(p.Posicao, p.Linha);  // before anything changes
    IndiceAberto::Lugar l = Sondar(d);
    if (l.n != 0) return false;
    if (qtd_ >= UINT32_MAX - 1) throw std::length_error("conjunto de chaves cheio");
    indice_.Preparar(qtd_, d.a, l, [this](std::size_t n) { return En(static_cast<std::uint32_t>(n)).d.Baixo(); });
    if (qtd_ == blocos_.size() * kPorBloco) blocos_.push_back(std::make_unique_for_overwrite<Entrada[]>(kPorBloco));
    const auto n = static_cast<std::uint32_t>(qtd_);
    Entrada& e = En(n);
    e.d = DigestoEmBytes::De(d);
    e.local.Guardar(p.Posicao, p.Linha);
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
    DigestoEmBytes d;
    LocalEmBytes local;
  };
  static_assert(sizeof(Entrada) == 27);
  static constexpr std::size_t kPorBloco = 4096;
  static constexpr std::size_t kIndiceInicial = 64;

  const Entrada& En(std::uint32_t n) const { return blocos_[n / kPorBloco][n % kPorBloco]; }
  Entrada& En(std::uint32_t n) { return blocos_[n / kPorBloco][n % kPorBloco]; }

  IndiceAberto::Lugar Sondar(const Digesto128& d) const {
    return indice_.Sondar(d.a, [&](std::size_t n) { return En(static_cast<std::uint32_t>(n)).d.Valor() == d; });
  }

  std::vector<std::unique_ptr<Entrada[]>> blocos_;
  IndiceAberto indice_;
  std::size_t qtd_ = 0;
};
