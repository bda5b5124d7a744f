#include "validator/registros_resumo.h"

#include <cinttypes>
#include <string>

#include "support/log.h"
#include "validator/analisar_registro.h"
#include "validator/formatos.h"
#include "validator/regras_comuns.h"

namespace {

inline constexpr std::size_t kBuffer1100 = 300;
inline constexpr std::size_t kBuffer1110 = 1000;
inline constexpr int kRecuo1110 = 4;
// The first 8 digits of a CNPJ name the company and the rest the branch and check digits, so the
// branches of one liquidator share a key.
inline constexpr std::size_t kTamRaizCNPJ = 8;
// Dates are written year first, so six characters give year and month: "20240315" gives "202403".
inline constexpr std::size_t kTamAnoMes = 6;
inline constexpr int kTipoTecnDinheiro = 7;
// Layout of the VALOR and QTD fields of 1100 and 1110, for the rebuilt fields.
inline constexpr std::int32_t kTamValor = 18;
inline constexpr std::int32_t kDecimaisValor = 2;
inline constexpr std::int32_t kTamQtd = 10;
// The largest int64, 9223372036854775807, read as cents; the next constant is the same number read
// as a plain count.
inline constexpr const char* kLimiteDinheiro = "92.233.720.368.547.758,07";
inline constexpr const char* kLimiteContagem = "9.223.372.036.854.775.807";

// Fields, 0-based.
enum : int { k1100_COD_IP_PAR = 1, k1100_COD_CLIENTE = 2, k1100_IND_COMEX = 3, k1100_IND_EXTEMP = 4,
             k1100_DT_INI = 5, k1100_DT_FIN = 6, k1100_VALOR = 7, k1100_QTD = 8 };
enum : int { k1110_COD_MCAPT = 1, k1110_DT_OP = 2, k1110_VALOR = 3, k1110_QTD = 4, k1110_CNPJ_LIQ = 5 };
inline constexpr int k0200_TIPO_TECN = 3;

bool Preenchido(const LeiauteCampo& campo) { return campo.Preenchido != 0; }

std::string Milhar(std::int64_t v) { return FormatarMilhar(v); }

std::string Centavos(std::int64_t v) {
  char texto[64];
  FormatarCentavos(v, texto, sizeof texto);
  return texto;
}

const char* Plural(std::int64_t n) { return n == 1 ? "" : "s"; }


// Keeps the text, position and length beside the number, because the group check reports at this
// line after other lines have been read and has to rebuild the field.
ValorCampo Figura(const LeiauteCampo& campo, std::int64_t valor) {
  return ValorCampo{valor, campo.Valor, campo.Posicao, campo.Tamanho()};
}

// Sums of the group figures: plain int64 beside a mark of the run.
void SomarFigura(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo, std::int64_t& soma,
                 bool& estouro, std::int64_t parcela, bool dinheiro) {
  // Number and mark are joined so that SomarComLimite can do the overflow test, then written back
  // separately. The VALOR and QTD sums of the 1110 lines share one mark, so an overflow in either
  // stops both.
  SomaCentavos s{soma, estouro};
  SomarComLimite(e, c, campo, s, parcela, dinheiro);
  soma = s.Valor;
  estouro = s.Estourou;
}

// The 1100 steps on dates (step 7).
void Datas1100(ExecucaoValidacao& e, const ChamadaRegra& c) {
  LeiauteRegistro& r = *c.Registro;
  const LeiauteCampo& ini = r.Campos[k1100_DT_INI];
  const LeiauteCampo& fin = r.Campos[k1100_DT_FIN];
  // A missing date leaves no period to judge.
  if (!Preenchido(ini) || !Preenchido(fin)) return;
  // Text order is calendar order for these dates. An inverted period ends the tests here, so it
  // gets this finding alone.
  if (ini.Valor > fin.Valor) {
    RegistrarErroCampo(e, c, fin,
                       Formatar("No campo DT_FIN a data final deve ser superior a data inicial %s do campo DT_INI e "
                                "não: %s.",
                                ini.Valor.c_str(), fin.Valor.c_str()),
                       kBuffer1100);
    return;
  }
  const ContextoValidacao& ctx = e.Contexto;
  // These are the limits of the file's period; while either is unknown there is nothing to compare
  // with.
  if (ctx.DataInicial.empty() || ctx.DataFinal.empty()) return;
  // Just the value 0 takes this branch. The extemporaneous 1, an invalid value and the -1 of an
  // unfilled IND_EXTEMP go on to the tests after it.
  if (e.ExtemporaneoAtual == 0) {
    if (ini.Valor < ctx.DataInicial) {
      RegistrarErroCampo(e, c, ini,
                         Formatar("No campo DT_INI a data inicial deve ser igual ou superior a data inicial %s do "
                                  "campo DT_INI no registro 0000 e não: %s.",
                                  ctx.DataInicial.c_str(), ini.Valor.c_str()),
                         kBuffer1100);
    }
    if (fin.Valor > ctx.DataFinal) {
      RegistrarErroCampo(e, c, fin,
                         Formatar("No campo DT_FIN a data final deve ser igual ou inferior a data final %s do campo "
                                  "DT_FIN no registro 0000 e não: %s.",
                                  ctx.DataFinal.c_str(), fin.Valor.c_str()),
                         kBuffer1100);
    }
    if (ctx.Finalidade == 3) {
      // In finalidade 3 a line covers a single month: 20240101 to 20240131 gives 202401 twice and
      // passes, 20240115 to 20240214 gives 202401 and 202402 and is reported.
      const std::string mesIni = ini.Valor.substr(0, kTamAnoMes);
      const std::string mesFin = fin.Valor.substr(0, kTamAnoMes);
      if (mesIni != mesFin) {
        RegistrarErroCampo(e, c, fin,
                           Formatar("No campo %02d - DT_FIN o Ano/Mês da data final %s está diferente do Ano/Mês da "
                                    "data inicial %s do campo %02d - DT_INI.",
                                    fin.Indice + 1, mesFin.c_str(), mesIni.c_str(), ini.Indice + 1),
                           kBuffer1100);
      } else if (e.ClienteAtual != nullptr && e.Regras.FaltaRegistroCliente_1100) {
        // The rule may not be installed, hence the test before the call. It works on the client
        // code that ValidarRegistro_1100 stored before it called this function.
        e.Regras.FaltaRegistroCliente_1100(e, e.CodigoClienteAtual, mesIni, c);
      }
    }
    return;
  }
  // An extemporaneous period has to lie wholly before the file's. With a DataInicial of 20240101,
  // the period 20231201 to 20231231 passes, while one that ends on 20240101 gets the finding on
  // DT_FIN.
  if (ini.Valor >= ctx.DataInicial) {
    RegistrarErroCampo(e, c, ini,
                       Formatar("Para informação extemporânea no campo DT_INI a data inicial deve ser inferior a data "
                                "inicial %s do campo DT_INI no registro 0000 e não: %s.",
                                ctx.DataInicial.c_str(), ini.Valor.c_str()),
                       kBuffer1100);
  }
  if (fin.Valor >= ctx.DataInicial) {
    RegistrarErroCampo(e, c, fin,
                       Formatar("Para informação extemporânea no campo DT_FIN a data final deve ser inferior a data "
                                "inicial %s do campo DT_INI no registro 0000 e não: %s.",
                                ctx.DataInicial.c_str(), fin.Valor.c_str()),
                       kBuffer1100);
  }
}

// 1100 step 10, the CPF half: the non-extemporaneous 1100 lines of a CPF
// client that is not exempt yet.
void SomarCPF1100(ExecucaoValidacao& e, const ChamadaRegra& c, std::int64_t v, std::int64_t q) {
  if (e.ExtemporaneoAtual != 0 || e.ClienteAtual == nullptr) return;
  TransacoesCPF* achado = TransacoesDe(e, *e.ClienteAtual);
  // Null means that there are no CPF totals to keep for this client. An exempt CPF needs no
  // further sums, and its stored lines have been given up.
  if (achado == nullptr || achado->Isento != 0) return;
  TransacoesCPF& cpf = *achado;
  LeiauteRegistro& r = *c.Registro;
  // The place of the line is kept because the check at the end of the block reports at each stored
  // line, not once per CPF.
  e.LinhasCPF.Acrescentar(cpf.R1100.Linhas, c.Posicao, c.Linha);
  // Both sums are local copies. They have to go back through Guardar, or this line's part would be
  // lost.
  SomaCentavos somaValor = e.LinhasCPF.Soma(cpf, TransacoesCPF::R1100_VALOR);
  SomaCentavos somaQtd = e.LinhasCPF.Soma(cpf, TransacoesCPF::R1100_QTD);
  SomarComLimite(e, c, r.Campos[k1100_VALOR], somaValor, v, true);
  SomarComLimite(e, c, r.Campos[k1100_QTD], somaQtd, q, false);
  e.LinhasCPF.Guardar(cpf, TransacoesCPF::R1100_VALOR, somaValor);
  e.LinhasCPF.Guardar(cpf, TransacoesCPF::R1100_QTD, somaQtd);
  // An overflowed sum is far beyond both limits.
  const bool valor = somaValor.Estourou || somaValor.Valor >= LimiteValorCPF;
  const bool qtd = somaQtd.Estourou || somaQtd.Valor >= LimiteQtdCPF;
  // Exemption takes both limits; with one of them reached the sums simply go on. Once it is set,
  // the stored lines are no longer needed and are released.
  if (valor && qtd) {
    cpf.Isento = 1;
    e.LinhasCPF.Liberar(cpf);
  }
}

void Tracar1100(const char* texto, int linhaFonte) {
  if (NivelLog.load() < kNivelTracoRegra) return;
  GravarLog(kNivelTracoRegra, "  %s Linha fonte: %d\n", texto, linhaFonte);
}

void TracarVerificacao(const char* nome, const ExecucaoValidacao& e, const ChamadaRegra& c) {
  if (NivelLog.load() < kNivelTracoRegra) return;
  GravarLog(kNivelTracoRegra, "  %s(0x%08x) Linha fonte: %d\n", nome, Endereco32(&e.Contexto), c.LinhaFonte);
}

// A group finding at the stored line, on its rebuilt field.
void ErroFigura(ExecucaoValidacao& e, std::int64_t posicao, std::int64_t linha, LeiauteRegistro* registro,
                const ValorCampo& valor, int indice, std::int32_t tamanho, std::int32_t decimais, const char* nome,
                const std::string& mensagem) {
  // Index, place and text come from the stored figure, while size, decimals and name come from the
  // caller. The layout constants at the top must therefore agree with the record's real layout.
  const CopiaCampo copia{indice, valor.Posicao, valor.Tamanho, valor.Texto};
  const LeiauteCampo campo = ReconstruirCampo(copia, CAMPO_NUMERICO, tamanho, nome, decimais);
  SalvarErroArquivo(e, posicao, linha, registro, indice, &campo, ERRO_REJEICAO, mensagem);
}

}  // namespace

// Adds one part and reports the line that takes the sum past int64. From then on Estourou stays
// set and further parts are ignored, so a sum has at most one such finding, at the line where it
// happened. Whoever reads the sum has to look at Estourou first, since Valor then lacks parts.
// dinheiro merely selects how the limit is written in the message.
void SomarComLimite(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo, SomaCentavos& soma,
                    std::int64_t parcela, bool dinheiro) {
  if (soma.Estourou) return;
  if (SomarCentavos(soma, parcela)) return;
  RegistrarErroCampo(e, c, campo,
                     Formatar("Campo %02d - '%s' com valor %s leva a soma acima do limite de %s.", campo.Indice + 1,
                              campo.Nome, campo.Valor.c_str(), dinheiro ? kLimiteDinheiro : kLimiteContagem));
}

void SomarIntermediacao(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo, std::int64_t parcela) {
  const Cliente0100* cliente = e.ClienteAtual;
  // Lines of clients whose IND_SUB is not 1 add nothing, and neither do lines without a known
  // client.
  if (cliente == nullptr || cliente->IND_SUB != 1) return;
  BeneficiarioRCAD* b = BeneficiarioDe(e, *cliente);
  if (b == nullptr) return;
  // The null test on b comes first because the key is dereferenced at once. The same key serves to
  // read the sum and to store it, as part of it may be held in ComplementosRCAD_B.
  const ChaveCompacta& chave = *e.RCAD_B.ChavePorNumero(cliente->NumeroBeneficiario);
  SomaCentavos soma = b->SomaIntermediacao(chave, e.ComplementosRCAD_B);
  SomarComLimite(e, c, campo, soma, parcela, true);
  b->GuardarIntermediacao(chave, soma, e.ComplementosRCAD_B);
}

// Marks the capture means as used and returns true at its first reference, false later. The
// beneficiary of the client that is current at that moment gets the count; without a current
// client the mark is set and nobody is credited.
bool ReferenciarMeioCaptura(ExecucaoValidacao& e, MeioCaptura0200& meio) {
  if (meio.Referenciado != 0) return false;
  meio.Referenciado = 1;
  // The beneficiary's count of distinct capture means: at a capture means'
  // first reference its pair with this beneficiary cannot have been counted.
  if (e.ClienteAtual == nullptr) return true;
  if (BeneficiarioRCAD* b = BeneficiarioDe(e, *e.ClienteAtual)) ++b->QtdMeiosCaptura;
  return true;
}

void ValidarRegistro_1001(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_1001");
  AnalisarRegistro(e, c.Posicao, c.Linha, *c.Registro);
}

void ValidarRegistro_1100(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_1100");
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);
  ContextoValidacao& ctx = e.Contexto;

  // A new current group: nothing of the previous 1100 stays current, even
  // when this line's VALOR is not filled.
  e.ClienteAtual = nullptr;
  e.ParceiraAtual = nullptr;
  e.ResumoAtual = nullptr;
  e.ContadoresR1100 = {};
  e.EstouroSomas1110 = false;

  const LeiauteCampo& par = r.Campos[k1100_COD_IP_PAR];
  if (PreenchidoNaoVazio(par)) {
    const auto it = e.R0300_Parceiras.find(par.Valor);
    if (it == e.R0300_Parceiras.end()) {
      RegistrarErroCampo(e, c, par,
                         Formatar("Não existe nenhum registro 0300 com esse COD_IP_PAR '%s'.", par.Valor.c_str()),
                         kBuffer1100);
    } else {
      // Besides the mark, the entry itself becomes current: the 1110 lines of this group compare
      // its CNPJ root with their CNPJ_LIQ.
      it->second.Referenciado = 1;
      e.ParceiraAtual = &it->second;
    }
  }
  const LeiauteCampo& cli = r.Campos[k1100_COD_CLIENTE];
  std::uint32_t numeroCliente = 0;  // its entry number + 1, for the summary key
  if (PreenchidoNaoVazio(cli)) {
    const auto [it, numero] = e.R0100_Clientes.ProcurarNumerado(cli.Valor);
    numeroCliente = numero;
    if (it == e.R0100_Clientes.end()) {
      RegistrarErroCampo(e, c, cli,
                         Formatar("Não existe nenhum registro 0100 com esse COD_CLIENTE '%s'.", cli.Valor.c_str()),
                         kBuffer1100);
    } else {
      it->second.Referenciado = 1;
      it->second.TemR1100 = 1;
      // The CPF sums, the intermediation sums and the capture-means count of the group go to this
      // client. With an unknown code it stays null and they are skipped.
      e.ClienteAtual = &it->second;
      e.CodigoClienteAtual = e.R0100_Clientes.Texto(it->first, e.TextoClienteAtual);
    }
  }
  // Both must be filled: two empty fields are equal as text but do not conflict.
  if (Preenchido(par) && Preenchido(cli) && par.Valor == cli.Valor) {
    RegistrarErroCampo(e, c, cli,
                       Formatar("O conteúdo desse campo '%s' não pode ser igual ao conteúdo do campo %02d - COD_IP_PAR "
                                "'%s'.",
                                cli.Valor.c_str(), par.Indice + 1, par.Valor.c_str()),
                       kBuffer1100);
  }
  const LeiauteCampo& comex = r.Campos[k1100_IND_COMEX];
  if (Preenchido(comex)) {
    if (comex.Valor == "0" || comex.Valor == "1") {
      // Slot 0 or 1 records that this value occurred in the file. Another value marks neither slot
      // and is reported.
      ctx.IndicadoresComex[comex.Valor == "0" ? 0 : 1] = 1;
    } else {
      RegistrarErroCampo(e, c, comex,
                         Formatar("No campo IND_COMEX o indicador de pagamento ao exterior pode ser 0 ou 1 e não: "
                                  "'%s'.",
                                  comex.Valor.c_str()),
                         kBuffer1100);
    }
  }
  // Set anew for each 1100, so that an unfilled field does not inherit the value of the line
  // before. The CPF sums and the exemption in the 1110 handler act on 0 alone, hence not on -1.
  e.ExtemporaneoAtual = -1;
  const LeiauteCampo& extemp = r.Campos[k1100_IND_EXTEMP];
  if (Preenchido(extemp)) {
    const std::int64_t x = LerInteiro(extemp, -1);
    // A number beyond int32 becomes -1 instead of being cut by the cast: 4294967296 would turn
    // into 0 and pass for an ordinary line.
    e.ExtemporaneoAtual = x >= 0 && x <= INT32_MAX ? static_cast<std::int32_t>(x) : -1;
    if (x == 1 && ctx.Finalidade == 2) {
      RegistrarErroCampo(e, c, extemp, "Em remessa de arquivo retificador não são aceitos registros extemporâneos.",
                         kBuffer1100);
    }
    if (x != 0 && x != 1) {
      RegistrarErroCampo(e, c, extemp,
                         Formatar("No campo IND_EXTEMP o indicador de informação extemporânea pode ser 0 ou 1 e não: "
                                  "'%s'.",
                                  extemp.Valor.c_str()),
                         kBuffer1100);
    }
  }
  // Has to come after the client and ExtemporaneoAtual were set, since the date tests take both
  // from the run's state.
  Datas1100(e, c);

  const LeiauteCampo& ini = r.Campos[k1100_DT_INI];
  const LeiauteCampo& fin = r.Campos[k1100_DT_FIN];
  const LeiauteCampo& valor = r.Campos[k1100_VALOR];
  // The summary key: the duplicate set looks it up, and a line with VALOR
  // makes or finds its summary below.
  const bool distinguivel =
      Preenchido(cli) && Preenchido(comex) && Preenchido(extemp) && Preenchido(ini) && Preenchido(fin);
  // VALOR alone decides whether the line has a summary, even when fields of the duplicate key are
  // missing.
  const bool comResumo = Preenchido(valor);
  ChaveResumo chaveResumo;
  if (distinguivel || comResumo) {
    // The form follows the key's text alone, as the 1500's look-up finds it.
    if (!PreenchidoNaoVazio(cli)) numeroCliente = e.R0100_Clientes.NumeroDe(cli.Valor);
    chaveResumo = ChaveResumo1100(numeroCliente, cli.Valor, comex.Valor, extemp.Valor, ini.Valor);
  }
  if (distinguivel) {
    ChaveDistinta chave;
    // The partner and DT_FIN belong to this key but not to the summary key. Two lines that differ
    // just in DT_FIN, say 20240115 and 20240131, are thus no duplicates though they share one
    // summary. An empty partner takes part as it is, since distinguivel does not ask for it.
    chave << par.Valor << cli.Valor << comex.Valor << extemp.Valor << ini.Valor << fin.Valor;
    const DatasDistinto1100 datas = DatasDistinto1100::De(par.Valor, ini.Valor, fin.Valor);
    if (const auto primeiro = e.R1100_Distintos.Procurar(chaveResumo, datas, chave)) {
      RegistrarErroCampo(e, c, r.Campos[0],
                         Formatar("Esse registro 1100 já foi encontrado na linha %s e posição %s no arquivo.",
                                  Milhar(primeiro->Linha).c_str(), Milhar(primeiro->Posicao).c_str()),
                         kBuffer1100);
    } else {
      // Only a first occurrence is inserted, so a third equal line is also reported with the place
      // of the first.
      e.R1100_Distintos.Inserir(chaveResumo, datas, chave, PrimeiroDistinto{c.Linha, c.Posicao, 0}, comResumo);
    }
  }

  // Without VALOR the counters keep Presente false. The 1110 lines below then skip their tests
  // against this line, and the group check compares nothing.
  if (!comResumo) return;
  const std::int64_t v = LerCentavos(valor, 0);
  // In finalidade 3 a zero is accepted here, and the same holds for QTD and for the figures of the
  // 1110.
  if (v == 0 && ctx.Finalidade != 3) {
    RegistrarErroCampo(e, c, valor, Formatar("No campo %02d - '%s' o valor é 0,00!", valor.Indice + 1, valor.Nome),
                       kBuffer1100);
  }
  ContadoresGrupo1100& g = e.ContadoresR1100;
  g.Presente = true;
  g.Posicao = c.Posicao;
  g.Linha = c.Linha;
  g.Registro = c.Registro;
  g.VALOR = Figura(valor, v);

  const LeiauteCampo& qtd = r.Campos[k1100_QTD];
  if (Preenchido(qtd)) {
    const std::int64_t q = LerInteiro(qtd, 0);
    if (q == 0 && ctx.Finalidade != 3) {
      RegistrarErroCampo(e, c, qtd, Formatar("No campo %02d - '%s' o valor é 0!", qtd.Indice + 1, qtd.Nome),
                         kBuffer1100);
    }
    g.QTD = Figura(qtd, q);
    // Reached with VALOR and QTD both filled; a line that lacks either enters neither of the CPF
    // sums, nor the list of lines to report.
    SomarCPF1100(e, c, v, q);
  }

  // Stays current until VerificacaoRegistro_1100 closes the group or the next 1100 starts.
  e.ResumoAtual = e.R1100_Resumos.Inserir(chaveResumo, c.Posicao, c.Linha).first;

  SomarIntermediacao(e, c, valor, v);
}

void ValidarRegistro_1110(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_1110", {}, kRecuo1110);
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);
  const ContextoValidacao& ctx = e.Contexto;

  // A new current 1110 (the sums of the 1100 stay); its 1115 sums start over.
  ContadoresGrupo1110& g = e.ContadoresR1110;
  // The fields are reset one by one because g also carries SomaVALOR, SomaQTD and Quantidade for
  // the whole 1100 group; assigning an empty object would wipe them.
  g.Presente = false;
  g.Posicao = 0;
  g.Linha = 0;
  g.Registro = nullptr;
  g.VALOR = {};
  g.QTD = {};
  e.EstouroSomas1115 = false;
  e.MeioCapturaAtual = nullptr;

  // Stays 0 when COD_MCAPT is empty or unknown. As 0 is not kTipoTecnDinheiro, such a line is
  // still required to have a CNPJ_LIQ.
  std::int64_t t = 0;
  std::int64_t linha0200 = 0, posicao0200 = 0;
  const LeiauteCampo& mcapt = r.Campos[k1110_COD_MCAPT];
  if (PreenchidoNaoVazio(mcapt)) {
    const auto it = e.R0200_MeiosCaptura.find(mcapt.Valor);
    if (it == e.R0200_MeiosCaptura.end()) {
      RegistrarErroCampo(e, c, mcapt,
                         Formatar("Não existe nenhum registro 0200 com esse COD_MCAPT '%s'.", mcapt.Valor.c_str()),
                         kBuffer1110);
    } else {
      MeioCaptura0200& meio = it->second;
      e.MeioCapturaAtual = &meio;
      t = meio.TIPO_TECN;
      linha0200 = meio.Linha;
      posicao0200 = meio.PosicaoNoArquivo;
      // One ordinary operation through technology types 1 to 4 exempts the CPF at once, whatever
      // its totals. Types outside that range and extemporaneous groups do not. Either of the two
      // marks keeps the CPF out of the 1100 check at the end of the block.
      if (e.ExtemporaneoAtual == 0 && e.ClienteAtual != nullptr && t >= 1 && t <= 4) {
        if (TransacoesCPF* cpf = TransacoesDe(e, *e.ClienteAtual)) {
          cpf->Isento = 1;
          cpf->IsentoConjunto = 1;
          e.LinhasCPF.Liberar(*cpf);
        }
      }
      ReferenciarMeioCaptura(e, meio);
    }
  }

  // The table's 1100 row holds the text of the last such line; Presente tells whether it opened a
  // group with a VALOR. Period and duplicate tests are made only in that case.
  const bool tem1100 = e.ContadoresR1100.Presente;
  const LeiauteRegistro& r1100 = e.TabelaRegistros[LinhaRegistro("1100")];
  const LeiauteCampo& dtop = r.Campos[k1110_DT_OP];
  if (Preenchido(dtop) && tem1100 && Preenchido(r1100.Campos[k1100_DT_INI]) &&
      Preenchido(r1100.Campos[k1100_DT_FIN])) {
    const std::string& ini = r1100.Campos[k1100_DT_INI].Valor;
    const std::string& fin = r1100.Campos[k1100_DT_FIN].Valor;
    // Both ends belong to the period: for 20240301 to 20240331, the date 20240331 passes and
    // 20240401 is reported.
    if (dtop.Valor < ini) {
      RegistrarErroCampo(e, c, dtop,
                         Formatar("No campo DT_OP a data da operação deve ser igual ou superior a data inicial %s do "
                                  "campo DT_INI no registro 1100 e não: %s.",
                                  ini.c_str(), dtop.Valor.c_str()),
                         kBuffer1110);
    }
    if (dtop.Valor > fin) {
      RegistrarErroCampo(e, c, dtop,
                         Formatar("No campo DT_OP a data da operação deve ser inferior ou igual a data final %s do "
                                  "campo DT_FIN no registro 1100 e não: %s.",
                                  fin.c_str(), dtop.Valor.c_str()),
                         kBuffer1110);
    }
  }

  const LeiauteCampo& liq = r.Campos[k1110_CNPJ_LIQ];
  if (tem1100 && Preenchido(r1100.Campos[k1100_COD_CLIENTE]) && Preenchido(r1100.Campos[k1100_IND_COMEX])) {
    ChaveDistinta chave;
    // The client and IND_COMEX come from the 1100, as a 1110 does not carry them, so equal lines
    // under different 1100 lines of one client are found too. CNPJ_LIQ counts even when empty: two
    // cash lines that agree in the rest are duplicates.
    chave << r1100.Campos[k1100_COD_CLIENTE].Valor << r1100.Campos[k1100_IND_COMEX].Valor << mcapt.Valor
          << dtop.Valor << liq.Valor;
    if (const auto primeiro = ProcurarDistinto(e.R1110_Distintos, chave)) {
      RegistrarErroCampo(e, c, r.Campos[0],
                         Formatar("Esse registro 1110 já foi encontrado na linha %s e posição %s no arquivo.",
                                  Milhar(primeiro->Linha).c_str(), Milhar(primeiro->Posicao).c_str()),
                         kBuffer1110);
    } else {
      InserirDistinto(e.R1110_Distintos, chave, PrimeiroDistinto{c.Linha, c.Posicao, 0});
    }
  }

  // Used for its field number in the messages alone. The row's content may belong to another
  // capture means, so the technology type that is judged is t, from the entry found above.
  const LeiauteCampo& tipoTecn = e.TabelaRegistros[LinhaRegistro("0200")].Campos[k0200_TIPO_TECN];
  std::string raiz;
  if (PreenchidoNaoVazio(liq)) {
    if (t == kTipoTecnDinheiro) {
      RegistrarErroCampo(e, c, liq,
                         Formatar("É vedado o preenchimento do campo %02d - CNPJ_LIQ porque no campo %02d - TIPO_TECN "
                                  "do registro 0200 correspondente tem o valor '%s' na linha %s e posição %s no "
                                  "arquivo.",
                                  liq.Indice + 1, tipoTecn.Indice + 1, TextoTipoTecnologia(kTipoTecnDinheiro),
                                  Milhar(linha0200).c_str(), Milhar(posicao0200).c_str()),
                         kBuffer1110);
    }
    // Kept beyond this branch: with a filled VALOR the line is added to RCAD_F under this root,
    // also when CNPJ_LIQ got a finding here.
    raiz = liq.Valor.substr(0, kTamRaizCNPJ);
    const auto mesmaRaiz = [&raiz](const std::string& cnpj) {
      // The length test keeps a shorter CNPJ, such as an empty one, from being compared at all.
      return cnpj.size() >= kTamRaizCNPJ && cnpj.compare(0, kTamRaizCNPJ, raiz) == 0;
    };
    // The institution itself or the group's partner may be the liquidator without a 0002 line.
    const bool propria = mesmaRaiz(ctx.CNPJ_Instituicao) || (e.ParceiraAtual != nullptr && mesmaRaiz(e.ParceiraAtual->CNPJ));
    if (!propria) {
      const auto it = e.R0002_Liquidantes.find(raiz);
      if (it == e.R0002_Liquidantes.end()) {
        RegistrarErroCampo(e, c, liq, "Não existe registro 0002 com este CNPJ raiz deste liquidante.", kBuffer1110);
      } else {
        // This mark keeps VerificacaoRegistro_0002 from reporting the liquidator as never referred
        // to.
        it->second.Referenciado = 1;
      }
    }
  } else if (t != kTipoTecnDinheiro) {
    RegistrarErroCampo(e, c, liq,
                       Formatar("É obrigatório o preenchimento do campo %02d - CNPJ_LIQ porque no campo %02d - "
                                "TIPO_TECN do registro 0200 correspondente não tem o valor '%s' na linha %s e posição "
                                "%s no arquivo.",
                                liq.Indice + 1, tipoTecn.Indice + 1, TextoTipoTecnologia(kTipoTecnDinheiro),
                                Milhar(linha0200).c_str(), Milhar(posicao0200).c_str()),
                       kBuffer1110);
  }

  const LeiauteCampo& valor = r.Campos[k1110_VALOR];
  // Without VALOR the line leaves g.Presente false and adds nothing to the sums of the 1100 or to
  // RCAD_F.
  if (!Preenchido(valor)) return;
  const std::int64_t v = LerCentavos(valor, 0);
  if (v == 0 && ctx.Finalidade != 3) {
    RegistrarErroCampo(e, c, valor, Formatar("No campo %02d - '%s' o valor é 0,00!", valor.Indice + 1, valor.Nome),
                       kBuffer1110);
  }
  g.Presente = true;
  g.Posicao = c.Posicao;
  g.Linha = c.Linha;
  g.Registro = c.Registro;
  g.VALOR = Figura(valor, v);
  // Goes into the group's sum, which VerificacaoRegistro_1100 compares with the VALOR of the 1100.
  SomarFigura(e, c, valor, g.SomaVALOR, e.EstouroSomas1110, v, true);

  const LeiauteCampo& qtd = r.Campos[k1110_QTD];
  if (Preenchido(qtd)) {
    const std::int64_t q = LerInteiro(qtd, 0);
    if (q == 0 && ctx.Finalidade != 3) {
      RegistrarErroCampo(e, c, qtd, Formatar("No campo %02d - '%s' o valor é 0!", qtd.Indice + 1, qtd.Nome),
                         kBuffer1110);
    }
    g.QTD = Figura(qtd, q);
    SomarFigura(e, c, qtd, g.SomaQTD, e.EstouroSomas1110, q, false);
    // The number of 1110 lines quoted in the messages of the 1100 check; lines with VALOR but no
    // QTD are not in it.
    ++g.Quantidade;
  }
  // The total per liquidator root runs on across groups. It is a sum of its own with its own mark,
  // so an overflow among the group's sums does not stop it.
  if (!raiz.empty()) SomarComLimite(e, c, valor, e.RCAD_F[raiz], v, true);
}

// Closes the 1100 group: compares its declared VALOR and QTD with the sums of its 1110 lines, then
// clears the group. The clearing at the end also happens when nothing was compared, for instance
// once the error limit is reached, so no figure stays current for lines that follow.
void VerificacaoRegistro_1100(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarVerificacao("VerificacaoRegistro_1100", e, c);
  const ContadoresGrupo1100& g = e.ContadoresR1100;
  const ContadoresGrupo1110& s = e.ContadoresR1110;
  // Only a current 1100 is compared: one whose VALOR was not filled already
  // has its own finding, and its empty figure has no line to report at.
  const bool comparar = g.Presente && !LimiteErrosAtingido(e) && !(e.Contexto.Finalidade == 3 && g.QTD.Valor == 0);
  if (comparar) {
    // After an overflow the sum lacks parts, so equality would prove nothing and the mark alone
    // counts as a mismatch. Otherwise the cents are compared exactly: a VALOR of 1.000,00 over
    // lines of 600,00 and 300,00 gives 100000 against 90000 and is reported.
    if (e.EstouroSomas1110 || g.VALOR.Valor != s.SomaVALOR) {
      ErroFigura(e, g.Posicao, g.Linha, g.Registro, g.VALOR, k1100_VALOR, kTamValor, kDecimaisValor,
                 "VALOR - Valor total das operações",
                 Formatar("Registro 1100 com VALOR '%s' que não confere com o somatório VALOR '%s' de %s registro%s "
                          "1110.",
                          Centavos(g.VALOR.Valor).c_str(), Centavos(s.SomaVALOR).c_str(), Milhar(s.Quantidade).c_str(),
                          Plural(s.Quantidade)));
    }
    // A QTD that was not filled has its own finding.
    if (!g.QTD.Texto.empty() && !LimiteErrosAtingido(e) && (e.EstouroSomas1110 || g.QTD.Valor != s.SomaQTD)) {
      ErroFigura(e, g.Posicao, g.Linha, g.Registro, g.QTD, k1100_QTD, kTamQtd, 0, "QTD - Quantidade de operações",
                 Formatar("Registro 1100 com QTD '%" PRId64 "' que não confere com o somatório QTD '%" PRId64
                          "' de %s registro%s 1110.",
                          g.QTD.Valor, s.SomaQTD, Milhar(s.Quantidade).c_str(), Plural(s.Quantidade)));
    }
  }
  Tracar1100("Zerando Contadores R1100", c.LinhaFonte);
  e.ContadoresR1100 = {};
  e.ResumoAtual = nullptr;
}

// Compares the current 1110 with the sums of its 1115 lines. Unlike the 1100 check it clears
// nothing, because the same counters hold the sums that VerificacaoRegistro_1100 still needs. It
// has to run before the next 1110 replaces VALOR and QTD.
void VerificacaoRegistro_1110(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarVerificacao("VerificacaoRegistro_1110", e, c);
  const ContadoresGrupo1110& g = e.ContadoresR1110;
  const ContadoresGrupo1115& s = e.ContadoresR1115;
  if (!g.Presente || LimiteErrosAtingido(e)) return;
  if (e.Contexto.Finalidade == 3 && g.SomaQTD == 0) return;
  if (e.EstouroSomas1115 || g.VALOR.Valor != s.SomaVALOR) {
    ErroFigura(e, g.Posicao, g.Linha, g.Registro, g.VALOR, k1110_VALOR, kTamValor, kDecimaisValor,
               "VALOR - Valor total diário das operações realizadas na data",
               Formatar("Registro 1110 com VALOR '%s' que não confere com o somatório VALOR '%s' de %s registro%s "
                        "1115.",
                        Centavos(g.VALOR.Valor).c_str(), Centavos(s.SomaVALOR).c_str(), Milhar(s.Quantidade).c_str(),
                        Plural(s.Quantidade)));
  }
  // The limit is tested again since the VALOR finding may just have reached it. Each counted 1115
  // stands for one operation, so a QTD of 12 over 11 of them is reported.
  if (!g.QTD.Texto.empty() && !LimiteErrosAtingido(e) && g.QTD.Valor != s.Quantidade) {
    ErroFigura(e, g.Posicao, g.Linha, g.Registro, g.QTD, k1110_QTD, kTamQtd, 0,
               "QTD - Quantidade total diária de operações realizadas na data",
               Formatar("Registro 1110 com QTD '%" PRId64 "' que não confere com %s registro%s 1115.", g.QTD.Valor,
                        Milhar(s.Quantidade).c_str(), Plural(s.Quantidade)));
  }
}

void VerificacaoRegistro_1100_TransacoesComCPF(ExecucaoValidacao& e, const ChamadaRegra& c) {
  if (NivelLog.load() >= kNivelTracoRegra) {
    GravarLog(kNivelTracoRegra, "  VerificacaoRegistro_1100_TransacoesComCPF(%" PRId64 ", %" PRId64 ", 0x%08x, 0x%08x) "
              "Linha fonte: %d\n", c.Posicao, c.Linha, Endereco32(c.Registro), Endereco32(&e.Contexto), c.LinhaFonte);
  }
  if (e.Contexto.Finalidade == 3) return;
  // Only the CPFs not exempt that kept 1100 lines can have a finding: those
  // alone are put in CPF order, so a table of exempt CPFs costs no order.
  const auto candidato = [](const TransacoesCPF& t) {
    return t.Isento == 0 && t.IsentoConjunto == 0 && !t.R1100.Linhas.empty();
  };
  // A false from the callback ends the walk over the CPFs, a true goes on to the next one.
  e.TransacoesComCPF.PercorrerEscolhidas(candidato, [&](const auto& entrada) {
    if (LimiteErrosAtingido(e)) return false;
    const auto& cpf = entrada.first;
    const TransacoesCPF& t = entrada.second;
    // The 1500 half is added to local copies, so the stored 1100 sums stay unchanged. It may have
    // no lines, in which case the message names the 1100 records alone.
    const MetadeTransacoesCPF& metade = e.LinhasCPF.Metade1500(t);
    const bool com1500 = !metade.Linhas.empty();
    const char* origem = com1500 ? "de registros 1100 e 1500" : "de registros 1100";
    SomaCentavos valor = e.LinhasCPF.Soma(t, TransacoesCPF::R1100_VALOR);
    SomaCentavos qtd = e.LinhasCPF.Soma(t, TransacoesCPF::R1100_QTD);
    SomarCentavos(valor, metade.ValorVALOR);
    SomarCentavos(qtd, metade.ValorQTD);
    // An overflow in either half or in their addition counts as limit reached; the number itself
    // is then not compared.
    const bool valorEstourou = valor.Estourou || e.LinhasCPF.Soma(t, TransacoesCPF::R1500_VALOR).Estourou;
    const bool qtdEstourou = qtd.Estourou || e.LinhasCPF.Soma(t, TransacoesCPF::R1500_QTD).Estourou;
    std::string motivoValor, motivoQtd;
    // One figure below its limit is enough for a finding. A CPF that reaches the value but not the
    // quantity gets one reason in the message, one that misses both gets two.
    if (!valorEstourou && valor.Valor < LimiteValorCPF) {
      motivoValor = Formatar(" O valor total mensal %s é %s inferior a %s.", origem, FormatarValor(valor.Valor).c_str(),
                             FormatarValor(LimiteValorCPF).c_str());
    }
    if (!qtdEstourou && qtd.Valor < LimiteQtdCPF) {
      motivoQtd = Formatar(" A quantidade total mensal %s é %s inferior a %s.", origem, Milhar(qtd.Valor).c_str(),
                           Milhar(LimiteQtdCPF).c_str());
    }
    // Both limits reached together with the 1500 lines: nothing to remove.
    if (motivoValor.empty() && motivoQtd.empty()) return true;
    const std::string mensagem = Formatar(
        "Deve ser removido esse registro 1100 e seus registros descendentes referente ao CPF %s. Motivo:%s%s",
        std::string(cpf).c_str(), motivoValor.c_str(), motivoQtd.c_str());
    // A record-level finding about field 02: no content of that earlier line.
    LeiauteRegistro* registro = &e.TabelaRegistros[LinhaRegistro("1100")];
    LeiauteCampo campo = registro->Campos[k1100_COD_IP_PAR];
    campo.Valor.clear();
    campo.Posicao = 0;
    // Returning false from the inner walk ends the lines of this CPF alone; parou carries the stop
    // to the walk over the CPFs.
    bool parou = false;
    e.LinhasCPF.Percorrer(t.R1100.Linhas, [&](std::int64_t posicao, std::int64_t linha) {
      if (LimiteErrosAtingido(e)) {
        parou = true;
        return false;
      }
      SalvarErroArquivo(e, posicao, linha, registro, -k1100_COD_IP_PAR, &campo, ERRO_REJEICAO, mensagem);
      return true;
    });
    return !parou;
  });
}

void InstalarRegrasResumo(RegrasValidacao& regras) {
  regras.Registro("1001") = &ValidarRegistro_1001;
  regras.Registro("1100") = &ValidarRegistro_1100;
  regras.Registro("1110") = &ValidarRegistro_1110;
  regras.Verificacao(VERIFICACAO_1100) = &VerificacaoRegistro_1100;
  regras.Verificacao(VERIFICACAO_1110) = &VerificacaoRegistro_1110;
  // Has a slot of its own, apart from the 1100 group check, because it needs the CPF totals of the
  // whole block and not those of one group.
  regras.Verificacao(VERIFICACAO_1100_TRANSACOES_CPF) = &VerificacaoRegistro_1100_TransacoesComCPF;
}
