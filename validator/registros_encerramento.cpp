/*
 * Judges the closing lines of block 9 and the totals they declare against what was counted while
 * the file was read. A 9900 line is stored in R9900_Totais under the row number of the record type
 * it names, and VerificacaoRegistro_9900 later walks TabelaRegistros with the same row numbers to
 * compare. The 9990 handler keeps its place for the 9999 handler, which has the block's line
 * count. The 0002 check reads the marks that other handlers left in the liquidator table, so it
 * has to run after them.
 */
#include "validator/registros_encerramento.h"

#include <cinttypes>
#include <string>

#include "support/log.h"
#include "validator/analisar_registro.h"
#include "validator/formatos.h"
#include "validator/lista_erros.h"
#include "validator/regras_comuns.h"

namespace {

// Fields, 0-based.
enum : int { k9900_REG_BLC = 1, k9900_QTD_REG_BLC = 2 };
enum : int { k9990_QTD_LIN_9 = 1 };
enum : int { k9999_QTD_LIN = 1 };
enum : int { k0002_LIQ_TERC = 1 };

// A CNPJ has 14 digits. Length and name are given here because the stored copy of the field does
// not bring its layout along.
inline constexpr std::int32_t kTamCNPJ = 14;
inline constexpr const char* kNomeLIQ_TERC = "LIQ_TERC - CNPJ do liquidante";

const char* Plural(std::int64_t n) { return n == 1 ? "" : "s"; }


// A count field over int64 cannot be compared: it gets the limit finding.
bool LerContagem(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo, std::int64_t& valor) {
  if (ConverterQuantidade(campo.Valor, valor)) return true;
  SalvarErroCampo(e, c.Posicao, c.Linha, *c.Registro, campo,
                  Formatar("Campo %02d - '%s' tem valor %s acima do limite de %" PRId64 ".", campo.Indice + 1,
                           campo.Nome, campo.Valor.c_str(), INT64_MAX));
  return false;
}

}  // namespace

void ValidarRegistro_9001(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_9001");
  AnalisarRegistro(e, c.Posicao, c.Linha, *c.Registro);
}

void ValidarRegistro_9900(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_9900");
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);
  const LeiauteCampo& reg = r.Campos[k9900_REG_BLC];
  const LeiauteCampo& qtd = r.Campos[k9900_QTD_REG_BLC];
  // Without a record type there is no row to store the total under.
  if (reg.Preenchido == 0) return;
  const int indice = IndiceRegistro(reg.Valor);
  // The index becomes a position in R9900_Totais below; a negative one must not get past this
  // test, since the cast to size_t would turn it into a huge number.
  if (indice < 0) {
    SalvarErroCampo(e, c.Posicao, c.Linha, r, reg, Formatar("O campo '%s' contém tipo de registro inválido.", reg.Nome));
    return;
  }
  // A line without a count takes no slot, so a later 9900 of the same type can still fill it.
  if (qtd.Preenchido == 0) return;
  Total9900& total = e.R9900_Totais[static_cast<std::size_t>(indice)];
  if (total.Presente) {
    SalvarErroCampo(e, c.Posicao, c.Linha, r, reg,
                    Formatar("O registro 9900 correspondente ao registro %s já foi encontrado na linha %s e posição %s "
                             "no arquivo.",
                             reg.Valor.c_str(), FormatarMilhar(total.Linha).c_str(),
                             FormatarMilhar(total.Posicao).c_str()));
    return;
  }
  std::int64_t informado = 0;
  // A count that does not convert still takes the slot, with ContagemValida false: a second 9900
  // of the type is then a duplicate, and the final check neither calls the line missing nor
  // compares its figure.
  const bool valida = LerContagem(e, c, qtd, informado);
  total.Presente = true;
  total.ContagemValida = valida;
  total.Posicao = c.Posicao;
  total.Linha = c.Linha;
  total.QTD_REG_BLC = informado;
  total.Registro = &r;
  // The copy lets the final check rebuild this field long after the line has passed.
  total.QTD = CopiarCampo(qtd);
}

void ValidarRegistro_9990(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_9990");
  AnalisarRegistro(e, c.Posicao, c.Linha, *c.Registro);
  // A further 9990 line replaces this one, so a wrong block count is reported at the last of them.
  e.R9990 = Linha9990{true, c.Posicao, c.Linha};
}

void ValidarRegistro_9999(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_9999");
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);
  const LeiauteCampo& qtd = r.Campos[k9999_QTD_LIN];
  std::int64_t informado = 0;
  // The order of the tests matters: a count over the limit gets LerContagem's finding and is not
  // compared as well. A 9999 that declares 120 when 118 lines were counted is reported with both
  // numbers.
  if (qtd.Preenchido != 0 && LerContagem(e, c, qtd, informado) && informado != c.QtTotal) {
    SalvarErroCampo(e, c.Posicao, c.Linha, r, qtd,
                    Formatar("Informou %s registros no arquivo digital mas encontrou %s registros.",
                             FormatarMilhar(informado).c_str(), FormatarMilhar(c.QtTotal).c_str()));
  }
  // The block-9 count is judged here, where the whole block is known, and
  // reported at the 9990 line.
  LeiauteRegistro& r9990 = e.TabelaRegistros[LinhaRegistro("9990")];
  // The table row still holds the fields of the 9990 line, which is how its declared count can be
  // read from here.
  const LeiauteCampo& qtd9 = r9990.Campos[k9990_QTD_LIN_9];
  if (!e.R9990.Presente || qtd9.Preenchido == 0) return;
  std::int64_t informado9 = 0;
  if (!ConverterQuantidade(qtd9.Valor, informado9) || informado9 == c.QtdBloco) return;
  SalvarErroArquivo(e, e.R9990.Posicao, e.R9990.Linha, &r9990, qtd9.Indice, &qtd9, ERRO_REJEICAO,
                    Formatar("Informou %s registros no Bloco 9 mas encontrou %s registros.",
                             FormatarMilhar(informado9).c_str(), FormatarMilhar(c.QtdBloco).c_str()));
}

void VerificacaoRegistro_9900(ExecucaoValidacao& e, const ChamadaRegra& c) {
  GravarLog(kNivelTracoRegra, "  VerificacaoRegistro_9900(%" PRId64 ", %" PRId64 ") Linha fonte: %d\n", c.Posicao, c.Linha,
            c.LinhaFonte);
  if (LimiteErrosAtingido(e)) return;
  LeiauteRegistro& r9900 = e.TabelaRegistros[LinhaRegistro("9900")];
  const LeiauteCampo& modelo = r9900.Campos[k9900_QTD_REG_BLC];
  for (std::size_t i = 0; i < e.TabelaRegistros.size(); ++i) {
    // Row i of the table and slot i of the totals belong to the same record type; both must keep
    // one order and size.
    const LeiauteRegistro& linha = e.TabelaRegistros[i];
    const Total9900& total = e.R9900_Totais[i];
    if (total.Presente) {
      if (!total.ContagemValida || total.QTD_REG_BLC == linha.Total) continue;
      LeiauteCampo campo =
          ReconstruirCampo(total.QTD, modelo.Tipo, modelo.TamanhoMaximo, modelo.Nome, modelo.Decimais);
      // The finding shows the number as it was understood, without any leading zeros the line had.
      campo.Valor = std::to_string(total.QTD_REG_BLC);
      SalvarErroArquivo(e, total.Posicao, total.Linha, total.Registro, campo.Indice, &campo, ERRO_REJEICAO,
                        Formatar("Informou %s registro%s do tipo %s mas encontrou %s registro%s.",
                                 FormatarMilhar(total.QTD_REG_BLC).c_str(), Plural(total.QTD_REG_BLC),
                                 linha.Codigo.c_str(), FormatarMilhar(linha.Total).c_str(), Plural(linha.Total)));
    } else if (linha.Obrigatorio == 'S' || linha.Total > 0) {
      // A mandatory type needs its 9900 even with no lines at all, an optional one as soon as a
      // line was read. There is no field to point at, hence the null field.
      SalvarErroArquivo(e, c.Posicao, c.Linha, &r9900, 0, nullptr, ERRO_REJEICAO,
                        Formatar("Não encontrou o registro 9900 correspondente ao registro %s.", linha.Codigo.c_str()));
    } else {
      continue;
    }
    // Tested after a finding, because the rows skipped above add no error.
    if (LimiteErrosAtingido(e)) return;
  }
}

void VerificacaoRegistro_0002(ExecucaoValidacao& e, const ChamadaRegra& c) {
  GravarLog(kNivelTracoRegra, "  VerificacaoRegistro_0002(0x%08x) Linha fonte: %d\n", Endereco32(&e.Contexto), c.LinhaFonte);
  if (LimiteErrosAtingido(e)) return;
  for (auto& [raiz, liquidante] : e.R0002_Liquidantes) {
    // ValidarRegistro_1110, for one, sets this mark when a CNPJ_LIQ has the entry's root.
    if (liquidante.Referenciado != 0) continue;
    const LeiauteCampo campo = ReconstruirCampo(liquidante.LIQ_TERC, CAMPO_CNPJ, kTamCNPJ, kNomeLIQ_TERC);
    SalvarErroArquivo(e, liquidante.posicao, liquidante.linha, liquidante.Registro, k0002_LIQ_TERC, &campo,
                      ERRO_REJEICAO,
                      Formatar("Registro 0002 com CNPJ raiz de Liquidante '%s' sem referência em nenhum outro registro.",
                               raiz.c_str()));
    liquidante.Referenciado = 1;  // reported once, however often the check runs
    if (LimiteErrosAtingido(e)) return;
  }
}

void InstalarRegrasEncerramento(RegrasValidacao& regras) {
  regras.Registro("9001") = &ValidarRegistro_9001;
  regras.Registro("9900") = &ValidarRegistro_9900;
  regras.Registro("9990") = &ValidarRegistro_9990;
  regras.Registro("9999") = &ValidarRegistro_9999;
  regras.Verificacao(VERIFICACAO_9900) = &VerificacaoRegistro_9900;
  regras.Verificacao(VERIFICACAO_0002) = &VerificacaoRegistro_0002;
}
