// LerOutrasConfiguracoesTEF: the per-authority keys, each joined with the
// authority's UF code.
#include <algorithm>
#include <memory>
#include <string>

#include "support/log.h"
#include "configuracao/chaves_configuracao.h"
#include "configuracao/arquivo_configuracao.h"
#include "configuracao/configuracao.h"
#include "configuracao/consulta_configuracao.h"
#include "configuracao/estado_configuracao.h"

namespace ch = chaves_configuracao;

namespace {

// The UF code is appended to each key text: with uf "SP" the password key is "Senha_SP". A missing
// waiting time falls back to tempo_geral; a missing user or password stays empty.
ValoresAutoridade LerValoresAutoridade(const ConteudoIni& ini, const AutoridadeConfiguracao& autoridade,
                                       int tempo_geral) {
  ValoresAutoridade valores;
  // An authority with an RCAD document waits at most the general time.
  valores.tempo_espera =
      LerInteiroConfiguracao(ini, ch::kTempoEsperaGeral + autoridade.uf, tempo_geral);
  // With a general time of 60 and a key of 90 the result here is 60, while an authority without
  // RCAD keeps 90.
  if (autoridade.tem_rcad) valores.tempo_espera = std::min(valores.tempo_espera, tempo_geral);
  valores.usuario = LerTextoConfiguracao(ini, ch::kPrefixoUsuario + autoridade.uf, "",
                                         kMaxUsuarioAutoridade + 1);
  TextoSecreto armazenada = LerSegredoConfiguracao(ini, ch::kPrefixoSenha + autoridade.uf);
  if (!armazenada.Vazio()) {
    TextoSecreto plana = DesprotegerSenhaConfiguracao(armazenada);
    // The limit applies to the plain text, since cutting the protected form would spoil it; 34
    // plain characters become the first 30.
    valores.senha = plana.Tamanho() > kMaxSenhaAutoridade
                        ? TextoSecreto(std::string_view(plana.Revelar()).substr(0, kMaxSenhaAutoridade))
                        : plana;
  }
  return valores;
}

}  // namespace

std::shared_ptr<const ConfiguracoesAutoridades> LerOutrasConfiguracoesTEF(
    std::span<const AutoridadeConfiguracao> autoridades) {
  OpcoesConfiguracaoTEF opcoes = CopiarOpcoesConfiguracaoTEF();
  MemoriaLeitura& memoria = MemoriaLerOutras();
  // Held to the end, so that comparing the identity, reading and storing the new identity are one
  // step for concurrent callers.
  std::lock_guard<std::mutex> trava(memoria.trava);

  std::string nome;
  ArquivoConfiguracao arquivo;
  int erro = arquivo.Abrir(opcoes, nome);
  if (erro != 0) {
    RelatarConfiguracaoNaoEncontrada("E#C7420", nome, erro);
    return nullptr;
  }
  if (arquivo.Identidade() == memoria.identidade) return nullptr;
  GravarLog(4, "  LerOutrasConfiguracoesTEF()\n");

  std::string texto;
  if ((erro = arquivo.Ler(texto)) != 0) {
    RelatarConfiguracaoNaoEncontrada("E#C7420", nome, erro);
    return nullptr;
  }
  const ConteudoIni ini(std::move(texto), nome);

  // The general time from the same reading, so both values are of one version.
  const int tempo_geral = LerInteiroConfiguracao(ini, ch::kTempoEsperaGeral, 0);
  auto resultado = std::make_shared<ConfiguracoesAutoridades>();
  for (const AutoridadeConfiguracao& autoridade : autoridades) {
    // A UF code listed twice keeps the values of its last entry.
    resultado->por_uf[autoridade.uf] = LerValoresAutoridade(ini, autoridade, tempo_geral);
  }
  // Stored only after the read succeeded, so a failed read is tried again on the next call. This
  // is the identity taken at opening, before the content was read, so that a later change to the
  // file shows as a difference.
  memoria.identidade = arquivo.Identidade();
  return resultado;
}
