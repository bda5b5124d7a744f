/*
 * Turns byte counts into a one-line progress text with amount, percentage, rate and time.
 * show_progress records a sample at most once per interval in a small ring, and rprint_progress
 * takes the current rate from the oldest one. end_progress prints the average since the start and
 * then clears the start, which makes the next show_progress call begin a new run. The structure
 * carries all state between calls.
 */
#include "transfer/progresso.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/relogio.h"
#include "support/log.h"
#include "transfer/eventos.h"

namespace {

constexpr double kKilo = 1024.0;
constexpr double kMega = 1048576.0;
constexpr double kGiga = 1073741824.0;

// Seconds as a whole number, saturated; NaN counts as unknown (negative).
std::int64_t SegundosSaturados(double segundos) {
  // Tested first, since every comparison with NaN is false and the final cast would then be
  // undefined.
  if (std::isnan(segundos)) return -1;
  if (segundos >= static_cast<double>(INT64_MAX)) return INT64_MAX;
  if (segundos <= static_cast<double>(INT64_MIN)) return INT64_MIN;
  return static_cast<std::int64_t>(segundos);
}

// 3725 seconds give "   1:02:05". The unknown form has the same ten characters, so the column
// keeps its width.
std::string TextoTempo(std::int64_t segundos) {
  if (segundos < 0) return "  ??:??:??";
  std::int64_t horas = segundos / 3600;
  int h = horas > INT_MAX ? INT_MAX : static_cast<int>(horas);
  char texto[48];
  std::snprintf(texto, sizeof texto, "%4d:%02d:%02d", h, static_cast<int>((segundos / 60) % 60),
                static_cast<int>(segundos % 60));
  return texto;
}

}  // namespace

std::string FormatarQuantidade(std::int64_t quantidade) {
  char texto[48];
  const double v = static_cast<double>(quantidade);
  const double a = std::fabs(v);
  // The unit is chosen by absolute value but v keeps its sign: 1536 gives "1.50K" and -2048 gives
  // "-2.00K".
  if (a < kKilo) {
    std::snprintf(texto, sizeof texto, "%" PRId64, quantidade);
  } else if (a < kMega) {
    std::snprintf(texto, sizeof texto, "%.2f%c", v / kKilo, 'K');
  } else if (a < kGiga) {
    std::snprintf(texto, sizeof texto, "%.2f%c", v / kMega, 'M');
  } else {
    std::snprintf(texto, sizeof texto, "%.2f%c", v / kGiga, 'G');
  }
  return texto;
}

void show_progress(ProgressoTransferencia* p, std::int64_t feito, std::int64_t total) {
  GravarLog(5, "  show_progress(%x, %" PRId64 ", %" PRId64 ")\n", Hexa32(p), feito, total);
  if (p == nullptr || total < kMinimoProgresso) return;
  const std::int64_t agora = MilissegundosMonotonicos();
  // Also needed when no run has started: the samples outlive end_progress, so this tells how long
  // ago the previous run's last sample was.
  const std::int64_t decorrido = agora - p->amostras[p->ultima].ms;
  if (p->inicio.ms != 0) {
    if (decorrido < kIntervaloProgressoMs) return;
    p->ultima = p->proxima;
    // The ring wraps from 4 to 0. After this step proxima points at the oldest sample, the one
    // rprint_progress measures from.
    p->proxima = (p->proxima + 1) % kAmostrasProgresso;
    p->amostras[p->ultima] = {agora, feito};
  } else {
    if (decorrido > kAtrasoInicioProgressoMs) {
      p->inicio = {agora, feito};
      GravarLog(9, "aqui passou em 2 ofs = %d\n", static_cast<int>(feito));
    } else {
      // The last sample is recent, so the run is counted from that time with offset 0, and bytes
      // already done enter the rate.
      p->inicio = {p->amostras[p->ultima].ms, 0};
      GravarLog(9, "aqui passou em 1 ofs = \n");
    }
    // Every slot gets the start point, so the oldest sample is valid from the first print,
    // wherever the two indexes stand.
    p->amostras.fill(p->inicio);
  }
  rprint_progress(p, feito, total, agora, 0);
}

void end_progress(ProgressoTransferencia* p, std::int64_t total) {
  GravarLog(5, "  end_progress(%x, %" PRId64 ")\n", Hexa32(p), total);
  if (p == nullptr || total < kMinimoProgresso) return;
  rprint_progress(p, total, total, MilissegundosMonotonicos(), 1);
  // Comes after the print, which needs the start for its average.
  p->inicio = {};
}

void rprint_progress(ProgressoTransferencia* p, std::int64_t feito, std::int64_t total,
                     std::int64_t agora_ms, int final) {
  GravarLog(5, "  rprint_progress(%x, %" PRId64 ", %" PRId64 ", %" PRId64 ".%03d, %d)\n", Hexa32(p),
            feito, total, agora_ms / 1000, static_cast<int>(agora_ms % 1000), final);
  if (p == nullptr) return;
  int percentual = 100;
  if (feito != total) {
    // The product is formed in double so that a large count cannot overflow. The cast drops the
    // fraction: 999 of 1000 shows 99.
    percentual = total != 0 ? static_cast<int>(static_cast<double>(feito) * 100.0 /
                                               static_cast<double>(total))
                            : 0;
  }
  double taxa = 0;
  double tempo = 0;
  std::int64_t diff = 0;
  if (final != 0) {
    // A run without a recorded start counts as 1 ms, and so does a zero difference, which keeps
    // the division below valid.
    diff = p->inicio.ms != 0 ? agora_ms - p->inicio.ms : 1;
    if (diff == 0) diff = 1;
    taxa = static_cast<double>(feito - p->inicio.offset) * 1000.0 / static_cast<double>(diff);
    tempo = static_cast<double>(diff) / 1000.0;
  } else {
    const AmostraProgresso& velha = p->amostras[p->proxima];
    diff = agora_ms - velha.ms;
    if (diff < 1) diff = 1;
    taxa = static_cast<double>(feito - velha.offset) * 1000.0 / static_cast<double>(diff);
    // A rate of 0 gives time 0 instead of a division by zero.
    tempo = taxa == 0 ? 0 : static_cast<double>(total - feito) / (taxa / kKilo) / 1000.0;
  }
  if (NivelLog.load(std::memory_order_relaxed) >= 9) {
    for (int i = 0; i < kAmostrasProgresso; ++i) {
      const AmostraProgresso& a = p->amostras[i];
      GravarLog(9, "  ph_list[%d].time: %" PRId64 ".%03d ofs: %10" PRId64 " new: %s old: %s\n", i,
                a.ms / 1000, static_cast<int>(a.ms % 1000), a.offset,
                i == p->ultima ? "sim" : "   ", i == p->proxima ? "sim" : "   ");
    }
    GravarLog(9, "diff: %d rate: %3.5g remain: %3.5g\n", static_cast<int>(diff), taxa, tempo);
  }
  // The unit is picked in bytes and the factor 8 applied afterwards. 3145728 bytes per second give
  // 3072, then 3 with "mbps", and print as 24.00mbps.
  double r = taxa / kKilo;
  const char* unidade = "kbps";
  if (r > kMega) {
    unidade = "gbps";
    r /= kMega;
  } else if (r > kKilo) {
    unidade = "mbps";
    r /= kKilo;
  }
  r *= 8;
  // Stays 0 while the text is replaced and returns to 1 only for a run still going, so the final
  // text leaves it 0.
  p->mostrando = 0;
  const std::string feito_texto = FormatarQuantidade(feito);
  const std::string tempo_texto = TextoTempo(SegundosSaturados(tempo));
  // snprintf cuts the text to this size, zero byte included. At least one byte is kept so that a
  // configured size of 0 still yields a valid empty string.
  std::vector<char> texto(p->tamanho_texto > 0 ? p->tamanho_texto : 1);
  std::snprintf(texto.data(), texto.size(), "%12s %3d%% %7.2f%s %s", feito_texto.c_str(),
                percentual, r, unidade, tempo_texto.c_str());
  p->texto = texto.data();
  if (final == 0) p->mostrando = 1;
  GravarLog(3, "retorno rprint_progress: %s\n", p->texto.c_str());
}
