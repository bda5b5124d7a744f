#include "transfer/estatisticas.h"

#include "platform/relogio.h"
#include "support/data_hora.h"
#include "support/parametros.h"

namespace {
std::atomic<EstatisticasConexao*> g_tabela{nullptr};
}

void VincularEstatisticasConexao(EstatisticasConexao* tabela) { g_tabela.store(tabela); }

void ContarFiguraConexao(int indice, FiguraConexao figura) {
  EstatisticasConexao* t = g_tabela.load();
  if (t == nullptr || indice < 0 || indice >= kMaxInfoDocVorns) return;
  const int f = static_cast<int>(figura);
  t[indice].contagem[f].fetch_add(1);
  t[indice].data[f].store(DataHora2Numero(SegundosRelogio()));
}
