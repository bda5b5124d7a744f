/*
 * Resolves table indices to document kinds and UFs, and maintains the send statistics of each
 * slot. A slot is a row of InfoDocVorn: its indices lead to a document, a VORN and an access, and
 * the VORN leads to a UF; an index outside its checked range gives an empty string.
 * AtualizarEstatisticaTransmissao spreads one result over the slots that share an access, while
 * ReiniciarEstatistica carries figures over to new tables by kind and UF.
 */
#include "transmitter/envio/contexto_envio.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/processo.h"
#include "platform/relogio.h"
#include "support/data_hora.h"
#include "support/documentos/tipos_documento.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"
#include "configuracao/historico.h"
#include "versao_zuvsend.h"

namespace {
// Milliseconds that ReiniciarEstatistica blocks its caller before returning.
constexpr int kEsperaReinicioMs = 5000;

// Holds the document and VORN indices to the array sizes only; UFDoVorn also checks the VORN
// against its count. IndiceAcesso is not checked here, so whoever uses it must do so, as
// UFDoAcessoDaEntrada does.
bool EntradaValida(const TabelasParametros& t, int i) {
  if (i < 0 || i >= t.NumInfoDocVorns || i >= kMaxInfoDocVorns) return false;
  const auto& e = t.InfoDocVorn[static_cast<std::size_t>(i)];
  return e.IndiceDocumento >= 0 && e.IndiceDocumento < kMaxDocumentos && e.IndiceVorn >= 0 &&
         e.IndiceVorn < kMaxVORNs;
}

std::string UFDoVorn(const TabelasParametros& t, int vorn) {
  if (vorn < 0 || vorn >= kMaxVORNs || vorn >= t.NumVORNs) return {};
  const int iuf = t.VORN[static_cast<std::size_t>(vorn)].IndiceUF;
  if (iuf < 0 || iuf >= kMaxUFs || iuf >= t.NumUFs) return {};
  return t.DadoUF[static_cast<std::size_t>(iuf)].Sigla;
}
}  // namespace

bool EhTipoTransmitido(const std::string& tipo) { return EhTipoConhecido(tipo); }

std::string UFDaEntrada(const TabelasParametros& t, int i) {
  if (!EntradaValida(t, i)) return {};
  return UFDoVorn(t, t.InfoDocVorn[static_cast<std::size_t>(i)].IndiceVorn);
}

std::string TipoDaEntrada(const TabelasParametros& t, int i) {
  if (!EntradaValida(t, i)) return {};
  return t.Doc[static_cast<std::size_t>(t.InfoDocVorn[static_cast<std::size_t>(i)].IndiceDocumento)].TipoDocumento;
}

// Goes through the VORN that owns the access, not the entry's own as UFDaEntrada does, so the two
// differ when an entry sends through another UF's access.
std::string UFDoAcessoDaEntrada(const TabelasParametros& t, int i) {
  if (!EntradaValida(t, i)) return {};
  const int a = t.InfoDocVorn[static_cast<std::size_t>(i)].IndiceAcesso;
  if (a < 0 || a >= kMaxAcessos || a >= t.NumAcessosTotal) return {};
  return UFDoVorn(t, t.Acesso[static_cast<std::size_t>(a)].IndiceVorn);
}

// Zero also results when there is no authority data or the UF is not listed.
int TempoEsperaUF(const ContextoEnvio& c, const std::string& uf) {
  auto autoridades = c.Autoridades ? c.Autoridades() : nullptr;
  if (!autoridades) return 0;
  auto it = autoridades->por_uf.find(uf);
  return it == autoridades->por_uf.end() ? 0 : it->second.tempo_espera;
}

std::string VersaoProgramaEnvio(const ContextoEnvio& c) {
  return c.versao_programa.empty() ? std::string(kVersaoZuvsend) : c.versao_programa;
}

void AtualizarEstatisticaTransmissao(ContextoEnvio& c, int slot, std::int64_t valor, int tipo,
                                     std::int64_t versao_servidor, std::int64_t segundo_valor,
                                     std::int64_t tamanho_ou_hora) {
  auto t = TabelasEnvio(c);
  if (!t || slot < 0 || slot >= t->NumInfoDocVorns || slot >= kMaxInfoDocVorns) return;
  const int acesso = t->InfoDocVorn[static_cast<std::size_t>(slot)].IndiceAcesso;
  const std::int64_t agora = DataHora2Numero(Agora().segundos);
  for (int i = 0; i < t->NumInfoDocVorns && i < kMaxInfoDocVorns; ++i) {
    // The outcome holds for the access, not for one slot. If slots 0, 2 and 5 share an access, a
    // result for slot 2 updates all three.
    if (i != slot && t->InfoDocVorn[static_cast<std::size_t>(i)].IndiceAcesso != acesso) continue;
    EstatisticaEnvio& e = c.estatisticas[static_cast<std::size_t>(i)];
    std::atomic<std::int32_t>* estado = EstadoConexaoEnvio(c, i);
    if (tipo == kEstatisticaFalhou) {
      // exchange returns the previous state, so the time of the change is written only on a
      // transition: a second failure in a row moves data_ultima_falha but leaves
      // data_estado_falhou.
      if (estado && estado->exchange(0) != 0) e.data_estado_falhou.store(agora);
      e.data_ultima_falha.store(agora);
    } else {
      if (estado && estado->exchange(1) != 1) e.data_estado_conectado.store(agora);
      e.data_ultimo_teste_ok.store(tamanho_ou_hora);
    }
    e.tempo_acesso.store(valor);
    e.versao_parametros_servidor.store(segundo_valor);
    e.versao_servidor.store(versao_servidor);
  }
}

void HistoricoServico(const std::string& mensagem) {
  GravarHistoricoCompacto(ObterConfiguracaoTEF()->nome_computador, "=>", mensagem);
}

void ReiniciarEstatistica(ContextoEnvio& c, const TabelasParametros* antigas) {
  GravarLog(3, "ReiniciarEstatistica()\n");
  const std::string versao = VersaoProgramaEnvio(c);
  int a = 0, b = 0, d = 0;
  // Parts that cannot be read stay 0, so "3.2" is recorded as 3.2.0.
  std::sscanf(versao.c_str(), "%d.%d.%d", &a, &b, &d);
  HistoricoServico(FormatarTexto("ZUVSEND reiniciado - versão %d.%d.%d PID: %d", a, b, d, IdProcesso()));
  // An instance is a kind of an authority's UF: the same pair in the new
  // tables keeps its figures, whatever its index became.
  auto nome = [](const TabelasParametros& t, int i) {
    const std::string tipo = TipoDaEntrada(t, i);
    const std::string uf = UFDaEntrada(t, i);
    return tipo.empty() || uf.empty() ? std::string() : tipo + ":" + uf;
  };
  // Old and new slots use the same array, so every snapshot is taken before anything is cleared.
  // Restoring slot by slot could overwrite figures still needed: if a pair moves from 1 to 4 and
  // another from 4 to 1, each needs the other's place.
  std::vector<std::pair<int, FotoEstatistica>> mantidas;
  auto novas = TabelasEnvio(c);
  if (antigas != nullptr && novas) {
    for (int j = 0; j < novas->NumInfoDocVorns && j < kMaxInfoDocVorns; ++j) {
      const std::string n = nome(*novas, j);
      // Without a kind or a UF there is no key, and two such rows must not match each other.
      if (n.empty()) continue;
      for (int i = 0; i < antigas->NumInfoDocVorns && i < kMaxInfoDocVorns; ++i) {
        if (nome(*antigas, i) != n) continue;
        mantidas.emplace_back(j, FotografarEstatistica(c.estatisticas[static_cast<std::size_t>(i)]));
        // The first old slot with the same pair wins; later duplicates are ignored.
        break;
      }
    }
  }
  for (auto& e : c.estatisticas) LimparEstatistica(e);
  for (const auto& [j, foto] : mantidas) RestaurarEstatistica(c.estatisticas[static_cast<std::size_t>(j)], foto);
  // The accesses may have changed: every slot waits for a new connection test.
  for (auto& e : c.estatisticas) e.EstadoConexao.store(kEstadoConexaoDesconhecido);
  if (c.bloco) c.bloco->hora_inicio.store(DataHora2Numero(Agora().segundos));
  Dormir(kEsperaReinicioMs);
  GravarLog(3, "  retorno ReiniciarEstatistica\n");
}
