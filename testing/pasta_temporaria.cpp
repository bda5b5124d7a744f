/*
 * Gives tests a folder of their own and plain file helpers. PastaTemporaria makes its folder under
 * RaizTemporaria and deletes it in the destructor.
 */
#include "testing/pasta_temporaria.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

std::string RaizTemporaria() {
  const char* tmpdir = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored, since its meaning would change with the working directory.
  if (tmpdir == nullptr || tmpdir[0] != '/') return "/tmp";
  std::string raiz(tmpdir);
  while (raiz.size() > 1 && raiz.back() == '/') raiz.pop_back();
  return raiz;
}

std::string ModeloTemporario(std::string_view nome) { return RaizTemporaria() + "/" + std::string(nome); }

PastaTemporaria::PastaTemporaria(std::string_view prefixo) {
  std::string modelo = ModeloTemporario(std::string(prefixo) + "_XXXXXX");
  // mkdtemp replaces the X characters in the buffer itself, so modelo holds the real name
  // afterwards.
  if (::mkdtemp(modelo.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + modelo + ": " + std::strerror(errno));
  }
  caminho_ = std::move(modelo);
}

PastaTemporaria::~PastaTemporaria() {
  std::error_code erro;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(caminho_, erro);
}

std::string LerArquivoTeste(const std::string& caminho) {
  std::FILE* f = std::fopen(caminho.c_str(), "rbe");
  if (f == nullptr) return "<ausente>";
  std::string conteudo;
  char bloco[65536];
  for (std::size_t n; (n = std::fread(bloco, 1, sizeof bloco, f)) > 0;) conteudo.append(bloco, n);
  std::fclose(f);
  return conteudo;
}

bool EscreverArquivoTeste(const std::string& caminho, std::string_view conteudo) {
  std::FILE* f = std::fopen(caminho.c_str(), "wbe");
  if (f == nullptr) return false;
  const bool inteiro = std::fwrite(conteudo.data(), 1, conteudo.size(), f) == conteudo.size();
  // fclose writes out what is still buffered, so its result counts too; it stands first so that
  // the file is closed even after a short write.
  return std::fclose(f) == 0 && inteiro;
}

bool ExisteCaminho(const std::string& caminho) {
  struct stat info {};
  return ::lstat(caminho.c_str(), &info) == 0;
}
