// A RegistroCripto reader that owns one open descriptor and can start over.
//
// Unlike LeitorCripto, the end of the file does not close it: the owner reads
// the same open file again after Rebobinar, so several passes over a file see
// one version of it even when the name is replaced meanwhile. Messages and
// codes are those of LerArquivoCripto (E#C0101 to E#C0104, E#C0127), logged at
// level 3 behind their code.
#pragma once

#include <string>

class LeitorCriptoRebobinavel {
 public:
  LeitorCriptoRebobinavel() = default;
  ~LeitorCriptoRebobinavel();
  LeitorCriptoRebobinavel(const LeitorCriptoRebobinavel&) = delete;
  LeitorCriptoRebobinavel& operator=(const LeitorCriptoRebobinavel&) = delete;

  // Opens a regular file for reading (close-on-exec; a FIFO does not block).
  // 0, or -1 with E#C0101. A file still open is closed first.
  int Abrir(const std::string& nome, std::string& msg);

  // One record: 0 with its text and a zero byte in buffer; -1 with msg empty
  // at the end of the file (the file stays open); -1 with E#C0102, E#C0103,
  // E#C0104 or E#C0127 (a last piece cut inside its text) otherwise; the file
  // is then closed.
  int Ler(char* buffer, int tamanho, std::string& msg, int& comprimento);

  // Back to the first record: 0, or -1 with E#C0103 (the file is then closed).
  int Rebobinar(std::string& msg);

  void Fechar();
  bool Aberto() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::string& Nome() const { return nome_; }

 private:
  int fd_ = -1;
  std::string nome_;
};
