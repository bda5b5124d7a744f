#include "validator/registros_consolidados.h"

#include <cinttypes>
#include <string>

#include "support/log.h"
#include "validator/analisar_registro.h"
#include "validator/completude_mensal.h"
#include "validator/estado_bloco1.h"
#include "validator/formatos.h"
#include "validator/registros_cancelamento.h"
#include "validator/registros_encerramento.h"
#include "validator/registros_resumo.h"
#include "validator/registros_transacoes.h"
#include "validator/regras_comuns.h"

namespace {

inline constexpr std::size_t kBuffer1500 = 1000;
inline constexpr std::size_t kBuffer1990 = 300;
inline constexpr std::size_t kTamAnoMes = 6;

// Fields, 0-based.
enum : int { k1500_REG = 0, k1500_COD_IP_PAR = 1, k1500_COD_CLIENTE = 2, k1500_IND_COMEX = 3, k1500_IND_EXTEMP = 4,
             k1500_PERIODO = 5, k1500_VALOR = 6, k1500_QTD = 7, k1500_COD_MCAPT = 8, k1500_NAT_OPER = 9,
             k1500_IND_NAT_JUR = 10, k1500_IND_TP_PIX = 11 };
enum : int { k1600_REG = 0, k1600_COD_IP_PAR = 1, k1600_COD_CLIENTE = 2, k1600_PERIODO = 3, k1600_VL_CANC = 4,
             k1600_NAT_OPER = 5, k1600_COD_MCAPT = 6, k1600_QTD = 7, k1600_IND_NAT_JUR = 8, k1600_IND_TP_PIX = 9 };
enum : int { k1990_QTD_LIN_1 = 1 };
inline constexpr int kCampoChaveCPF = 1;  // record-level CPF findings name field 02

bool Preenchido(const LeiauteCampo& campo) { return campo.Preenchido != 0; }

// NAT_OPER values of the consolidated records.
bool NaturezaValidaConsolidada(std::int64_t n) { return n == 3 || n == 4 || n == 6 || n == 8 || n == 12; }

void Erro(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo, const std::string& m) {
  RegistrarErroCampo(e, c, campo, m, kBuffer1500);
}

// 1500 step 9 and 1600 step 4: an account-type capture means (TIPO_TECN 8
// or 9) at its first reference; a later reference is not tested again.
void VerificarMeioConsolidado(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo) {
  // ReferenciarMeioCaptura both marks the means and tells whether this is its first reference, so
  // it has to run ahead of the type test. A means of type 5 is reported on the first line that
  // names it and passes in silence on the second.
  MeioCaptura0200* meio = ProcurarMeioCaptura(e, c, campo, kBuffer1500);
  if (meio == nullptr || !ReferenciarMeioCaptura(e, *meio)) return;
  if (meio->TIPO_TECN != 8 && meio->TIPO_TECN != 9) {
    Erro(e, c, campo,
         Formatar("No campo %02d - '%s' tem valor '%s' do registro 0200 com tipo de captura %d inválido. Só pode ser "
                  "8 ou 9.",
                  campo.Indice + 1, campo.Nome, campo.Valor.c_str(), static_cast<int>(meio->TIPO_TECN)));
  }
}

void VerificarNaturezaConsolidada(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& nat) {
  if (!Preenchido(nat) || NaturezaValidaConsolidada(LerInteiro(nat, 0))) return;
  Erro(e, c, nat,
       Formatar("No campo %02d - '%s' o valor pode ser 3, 4, 6, 8 ou 12 e não: '%s'.", nat.Indice + 1, nat.Nome,
                nat.Valor.c_str()));
}

// Looks the key up; a repeat is reported on REG, a new key is kept.
void VerificarDistinto(ExecucaoValidacao& e, const ChamadaRegra& c, ConjuntoDistintos& conjunto,
                       const ChaveDistinta& chave) {
  // The stored place stays that of the first line, so a third copy is reported against the first
  // and not the second.
  if (const auto primeiro = ProcurarDistinto(conjunto, chave)) {
    const LeiauteRegistro& r = *c.Registro;
    Erro(e, c, r.Campos[0],
         Formatar("Esse registro %s já foi encontrado na linha %s e posição %s no arquivo.", r.Codigo.c_str(),
                  FormatarMilhar(primeiro->Linha).c_str(), FormatarMilhar(primeiro->Posicao).c_str()));
  } else {
    InserirDistinto(conjunto, chave, PrimeiroDistinto{c.Linha, c.Posicao, 0});
  }
}

ChaveDistinta MontarChave(const LeiauteRegistro& r, std::initializer_list<int> campos) {
  ChaveDistinta chave;
  for (const int i : campos) chave << r.Campos[static_cast<std::size_t>(i)].Valor;
  return chave;
}

// 1500 step 7: PERIODO against the file's period.
void VerificarPeriodo1500(ExecucaoValidacao& e, const ChamadaRegra& c, std::int64_t extemp) {
  const ContextoValidacao& ctx = e.Contexto;
  const LeiauteCampo& per = c.Registro->Campos[k1500_PERIODO];
  if (!Preenchido(per) || ctx.DataInicial.empty() || ctx.DataFinal.empty()) return;
  const std::string ini = ctx.DataInicial.substr(0, kTamAnoMes);
  const std::string fin = ctx.DataFinal.substr(0, kTamAnoMes);
  if (extemp != 0) {
    if (per.Valor >= ini) {
      Erro(e, c, per,
           Formatar("Para informação extemporânea no campo PERIODO o período deve ser inferior ao período %s do campo "
                    "DT_INI no registro 0000 e não: %s.",
                    ini.c_str(), per.Valor.c_str()));
    }
  } else if (e.ClienteAtual != nullptr && ctx.Finalidade == 3) {
    if (per.Valor < ini || per.Valor > fin) {
      Erro(e, c, per,
           Formatar("No campo PERIODO o período deve ser igual ou superior ao período %s do campo DT_INI e menor ou "
                    "igual ao período %s do campo DT_FIM no registro 0000 e não: %s.",
                    ini.c_str(), fin.c_str(), per.Valor.c_str()));
    }
    VerificarFaltaRegistroCliente_1500(e, e.CodigoClienteAtual, per.Valor, c);
  } else if (per.Valor != ini) {
    Erro(e, c, per,
         Formatar("No campo PERIODO o período deve ser igual ao período %s do campo DT_INI no registro 0000 e não: %s.",
                  ini.c_str(), per.Valor.c_str()));
  }
}

// Sum of two halves for the limits, saturated: an overflowing half is
// already a finding of its line.
std::int64_t SomaMetades(std::int64_t a, std::int64_t b) {
  std::int64_t total = 0;
  // The builtin returns true on overflow; INT64_MAX then lies at or above both limits, so an
  // overflowing CPF counts as having reached them.
  return __builtin_add_overflow(a, b, &total) ? INT64_MAX : total;
}

// 1500 step 12, the CPF half: a non-extemporaneous 1500 of a CPF client that
// is not exempt yet joins its list and sums.
void SomarTransacoesCPF(ExecucaoValidacao& e, const ChamadaRegra& c, std::int64_t v, std::int64_t q) {
  const Cliente0100* cliente = e.ClienteAtual;
  TransacoesCPF* achado = cliente != nullptr ? TransacoesDe(e, *cliente) : nullptr;
  if (achado == nullptr) return;
  TransacoesCPF& t = *achado;
  if (t.Isento != 0 || t.IsentoConjunto != 0) return;
  const LeiauteRegistro& r = *c.Registro;
  MetadeTransacoesCPF& metade = e.LinhasCPF.Metade1500(t);
  e.LinhasCPF.Acrescentar(metade.Linhas, c.Posicao, c.Linha);
  // Soma gives a working copy: SomarComLimite changes the copy and Guardar writes it back. Without
  // the write the addition would be lost, and the limit test below would read the old half.
  SomaCentavos somaValor = e.LinhasCPF.Soma(t, TransacoesCPF::R1500_VALOR);
  SomarComLimite(e, c, r.Campos[k1500_VALOR], somaValor, v, true);
  e.LinhasCPF.Guardar(t, TransacoesCPF::R1500_VALOR, somaValor);
  if (Preenchido(r.Campos[k1500_QTD])) {
    SomaCentavos somaQtd = e.LinhasCPF.Soma(t, TransacoesCPF::R1500_QTD);
    SomarComLimite(e, c, r.Campos[k1500_QTD], somaQtd, q, false);
    e.LinhasCPF.Guardar(t, TransacoesCPF::R1500_QTD, somaQtd);
  }
  // Both totals must reach their limits, over the 1100 and 1500 halves together. If the value
  // limit were 100, halves of 60 and 40 would meet it, but the CPF stays on the list while its
  // quantity is short.
  if (SomaMetades(metade.ValorVALOR, t.R1100.ValorVALOR) >= LimiteValorCPF &&
      SomaMetades(metade.ValorQTD, t.R1100.ValorQTD) >= LimiteQtdCPF) {
    t.IsentoConjunto = 1;
    // The lines were kept for the end check, which skips exempt CPFs, so they can go; nothing
    // reads metade after this.
    e.LinhasCPF.Liberar(t);
  }
}

// A partner's sum for line J (plain int64): added with the limit check.
void SomarParceira(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo, std::int64_t& soma,
                   std::int64_t v) {
  SomaCentavos s{soma, false};
  SomarComLimite(e, c, campo, s, v, true);
  soma = s.Valor;
}

// 1500 step 12, the RCAD figures of a valid NAT_OPER (PIX once: the checks
// of the indicators add nothing).
void SomarRCAD1500(ExecucaoValidacao& e, const ChamadaRegra& c, std::int64_t n, std::int64_t p, std::int64_t v) {
  const LeiauteCampo& valor = c.Registro->Campos[k1500_VALOR];
  SomasRCAD_I& i = e.ContadoresRCAD_I;
  SomarComLimite(e, c, valor, i.PorNatureza[static_cast<std::size_t>(n)], v, true);
  Parceira0300* parceira = e.ParceiraAtual;
  if (p == 0 && parceira == nullptr) SomarComLimite(e, c, valor, i.PIXDinamico, v, true);
  if (parceira != nullptr) {
    SomarParceira(e, c, valor, parceira->Somas[static_cast<std::size_t>(n)], v);
    if (p == 0) SomarParceira(e, c, valor, parceira->SomaPIX, v);
  }
}

// The NAT_OPER 4, 6, 8 and 12 of this 1500 already given by an 1115 under an
// 1100 of the same client, IND_COMEX, IND_EXTEMP and month.
void VerificarNaturezaJaInformada(ExecucaoValidacao& e, const ChamadaRegra& c, std::int64_t n) {
  if (n != 4 && n != 6 && n != 8 && n != 12) return;
  const LeiauteRegistro& r = *c.Registro;
  const std::string& cliente = r.Campos[k1500_COD_CLIENTE].Valor;
  const Resumo1100* resumo = e.R1100_Resumos.Procurar(
      ChaveResumo1100(e.R0100_Clientes.NumeroDe(cliente), cliente, r.Campos[k1500_IND_COMEX].Valor,
                      r.Campos[k1500_IND_EXTEMP].Valor, r.Campos[k1500_PERIODO].Valor));
  if (resumo == nullptr || !resumo->Naturezas.test(static_cast<std::size_t>(n))) return;
  const char* texto = TextoNaturezaOperacao(n);
  Erro(e, c, r.Campos[k1500_REG],
       Formatar("A transação desse registro 1500 com natureza '%s' já foi encontrado em ao menos uma transação de "
                "registro 1115 com natureza '%s' referente ao registro 1100 na linha %s e posição %s no arquivo.",
                texto, texto, FormatarMilhar(resumo->Linha()).c_str(), FormatarMilhar(resumo->Posicao()).c_str()));
}

// Does the work that depends on VALOR; without a value the quantity is not tested or added either.
// extemp, n and p come parsed from ValidarRegistro_1500, so their fallbacks count here: n is 0 and
// p is -1 when the field gives no number, and neither value selects a sum.
void Regras1500Valor(ExecucaoValidacao& e, const ChamadaRegra& c, std::int64_t extemp, std::int64_t n,
                     std::int64_t p) {
  const LeiauteRegistro& r = *c.Registro;
  const LeiauteCampo& valor = r.Campos[k1500_VALOR];
  if (!Preenchido(valor)) return;
  const int f = e.Contexto.Finalidade;
  const std::int64_t v = LerCentavos(valor, 0);
  if (NaturezaValidaConsolidada(n)) SomarRCAD1500(e, c, n, p, v);
  if (v == 0 && f != 3) Erro(e, c, valor, Formatar("No campo %02d - '%s' o valor é 0,00!", valor.Indice + 1, valor.Nome));
  const LeiauteCampo& qtd = r.Campos[k1500_QTD];
  const std::int64_t q = LerInteiro(qtd, 0);
  if (Preenchido(qtd) && q == 0 && f != 3) {
    Erro(e, c, qtd, Formatar("No campo %02d - '%s' o valor é 0!", qtd.Indice + 1, qtd.Nome));
  }
  // Exactly 0: an extemporaneous line and one with an unreadable indicator stay out of the month's
  // CPF totals.
  if (extemp == 0) SomarTransacoesCPF(e, c, v, q);
  VerificarNaturezaJaInformada(e, c, n);
  const Cliente0100* cliente = e.ClienteAtual;
  SomarIntermediacao(e, c, valor, v);
  const std::int64_t j = LerInteiro(r.Campos[k1500_IND_NAT_JUR], 0);
  // Tests the text of COD_IP_PAR instead of e.ParceiraAtual, so a filled code that resolved to no
  // partner also keeps the amount out of PIXPessoaJuridica.
  if (n == 6 && j == 0 && !PreenchidoNaoVazio(r.Campos[k1500_COD_IP_PAR]) && cliente != nullptr &&
      cliente->TemCNPJ != 0) {
    SomarComLimite(e, c, valor, e.ContadoresRCAD_I.PIXPessoaJuridica, v, true);
  }
}

void Tracar1990(const ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_1990", Formatar(", %" PRId64, c.QtdBloco));
}

}  // namespace

// Parses the line, resolves partner and client, checks the fields, looks for an earlier line with
// the same key and ends with the amounts. A finding does not stop the run: later steps still work
// with fallback values, so a line can bring several findings and still enter the sums.
void ValidarRegistro_1500(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_1500");
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);
  e.ClienteAtual = nullptr;
  e.ParceiraAtual = nullptr;

  const LeiauteCampo& par = r.Campos[k1500_COD_IP_PAR];
  const LeiauteCampo& cli = r.Campos[k1500_COD_CLIENTE];
  e.ParceiraAtual = ReferenciarParceira(e, c, par, kBuffer1500);
  e.ClienteAtual = ReferenciarCliente(e, c, cli, kBuffer1500);
  if (e.ClienteAtual != nullptr) e.ClienteAtual->TemR1500 = 1;
  VerificarClienteIgualParceira(e, c, cli, par, kBuffer1500);

  const LeiauteCampo& comex = r.Campos[k1500_IND_COMEX];
  if (Preenchido(comex)) {
    const std::int64_t x = LerInteiro(comex, -1);
    if (x == 0 || x == 1) {
      e.Contexto.IndicadoresComex[static_cast<std::size_t>(2 + x)] = 1;
    } else {
      Erro(e, c, comex,
           Formatar("No campo IND_COMEX o indicador de pagamento ao exterior pode ser 0 ou 1 e não: '%s'.",
                    comex.Valor.c_str()));
    }
  }
  const LeiauteCampo& ext = r.Campos[k1500_IND_EXTEMP];
  // Read ahead of the fill test because the period and amount steps need it as well; -1 marks a
  // value that gave no number.
  const std::int64_t extemp = LerInteiro(ext, -1);
  if (Preenchido(ext)) {
    if (extemp == 1 && e.Contexto.Finalidade == 2) {
      Erro(e, c, ext, "Em remessa de arquivo retificador não são aceitos registros extemporâneos.");
    } else if (extemp != 0 && extemp != 1) {
      Erro(e, c, ext,
           Formatar("No campo IND_EXTEMP o indicador de informação extemporânea pode ser 0 ou 1 e não: '%s'.",
                    ext.Valor.c_str()));
    }
  }
  VerificarPeriodo1500(e, c, extemp);

  const LeiauteCampo& nat = r.Campos[k1500_NAT_OPER];
  const std::int64_t n = LerInteiro(nat, 0);
  VerificarNaturezaConsolidada(e, c, nat);
  VerificarMeioConsolidado(e, c, r.Campos[k1500_COD_MCAPT]);
  const std::int64_t p = LerInteiro(r.Campos[k1500_IND_TP_PIX], -1);
  // The range is wider than the five accepted natures: a 1 has been reported above and still gets
  // its PIX indicators tested, while the fallback 0 is skipped.
  if (n >= 1 && n <= kMaiorNatureza) {
    VerificarIndicadoresPIX(e, c, k1500_IND_TP_PIX, k1500_IND_NAT_JUR, k1500_NAT_OPER, n, kBuffer1500);
  }
  // Lines lacking a required part of the key are left out, or two half-empty lines would pass for
  // repeats. COD_IP_PAR, IND_NAT_JUR and IND_TP_PIX are in the key but may be empty, so they are
  // not asked for.
  if (Preenchido(cli) && Preenchido(comex) && Preenchido(ext) && Preenchido(r.Campos[k1500_PERIODO]) &&
      Preenchido(r.Campos[k1500_COD_MCAPT]) && Preenchido(nat)) {
    VerificarDistinto(e, c, e.R1500_Distintos,
                      MontarChave(r, {k1500_COD_IP_PAR, k1500_COD_CLIENTE, k1500_IND_COMEX, k1500_IND_EXTEMP,
                                      k1500_PERIODO, k1500_COD_MCAPT, k1500_NAT_OPER, k1500_IND_NAT_JUR,
                                      k1500_IND_TP_PIX}));
  }
  Regras1500Valor(e, c, extemp, n, p);
}

// Reports a finalidade other than 1 before the line is parsed and then goes on with the other
// checks, so the line can gather more findings.
void ValidarRegistro_1600(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_1600");
  LeiauteRegistro& r = *c.Registro;
  const ContextoValidacao& ctx = e.Contexto;
  if (ctx.Finalidade != 1) {
    Erro(e, c, r.Campos[k1600_REG],
         "Registro 1600 de cancelamento extemporâneo consolidado são aceitos apenas em remessa de arquivo com "
         "finalidade 01 - Normal.");
  }
  AnalisarRegistro(e, c.Posicao, c.Linha, r);
  e.ClienteAtual = nullptr;

  const LeiauteCampo& par = r.Campos[k1600_COD_IP_PAR];
  const LeiauteCampo& cli = r.Campos[k1600_COD_CLIENTE];
  ReferenciarParceira(e, c, par, kBuffer1500);
  e.ClienteAtual = ReferenciarCliente(e, c, cli, kBuffer1500);
  VerificarClienteIgualParceira(e, c, cli, par, kBuffer1500);
  VerificarMeioConsolidado(e, c, r.Campos[k1600_COD_MCAPT]);

  const LeiauteCampo& per = r.Campos[k1600_PERIODO];
  // Just the month counts: with DT_INI 20240101, 202312 passes and 202401 is reported, while the
  // message shows the whole date.
  if (Preenchido(per) && !ctx.DataInicial.empty() && per.Valor >= ctx.DataInicial.substr(0, kTamAnoMes)) {
    Erro(e, c, per,
         Formatar("No campo PERIODO o período das transações deve ser inferior a data %s do campo DT_INI no registro "
                  "0000 e não: %s.",
                  ctx.DataInicial.c_str(), per.Valor.c_str()));
  }
  const LeiauteCampo& qtd = r.Campos[k1600_QTD];
  if (Preenchido(qtd) && LerInteiro(qtd, -1) == 0) {
    Erro(e, c, qtd, Formatar("No campo %02d - '%s' o valor é 0!", qtd.Indice + 1, qtd.Nome));
  }
  const LeiauteCampo& nat = r.Campos[k1600_NAT_OPER];
  const std::int64_t n = LerInteiro(nat, 0);
  VerificarNaturezaConsolidada(e, c, nat);
  if (n >= 1 && n <= kMaiorNatureza) {
    VerificarIndicadoresPIX(e, c, k1600_IND_TP_PIX, k1600_IND_NAT_JUR, k1600_NAT_OPER, n, kBuffer1500);
  }
  // IND_NAT_JUR and IND_TP_PIX are not in this key, unlike in that of the 1500, so two lines that
  // differ in nothing else are repeats.
  if (Preenchido(cli) && Preenchido(per) && Preenchido(r.Campos[k1600_COD_MCAPT]) && Preenchido(nat)) {
    VerificarDistinto(e, c, e.R1600_Distintos,
                      MontarChave(r, {k1600_COD_IP_PAR, k1600_COD_CLIENTE, k1600_COD_MCAPT, k1600_PERIODO,
                                      k1600_NAT_OPER}));
  }
  const LeiauteCampo& vl = r.Campos[k1600_VL_CANC];
  if (Preenchido(vl) && LerCentavos(vl, -1) == 0 && ctx.Finalidade != 3) {
    Erro(e, c, vl, Formatar("No campo %02d - '%s' o valor é 0,00!", vl.Indice + 1, vl.Nome));
  }
}

// With finalidade 3 the checks for absent 1100 and 1500 records run here, on the closing line of
// block 1, and their findings come ahead of those of the 1990 itself.
void ValidarRegistro_1990(ExecucaoValidacao& e, const ChamadaRegra& c) {
  Tracar1990(e, c);
  LeiauteRegistro& r = *c.Registro;
  if (e.Contexto.Finalidade == 3) {
    VerificarFaltaRegistro_1100(e, c);
    VerificarFaltaRegistro_1500(e, c);
  }
  AnalisarRegistro(e, c.Posicao, c.Linha, r);
  const LeiauteCampo& qtd = r.Campos[k1990_QTD_LIN_1];
  std::int64_t informado = 0;
  if (Preenchido(qtd) && ConverterQuantidade(qtd.Valor, informado) && informado != c.QtdBloco) {
    RegistrarErroCampo(e, c, qtd,
                       Formatar("Informou %s registros no Bloco 1 mas encontrou %s registros.",
                                FormatarMilhar(informado).c_str(), FormatarMilhar(c.QtdBloco).c_str()),
                       kBuffer1990);
  }
}

// Reports the 1500 lines of the CPFs that stayed short of a limit. Finalidade 3 has nothing to
// look at, since ValidarRegistro_0100 makes no CPF entries for it.
void VerificacaoRegistro_1500_TransacoesComCPF(ExecucaoValidacao& e, const ChamadaRegra& c) {
  if (NivelLog.load() >= kNivelTracoRegra) {
    GravarLog(kNivelTracoRegra, "  VerificacaoRegistro_1500_TransacoesComCPF(%" PRId64 ", %" PRId64
              ", 0x%08x, 0x%08x) Linha fonte: %d\n", c.Posicao, c.Linha, Endereco32(c.Registro),
              Endereco32(&e.Contexto), c.LinhaFonte);
  }
  if (e.Contexto.Finalidade == 3 || LimiteErrosAtingido(e)) return;
  // Only the CPFs not exempt that have 1500 lines can have a finding: those
  // alone are put in CPF order.
  const auto candidato = [&](const TransacoesCPF& t) {
    return t.Isento == 0 && t.IsentoConjunto == 0 && !e.LinhasCPF.Metade1500(t).Linhas.empty();
  };
  e.TransacoesComCPF.PercorrerEscolhidas(candidato, [&](const auto& entrada) {
    const auto& cpf = entrada.first;
    const TransacoesCPF& t = entrada.second;
    const MetadeTransacoesCPF& metade = e.LinhasCPF.Metade1500(t);
    const char* origem = t.R1100.Linhas.empty() ? "de registros 1500" : "de registros 1100 e 1500";
    const std::int64_t valor = SomaMetades(t.R1100.ValorVALOR, metade.ValorVALOR);
    const std::int64_t qtd = SomaMetades(t.R1100.ValorQTD, metade.ValorQTD);
    std::string motivoValor, motivoQtd;
    if (valor < LimiteValorCPF) {
      motivoValor = Formatar(" O valor total mensal %s é %s inferior a %s.", origem, FormatarValor(valor).c_str(),
                             FormatarValor(LimiteValorCPF).c_str());
    }
    if (qtd < LimiteQtdCPF) {
      motivoQtd = Formatar(" A quantidade total mensal %s é %s inferior a %s.", origem, FormatarMilhar(qtd).c_str(),
                           FormatarMilhar(LimiteQtdCPF).c_str());
    }
    if (motivoValor.empty() && motivoQtd.empty()) return true;  // reached together after the last 1500
    const std::string m = Formatar("Deve ser removido esse registro 1500 referente ao CPF %s. Motivo:%s%s", std::string(cpf).c_str(),
                                   motivoValor.c_str(), motivoQtd.c_str());
    LeiauteRegistro* registro = &e.TabelaRegistros[LinhaRegistro("1500")];
    // The slot is made up for the message: it takes its description from the layout, but no text,
    // as it is not read from the line.
    LeiauteCampo campo;
    if (registro->Campos.size() > kCampoChaveCPF) {
      const LeiauteCampo& modelo = registro->Campos[kCampoChaveCPF];
      campo.Indice = modelo.Indice;
      campo.Tipo = modelo.Tipo;
      campo.TamanhoMaximo = modelo.TamanhoMaximo;
      campo.Nome = modelo.Nome;
    }
    bool parou = false;
    e.LinhasCPF.Percorrer(metade.Linhas, [&](std::int64_t posicao, std::int64_t linha) {
      // The same message goes to each stored 1500 line of the CPF until the error limit is
      // reached. The index is passed negative, and the text is cut to leave one character of
      // kTamMensagem free.
      SalvarErroArquivo(e, posicao, linha, registro, -kCampoChaveCPF, &campo, ERRO_REJEICAO,
                        std::string_view(m).substr(0, kTamMensagem - 1));
      // parou ends the inner walk through its return value and then the outer one too, so no
      // further CPF is started once the limit is reached.
      parou = LimiteErrosAtingido(e);
      return !parou;
    });
    return !parou;
  });
}

void InstalarRegrasConsolidados(RegrasValidacao& regras) {
  regras.Registro("1500") = ValidarRegistro_1500;
  regras.Registro("1600") = ValidarRegistro_1600;
  regras.Registro("1990") = ValidarRegistro_1990;
  regras.Verificacao(VERIFICACAO_1500_TRANSACOES_CPF) = VerificacaoRegistro_1500_TransacoesComCPF;
}
