/*
 * Binds the packing dispatcher, the session services, the send scheduler and the counters writer
 * to the shared work block. Most bindings are function objects that look up the current block when
 * called, not when built, so they can be created before the block exists and follow a replacement.
 * Parameter tables flow from the loader or a session into the block, and from there to the
 * dispatcher and the counters. Statistics flow from the block's slots into plain figures for the
 * counters. When no block exists, each path returns an error, a null pointer or untouched output.
 */
#include "transmitter/ligacoes_bloco.h"

#include <mutex>
#include <utility>

#include "configuracao/configuracao.h"
#include "transfer/servidores.h"
#include "transfer/sessao.h"
#include "transmitter/partida.h"
#include "transmitter/tef/cabecalho_tef.h"
#include "transmitter/validacao/dimp_enviado.h"

// The computer name is captured by value because the loader function may be called after this
// function has returned.
FonteDespachante FonteDespachanteBloco(std::string computador) {
  FonteDespachante fonte;
  fonte.CarregarParametros = [computador](std::string& msg) {
    auto bloco = BlocoTrabalhoAtual();
    if (!bloco) {
      msg = "Bloco de trabalho indisponível";
      return -1;
    }
    // The configuration is fetched on each call, so a reload uses the parameter file path in force
    // at that moment.
    return CarregarParametros(*bloco, ObterConfiguracaoTEF()->arquivo_parametros, msg, computador);
  };
  fonte.Tabelas = []() -> std::shared_ptr<const TabelasParametros> {
    auto bloco = BlocoTrabalhoAtual();
    // Null tells the caller that there is no block; otherwise the shared pointer keeps the table
    // set alive while it is in use, even if a newer one is published.
    return bloco ? bloco->tabelas_atuais.Ler() : nullptr;
  };
  return fonte;
}

// Sets only the two packing members of c and leaves the others as they were.
void LigarEmpacotamento(ColaboradoresRun& c) {
  c.IniciarEmpacotamentoArquivos = [](std::string& msg) {
    // The computer name is read when packing starts, not when the member is bound, so the start
    // values may be filled in after binding.
    return IniciarEmpacotamentoArquivos(msg, FonteDespachanteBloco(PartidaZuvsend().nome_computador));
  };
  c.PararEmpacotamentoArquivos = [] { PararEmpacotamentoArquivos(); };
}

void DefinirServicosSessaoBloco(const std::shared_ptr<BlocoTrabalho>& bloco) {
  ServicosSessao s;
  s.ler_cabecalho_tef = LerCabecalhoGenericoTEF;
  s.verificar_dimp_enviado = VerificarSeArquivoDimpJaFoiEnviado;
  // A weak pointer, so that the registered services do not keep the block alive after its owners
  // release it.
  std::weak_ptr<BlocoTrabalho> fraco = bloco;
  // The version shown stays the one in force: the scheduler publishes the
  // new one when it switches to the new tables.
  s.publicar_parametros_novos = [fraco](std::shared_ptr<const TabelasParametros> t) {
    auto b = fraco.lock();
    // Tables arriving after the block is gone, or a null set, are dropped, so tabelas_novas is not
    // overwritten with null.
    if (!b || !t) return;
    b->tabelas_novas.Publicar(t);
  };
  DefinirServicosSessao(std::move(s));
}

// Returns the scheduler of the current block, creating it on first use or when the block has
// changed; null without a block. A reused scheduler keeps the context it was built with, so extras
// passed on later calls have no effect on it.
std::shared_ptr<AgendadorEnvio> AgendadorDoBloco(const ExtrasEnvio& extras) {
  auto bloco = BlocoTrabalhoAtual();
  if (!bloco) return nullptr;
  auto atual = AgendadorEnvioAtual();
  // Comparing the block pointers detects a scheduler left from an earlier block, which must not be
  // reused with the new one.
  if (atual && atual->Contexto().bloco == bloco) return atual;
  auto contexto = std::make_shared<ContextoEnvio>();
  contexto->bloco = bloco;
  contexto->Autoridades = extras.Autoridades;
  contexto->CNPJCertificado = extras.CNPJCertificado;
  contexto->SegundoTextoCertificado = extras.SegundoTextoCertificado;
  // The session services are registered before the scheduler is published, so whoever obtains it
  // finds them bound to the same block.
  DefinirServicosSessaoBloco(bloco);
  auto agendador = std::make_shared<AgendadorEnvio>(std::move(contexto));
  DefinirAgendadorEnvio(agendador);
  return agendador;
}

std::function<int()> FuncaoVerPacotesParaTransmitir(ExtrasEnvio extras) {
  return [extras = std::move(extras)] {
    auto a = AgendadorDoBloco(extras);
    // Without a block the result is 1, the nonzero value that Run takes as no send thread started.
    return a ? a->VerPacotesParaTransmitir() : 1;
  };
}

std::function<void()> FuncaoPararTransmissaoPacotes() {
  return [] { PararTransmissaoPacotes(); };
}

// Copies one slot's statistics into f. The numbers are loaded one by one, so they may belong to
// slightly different moments; only the texts are copied as a group under a lock.
void FigurasDaEstatistica(const EstatisticaDocVorn& e, FigurasInstancia& f) {
  using F = FiguraConexao;
  f.EstadoConexao = e.EstadoConexao.load();
  f.TempoAcesso = e.tempo_acesso.load();
  f.ArquivosParaTransmitir = e.arquivos_empacotar.load();
  f.ArquivosEncriptados = e.pacotes_esperando.load();
  f.TamanhoArquivoTransmitido = e.tamanho_ultimo_transmitido.load();
  f.TempoUltimaTransmissao = e.duracao_ultima_transmissao_ms.load();
  f.DataUltimaTransmissao = e.data_ultima_transmissao.load();
  f.ArquivosRejeitados = e.arquivos_rejeitados.load();
  f.ArquivosEncriptadosTransmitidos = e.encriptados_transmitidos.load();
  f.ArquivosTransmitidos = e.transmissoes.load();
  f.TamanhoArquivosTransmitidos = e.tamanho_transmitidos.load();
  f.VersaoParametrosServidor = e.versao_parametros_servidor.load();
  f.VersaoServidor = e.versao_servidor.load();
  f.DataUltimoTesteOK = e.data_ultimo_teste_ok.load();
  f.ConexoesFimTempo = e.Contagem(F::FimTempo);
  f.QuedasConexao = e.Contagem(F::Queda);
  f.ConexoesRecusadas = e.Contagem(F::Recusada);
  f.ConexoesErroProtocolo = e.Contagem(F::ErroProtocolo);
  f.ProtocoloRecepcao = e.protocolo.load();
  // Documents held back by a passing fault show as this alarm too.
  const std::int64_t excesso = e.excesso_empacotar.load();
  // The real excess wins; held documents only turn a zero into 1. An excess of 3 gives 3, an
  // excess of 0 with 2 held gives 1, and both at 0 give 0.
  f.ExcessoArquivosTransmitir = excesso != 0 ? excesso : (e.espera_empacotar.load() != 0 ? 1 : 0);
  f.DataArquivoTransmitirMaisAntigo = e.data_empacotar_mais_antigo.load();
  f.DataLoteMaisAntigo = e.data_lote_mais_antigo.load();
  f.TamanhoTotalTransmitir = e.tamanho_empacotar.load();
  f.TamanhoTotalEncriptados = e.tamanho_encriptados.load();
  f.DataUltimoTesteInativo = e.data_ultima_falha.load();
  f.DataUltimoErroFimTempo = e.Data(F::FimTempo);
  f.DataUltimoErroProtocolo = e.Data(F::ErroProtocolo);
  f.DataEstadoInativo = e.data_estado_falhou.load();
  f.DataEstadoPodeTX = e.data_estado_conectado.load();
  f.DataUltimaConexaoRecusada = e.Data(F::Recusada);
  f.DataUltimaQuedaConexao = e.Data(F::Queda);
  f.TamanhoArquivoEmTransmissao = e.tamanho_transmissao.load();
  f.FaltaTransmitir = e.falta_transmitir.load();
  f.EmTransmissao = e.em_transmissao.load();
  f.FaltaIP = e.Contagem(F::FaltaIP);
  f.DataUltimaFaltaIP = e.Data(F::FaltaIP);
  f.ErrosCertificado = e.Contagem(F::ErroCertificado);
  f.DataUltimoErroCertificado = e.Data(F::ErroCertificado);
  f.ErrosSSL = e.Contagem(F::ErroSSL);
  f.DataUltimoErroSSL = e.Data(F::ErroSSL);
  f.ErrosSOCKS = e.Contagem(F::ErroSOCKS);
  f.DataUltimoErroSOCKS = e.Data(F::ErroSOCKS);
  f.Comprovantes = e.comprovantes.load();
  f.EmValidacao = e.em_validacao.load();
  f.EmAssinatura = e.em_assinatura.load();
  f.EmCompactacao = e.em_compactacao.load();
  f.TamanhoArquivoEmpacotamento = e.tamanho_empacotamento.load();
  // Strings cannot be read while another thread changes them, so these copies need the lock. It is
  // taken last to keep it short, and is released on return.
  std::lock_guard<std::mutex> t(e.trava_textos);
  f.NomeArquivoEmTransmissao = e.nome_transmissao;
  f.Progresso = e.progresso;
  f.NomeArquivoEmpacotamento = e.nome_empacotamento;
  f.ProgressoEmpacotamento = e.progresso_empacotamento;
}

EnderecosContadores EnderecosDoAcesso(int acesso) {
  const ListaIPsAcesso l = CopiarListaIPsAcesso(acesso);
  EnderecosContadores e;
  // Bounded by both the stated quantity and the array capacity, so a quantity above kMaxIPsAcesso
  // cannot read past the end.
  for (int i = 0; i < l.quantidade && i < kMaxIPsAcesso; ++i) e.ips.push_back(l.ips[static_cast<std::size_t>(i)]);
  e.atual = l.ultimo;
  e.sem_ip = l.sem_ip;
  return e;
}

FonteContadores FonteContadoresBloco(std::function<std::shared_ptr<BlocoTrabalho>()> bloco,
                                     ExtrasFonteBloco extras) {
  if (!bloco) bloco = [] { return BlocoTrabalhoAtual(); };
  // The lookup and the extras are held in shared pointers, so the functions below, and any copies
  // of them, use the same objects after this call returns.
  auto b = std::make_shared<std::function<std::shared_ptr<BlocoTrabalho>()>>(std::move(bloco));
  auto x = std::make_shared<ExtrasFonteBloco>(std::move(extras));
  FonteContadores fonte;
  fonte.Tabelas = [b]() -> std::shared_ptr<const TabelasParametros> {
    auto atual = (*b)();
    return atual ? atual->tabelas_atuais.Ler() : nullptr;
  };
  fonte.Gerais = [b, x](InfosGeraisContadores& g) {
    // Without a block these fields keep the values the caller put in g, while the certificate and
    // blocked-file figures are still filled in.
    if (auto atual = (*b)()) {
      g.versao_parametros = atual->versao_parametros.load();
      g.versao_programa = atual->versao_programa.load();
      g.hora_inicio = atual->hora_inicio.load();
      g.erro_grave = atual->ErroGrave();
      g.memoria_inicial_kb = atual->memoria_inicial_kb.load();
      g.memoria_atual_kb = atual->memoria_atual_kb.load();
    }
    if (x->CNPJCertificado) g.cnpj_certificado = x->CNPJCertificado();
    if (x->FimValidadeCertificado) {
      std::int64_t fim = 0;
      std::string texto;
      // Both fields are written only on success, so an unknown validity leaves them as they were.
      if (x->FimValidadeCertificado(fim, texto)) {
        g.fim_certificado = fim;
        g.validade_certificado = texto;
      }
    }
    if (x->ArquivosBloqueados) g.arquivos_bloqueados = x->ArquivosBloqueados();
    // One value for the whole process: on while any slot has too many
    // packages, or packages held back by a passing fault.
    if (auto atual = (*b)()) {
      // The flag is only raised here, never cleared: one slot in excess is enough, and g must
      // arrive with it at zero for the off state to show.
      for (const EstatisticaDocVorn& e : atual->estatisticas) {
        if (e.excesso_encriptados.load() != 0 || e.espera_envio.load() != 0) g.excesso_encriptados = 1;
      }
    }
  };
  fonte.Instancia = [b](int indice, FigurasInstancia& f) {
    auto atual = (*b)();
    // A missing block or an index outside 0 to kMaxEstatisticas - 1 leaves f unchanged.
    if (!atual || indice < 0 || indice >= kMaxEstatisticas) return;
    FigurasDaEstatistica(atual->estatisticas[static_cast<std::size_t>(indice)], f);
  };
  fonte.Enderecos = x->Enderecos ? x->Enderecos : EnderecosDoAcesso;
  return fonte;
}

std::function<void(int)> FuncaoGravarContadores(OpcoesContadores opcoes, ExtrasFonteBloco extras) {
  // The empty lookup selects the current block. The writer is created once and shared by every
  // copy of the returned function, so successive calls use the same object.
  auto gravador = std::make_shared<GravadorContadores>(FonteContadoresBloco({}, std::move(extras)), std::move(opcoes));
  return [gravador](int em_execucao) { gravador->Gravar(em_execucao); };
}
