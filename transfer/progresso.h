// The one-line progress text of a long transfer or packing run: amount done,
// percentage, current rate and remaining time (elapsed time once finished).
// Times are monotonic milliseconds from the clock seam.
#pragma once

#include <array>
#include <cstdint>
#include <string>

inline constexpr std::int64_t kMinimoProgresso = 50000;  // smaller runs show nothing
inline constexpr int kAmostrasProgresso = 5;
inline constexpr std::size_t kTamTextoProgresso = 150;    // the client's text
inline constexpr std::int64_t kIntervaloProgressoMs = 1000;
inline constexpr std::int64_t kAtrasoInicioProgressoMs = 1500;

struct AmostraProgresso {
  std::int64_t ms = 0;      // monotonic milliseconds; 0: none
  std::int64_t offset = 0;  // bytes done
};

struct ProgressoTransferencia {
  int mostrando = 0;  // 1 while a running transfer's text is present
  AmostraProgresso inicio;
  std::array<AmostraProgresso, kAmostrasProgresso> amostras{};
  int ultima = 0;    // sample last written
  int proxima = 0;   // next to write (the oldest)
  std::string texto;
  std::size_t tamanho_texto = kTamTextoProgresso;  // the zero byte included
};

void show_progress(ProgressoTransferencia* progresso, std::int64_t feito, std::int64_t total);
void end_progress(ProgressoTransferencia* progresso, std::int64_t total);
void rprint_progress(ProgressoTransferencia* progresso, std::int64_t feito, std::int64_t total,
                     std::int64_t agora_ms, int final);

// Below 1024 in absolute value a plain number, else "%.2f" and K, M or G.
std::string FormatarQuantidade(std::int64_t quantidade);
