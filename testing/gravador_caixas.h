// A message-box double: records every box (Latin-1, as given) instead of
// writing standard error and reporting events. Installed for its lifetime.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/caixa_mensagem.h"

struct CaixaGravada {
  std::string titulo;
  std::string texto;
  TipoCaixa tipo;
};

class GravadorCaixas final : public ExibidorCaixas {
 public:
  GravadorCaixas() { DefinirExibidorCaixas(this); }
  ~GravadorCaixas() override { DefinirExibidorCaixas(nullptr); }
  GravadorCaixas(const GravadorCaixas&) = delete;
  GravadorCaixas& operator=(const GravadorCaixas&) = delete;

  void Mostrar(const std::string& titulo, const std::string& texto, TipoCaixa tipo) override {
    std::lock_guard<std::mutex> trava(trava_);
    caixas_.push_back({titulo, texto, tipo});
  }
  std::vector<CaixaGravada> Caixas() const {
    std::lock_guard<std::mutex> trava(trava_);
    return caixas_;
  }

 private:
  mutable std::mutex trava_;
  std::vector<CaixaGravada> caixas_;
};
