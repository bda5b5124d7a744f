// Holder of an immutable snapshot that several threads read.
//
// A writer builds a complete new T aside and publishes it with one pointer
// store; a reader takes the pointer once per task and keeps that version for
// the whole task, so it never sees two versions mixed. Nothing writes into a
// published T.
//
// The pointer sits behind a mutex held only to copy or swap it (never while
// a T is built or destroyed), not in std::atomic<std::shared_ptr>: g++ 12's
// load releases that type's internal lock with relaxed order, a race that
// ThreadSanitizer reports and that the project's threaded tests must not have.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

template <class T>
class Instantaneo {
 public:
  Instantaneo() = default;
  explicit Instantaneo(std::shared_ptr<const T> inicial) : atual_(std::move(inicial)) {}
  Instantaneo(const Instantaneo&) = delete;
  Instantaneo& operator=(const Instantaneo&) = delete;

  // The version in force; null until the first publication.
  std::shared_ptr<const T> Ler() const {
    std::lock_guard<std::mutex> trava(trava_);
    return atual_;
  }

  void Publicar(std::shared_ptr<const T> novo) { Trocar(std::move(novo)); }

  // Publishes novo and returns the version it replaced (released by the
  // caller, outside the lock).
  std::shared_ptr<const T> Trocar(std::shared_ptr<const T> novo) {
    std::lock_guard<std::mutex> trava(trava_);
    atual_.swap(novo);
    return novo;
  }

  // Publishes novo only while esperado is still in force; false (and
  // esperado set to the version in force) when another publication came first.
  bool TrocarSe(std::shared_ptr<const T>& esperado, std::shared_ptr<const T> novo) {
    std::shared_ptr<const T> antigo;
    std::lock_guard<std::mutex> trava(trava_);
    if (atual_ != esperado) {
      esperado = atual_;
      return false;
    }
    antigo = std::exchange(atual_, std::move(novo));
    return true;
  }

 private:
  mutable std::mutex trava_;
  std::shared_ptr<const T> atual_;
};
