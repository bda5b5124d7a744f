/*
 * Appends lines of text to one file and counts the violations among them. Linha and Violacao each
 * build a whole line and hand it to Escrever, which holds trava_ so that lines from several
 * threads do not mix. Until Abrir has succeeded, lines for the file are dropped.
 */
#include "transcricao.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace servidor {

bool Transcricao::Abrir(const std::string& caminho, bool acrescentar) {
  fd_ = open(caminho.c_str(), O_WRONLY | O_CREAT | (acrescentar ? 0 : O_TRUNC) | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
             0600);
  return fd_ >= 0;
}

Transcricao::~Transcricao() {
  if (fd_ >= 0) close(fd_);
}

void Transcricao::Escrever(const std::string& linha) {
  std::lock_guard<std::mutex> trava(trava_);
  if (fd_ < 0) return;
  const char* p = linha.data();
  std::size_t n = linha.size();
  while (n > 0) {
    // write may take only part of the line, so p and n advance by what it accepted.
    ssize_t w = write(fd_, p, n);
    if (w < 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void Transcricao::Linha(int conexao, std::string_view texto) {
  Escrever(std::to_string(conexao) + " " + std::string(texto) + "\n");
}

void Transcricao::Violacao(int conexao, std::string_view texto) {
  // Counted before any output, so the count does not depend on the file being open.
  violacoes_.fetch_add(1);
  std::string linha = "VIOLACAO " + std::to_string(conexao) + ": " + std::string(texto) + "\n";
  Escrever(linha);
  std::fwrite(linha.data(), 1, linha.size(), stderr);
  std::fflush(stderr);
}

std::string Transcricao::Visivel(std::string_view bytes) {
  std::string saida;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      saida += "\\n";
    } else if (c == '\r') {
      saida += "\\r";
    } else if (c == '\\') {
      saida += "\\\\";
    } else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) {
      // Room for a backslash, x, two digits and the final zero: byte 0x85 becomes \x85, while 0xE7
      // is kept.
      char h[5];
      std::snprintf(h, sizeof h, "\\x%02X", u);
      saida += h;
    } else {
      saida += c;
    }
  }
  return saida;
}

}  // namespace servidor
