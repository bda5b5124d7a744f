/*
 * Keeps one record of live transfer and connection figures per document index, in a single table
 * shared by the whole process. Numbers are atomics updated one by one, while the texts of a record
 * are read and written under its trava_textos. Updates for an index outside the table are ignored,
 * and text queries for one return an empty string. A record can also be photographed, restored and
 * cleared, all through one fixed order of its numbers.
 */
#include "transfer/estatisticas.h"

#include <iterator>
#include <memory>

#include "platform/relogio.h"
#include "support/data_hora.h"

namespace {

using E = EstatisticaDocVorn;

// Every plain number of a record, for the photograph and the clearing.
constexpr E::Numero E::*kNumeros[] = {
    &E::data_estado_conectado, &E::data_estado_falhou, &E::tamanho_transmissao, &E::falta_transmitir,
    &E::em_transmissao, &E::hora_ultima_transmissao, &E::duracao_ultima_transmissao_ms,
    &E::data_ultima_transmissao, &E::transmissoes, &E::encriptados_transmitidos, &E::tamanho_ultimo_transmitido,
    &E::tamanho_transmitidos, &E::protocolo, &E::data_ultima_falha, &E::tempo_acesso, &E::versao_servidor,
    &E::versao_parametros_servidor, &E::data_ultimo_teste_ok, &E::pacotes_esperando, &E::tamanho_encriptados,
    &E::data_lote_mais_antigo, &E::arquivos_empacotar, &E::tamanho_empacotar, &E::data_empacotar_mais_antigo,
    &E::arquivos_rejeitados, &E::comprovantes, &E::excesso_empacotar, &E::excesso_encriptados, &E::espera_empacotar,
    &E::espera_envio, &E::em_validacao,
    &E::em_assinatura, &E::em_compactacao, &E::tamanho_empacotamento,
};
// The plain numbers plus a count and a date for each connection figure; it serves only to reserve
// space.
constexpr std::size_t kQuantosNumeros = std::size(kNumeros) + 2 * kFigurasConexao;

std::int64_t Hoje() { return DataHora2Numero(SegundosRelogio()); }

}  // namespace

// The language guarantees that the table is created once, even when several threads make the first
// call together.
TabelaEstatisticas& EstatisticasDocVorn() {
  // Never destroyed: threads that end with the process may still count.
  static TabelaEstatisticas* tabela = new TabelaEstatisticas();
  return *tabela;
}

EstatisticaDocVorn* EstatisticaDoIndice(int indice) {
  if (indice < 0 || indice >= kMaxInfoDocVorns) return nullptr;
  return &EstatisticasDocVorn()[static_cast<std::size_t>(indice)];
}

// Each number is read atomically but the set is not, so an update running meanwhile may show in
// some figures and not in others. The four texts are copied under one lock and agree with each
// other. Numbers are stored by position: kNumeros, then contagem, then data.
FotoEstatistica FotografarEstatistica(const EstatisticaDocVorn& e) {
  FotoEstatistica f;
  f.numeros.reserve(kQuantosNumeros);
  for (auto m : kNumeros) f.numeros.push_back((e.*m).load());
  for (const auto& c : e.contagem) f.numeros.push_back(c.load());
  for (const auto& d : e.data) f.numeros.push_back(d.load());
  f.estado = e.EstadoConexao.load();
  std::lock_guard<std::mutex> t(e.trava_textos);
  f.nome_transmissao = e.nome_transmissao;
  f.progresso = e.progresso;
  f.nome_empacotamento = e.nome_empacotamento;
  f.progresso_empacotamento = e.progresso_empacotamento;
  return f;
}

void RestaurarEstatistica(EstatisticaDocVorn& e, const FotoEstatistica& f) {
  std::size_t k = 0;
  // Reads in the same order the photograph was written, so both functions must change together. A
  // photograph that runs out of numbers yields zeros from there on.
  auto proximo = [&] { return k < f.numeros.size() ? f.numeros[k++] : 0; };
  for (auto m : kNumeros) (e.*m).store(proximo());
  for (auto& c : e.contagem) c.store(proximo());
  for (auto& d : e.data) d.store(proximo());
  e.EstadoConexao.store(f.estado);
  std::lock_guard<std::mutex> t(e.trava_textos);
  e.nome_transmissao = f.nome_transmissao;
  e.progresso = f.progresso;
  e.nome_empacotamento = f.nome_empacotamento;
  e.progresso_empacotamento = f.progresso_empacotamento;
}

// An empty photograph holds no numbers, so each one is stored as 0 and the texts become empty.
void LimparEstatistica(EstatisticaDocVorn& e) { RestaurarEstatistica(e, FotoEstatistica{}); }

void ReiniciarEstatisticasDocVorn() {
  for (auto& e : EstatisticasDocVorn()) LimparEstatistica(e);
}

void ContarFiguraConexao(int indice, FiguraConexao figura) {
  EstatisticaDocVorn* e = EstatisticaDoIndice(indice);
  if (e == nullptr) return;
  const int f = static_cast<int>(figura);
  // The figure's numeric value is the slot in both arrays; the atomic add keeps counts from being
  // lost between threads.
  e->contagem[f].fetch_add(1);
  e->data[f].store(Hoje());
}

void MarcarEstadoConexao(int indice, std::int32_t estado) {
  EstatisticaDocVorn* e = EstatisticaDoIndice(indice);
  if (e == nullptr) return;
  // The exchange returns the former state, so only a real change stamps a date. Marking
  // kEstadoPodeTX twice in a row keeps the date of the first.
  if (e->EstadoConexao.exchange(estado) == estado) return;
  if (estado == kEstadoPodeTX) e->data_estado_conectado.store(Hoje());
  if (estado == kEstadoInativo) e->data_estado_falhou.store(Hoje());
}

// Opens the figures of one transfer, with the whole size still to send.
void IniciarFigurasTransmissao(int indice, std::int64_t tamanho, const std::string& nome,
                               std::size_t tamanho_progresso) {
  EstatisticaDocVorn* e = EstatisticaDoIndice(indice);
  if (e == nullptr) return;
  e->tamanho_transmissao.store(tamanho);
  e->falta_transmitir.store(tamanho);
  {
    std::lock_guard<std::mutex> t(e->trava_textos);
    e->nome_transmissao = nome;
    e->progresso.clear();
    // Reserving here lets later progress texts up to this length reuse the buffer.
    e->progresso.reserve(tamanho_progresso);
  }
  // Raised last, so a reader that sees 1 finds the size and name already in place.
  e->em_transmissao.store(1);
}

void AtualizarFaltaTransmitir(int indice, std::int64_t falta) {
  if (EstatisticaDocVorn* e = EstatisticaDoIndice(indice)) e->falta_transmitir.store(falta);
}

void AtualizarProgressoTransmissao(int indice, const std::string& texto) {
  EstatisticaDocVorn* e = EstatisticaDoIndice(indice);
  if (e == nullptr) return;
  std::lock_guard<std::mutex> t(e->trava_textos);
  if (e->progresso != texto) e->progresso = texto;
}

// Clears the name before lowering the flag. The progress text and the remaining size stay as they
// were until the next transfer starts.
void EncerrarFigurasTransmissao(int indice) {
  EstatisticaDocVorn* e = EstatisticaDoIndice(indice);
  if (e == nullptr) return;
  {
    std::lock_guard<std::mutex> t(e->trava_textos);
    e->nome_transmissao.clear();
  }
  e->em_transmissao.store(0);
}

// Returns a copy made under the lock, as a reference could change once the lock is released. After
// EncerrarFigurasTransmissao the name is empty.
std::string NomeArquivoEmTransmissao(int indice) {
  EstatisticaDocVorn* e = EstatisticaDoIndice(indice);
  if (e == nullptr) return {};
  std::lock_guard<std::mutex> t(e->trava_textos);
  return e->nome_transmissao;
}

// Unlike the name, the last progress text can still be read after the transfer ends.
std::string ProgressoEmTransmissao(int indice) {
  EstatisticaDocVorn* e = EstatisticaDoIndice(indice);
  if (e == nullptr) return {};
  std::lock_guard<std::mutex> t(e->trava_textos);
  return e->progresso;
}
