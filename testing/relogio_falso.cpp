/*
 * Drives the wall clocks, the monotonic clock and sleep from one microsecond counter, through
 * functions it installs in the platform layer. Those functions capture this, so the destructor
 * takes them out before the object goes.
 */
#include "testing/relogio_falso.h"

#include "platform/relogio.h"
#include "platform/relogio_monotonico.h"

namespace {
constexpr std::int64_t kInicioMonotonicoUs = 1000LL * 1000000;
}

RelogioFalso::RelogioFalso(std::int64_t inicio_segundos) : inicio_segundos_(inicio_segundos) {
  DefinirRelogio([this] {
    std::int64_t us = decorrido_us_.load();
    // 1234567 us after the start gives one second more and 234 ms.
    return Instante{inicio_segundos_ + us / 1000000, static_cast<int>((us / 1000) % 1000)};
  });
  DefinirRelogioMicrossegundos(
      [this] { return inicio_segundos_ * 1000000 + decorrido_us_.load(); });
  DefinirRelogioMonotonico([this] {
    // fetch_add returns the value before the step, so a read's own advance shows only from the
    // next read on.
    return kInicioMonotonicoUs + decorrido_us_.fetch_add(avanco_leitura_us_.load());
  });
  DefinirDormir([this](int ms) {
    {
      std::lock_guard<std::mutex> trava(trava_);
      sonos_.push_back(ms);
    }
    // A sleep of 0 is listed but moves no time.
    if (ms > 0) Avancar(ms);
  });
}

RelogioFalso::~RelogioFalso() {
  DefinirDormir({});
  DefinirRelogioMonotonico({});
  DefinirRelogioMicrossegundos({});
  DefinirRelogio({});
}

void RelogioFalso::Avancar(std::int64_t milissegundos) { decorrido_us_ += milissegundos * 1000; }

std::int64_t RelogioFalso::Milissegundos() const { return decorrido_us_.load() / 1000; }

std::vector<int> RelogioFalso::Sonos() const {
  std::lock_guard<std::mutex> trava(trava_);
  return sonos_;
}

void RelogioFalso::LimparSonos() {
  std::lock_guard<std::mutex> trava(trava_);
  sonos_.clear();
}

void RelogioFalso::DefinirAvancoPorLeitura(std::int64_t milissegundos) {
  avanco_leitura_us_ = milissegundos * 1000;
}
