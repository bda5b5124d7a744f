// A folder made for one test, "<temporary root>/<prefixo>_XXXXXX", removed
// with all it holds when its owner goes; and the small file helpers the tests
// use in it.
#pragma once

#include <string>
#include <string_view>

// The root of the tests' temporary folders: $TMPDIR when set (ctest points it
// inside the build folder, which the next run empties, so a test killed before
// its clean-up leaves nothing in /tmp), else /tmp.
std::string RaizTemporaria();
// "<RaizTemporaria()>/<nome>": a template for mkdtemp or mkstemp.
std::string ModeloTemporario(std::string_view nome);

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
