// One reading of the running process's own figures from /proc, in place of
// the performance counters of the original platform.
//
// The /proc root is injectable so tests read fixture trees. A file that
// cannot be read fails the reading (its path and errno are given back); a
// field that is missing or not a number reads as 0.
#pragma once

#include <cstdint>
#include <string>

struct AmostraProcesso {
  // self/stat, fields 14, 15 and 22 (clock ticks).
  std::int64_t tempo_usuario = 0;
  std::int64_t tempo_sistema = 0;
  std::int64_t inicio = 0;
  // self/status, in kB except the thread count.
  std::int64_t rss_anon_kb = 0;
  std::int64_t vm_swap_kb = 0;
  std::int64_t vm_size_kb = 0;
  std::int64_t vm_rss_kb = 0;
  std::int64_t threads = 0;
  // Entries of self/fd, the listing's own descriptor not counted.
  std::int64_t descritores = 0;
  // uptime, first figure, in seconds.
  double uptime = 0.0;
};

// Where a reading failed: the file's path and the errno value.
struct FalhaAmostra {
  std::string arquivo;
  int erro = 0;
};

// Bounds of what is read from one /proc file.
inline constexpr std::size_t kTamMaximoArquivoProc = 65536;

class AmostradorProcesso {
 public:
  // raiz: the /proc folder ("/proc" for the real process).
  explicit AmostradorProcesso(std::string raiz = "/proc");

  // Reads every figure. Returns 0, or an errno value with falha filled.
  int Ler(AmostraProcesso& amostra, FalhaAmostra& falha) const;

  // Private bytes only: (RssAnon + VmSwap) * 1024 from self/status.
  // Returns 0, or an errno value with falha filled.
  int LerBytesPrivados(std::int64_t& bytes, FalhaAmostra& falha) const;

  // Path of the running program (self/exe); 0 or an errno value.
  int LerCaminhoPrograma(std::string& caminho, FalhaAmostra& falha) const;

  const std::string& Raiz() const { return raiz_; }

 private:
  std::string Caminho(const char* relativo) const;
  int LerStat(AmostraProcesso& amostra, FalhaAmostra& falha) const;
  int LerStatus(AmostraProcesso& amostra, FalhaAmostra& falha) const;
  int ContarDescritores(AmostraProcesso& amostra, FalhaAmostra& falha) const;
  int LerUptime(AmostraProcesso& amostra, FalhaAmostra& falha) const;

  std::string raiz_;
};

// Clock ticks per second of the figures in self/stat (sysconf(_SC_CLK_TCK)).
long TicksPorSegundo();
