// A folder made for one test, "/tmp/<prefixo>_XXXXXX", removed with all it
// holds when its owner goes; and the small file helpers the tests use in it.
#pragma once

#include <string>
#include <string_view>

class PastaTemporaria {
 public:
  // Throws std::runtime_error when the folder cannot be made, which fails the
  // test that owns it before it touches any path.
  explicit PastaTemporaria(std::string_view prefixo);
  ~PastaTemporaria();
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;

  const std::string& Caminho() const { return caminho_; }

 private:
  std::string caminho_;
};

// The whole content of a file, byte for byte; "<ausente>" when it cannot be
// opened.
std::string LerArquivoTeste(const std::string& caminho);

// Writes conteudo as the whole file (created or truncated); false when the
// file cannot be opened or written.
bool EscreverArquivoTeste(const std::string& caminho, std::string_view conteudo);

// True when the path names anything, a dangling symbolic link included.
bool ExisteCaminho(const std::string& caminho);
