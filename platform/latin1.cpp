#include "platform/latin1.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include "platform/copia_arquivo.h"

std::string Latin12Utf8(std::string_view latin1) {
  std::string saida;
  saida.reserve(latin1.size() + latin1.size() / 4);
  for (char c : latin1) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      saida.push_back(c);
    } else {
      saida.push_back(static_cast<char>(0xC0 | (b >> 6)));
      saida.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return saida;
}

bool CharsetLatin1(std::string_view localidade) {
  // The charset is what follows the ".", up to a "@" modifier; compared
  // without case, "-" and "_".
  const std::size_t ponto = localidade.find('.');
  if (ponto == std::string_view::npos) return false;
  std::string_view charset = localidade.substr(ponto + 1);
  charset = charset.substr(0, charset.find('@'));
  std::string nome;
  for (char c : charset) {
    if (c == '-' || c == '_') continue;
    nome += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return nome == "iso88591" || nome == "latin1";
}

namespace {

std::string_view LocalidadeAmbiente() {
  for (const char* nome : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* valor = std::getenv(nome);
    if (valor != nullptr && valor[0] != '\0') return valor;
  }
  return {};
}

// The write function of a converting stream; its cookie is the descriptor.
ssize_t EscreverConvertido(void* cookie, const char* dados, std::size_t tamanho) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
  const std::string utf8 = Latin12Utf8(std::string_view(dados, tamanho));
  if (GravarTudoCom(::write, fd, utf8.data(), utf8.size()) != 0) return -1;
  return static_cast<ssize_t>(tamanho);
}

// A stream over fd that converts, or nullptr when it cannot be made.
std::FILE* FluxoConvertido(int fd, int modo) {
  cookie_io_functions_t funcoes{};
  funcoes.write = EscreverConvertido;
  std::FILE* f = fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), "w", funcoes);
  if (f != nullptr) std::setvbuf(f, nullptr, modo, BUFSIZ);
  return f;
}

}  // namespace

void ConverterSaidasDeTerminal() {
  if (CharsetLatin1(LocalidadeAmbiente())) return;
  // The stdio globals are plain variables in glibc: every later printf and
  // fprintf(stderr, ...) goes through the converting stream.
  if (isatty(STDOUT_FILENO) == 1) {
    std::fflush(stdout);
    if (std::FILE* f = FluxoConvertido(STDOUT_FILENO, _IOLBF)) stdout = f;
  }
  if (isatty(STDERR_FILENO) == 1) {
    std::fflush(stderr);
    if (std::FILE* f = FluxoConvertido(STDERR_FILENO, _IONBF)) stderr = f;
  }
}
