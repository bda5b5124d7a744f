// What the send scheduler and the threads it starts share during one run:
// the working block (its tables and connection states), the statistics of
// the sends, the per-authority settings and the login facts of the
// certificate. The threads hold the context by shared_ptr, so a thread that
// outlives the scheduler still finds it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/parametros.h"
#include "transmitter/estado/bloco_trabalho.h"
#include "configuracao/configuracao.h"

inline constexpr char kUFCasa[] = "JW";  // the home state: the only one synchronised
inline constexpr int kEsperaSemTransmissao = 9999;
inline constexpr int kLinhaAcesso = kMaxInfoDocVorns;  // session row of access a: 1000 + a
inline constexpr int kTentativasEnvio = 3;
inline constexpr int kEsperaTentativaMs = 10000;
inline constexpr int kVersaoServidorTeste = 20000;

// The figures of one document of one authority that the send, the
// connection test and the scheduler keep: its record of the process's
// statistics table, which the transfer client, the packing dispatcher and
// the counters file share (transfer/estatisticas.h).
using EstatisticaEnvio = EstatisticaDocVorn;

struct ContextoEnvio {
  std::shared_ptr<BlocoTrabalho> bloco;
  TabelaEstatisticas& estatisticas = EstatisticasDocVorn();
  // The per-authority settings in force ("Usuário_", "Senha_", waiting
  // time); null: none known.
  std::function<std::shared_ptr<const ConfiguracoesAutoridades>()> Autoridades;
  // The e-CNPJ certificate's CNPJ (empty: the session services' or the
  // base's) and its second text (empty: none).
  std::function<std::string()> CNPJCertificado;
  std::function<std::string()> SegundoTextoCertificado;
  // "%d.%d.%d" of this program; empty: the build's.
  std::string versao_programa;
};

// major*10000 + minor*100 + build.
inline std::int32_t VersaoNumerica(int maior, int menor, int build) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(maior) * 10000 + static_cast<std::int64_t>(menor) * 100 + build);
}

// The tables in use (null outside a run).
inline std::shared_ptr<const TabelasParametros> TabelasEnvio(const ContextoEnvio& c) {
  return c.bloco ? c.bloco->tabelas_atuais.Ler() : nullptr;
}

inline std::atomic<std::int32_t>* EstadoConexaoEnvio(ContextoEnvio& c, int slot) {
  if (!c.bloco || slot < 0 || slot >= kMaxEstatisticas) return nullptr;
  return &c.bloco->estatisticas[static_cast<std::size_t>(slot)].EstadoConexao;
}

// The kinds the service sends.
bool EhTipoTransmitido(const std::string& tipo);
// The UF code of the authority of InfoDocVorn entry i, or empty.
std::string UFDaEntrada(const TabelasParametros& t, int i);
// The document kind of InfoDocVorn entry i, or empty.
std::string TipoDaEntrada(const TabelasParametros& t, int i);
// The UF code of the authority that owns entry i's server access, or empty.
std::string UFDoAcessoDaEntrada(const TabelasParametros& t, int i);
// The waiting time of a UF (0 when not known).
int TempoEsperaUF(const ContextoEnvio& c, const std::string& uf);
// "%d.%d.%d" of this program.
std::string VersaoProgramaEnvio(const ContextoEnvio& c);
// A history line of the whole service, not of one UF: it names the
// configuration's computer, with the direction "=>".
void HistoricoServico(const std::string& mensagem);

// AtualizarEstatisticaTransmissao: kind 0 (failed) or 1 (connected), for the
// slot and every slot that shares its server access.
inline constexpr int kEstatisticaFalhou = 0;
inline constexpr int kEstatisticaConectado = 1;
void AtualizarEstatisticaTransmissao(ContextoEnvio& c, int slot, std::int64_t valor, int tipo,
                                     std::int64_t versao_servidor, std::int64_t segundo_valor,
                                     std::int64_t tamanho_ou_hora);
// After a switch from the tables antigas to the tables in use: the figures
// of every instance (kind and UF) that stays move to its index in the new
// tables, the others are cleared, every connection state goes back to -1;
// the start time now, and the history line; then 5 s of sleep. Without
// antigas every record is cleared.
void ReiniciarEstatistica(ContextoEnvio& c, const TabelasParametros* antigas = nullptr);
