// A /proc fixture tree for the process sampler: self/stat, self/status,
// self/fd, self/exe and uptime under a folder of the test's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct FigurasProc {
  std::int64_t utime = 0;   // ticks
  std::int64_t stime = 0;   // ticks
  std::int64_t inicio = 0;  // ticks after boot
  std::int64_t rss_anon_kb = 0;
  std::int64_t vm_swap_kb = 0;
  std::int64_t vm_size_kb = 0;
  std::int64_t vm_rss_kb = 0;
  std::int64_t threads = 1;
  int descritores = 0;
  double uptime = 0.0;  // seconds
  std::string comando = "zuvsend";  // the comm field, parentheses added
};

class ArvoreProc {
 public:
  // Creates the tree in a new folder under pasta_base.
  explicit ArvoreProc(const std::string& pasta_base);
  ~ArvoreProc();
  ArvoreProc(const ArvoreProc&) = delete;
  ArvoreProc& operator=(const ArvoreProc&) = delete;

  const std::string& Raiz() const { return raiz_; }

  // Writes every file from the figures (the fd folder gets that many entries).
  void Escrever(const FigurasProc& figuras);
  // Replaces one file's text (relative to the root, as "self/stat").
  void EscreverArquivo(std::string_view relativo, std::string_view texto);
  void Remover(std::string_view relativo);
  // self/exe as a link to caminho.
  void Programa(const std::string& caminho);

  // The texts Escrever writes.
  static std::string TextoStat(const FigurasProc& f);
  static std::string TextoStatus(const FigurasProc& f);

 private:
  std::string raiz_;
};
