/*
 * Holds the run's shared state behind short locks and hands out copies, so readers never keep a
 * lock while they use a value. The block has its own mutex for the counters and the error text,
 * and a second one guards the pointer to the current block, which PublicarBlocoTrabalho swaps.
 */
#include "transmitter/estado/bloco_trabalho.h"

#include <cstdio>
#include <ctime>
#include <utility>

// 1.2.3 becomes 10203. Minor and build must stay below 100 to keep the order, since 1.0.100 and
// 1.1.0 both give 10100.
std::int32_t NumeroVersao(int maior, int menor, int build) {
  std::int64_t n = static_cast<std::int64_t>(maior) * 10000 + static_cast<std::int64_t>(menor) * 100 + build;
  return static_cast<std::int32_t>(n);
}

void BlocoTrabalho::ReiniciarEstadosConexao() {
  for (auto& e : estatisticas) e.EstadoConexao.store(kEstadoConexaoDesconhecido);
}

ContadoresProcesso BlocoTrabalho::Contadores() const {
  std::lock_guard<std::mutex> trava(trava_);
  return contadores_;
}

void BlocoTrabalho::DefinirContadores(const ContadoresProcesso& contadores) {
  std::lock_guard<std::mutex> trava(trava_);
  contadores_ = contadores;
}

void BlocoTrabalho::DefinirErroGrave(std::string_view mensagem, const Instante& quando) {
  // The text is finished before the lock is taken, so readers wait only for the move.
  std::tm t = HoraLocal(quando.segundos);
  char hora[64];
  std::snprintf(hora, sizeof hora, "%02d/%02d/%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  std::string texto = hora;
  texto += ": ";
  texto += mensagem;
  if (texto.size() > kTamErroGrave - 1) texto.resize(kTamErroGrave - 1);
  std::lock_guard<std::mutex> trava(trava_);
  erro_grave_ = std::move(texto);
}

std::string BlocoTrabalho::ErroGrave() const {
  std::lock_guard<std::mutex> trava(trava_);
  return erro_grave_;
}

namespace {
std::mutex trava_bloco;
std::shared_ptr<BlocoTrabalho> bloco_atual;
}  // namespace

std::shared_ptr<BlocoTrabalho> BlocoTrabalhoAtual() {
  std::lock_guard<std::mutex> trava(trava_bloco);
  return bloco_atual;
}

void PublicarBlocoTrabalho(std::shared_ptr<BlocoTrabalho> bloco) {
  // Declared before the lock, so it is destroyed after it: if this was the last owner, the old
  // block is torn down with the mutex already free.
  std::shared_ptr<BlocoTrabalho> antigo;
  std::lock_guard<std::mutex> trava(trava_bloco);
  antigo = std::exchange(bloco_atual, std::move(bloco));
}

bool TabelasAtuaisComDocumento() {
  auto bloco = BlocoTrabalhoAtual();
  if (!bloco) return false;
  auto tabelas = bloco->tabelas_atuais.Ler();
  return tabelas && tabelas->NumDocumentos > 0;
}
