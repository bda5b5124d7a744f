// The service's working block: the parameter tables in use and the newest
// read, the per-document-of-authority statistics, versions, times, process
// figures and the last serious error text. Run allocates one at its start;
// the packing, send and counters-file code reads it from many threads, so
// every field is a snapshot holder, an atomic or behind the block's mutex.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/relogio.h"
#include "support/contadores_processo.h"
#include "support/instantaneo.h"
#include "support/parametros.h"
#include "transfer/estatisticas.h"

inline constexpr int kMaxEstatisticas = kMaxInfoDocVorns;  // indexed like InfoDocVorn
inline constexpr std::size_t kTamErroGrave = 1000;          // zero byte included

// major*10000 + minor*100 + build, in 32 bits.
std::int32_t NumeroVersao(int maior, int menor, int build);

class BlocoTrabalho {
 public:
  Instantaneo<TabelasParametros> tabelas_atuais;  // in use
  Instantaneo<TabelasParametros> tabelas_novas;   // newest read; the send scheduler switches to it
  // One record per InfoDocVorn entry: the process's table, cleared when the
  // block is made (transfer/estatisticas.h).
  TabelaEstatisticas& estatisticas = EstatisticasDocVorn();

  BlocoTrabalho() { ReiniciarEstatisticasDocVorn(); }

  std::atomic<std::int32_t> versao_parametros{0};
  std::atomic<std::int32_t> versao_programa{0};
  std::atomic<std::int64_t> hora_inicio{0};  // DDMMYYhhmmss, local time
  std::atomic<std::int64_t> hora_atual{0};   // same form, each pass

  std::atomic<std::int32_t> memoria_inicial_kb{0};
  std::atomic<std::int32_t> memoria_atual_kb{0};

  // Every connection state back to -1.
  void ReiniciarEstadosConexao();

  // The process counters of the last reading.
  ContadoresProcesso Contadores() const;
  void DefinirContadores(const ContadoresProcesso& contadores);

  // "dd/mm/yyyy hh:mm:ss: <mensagem>" in local time, cut to 999 characters.
  void DefinirErroGrave(std::string_view mensagem, const Instante& quando);
  std::string ErroGrave() const;

 private:
  mutable std::mutex trava_;
  ContadoresProcesso contadores_;
  std::string erro_grave_;
};

// The block of the running service, for the configuration reader's question
// and the code that has no module at hand; null outside a run.
std::shared_ptr<BlocoTrabalho> BlocoTrabalhoAtual();
void PublicarBlocoTrabalho(std::shared_ptr<BlocoTrabalho> bloco);

// Whether the tables in use hold at least one document (false without a
// block): the answer to OpcoesConfiguracaoTEF::tabelas_com_documento.
bool TabelasAtuaisComDocumento();
