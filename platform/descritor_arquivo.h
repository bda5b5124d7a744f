// An owned descriptor and an owned folder listing.
#pragma once

#include <dirent.h>

#include <memory>

// Owns one descriptor; closes it when destroyed.
class DescritorArquivo {
 public:
  DescritorArquivo() = default;
  explicit DescritorArquivo(int fd) : fd_(fd) {}
  DescritorArquivo(const DescritorArquivo&) = delete;
  DescritorArquivo& operator=(const DescritorArquivo&) = delete;
  DescritorArquivo(DescritorArquivo&& outro) noexcept : fd_(outro.Liberar()) {}
  DescritorArquivo& operator=(DescritorArquivo&& outro) noexcept;
  ~DescritorArquivo() { Fechar(); }

  int Fd() const { return fd_; }
  bool Valido() const { return fd_ >= 0; }
  int Liberar();  // gives the descriptor up without closing it
  int Fechar();   // 0 or an errno value; the descriptor is gone either way

 private:
  int fd_ = -1;
};

// Owns a folder listing (opendir, fdopendir); closes it when destroyed.
struct FecharPasta {
  void operator()(DIR* pasta) const { closedir(pasta); }
};
using PastaAberta = std::unique_ptr<DIR, FecharPasta>;
