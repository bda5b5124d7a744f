/*
 * Checks the partner, authorisation and process lines of block 0 and fills tables that later lines
 * look up. A 0300 stores its partner under COD_IP_PAR, where the 1100 handler finds it, and a 0600
 * goes to RCAD_H1 or RCAD_H2 according to TP_AUTORIZ. In these tables the first line of a key
 * stays, and a repeat is reported with the place of the first. The two end checks look into the
 * record table's own row for a filled key field, so they depend on the handlers having run before
 * them.
 */
#include "validator/registros_parceiros.h"

#include <cinttypes>
#include <string>

#include "support/log.h"
#include "validator/analisar_registro.h"
#include "validator/formatos.h"
#include "validator/regras_comuns.h"

namespace {

// Finalidade 3 demands a 0700 and is the one that admits it. Finalidade 6 demands a 0600, but a
// 0600 under another finalidade gets no finding here for that.
inline constexpr int kFinalidadeIntimacao = 3;
inline constexpr int kFinalidadeAutorizacao = 6;

// Fields, 0-based.
enum : int { k0300_COD_IP_PAR = 1, k0300_CNPJ = 2, k0300_NOME = 3, k0300_CEP = 5, k0300_COD_MUN = 6,
             k0300_UF = 7, k0300_NOME_RESP = 8, k0300_FONE_CONT = 9, k0300_EMAIL_CONT = 10 };
enum : int { k0600_TP_AUTORIZ = 1, k0600_CNPJ = 2, k0600_TP_TRANSAC = 3, k0600_CEP = 6, k0600_COD_MUN = 7,
             k0600_UF = 8, k0600_DT_INI_AUT = 12, k0600_DT_FIM_AUT = 13 };
enum : int { k0700_ID_PROC = 1 };
enum : int { k0990_QTD_LIN_0 = 1 };

std::string JaEncontrado(const char* inicio, const std::string& valor, std::int64_t linha, std::int64_t posicao) {
  return Formatar("%s '%s' já foi encontrado na linha %s e posição %s no arquivo.", inicio, valor.c_str(),
                  FormatarMilhar(linha).c_str(), FormatarMilhar(posicao).c_str());
}


// The 0600 duplicate tests and tables; tp is TP_AUTORIZ (0 when not filled).
void RegistrarAutorizacao(ExecucaoValidacao& e, const ChamadaRegra& c, std::int64_t tp) {
  LeiauteRegistro& r = *c.Registro;
  const LeiauteCampo& cnpj = r.Campos[k0600_CNPJ];
  // The first occurrence may come from either table; the message gives its place, while the
  // finding itself is at the current line.
  const auto repetido = [&](const Autorizacao0600& primeira) {
    RegistrarErroCampo(e, c, cnpj,
                       JaEncontrado("Esse CNPJ de Instituição Autorizada", cnpj.Valor, primeira.Linha,
                                    primeira.PosicaoNoArquivo));
  };
  // Called just before an insertion, so a duplicate builds no entry. Dates that are not filled
  // stay empty in it.
  const auto entrada = [&] {
    Autorizacao0600 a;
    a.PosicaoNoArquivo = c.Posicao;
    a.Linha = c.Linha;
    a.Registro = &r;
    a.CNPJ = CopiarCampo(cnpj);
    a.TP_TRANSAC = static_cast<std::int32_t>(LerInteiro(r.Campos[k0600_TP_TRANSAC], 0));
    const LeiauteCampo& ini = r.Campos[k0600_DT_INI_AUT];
    const LeiauteCampo& fim = r.Campos[k0600_DT_FIM_AUT];
    if (PreenchidoNaoVazio(ini)) a.DT_INI_AUT = ini.Valor;
    if (PreenchidoNaoVazio(fim)) a.DT_FIM_AUT = fim.Valor;
    return a;
  };
  // A tp other than 1 or 2 reaches neither table, so such a line is not tested as a duplicate and
  // does not make a later one a duplicate.
  if (tp == 1) {
    // Type 1 is compared with earlier type 1 lines alone. For one CNPJ the order 2 then 1 passes,
    // while 1 then 2 is reported through the look-up in RCAD_H1 below.
    const auto achado = e.RCAD_H1.find(cnpj.Valor);
    if (achado != e.RCAD_H1.end()) return repetido(achado->second);
    e.RCAD_H1.emplace(cnpj.Valor, entrada());
  } else if (tp == 2) {
    const auto achado2 = e.RCAD_H2.find(cnpj.Valor);
    if (achado2 != e.RCAD_H2.end()) return repetido(achado2->second);
    // A cancellation may not follow a habilitation of the same institution.
    const auto achado1 = e.RCAD_H1.find(cnpj.Valor);
    if (achado1 != e.RCAD_H1.end()) return repetido(achado1->second);
    e.RCAD_H2.emplace(cnpj.Valor, entrada());
  }
}

}  // namespace

void ValidarRegistro_0300(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_0300");
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);

  VerificarUFdoEndereco(e, c, &r.Campos[k0300_CEP], r.Campos[k0300_COD_MUN], r.Campos[k0300_UF]);
  const LeiauteCampo& codigo = r.Campos[k0300_COD_IP_PAR];
  // An empty code cannot be a key; the CNPJ test at the end runs all the same.
  if (PreenchidoNaoVazio(codigo)) {
    const auto achado = e.R0300_Parceiras.find(codigo.Valor);
    if (achado != e.R0300_Parceiras.end()) {
      RegistrarErroCampo(e, c, codigo,
                         JaEncontrado("Esse Código de Parceira", codigo.Valor, achado->second.Linha,
                                      achado->second.PosicaoNoArquivo));
    } else {
      // Only the first 0300 of a code is stored. A repeat does not overwrite it, so the 1100 lines
      // that name this code work with the first partner's data.
      Parceira0300 p;
      p.PosicaoNoArquivo = c.Posicao;
      p.Linha = c.Linha;
      p.Registro = &r;
      p.COD_IP_PAR = CopiarCampo(codigo);
      // The 1110 handler compares the first 8 digits of this CNPJ with CNPJ_LIQ to see whether the
      // partner is its own liquidator.
      p.CNPJ = r.Campos[k0300_CNPJ].Valor;
      p.NOME = r.Campos[k0300_NOME].Valor;
      p.NOME_RESP = r.Campos[k0300_NOME_RESP].Valor;
      p.FONE_CONT = r.Campos[k0300_FONE_CONT].Valor;
      p.EMAIL_CONT = r.Campos[k0300_EMAIL_CONT].Valor;
      e.R0300_Parceiras.emplace(codigo.Valor, std::move(p));
    }
  }
  VerificarCNPJInformante(e, c, r.Campos[k0300_CNPJ]);
}

void ValidarRegistro_0600(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_0600");
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);

  VerificarUFdoEndereco(e, c, &r.Campos[k0600_CEP], r.Campos[k0600_COD_MUN], r.Campos[k0600_UF]);
  const LeiauteCampo& autoriz = r.Campos[k0600_TP_AUTORIZ];
  // An unfilled field reads as 0, which gets no finding here and stores nothing. A filled one such
  // as 3 is reported below.
  const std::int64_t tp = LerInteiro(autoriz, 0);
  if (PreenchidoNaoVazio(autoriz) && tp != 1 && tp != 2) {
    RegistrarErroCampo(e, c, autoriz,
                       Formatar("No campo %02d - '%s' o tipo de autorização pode ser: 1 ou 2 e não: %s.",
                                autoriz.Indice + 1, autoriz.Nome, autoriz.Valor.c_str()));
  }
  const LeiauteCampo& cnpj = r.Campos[k0600_CNPJ];
  if (PreenchidoNaoVazio(cnpj)) {
    RegistrarAutorizacao(e, c, tp);
    VerificarCNPJInformante(e, c, cnpj);
  }
  const LeiauteCampo& transac = r.Campos[k0600_TP_TRANSAC];
  if (PreenchidoNaoVazio(transac)) {
    // The default lies outside the valid values on purpose: 0 as a default would pass for a valid
    // "Não".
    const std::int64_t v = LerInteiro(transac, -1);
    if (v != 0 && v != 1) {
      RegistrarErroCampo(e, c, transac,
                         Formatar("No campo %02d - '%s' pode ser: 0 (Não) ou 1 (Sim) e não: %s.", transac.Indice + 1,
                                  transac.Nome, transac.Valor.c_str()));
    }
  }
  const LeiauteCampo& ini = r.Campos[k0600_DT_INI_AUT];
  const LeiauteCampo& fim = r.Campos[k0600_DT_FIM_AUT];
  // The dates are compared as text. That follows the calendar because they are written year first
  // at a fixed width: "20240131" sorts before "20240201".
  if (PreenchidoNaoVazio(ini) && PreenchidoNaoVazio(fim) && ini.Valor > fim.Valor) {
    RegistrarErroCampo(e, c, fim,
                       Formatar("O campo %02d - '%s' deve ser superior ao campo %02d - '%s' %s e não: %s.",
                                fim.Indice + 1, fim.Nome, ini.Indice + 1, ini.Nome, ini.Valor.c_str(),
                                fim.Valor.c_str()));
  }
}

void ValidarRegistro_0700(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_0700");
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);

  const int f = e.Contexto.Finalidade;
  if (f == kFinalidadeIntimacao) return;
  // The line as a whole is out of place, so the finding is at record level and ID_PROC merely
  // anchors it. The field analysis above has run whatever the finalidade.
  RegistrarErroRegistro(e, c, r.Campos[k0700_ID_PROC],
                        Formatar("Só pode existir esse registro se o arquivo é da finalidade '%s' e não: '%s'.",
                                 TextoFinalidade(kFinalidadeIntimacao), TextoFinalidade(f)));
}

void ValidarRegistro_0990(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_0990", Formatar(", %" PRId64, c.QtdBloco));
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);

  const LeiauteCampo& qtd = r.Campos[k0990_QTD_LIN_0];
  if (!PreenchidoNaoVazio(qtd)) return;
  std::int64_t informado = 0;
  // Twelve digits always convert; a text that does not is its own finding.
  if (!ConverterQuantidade(qtd.Valor, informado)) return;
  // The 0990 counts itself: as the eleventh line of block 0 it has to declare 11, and a 10 is
  // reported.
  if (informado != c.QtdBloco) {
    RegistrarErroCampo(e, c, qtd,
                       Formatar("Informou %s registros no Bloco 0 mas encontrou %s registros.",
                                FormatarMilhar(informado).c_str(), FormatarMilhar(c.QtdBloco).c_str()));
  }
}

void VerificacaoRegistro_0600(ExecucaoValidacao& e, const ChamadaRegra& c) {
  // The level is tested first so that the arguments, with their address conversions, are not
  // worked out when tracing is off.
  if (NivelLog.load() >= kNivelTracoRegra) {
    GravarLog(kNivelTracoRegra, "  VerificacaoRegistro_0600(%" PRId64 ", %" PRId64 ", 0x%08x, 0x%08x) Linha fonte: %d\n",
              c.Posicao, c.Linha, Endereco32(c.Registro), Endereco32(&e.Contexto), c.LinhaFonte);
  }
  if (LimiteErrosAtingido(e) || e.Contexto.Finalidade != kFinalidadeAutorizacao) return;
  LeiauteRegistro& r0600 = e.TabelaRegistros[LinhaRegistro("0600")];
  const LeiauteCampo& cnpj = r0600.Campos[k0600_CNPJ];
  // A filled CNPJ in the table's 0600 row is the sign that such a line was read. The row must
  // therefore keep its content until the end of the block.
  if (PreenchidoNaoVazio(cnpj)) return;
  // The negated field index makes this a record-level finding about the field; the place is that
  // of the calling line, as there is no 0600 line to point at.
  SalvarErroArquivo(e, c.Posicao, c.Linha, &r0600, -cnpj.Indice, &cnpj, ERRO_REJEICAO,
                    Formatar("Não encontrou o registro 0600 no arquivo de finalidade '%s'.",
                             TextoFinalidade(kFinalidadeAutorizacao)));
}

void VerificacaoRegistro_0700(ExecucaoValidacao& e, const ChamadaRegra& c) {
  if (NivelLog.load() >= kNivelTracoRegra) {
    GravarLog(kNivelTracoRegra, "  VerificacaoRegistro_0700(%" PRId64 ", %" PRId64 ", 0x%08x, 0x%08x) Linha fonte: %d\n",
              c.Posicao, c.Linha, Endereco32(c.Registro), Endereco32(&e.Contexto), c.LinhaFonte);
  }
  if (LimiteErrosAtingido(e) || e.Contexto.Finalidade != kFinalidadeIntimacao) return;
  LeiauteRegistro& r0700 = e.TabelaRegistros[LinhaRegistro("0700")];
  const LeiauteCampo& proc = r0700.Campos[k0700_ID_PROC];
  // The same sign as for the 0600, taken from ID_PROC.
  if (PreenchidoNaoVazio(proc)) return;
  SalvarErroArquivo(e, c.Posicao, c.Linha, &r0700, -proc.Indice, &proc, ERRO_REJEICAO,
                    Formatar("Não encontrou o registro 0700 no arquivo de finalidade '%s'.",
                             TextoFinalidade(kFinalidadeIntimacao)));
}

void InstalarRegrasParceiros(RegrasValidacao& regras) {
  regras.Registro("0300") = &ValidarRegistro_0300;
  regras.Registro("0600") = &ValidarRegistro_0600;
  regras.Registro("0700") = &ValidarRegistro_0700;
  regras.Registro("0990") = &ValidarRegistro_0990;
  regras.Verificacao(VERIFICACAO_0600) = &VerificacaoRegistro_0600;
  regras.Verificacao(VERIFICACAO_0700) = &VerificacaoRegistro_0700;
}
