// Buffered reading of a file in pieces of at most a given size that end at a
// line feed, as fgets with a buffer one byte larger would give them, but by
// length: zero bytes are data like any other.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

class LeitorLinhas {
 public:
  LeitorLinhas(int descritor, std::size_t maximo, std::size_t tamanho_buffer = 256 * 1024);

  // The next piece (valid until the next call); false at the end of the file
  // or on a read error (Erro() then holds its errno).
  bool Proxima(std::string_view& linha);
  int Erro() const { return erro_; }

 private:
  int descritor_;
  std::size_t maximo_;
  std::vector<char> buffer_;
  std::size_t inicio_ = 0;
  std::size_t fim_ = 0;
  bool fim_arquivo_ = false;
  int erro_ = 0;
};
