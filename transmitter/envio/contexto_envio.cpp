#include "transmitter/envio/contexto_envio.h"

#include <cstdio>

#include "platform/processo.h"
#include "platform/relogio.h"
#include "support/data_hora.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"
#include "transmitter/configuracao/historico.h"
#include "versao_zuvsend.h"

namespace {
constexpr int kEsperaReinicioMs = 5000;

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

bool EhTipoTransmitido(const std::string& tipo) {
  return tipo == "TEF" || tipo == "TEF-DIMP" || tipo == "TEF-PDF" || tipo == "RCAD";
}

std::string UFDaEntrada(const TabelasParametros& t, int i) {
  if (!EntradaValida(t, i)) return {};
  return UFDoVorn(t, t.InfoDocVorn[static_cast<std::size_t>(i)].IndiceVorn);
}

std::string TipoDaEntrada(const TabelasParametros& t, int i) {
  if (!EntradaValida(t, i)) return {};
  return t.Doc[static_cast<std::size_t>(t.InfoDocVorn[static_cast<std::size_t>(i)].IndiceDocumento)].TipoDocumento;
}

std::string UFDoAcessoDaEntrada(const TabelasParametros& t, int i) {
  if (!EntradaValida(t, i)) return {};
  const int a = t.InfoDocVorn[static_cast<std::size_t>(i)].IndiceAcesso;
  if (a < 0 || a >= kMaxAcessos || a >= t.NumAcessosTotal) return {};
  return UFDoVorn(t, t.Acesso[static_cast<std::size_t>(a)].IndiceVorn);
}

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
    if (i != slot && t->InfoDocVorn[static_cast<std::size_t>(i)].IndiceAcesso != acesso) continue;
    EstatisticaEnvio& e = c.estatisticas[static_cast<std::size_t>(i)];
    std::atomic<std::int32_t>* estado = EstadoConexaoEnvio(c, i);
    if (tipo == kEstatisticaFalhou) {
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

void ReiniciarEstatistica(ContextoEnvio& c) {
  GravarLog(3, "ReiniciarEstatistica()\n");
  const std::string versao = VersaoProgramaEnvio(c);
  int a = 0, b = 0, d = 0;
  std::sscanf(versao.c_str(), "%d.%d.%d", &a, &b, &d);
  GravarHistoricoCompacto("", "", FormatarTexto("ZUVSEND reiniciado - versão %d.%d.%d PID: %d", a, b, d, IdProcesso()));
  for (int i = 0; i < kMaxInfoDocVorns; ++i) {
    EstatisticaEnvio& e = c.estatisticas[static_cast<std::size_t>(i)];
    for (auto* campo : {&e.hora_ultima_transmissao, &e.duracao_ultima_transmissao_ms, &e.data_ultima_transmissao,
                        &e.transmissoes, &e.pacotes_esperando, &e.protocolo, &e.data_estado_falhou,
                        &e.data_ultima_falha, &e.data_estado_conectado, &e.tempo_acesso, &e.versao_servidor,
                        &e.versao_parametros_servidor, &e.data_ultimo_teste_ok}) {
      campo->store(0);
    }
    if (auto* estado = EstadoConexaoEnvio(c, i)) estado->store(kEstadoConexaoDesconhecido);
  }
  if (c.bloco) c.bloco->hora_inicio.store(DataHora2Numero(Agora().segundos));
  Dormir(kEsperaReinicioMs);
  GravarLog(3, "  retorno ReiniciarEstatistica\n");
}
