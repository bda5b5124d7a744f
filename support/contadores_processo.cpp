/*
 * Takes samples of the running process and turns the difference between two of them into CPU
 * percentages, beside memory, thread and descriptor figures that come from the newest sample
 * alone. A reading passes the mode and interval gate, finds the program name if it is not yet
 * known, takes a sample, compares it with the previous one, then fills the caller's record and the
 * log. The state between readings sits in one LeitorContadores under its mutex, shared through
 * LerContadores. LeitorMemoriaPrivada is a separate path with its own sampler and lock, so its
 * calls neither use up the interval nor disturb the rates.
 */
#include "support/contadores_processo.h"

#include <utility>

#include "platform/partes_caminho.h"
#include "platform/texto_erro.h"
#include "support/log.h"
#include "support/data_hora.h"

std::atomic<int> ConexoesAbertas{0};
std::atomic<int> ConexoesTLS{0};

namespace {

constexpr double kPorCento = 100.0;
constexpr double kBytesPorK = 1024.0;

// The program's file name without folder and without its last extension.
std::string NomeInstancia(const std::string& caminho) {
  return std::string(SemExtensao(NomeBase(caminho)));
}

// Share of the elapsed uptime spent in ticks, in percent; not capped (several
// threads can run at once). Equal uptimes give 0.
double Percentual(std::int64_t ticks, double segundos, long ticks_por_segundo) {
  if (segundos <= 0.0) return 0.0;
  // Ticks become seconds, then a share of the span: 150 ticks at 100 per second over 2 seconds
  // give 1.5 / 2 * 100 = 75.
  return static_cast<double>(ticks) / static_cast<double>(ticks_por_segundo) / segundos * kPorCento;
}

}  // namespace

LeitorContadores::LeitorContadores() : LeitorContadores(Opcoes{}) {}

LeitorContadores::LeitorContadores(Opcoes opcoes)
    : amostrador_(std::move(opcoes.raiz_proc)),
      relogio_(std::move(opcoes.relogio)),
      ticks_(opcoes.ticks_por_segundo > 0 ? opcoes.ticks_por_segundo : TicksPorSegundo()) {}

Instante LeitorContadores::Agora_() const { return relogio_ ? relogio_() : Agora(); }

std::int64_t LeitorContadores::Ler(std::string_view rotulo_visto, int modo,
                                   ContadoresProcesso* registro) {
  if (modo == kModoContadoresNenhum) return 0;
  const std::string rotulo(rotulo_visto);
  // Held to the end of the reading, so two threads cannot take their deltas from the same previous
  // sample. Mode 0 has already returned and never waits here.
  std::lock_guard<std::mutex> trava(trava_);

  const Instante agora = Agora_();
  const std::int64_t agora_ms = EmMilissegundos(agora);
  if (modo == kModoContadoresIntervalo && leu_alguma_vez_) {
    // With the 10000 ms interval, 9999 ms after the last reading gives 0 and 10000 ms reads again.
    std::int64_t decorrido = agora_ms - ultima_leitura_ms_;
    // A clock set back does not hold the readings off.
    if (decorrido >= 0 && decorrido < kIntervaloContadoresMs) return 0;
  }
  // Noted before the sample is taken, so a reading that fails also starts a new interval: mode 1
  // does not retry, nor log the error again, until that interval has passed.
  ultima_leitura_ms_ = agora_ms;
  leu_alguma_vez_ = true;

  FalhaAmostra falha;
  // The name is looked up until it is found once. A failure leaves it empty and ends the reading,
  // so the next admitted call tries again.
  if (nome_instancia_.empty()) {
    std::string caminho;
    if (int erro = amostrador_.LerCaminhoPrograma(caminho, falha)) {
      GravarLog(0, "LerContadores(%s, %d, %x)\n", rotulo.c_str(), modo,
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(registro)));
      GravarLog(0, "E#C5900: Falhou GetModuleFileName() com erro: %d\n%s\n", erro,
                TextoErroSistema(erro).c_str());
      return 0;
    }
    nome_instancia_ = NomeInstancia(caminho);
    GravarLog(3, "NOME do programa: %s\n", nome_instancia_.c_str());
  }

  AmostraProcesso amostra;
  // On failure anterior_ stays as it was, and the next good reading computes its rates over the
  // longer span since the last good sample.
  if (int erro = amostrador_.Ler(amostra, falha)) {
    GravarLog(0, "LerContadores(%s, %d)\n", rotulo.c_str(), modo);
    GravarLog(0, "E#C5902: Falhou a leitura de %s: %s\n", falha.arquivo.c_str(),
              TextoErroSistema(erro).c_str());
    return 0;
  }
  if (primeira_) {
    // The first reading only primes the rates.
    anterior_ = amostra;
    primeira_ = false;
    return 0;
  }

  // CPU times and uptime are compared between the same two samples, so the rates do not depend on
  // the wall clock, which serves only the interval and the time stamps.
  const double segundos = amostra.uptime - anterior_.uptime;
  const std::int64_t delta_usuario = amostra.tempo_usuario - anterior_.tempo_usuario;
  const std::int64_t delta_sistema = amostra.tempo_sistema - anterior_.tempo_sistema;
  // Replaced only after the three differences are taken; any earlier and they would all be zero.
  anterior_ = amostra;

  const double processador = Percentual(delta_usuario + delta_sistema, segundos, ticks_);
  const double privilegiado = Percentual(delta_sistema, segundos, ticks_);
  const double usuario = Percentual(delta_usuario, segundos, ticks_);
  // The start time is in ticks on the uptime scale: uptime 5000 s with a start at 450000 ticks of
  // 100 per second gives 500 s of running.
  const double decorrido =
      amostra.uptime - static_cast<double>(amostra.inicio) / static_cast<double>(ticks_);
  const std::int64_t bytes_privados = (amostra.rss_anon_kb + amostra.vm_swap_kb) * 1024;
  const std::int64_t bytes_virtuais = amostra.vm_size_kb * 1024;
  const std::int64_t conjunto_trabalho = amostra.vm_rss_kb * 1024;

  if (registro != nullptr) {
    // The casts drop the fraction while the log lines below round it, so 99.7 is stored as 99 and
    // logged as 100.
    registro->PercentualProcessador = static_cast<std::int64_t>(processador);
    registro->PercentualPrivilegiado = static_cast<std::int64_t>(privilegiado);
    registro->PercentualUsuario = static_cast<std::int64_t>(usuario);
    registro->TempoDecorrido = static_cast<std::int64_t>(decorrido);
    registro->NumeroHandles = amostra.descritores;
    registro->BytesPrivados = bytes_privados;
    // The peak lives in the caller's record, not in the reader: a caller that wants it to last
    // must pass the same record each time, and a fresh record starts again from 0. An equal value
    // keeps the earlier time.
    if (bytes_privados > registro->PicoBytesPrivados) {
      registro->PicoBytesPrivados = bytes_privados;
      registro->HoraPicoBytesPrivados = agora.segundos;
    }
    registro->NumeroThreads = amostra.threads;
    registro->BytesVirtuais = bytes_virtuais;
    registro->ConjuntoTrabalho = conjunto_trabalho;
    registro->DataHoraLeitura = DataHora2Numero(agora.segundos);
  }

  const char* r = rotulo.c_str();
  GravarLog(3, "%s: %s: %3.0f %%\n", r, "% Processor Time  ", processador);
  GravarLog(3, "%s: %s: %3.0f %%\n", r, "% Privileged Time ", privilegiado);
  GravarLog(3, "%s: %s: %3.0f %%\n", r, "% User Time       ", usuario);
  GravarLog(3, "%s: %s: %12.0f seg\n", r, "Elapsed Time ", decorrido);
  GravarLog(3, "%s: %s: %12.0f\n", r, "Handle Count ", static_cast<double>(amostra.descritores));
  GravarLog(3, "%s: %s: %12.0f K %d/%d conexões/SSL\n", r, "Private Bytes",
            static_cast<double>(bytes_privados) / kBytesPorK, ConexoesAbertas.load(),
            ConexoesTLS.load());
  GravarLog(3, "%s: %s: %12.0f\n", r, "Thread Count ", static_cast<double>(amostra.threads));
  GravarLog(3, "%s: %s: %12.0f K\n", r, "Virtual Bytes", static_cast<double>(bytes_virtuais) / kBytesPorK);
  GravarLog(3, "%s: %s: %12.0f K\n", r, "Working Set  ",
            static_cast<double>(conjunto_trabalho) / kBytesPorK);
  // A result of 0 can also mean a skipped, failed or priming call, so it is no proof of an empty
  // process.
  return bytes_privados / 1024;
}

LeitorContadores& LeitorContadoresProcesso() {
  // Built on the first call; the language makes that initialisation happen once even when several
  // threads arrive together.
  static LeitorContadores leitor;
  return leitor;
}

std::int64_t LerContadores(const char* rotulo, int modo, ContadoresProcesso* registro) {
  // A null label becomes an empty one, because a string_view must not be built from a null
  // pointer.
  return LeitorContadoresProcesso().Ler(rotulo != nullptr ? rotulo : "", modo, registro);
}

LeitorMemoriaPrivada::LeitorMemoriaPrivada(std::string raiz_proc)
    : amostrador_(std::move(raiz_proc)) {}

std::int64_t LeitorMemoriaPrivada::LerKB() {
  std::lock_guard<std::mutex> trava(trava_);
  std::int64_t bytes = 0;
  FalhaAmostra falha;
  if (int erro = amostrador_.LerBytesPrivados(bytes, falha)) {
    if (!falha_registrada_) {
      GravarLog(0, "E#C5902: Falhou a leitura de %s: %s\n", falha.arquivo.c_str(),
                TextoErroSistema(erro).c_str());
      falha_registrada_ = true;
    }
    return 0;
  }
  // Success rearms the message, so a run of failures logs one line and a later run logs its own.
  falha_registrada_ = false;
  return bytes / 1024;
}
