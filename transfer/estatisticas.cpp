#include "transfer/estatisticas.h"

#include "platform/relogio.h"
#include "support/data_hora.h"
#include "support/parametros.h"

namespace {
std::atomic<EstatisticasConexao*> g_tabela{nullptr};

EstatisticasConexao* Entrada(int indice) {
  EstatisticasConexao* t = g_tabela.load();
  if (t == nullptr || indice < 0 || indice >= kMaxInfoDocVorns) return nullptr;
  return &t[indice];
}
}

void VincularEstatisticasConexao(EstatisticasConexao* tabela) { g_tabela.store(tabela); }

void ContarFiguraConexao(int indice, FiguraConexao figura) {
  EstatisticasConexao* t = g_tabela.load();
  if (t == nullptr || indice < 0 || indice >= kMaxInfoDocVorns) return;
  const int f = static_cast<int>(figura);
  t[indice].contagem[f].fetch_add(1);
  t[indice].data[f].store(DataHora2Numero(SegundosRelogio()));
}

void MarcarEstadoConexao(int indice, std::int32_t estado) {
  EstatisticasConexao* e = Entrada(indice);
  if (e == nullptr) return;
  if (e->estado.exchange(estado, std::memory_order_relaxed) == estado) return;
  const std::int64_t agora = DataHora2Numero(SegundosRelogio());
  if (estado == kEstadoPodeTX) e->data_pode_tx.store(agora, std::memory_order_relaxed);
  if (estado == kEstadoInativo) e->data_inativo.store(agora, std::memory_order_relaxed);
}

void IniciarFigurasTransmissao(int indice, std::int64_t tamanho, const std::string& nome,
                               std::size_t tamanho_progresso) {
  EstatisticasConexao* e = Entrada(indice);
  if (e == nullptr) return;
  e->tamanho_transmissao.store(tamanho, std::memory_order_relaxed);
  e->falta_transmitir.store(tamanho, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> t(e->trava_textos);
    e->nome_transmissao = nome;
    e->progresso.clear();
    e->progresso.reserve(tamanho_progresso);
  }
  e->em_transmissao.store(1, std::memory_order_relaxed);
}

void AtualizarFaltaTransmitir(int indice, std::int64_t falta) {
  if (EstatisticasConexao* e = Entrada(indice)) e->falta_transmitir.store(falta, std::memory_order_relaxed);
}

void EncerrarFigurasTransmissao(int indice) {
  EstatisticasConexao* e = Entrada(indice);
  if (e == nullptr) return;
  {
    std::lock_guard<std::mutex> t(e->trava_textos);
    e->nome_transmissao.clear();
  }
  e->em_transmissao.store(0, std::memory_order_relaxed);
}

std::string NomeArquivoEmTransmissao(int indice) {
  EstatisticasConexao* e = Entrada(indice);
  if (e == nullptr) return {};
  std::lock_guard<std::mutex> t(e->trava_textos);
  return e->nome_transmissao;
}

std::string ProgressoEmTransmissao(int indice) {
  EstatisticasConexao* e = Entrada(indice);
  if (e == nullptr) return {};
  std::lock_guard<std::mutex> t(e->trava_textos);
  return e->progresso;
}
