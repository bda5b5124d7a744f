// The counters file's source over the service's working block. Inline, so
// zuvcontadores stays below zuvtransmissor: only the code that binds the
// main loop's collaborators (in zuvtransmissor) compiles it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "transmitter/bloco_trabalho.h"
#include "transmitter/contadores/arquivo_contadores.h"

// What the block does not hold; each may be empty.
struct ExtrasFonteBloco {
  std::function<std::string()> CNPJCertificado;
  // End of validity (seconds since 1970) and its text; false when not known.
  std::function<bool(std::int64_t& fim, std::string& texto)> FimValidadeCertificado;
  std::function<EnderecosContadores(int acesso)> Enderecos;
  std::function<std::int64_t()> ArquivosBloqueados;
};

// bloco: the block of the run (empty: BlocoTrabalhoAtual()); asked at every
// write, so the source may be bound before the run makes its block.
inline FonteContadores FonteContadoresBloco(std::function<std::shared_ptr<BlocoTrabalho>()> bloco = {},
                                            ExtrasFonteBloco extras = {}) {
  if (!bloco) bloco = [] { return BlocoTrabalhoAtual(); };
  auto b = std::make_shared<std::function<std::shared_ptr<BlocoTrabalho>()>>(std::move(bloco));
  auto x = std::make_shared<ExtrasFonteBloco>(std::move(extras));
  FonteContadores fonte;
  fonte.Tabelas = [b]() -> std::shared_ptr<const TabelasParametros> {
    auto atual = (*b)();
    return atual ? atual->tabelas_atuais.Ler() : nullptr;
  };
  fonte.Gerais = [b, x](InfosGeraisContadores& g) {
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
      if (x->FimValidadeCertificado(fim, texto)) {
        g.fim_certificado = fim;
        g.validade_certificado = texto;
      }
    }
    if (x->ArquivosBloqueados) g.arquivos_bloqueados = x->ArquivosBloqueados();
  };
  fonte.Instancia = [b](int indice, FigurasInstancia& f) {
    auto atual = (*b)();
    if (!atual || indice < 0 || indice >= kMaxEstatisticas) return;
    const EstatisticaDocVorn& e = atual->estatisticas[static_cast<std::size_t>(indice)];
    f.EstadoConexao = e.EstadoConexao.load();
  };
  if (x->Enderecos) fonte.Enderecos = x->Enderecos;
  return fonte;
}

// The main loop's GravarContadores over the block of the run: one writer,
// kept by the function.
inline std::function<void(int)> FuncaoGravarContadores(OpcoesContadores opcoes, ExtrasFonteBloco extras = {}) {
  auto gravador = std::make_shared<GravadorContadores>(FonteContadoresBloco({}, std::move(extras)), std::move(opcoes));
  return [gravador](int em_execucao) { gravador->Gravar(em_execucao); };
}
