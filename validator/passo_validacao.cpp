/*
 * Decides whether a record may come where it stands: ExecutarPassoGeral builds a Passo for one
 * line, Executar picks the handler of the awaited state, and that handler chooses by record type.
 * What lasts between lines lives in ExecucaoValidacao: the state, the open-group flags, the
 * counters and the sets of distinct keys. TipoAnterior is only read here, so it must still name
 * the previous record when a step runs. A branch that ends a group closes it on the old figures
 * first, then resets what the next group uses, and changes the state last. The free functions at
 * the end close groups and blocks, release tables and run the end-of-file checks.
 */
#include "validator/passo_validacao.h"

#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "validator/formatos.h"
#include "validator/lista_erros.h"

namespace {

inline constexpr int kCampoIndMov = 1;  // IND_MOV of 0001, 1001 and 9001

// The 1001 IND_MOV values that draw a message, by finalidade. Finalidade 5
// goes with finalidade 1: its own text demands 1.
struct RegraIndMov1001 {
  // Finalidade, together with the value below, is the key of a row; a finalidade without a row
  // draws no message, so finalidade 3 may send 0 or 1.
  int Finalidade;
  // The value that is refused, not the one demanded; it is compared with the field's first
  // character.
  char Valor;
  const char* Mensagem;
};
constexpr RegraIndMov1001 kIndMov1001[] = {
    {1, '0', "O Indicador de movimento deve ser 1 para remessa de arquivo normal."},
    {4, '1', "O Indicador de movimento deve ser 0 para remessa de arquivo zerado."},
    {5, '0', "O Indicador de movimento deve ser 1 para remessa de arquivo de encerramento de atividades."},
};

// Runs one check by its number. The call is copied because one chamada serves several checks in a
// row, each with its own LinhaFonte; a check that has no function set is skipped without a
// finding.
void Verificar(ExecucaoValidacao& e, VerificacaoRegra v, const ChamadaRegra& chamada, int linhaFonte) {
  ChamadaRegra c = chamada;
  c.LinhaFonte = linhaFonte;
  const RegraRegistro& regra = e.Regras.Verificacao(v);
  if (regra) regra(e, c);
}

// Finds the rule set by its code, where Passo::Regra goes by the line's row. The block ends use
// it, since they are free functions that receive a finished call and no row index.
void RodarRegra(ExecucaoValidacao& e, std::string_view codigo, const ChamadaRegra& chamada,
                int linhaFonte) {
  ChamadaRegra c = chamada;
  c.LinhaFonte = linhaFonte;
  const RegraRegistro& regra = e.Regras.Registro(codigo);
  if (regra) regra(e, c);
}

// One step over one line.
class Passo {
 public:
  // Keeps references only, so a Passo must not outlive the call that made it. r has to be a row of
  // the run's own table: the rule set is found by the row's distance from the table's start.
  Passo(ExecucaoValidacao& e, int tipo, LeiauteRegistro& r, std::int64_t posicao, std::int64_t linha)
      : e_(e), tipo_(tipo), r_(r), posicao_(posicao), linha_(linha) {}

  void Executar();

 private:
  int F() const { return e_.Contexto.Finalidade; }
  const char* TextoF() const { return TextoFinalidade(F()); }
  const char* Codigo() const { return r_.Codigo.c_str(); }
  // A new snapshot at each use: TipoAnterior and the counters are copied as they are at that
  // moment, so a call built after a rule set ran shows what that rule set changed there.
  ChamadaRegra Chamada(int linhaFonte) const { return MontarChamada(e_, tipo_, r_, posicao_, linha_, linhaFonte); }

  // The line's own rule set: r_ is a row of the run's table.
  void Regra(int linhaFonte) { RodarRegraDaLinha(e_, tipo_, r_, posicao_, linha_, linhaFonte); }
  // Callers run the closes, the checks and the line's rule set before this, so R1100_Distintos is
  // still there for them when one of the three states below frees it. EncerrarBloco0 and
  // EncerrarBloco1 write the state themselves and do not pass here.
  void Ir(PassoValidacao passo) {
    e_.Passo = passo;
    // Past the 1100 lines for good: no later 1100 can repeat a key.
    if (passo == AGUARDANDO_REGISTRO_1200 || passo == AGUARDANDO_REGISTRO_1500 || passo == AGUARDANDO_REGISTRO_1600) {
      LiberarDistintos1100(e_);
    }
  }
  // Only records the finding. The line's rule set does not run and the state stays because the
  // handlers return right after it; a stray record is thus refused and the next line is judged by
  // the same expectation.
  void Recusar(const std::string& mensagem) { RecusarRegistro(e_, posicao_, linha_, r_, mensagem); }
  // "Deveria ter o registro <lista> e não o <code>."
  void RecusarEsperado(const char* lista) {
    // In state 0001 a 1100 line gives "Deveria ter o registro 0001 e não o 1100."
    Recusar(std::string("Deveria ter o registro ") + lista + " e não o " + r_.Codigo + ".");
  }
  void RecusarFinalidade(const char* texto) {
    Recusar(Formatar("Para finalidade de arquivo '%s' não pode ter o registro %s.", texto, Codigo()));
  }
  // A finding about the previous record that does not stop the line.
  void AnotarAnterior(const std::string& mensagem) {
    // Same shape as a refusal, but whether the line goes on is the caller's choice: the 0105 and
    // 0109 branches still run the rule set, while the 0201 branches return at once.
    SalvarErroArquivo(e_, posicao_, linha_, &r_, 0, &r_.Campos[0], ERRO_REJEICAO, mensagem);
  }
  // Zeroes the figures of the 1110 and 1115 levels and leaves ContadoresR1100 alone. It has to
  // follow the closes, or their checks would meet zeros in place of the group's figures.
  void LimparFiguras() {
    e_.ContadoresR1110 = {};
    e_.ContadoresR1115 = {};
  }
  void Fechar1110(int linhaFonte) { FecharGrupo1110(e_, Chamada(linhaFonte)); }
  void Fechar1100(int linhaFonte) { FecharGrupo1100(e_, Chamada(linhaFonte)); }
  void FecharAmbos(int linhaFonte) { FecharGrupos(e_, Chamada(linhaFonte)); }
  void Verif(VerificacaoRegra v, int linhaFonte) { Verificar(e_, v, Chamada(linhaFonte), linhaFonte); }
  void FimBloco0(int linhaFonte) { EncerrarBloco0(e_, Chamada(linhaFonte)); }
  void FimBloco1(int linhaFonte) { EncerrarBloco1(e_, Chamada(linhaFonte)); }
  // The flag goes up after the rule set, and does so even if that recorded findings. Without the
  // flag FecharGrupo1100 would skip its check for this 1100.
  void Aceitar1100(int linhaFonte) {
    Regra(linhaFonte);
    e_.Grupo1100Aberto = true;
  }
  // As for the 1100: an accepted 1110 leaves its group open until one of the closes runs
  // VERIFICACAO_1110.
  void Aceitar1110(int linhaFonte) {
    Regra(linhaFonte);
    e_.Grupo1110Aberto = true;
  }
  // Both figures must be zero: VALOR 0 with QTD 2 is not zeroed. Passo1110 asks before the
  // incoming line's rule set runs, so the answer is about the 1100 already accepted.
  bool Atual1100Zerado() const {
    return e_.ContadoresR1100.VALOR.Valor == 0 && e_.ContadoresR1100.QTD.Valor == 0;
  }
  bool AnteriorDetalhe() const { return e_.TipoAnterior == 1115 || e_.TipoAnterior == 1120; }

  void Passo0001();
  void Passo0006();
  void Passo0100();
  void Passo0105();
  void Passo0200();
  void Passo0201();
  void Passo0300Ou0600Ou0990();
  void Passo1001();
  void Passo1100();
  void Passo1110();
  void Passo1115();
  void Passo1200();
  void Passo1500Ou1600();
  void Passo1990();
  void Passo9001();
  void Passo9900Ou9999();
  void Recusar0600(const char* texto);

  ExecucaoValidacao& e_;
  // The code as a number, without its leading zeros: 0105 is 105 and 0000 is 0. Messages that
  // print such a number use %04d to bring the zeros back.
  int tipo_;
  LeiauteRegistro& r_;
  std::int64_t posicao_;
  std::int64_t linha_;
};

// The state is looked at first and the type second, so one type can have different rules in
// different states. A state set during the step counts from the next line on.
void Passo::Executar() {
  switch (e_.Passo) {
    case AGUARDANDO_REGISTRO_0000:
      if (tipo_ == 0) {
        Regra(__LINE__);
        Ir(AGUARDANDO_REGISTRO_0001);
      } else {
        RecusarEsperado("0000");
      }
      return;
    case AGUARDANDO_REGISTRO_0001: return Passo0001();
    case AGUARDANDO_REGISTRO_0002:
      // A 0002 may repeat, since the state stays; the 0005 is what moves on.
      if (tipo_ == 2) {
        Regra(__LINE__);
      } else if (tipo_ == 5) {
        Regra(__LINE__);
        Ir(AGUARDANDO_REGISTRO_0006);
      } else {
        RecusarEsperado("0002 ou 0005");
      }
      return;
    case AGUARDANDO_REGISTRO_0006: return Passo0006();
    case AGUARDANDO_REGISTRO_0100: return Passo0100();
    case AGUARDANDO_REGISTRO_0105: return Passo0105();
    case AGUARDANDO_REGISTRO_0200: return Passo0200();
    case AGUARDANDO_REGISTRO_0201: return Passo0201();
    case AGUARDANDO_REGISTRO_0300:
    case AGUARDANDO_REGISTRO_0600:
    case AGUARDANDO_REGISTRO_0990: return Passo0300Ou0600Ou0990();
    case AGUARDANDO_REGISTRO_1001: return Passo1001();
    case AGUARDANDO_REGISTRO_1100: return Passo1100();
    case AGUARDANDO_REGISTRO_1110: return Passo1110();
    case AGUARDANDO_REGISTRO_1115: return Passo1115();
    case AGUARDANDO_REGISTRO_1200: return Passo1200();
    case AGUARDANDO_REGISTRO_1500:
    case AGUARDANDO_REGISTRO_1600: return Passo1500Ou1600();
    case AGUARDANDO_REGISTRO_1990: return Passo1990();
    case AGUARDANDO_REGISTRO_9001: return Passo9001();
    case AGUARDANDO_REGISTRO_9900:
    case AGUARDANDO_REGISTRO_9990:  // never reached: behaves as 9900
    case AGUARDANDO_REGISTRO_9999: return Passo9900Ou9999();
    case AGUARDANDO_FIM:
    case AGUARDANDO_ENCERRAR:
      // Lines after the 9999 end up here, and the state then stays at AGUARDANDO_ENCERRAR, where
      // each further line draws the same message.
      Recusar(std::string("Deveria ter encerrado o arquivo mas ainda encontrou o registro ") + r_.Codigo + ".");
      Ir(AGUARDANDO_ENCERRAR);
      return;
  }
}

// The rule set must run before the field is read: the cut of a line leaves Preenchido at 0 for the
// fields after the code until the checks set it. An empty indicator, or one that is neither 0 nor
// 1, leaves the state here, so another 0001 is awaited; a 0 draws a finding but moves on as a 1
// does.
void Passo::Passo0001() {
  if (tipo_ != 1) return RecusarEsperado("0001");
  Regra(__LINE__);
  const LeiauteCampo& ind = r_.Campos[kCampoIndMov];
  if (ind.Preenchido == 0) return;
  if (ind.Valor == "1") {
    Ir(AGUARDANDO_REGISTRO_0002);
  } else if (ind.Valor == "0") {
    SalvarErroCampo(e_, posicao_, linha_, r_, ind, "No registro 0001 é obrigatório o Indicador de movimento = 1.");
    Ir(AGUARDANDO_REGISTRO_0002);
  } else {
    SalvarErroCampo(e_, posicao_, linha_, r_, ind,
                    Formatar("Indicador de movimento pode ser 0 ou 1 e não %s.", ind.Valor.c_str()));
  }
}

void Passo::Recusar0600(const char* texto) {
  Recusar(Formatar("Para finalidade de arquivo '%s' não pode ter o registro 0600.Esse registro deve ser usado "
                   "para finalidade '%s'.",
                   texto, TextoFinalidade(6)));
}

// Chooses the way through block 0 by finalidade: 0100 is refused for 4 and 6, and 0600 for
// whatever is not 6. A 0990 may end the block at once, though the refusal text does not list it.
void Passo::Passo0006() {
  switch (tipo_) {
    case 6: return Regra(__LINE__);
    case 100:
      if (F() == 4 || F() == 6) return RecusarFinalidade(TextoF());
      Regra(__LINE__);
      return Ir(AGUARDANDO_REGISTRO_0100);
    case 600:
      if (F() != 6) return Recusar0600(TextoF());
      Regra(__LINE__);
      return Ir(AGUARDANDO_REGISTRO_0600);
    case 990: return FimBloco0(__LINE__);
    default: return RecusarEsperado(F() == 6 ? "0006 ou 0600" : "0006 ou 0100");
  }
}

void Passo::Passo0100() {
  switch (tipo_) {
    case 100:
      if (F() == 6) return RecusarFinalidade(TextoFinalidade(6));
      return Regra(__LINE__);
    case 105:
      if (F() == 9) return RecusarFinalidade(TextoFinalidade(9));
      // A wrong previous record is noted before finalidade 6 is tested, so such a line can draw
      // two findings. Finalidade 9 was refused above and draws one.
      if (e_.TipoAnterior != 100) {
        AnotarAnterior(Formatar("O registro anterior deveria ser 0100 e não %04d.", e_.TipoAnterior));
      }
      if (F() == 6) return RecusarFinalidade(TextoFinalidade(6));
      Regra(__LINE__);
      return Ir(AGUARDANDO_REGISTRO_0105);
    case 109:
      if (F() != 9) return RecusarFinalidade(TextoF());
      if (e_.TipoAnterior != 100 && e_.TipoAnterior != 109) {
        AnotarAnterior(Formatar("O registro anterior deveria ser 0100 ou 0109 e não %04d.", e_.TipoAnterior));
      }
      return Regra(__LINE__);
    case 200:
      if (F() == 6) return RecusarFinalidade(TextoFinalidade(6));
      Regra(__LINE__);
      // The next state is 0201, not 0200. State 0200 is entered only from Passo0201, by a further
      // 0200 or by a 0209.
      return Ir(AGUARDANDO_REGISTRO_0201);
    case 300:
      if (F() == 6) return RecusarFinalidade(TextoFinalidade(6));
      Regra(__LINE__);
      return Ir(AGUARDANDO_REGISTRO_0300);
    case 600:
      if (F() != 6) return Recusar0600(TextoF());
      Regra(__LINE__);
      return Ir(AGUARDANDO_REGISTRO_0600);
    case 700:
      if (F() != 3) {
        return Recusar(Formatar("Para finalidade de arquivo '%s' não pode ter o registro 0700.Esse registro deve "
                                "ser usado para finalidade '%s'.",
                                TextoF(), TextoFinalidade(3)));
      }
      Regra(__LINE__);
      // State 0990 takes nothing but the 0990, so a 0700 can only be the last record before the
      // end of the block.
      return Ir(AGUARDANDO_REGISTRO_0990);
    case 990: return FimBloco0(__LINE__);
    default: return RecusarEsperado("0100, 0105, 0200, 0300, 0600, 0700 ou 0990");
  }
}

// Entered only through a 0105 accepted by Passo0100, which has turned away finalidades 6 and 9 by
// then. A 0100 leads back to that state; a 0109 or 0600 falls to the refusal.
void Passo::Passo0105() {
  switch (tipo_) {
    case 100: Regra(__LINE__); return Ir(AGUARDANDO_REGISTRO_0100);
    case 105: return Regra(__LINE__);
    case 200: Regra(__LINE__); return Ir(AGUARDANDO_REGISTRO_0201);
    case 300: Regra(__LINE__); return Ir(AGUARDANDO_REGISTRO_0300);
    case 700: Regra(__LINE__); return Ir(AGUARDANDO_REGISTRO_0990);
    case 990: return FimBloco0(__LINE__);
    default: return RecusarEsperado("0100, 0105, 0200, 0300, 0700 ou 0990");
  }
}

void Passo::Passo0200() {
  switch (tipo_) {
    case 200: return Regra(__LINE__);
    case 201:
      // The finding ends the step: the rule set does not run and the state stays. After a 0209, a
      // 0201 gives "O registro anterior deveria ser 0200 e não 0209."
      if (e_.TipoAnterior != 200) {
        return AnotarAnterior(Formatar("O registro anterior deveria ser 0200 e não %04d.", e_.TipoAnterior));
      }
      Regra(__LINE__);
      return Ir(AGUARDANDO_REGISTRO_0201);
    case 209:
      // A second 0209 in a row is reported, yet its rule set still runs. The field number is -1
      // here, where a refusal gives 0, and the slot is that of field 02 rather than the code.
      if (e_.TipoAnterior == 209) {
        // A record-level finding about field 02.
        SalvarErroArquivo(e_, posicao_, linha_, &r_, -1, &r_.Campos[1], ERRO_REJEICAO,
                          Formatar("O registro anterior deveria ser 0200 e não %04d.", e_.TipoAnterior));
      }
      return Regra(__LINE__);
    case 300: Regra(__LINE__); return Ir(AGUARDANDO_REGISTRO_0300);
    case 700: Regra(__LINE__); return Ir(AGUARDANDO_REGISTRO_0990);
    case 990: return FimBloco0(__LINE__);
    default: return RecusarEsperado("0200, 0201, 0300, 0700 ou 0990");
  }
}

// Works in turn with Passo0200. For 0200, 0200, 0201: the first 0200 brings the run here, the
// second sends it to state 0200, and the 0201, coming right after a 0200, brings it back. A 0201
// may also follow another 0201 and stay.
void Passo::Passo0201() {
  switch (tipo_) {
    case 200: Regra(__LINE__); return Ir(AGUARDANDO_REGISTRO_0200);
    case 201:
      if (e_.TipoAnterior != 200 && e_.TipoAnterior != 201) {
        return AnotarAnterior(Formatar("O registro anterior deveria ser 0201 e não %04d.", e_.TipoAnterior));
      }
      return Regra(__LINE__);
    case 209: Regra(__LINE__); return Ir(AGUARDANDO_REGISTRO_0200);
    case 300: Regra(__LINE__); return Ir(AGUARDANDO_REGISTRO_0300);
    case 700: Regra(__LINE__); return Ir(AGUARDANDO_REGISTRO_0990);
    case 990: return FimBloco0(__LINE__);
    default: return RecusarEsperado("0200, 0201, 0300, 0700 ou 0990");
  }
}

// Serves three states that share the 0990 as their way out; they differ in what may come before
// it. State 0300 repeats 0300 or takes a 0700, state 0600 repeats 0600, and state 0990 takes
// nothing else.
void Passo::Passo0300Ou0600Ou0990() {
  const PassoValidacao passo = e_.Passo;
  if (tipo_ == 990) return FimBloco0(__LINE__);
  if (passo == AGUARDANDO_REGISTRO_0300) {
    if (tipo_ == 300) return Regra(__LINE__);
    if (tipo_ == 700) {
      Regra(__LINE__);
      return Ir(AGUARDANDO_REGISTRO_0990);
    }
    return RecusarEsperado("0300, 0700 ou 0990");
  }
  if (passo == AGUARDANDO_REGISTRO_0600) {
    if (tipo_ == 600) return Regra(__LINE__);
    return RecusarEsperado("0600 ou 0990");
  }
  RecusarEsperado("0990");
}

void Passo::Passo1001() {
  if (tipo_ != 1001) return RecusarEsperado("1001");
  Regra(__LINE__);
  const LeiauteCampo& ind = r_.Campos[kCampoIndMov];
  if (ind.Preenchido == 0) return;
  // Unlike Passo0001, a value that is neither 0 nor 1 still moves on, to the 1100 state. Past this
  // test Valor is exactly one character, so reading Valor[0] below is within the text.
  if (ind.Valor != "0" && ind.Valor != "1") {
    SalvarErroCampo(e_, posicao_, linha_, r_, ind,
                    Formatar("Indicador de movimento pode ser 0 ou 1 e não %s.", ind.Valor.c_str()));
    return Ir(AGUARDANDO_REGISTRO_1100);
  }
  for (const RegraIndMov1001& regra : kIndMov1001) {
    if (regra.Finalidade == F() && regra.Valor == ind.Valor[0]) {
      SalvarErroCampo(e_, posicao_, linha_, r_, ind, regra.Mensagem);
    }
  }
  // The indicator alone picks the way, even when the table drew a message: finalidade 1 with "0"
  // records its finding and still goes to state 1990, where a 1100 is then refused.
  Ir(ind.Valor == "1" ? AGUARDANDO_REGISTRO_1100 : AGUARDANDO_REGISTRO_1990);
}

// Entered only from Passo1001, so the last branch is the usual one: no group is open and the sets
// of keys start empty. Where a group may be open, its close comes before the counters are zeroed.
// An accepted 1100 then demands a 1110.
void Passo::Passo1100() {
  const int anterior = e_.TipoAnterior;
  switch (tipo_) {
    case 1100:
      if (anterior == 1110) {
        Fechar1100(__LINE__);
        e_.R1110_Distintos.clear();
      } else if (anterior == 1115) {
        FecharAmbos(__LINE__);
        e_.R1110_Distintos.clear();
      } else {
        e_.R1100_Distintos.clear();
        e_.R1110_Distintos.clear();
        e_.R1200_Distintos.clear();
      }
      LimparFiguras();
      Aceitar1100(__LINE__);
      return Ir(AGUARDANDO_REGISTRO_1110);
    case 1200:
      FecharAmbos(__LINE__);
      e_.R1110_Distintos.clear();
      Regra(__LINE__);
      return Ir(AGUARDANDO_REGISTRO_1200);
    case 1500:
    case 1600:
      if (anterior == 1110) {
        Fechar1100(__LINE__);
        e_.R1110_Distintos.clear();
      } else if (anterior == 1115) {
        FecharAmbos(__LINE__);
        e_.R1110_Distintos.clear();
      } else {
        if (tipo_ == 1500) FecharAmbos(__LINE__);
        e_.R1100_Distintos.clear();
        e_.R1110_Distintos.clear();
        e_.R1200_Distintos.clear();
      }
      LimparFiguras();
      Regra(__LINE__);
      return Ir(tipo_ == 1500 ? AGUARDANDO_REGISTRO_1500 : AGUARDANDO_REGISTRO_1600);
    default: return RecusarEsperado("1100, 1200, 1500 ou 1600");
  }
}

// An 1100 has just been accepted and wants its 1110. The counters and keys of the 1115 level start
// again before the new 1110 is taken, since they belong to one 1110 only.
void Passo::Passo1110() {
  if (tipo_ == 1110) {
    if (e_.TipoAnterior == 1100) {
      e_.ContadoresR1115 = {};
    } else if (e_.TipoAnterior == 1115) {
      Fechar1110(__LINE__);
      e_.ContadoresR1115 = {};
    }
    e_.R1115_Distintos.clear();
    Aceitar1110(__LINE__);
    return Ir(AGUARDANDO_REGISTRO_1115);
  }
  // Only finalidade 3 lets an 1100 go without a 1110. With VALOR and QTD both 0 another 1100 or
  // the 1990 may follow, and a row of such 1100 lines keeps this state; a 1500 does not need the
  // zeros. When no condition holds, the line falls to the refusal below.
  if (F() == 3) {
    if (tipo_ == 1100 && Atual1100Zerado()) return Aceitar1100(__LINE__);
    if (tipo_ == 1500) {
      // The 1100 left without 1110 lines is still compared with its (empty) sums.
      Fechar1100(__LINE__);
      Regra(__LINE__);
      return Ir(AGUARDANDO_REGISTRO_1500);
    }
    if (tipo_ == 1990 && Atual1100Zerado()) return FimBloco1(__LINE__);
  }
  RecusarEsperado("1110");
}

// Works in two passes: the first switch refuses what may not come yet, the second acts on what is
// left. A 1110 followed straight by another 1110 is refused with "1115" as the expected record,
// since no detail line came between; a 1500 is taken without that test.
void Passo::Passo1115() {
  const bool detalhe = AnteriorDetalhe();
  switch (tipo_) {
    // ExecutarPassoValidacao already takes this line in the header, as it does a 1120 after a
    // detail line. Both ways must keep the same effect: the rule set runs and the state stays.
    case 1115: return Regra(__LINE__);
    case 1500:
      FecharAmbos(__LINE__);
      Verif(VERIFICACAO_0002, __LINE__);
      Regra(__LINE__);
      return Ir(AGUARDANDO_REGISTRO_1500);
    case 1100:
    case 1110:
    case 1120:
    case 1200:
    case 1990:
      if (!detalhe) return RecusarEsperado("1115");
      break;
    default: return RecusarEsperado("1100, 1110, 1115, 1120, 1200 ou 1990");
  }
  switch (tipo_) {
    case 1100:
      // Both closes must precede Aceitar1100: the new line's rule set would otherwise run while
      // the old group still waits for its check.
      FecharAmbos(__LINE__);
      LimparFiguras();
      e_.R1110_Distintos.clear();
      e_.R1115_Distintos.clear();
      Aceitar1100(__LINE__);
      return Ir(AGUARDANDO_REGISTRO_1110);
    case 1110:
      // Only the inner group ends. The 1100 stays open and ContadoresR1110 is kept, as further
      // 1110 lines belong to the same 1100.
      Fechar1110(__LINE__);
      e_.ContadoresR1115 = {};
      e_.R1115_Distintos.clear();
      return Aceitar1110(__LINE__);
    case 1120: return Regra(__LINE__);
    case 1200:
      FecharAmbos(__LINE__);
      LimparFiguras();
      e_.R1110_Distintos.clear();
      e_.R1115_Distintos.clear();
      Regra(__LINE__);
      return Ir(AGUARDANDO_REGISTRO_1200);
    default:  // 1990
      FecharAmbos(__LINE__);
      Verif(VERIFICACAO_0002, __LINE__);
      LimparFiguras();
      e_.R1110_Distintos.clear();
      e_.R1115_Distintos.clear();
      Verif(VERIFICACAO_1100_TRANSACOES_CPF, __LINE__);
      Verif(VERIFICACAO_1500_TRANSACOES_CPF, __LINE__);
      Regra(__LINE__);
      // Comes after the checks and the rule set of the 1990, as it empties the tables of the
      // block. Ir frees nothing for state 9001, so the release has to be asked for here.
      LiberarTabelasBloco1(e_);
      return Ir(AGUARDANDO_REGISTRO_9001);
  }
}

// The 1100 groups were closed on the way into this state, so for a plain run of 1200 and 1220
// lines the closes find nothing open. A 1220 stays here and touches no counter; a 1200 empties the
// 1115 level's keys before its rule set.
void Passo::Passo1200() {
  switch (tipo_) {
    case 1200:
      if (e_.TipoAnterior == 1110) {
        Fechar1100(__LINE__);
        e_.R1110_Distintos.clear();
      } else if (e_.TipoAnterior == 1115) {
        Fechar1110(__LINE__);
      }
      LimparFiguras();
      e_.R1115_Distintos.clear();
      return Regra(__LINE__);
    case 1220: return Regra(__LINE__);
    case 1500:
    case 1600:
      FecharAmbos(__LINE__);
      Verif(VERIFICACAO_0002, __LINE__);
      Regra(__LINE__);
      return Ir(tipo_ == 1500 ? AGUARDANDO_REGISTRO_1500 : AGUARDANDO_REGISTRO_1600);
    case 1990:
      FimBloco1(__LINE__);
      LimparFiguras();
      e_.R1115_Distintos.clear();
      return;
    default: return RecusarEsperado("1200, 1220, 1500, 1600 ou 1990");
  }
}

// The order goes one way: 1500 lines may be followed by 1600 lines, but once a 1600 is accepted a
// 1500 is refused.
void Passo::Passo1500Ou1600() {
  if (tipo_ == 1990) return FimBloco1(__LINE__);
  if (e_.Passo == AGUARDANDO_REGISTRO_1500) {
    if (tipo_ == 1500) return Regra(__LINE__);
    if (tipo_ == 1600) {
      Regra(__LINE__);
      return Ir(AGUARDANDO_REGISTRO_1600);
    }
    return RecusarEsperado("1500, 1600 ou 1990");
  }
  if (tipo_ == 1600) return Regra(__LINE__);
  RecusarEsperado("1600 ou 1990");
}

void Passo::Passo1990() {
  if (tipo_ != 1990) {
    // The name comes from the 1001 row of the table, not from the refused line, because the
    // message explains the refusal by that earlier field. The index counts from 0, so 1 prints as
    // "campo 02".
    const LeiauteCampo& ind = e_.TabelaRegistros[LinhaRegistro("1001")].Campos[kCampoIndMov];
    return Recusar(Formatar("Deveria ter o registro 1990 e não o %s porque o campo %02d - '%s' do registro 1001 tem "
                            "valor 0 - 'Bloco sem dados informados'.",
                            Codigo(), kCampoIndMov + 1, ind.Nome));
  }
  // This state is entered only when the 1001 said 0, so no 1100 or 1110 was accepted and the
  // closes do nothing; the block's checks and the 1990 rule set still run.
  FecharAmbos(__LINE__);
  Verif(VERIFICACAO_0002, __LINE__);
  LimparFiguras();
  e_.R1115_Distintos.clear();
  Verif(VERIFICACAO_1100_TRANSACOES_CPF, __LINE__);
  Verif(VERIFICACAO_1500_TRANSACOES_CPF, __LINE__);
  Regra(__LINE__);
  LiberarTabelasBloco1(e_);
  Ir(AGUARDANDO_REGISTRO_9001);
}

// An empty indicator keeps the state, so the 9001 is still awaited. A filled one moves on whatever
// its value, with a finding unless it is 1.
void Passo::Passo9001() {
  if (tipo_ != 9001) return RecusarEsperado("9001");
  Regra(__LINE__);
  const LeiauteCampo& ind = r_.Campos[kCampoIndMov];
  if (ind.Preenchido == 0) return;
  if (ind.Valor == "0") {
    SalvarErroCampo(e_, posicao_, linha_, r_, ind, "No registro 9001 é obrigatório o Indicador de movimento = 1.");
  } else if (ind.Valor != "1") {
    SalvarErroCampo(e_, posicao_, linha_, r_, ind,
                    Formatar("Indicador de movimento pode ser 0 ou 1 e não %s.", ind.Valor.c_str()));
  }
  Ir(AGUARDANDO_REGISTRO_9900);
}

void Passo::Passo9900Ou9999() {
  if (e_.Passo == AGUARDANDO_REGISTRO_9999) {
    if (tipo_ != 9999) return RecusarEsperado("9999");
    Regra(__LINE__);
    // The end checks run after the 9999's own rule set, with a call built after it.
    VerificarFimArquivo(e_, Chamada(__LINE__));
    return Ir(AGUARDANDO_FIM);
  }
  // 9900 lines repeat in this state, and the 9990 leaves it straight for 9999; no 9900 is demanded
  // first.
  if (tipo_ == 9900) return Regra(__LINE__);
  if (tipo_ == 9990) {
    Regra(__LINE__);
    return Ir(AGUARDANDO_REGISTRO_9999);
  }
  RecusarEsperado("9900 ou 9990");
}

}  // namespace

void ExecutarPassoGeral(ExecucaoValidacao& execucao, int tipo, LeiauteRegistro& registro, std::int64_t posicao,
                        std::int64_t linha) {
  Passo(execucao, tipo, registro, posicao, linha).Executar();
}

const char* NomePassoValidacao(int passo) {
  // The position is the state's number, so this list must follow the order of PassoValidacao. A
  // name put in the wrong place would shift the trace without any error, and a missing one would
  // leave a null pointer at the end.
  static constexpr const char* kNomes[kQtdPassos] = {
      "AGUARDANDO_REGISTRO_0000", "AGUARDANDO_REGISTRO_0001", "AGUARDANDO_REGISTRO_0002",
      "AGUARDANDO_REGISTRO_0006", "AGUARDANDO_REGISTRO_0100", "AGUARDANDO_REGISTRO_0105",
      "AGUARDANDO_REGISTRO_0200", "AGUARDANDO_REGISTRO_0201", "AGUARDANDO_REGISTRO_0300",
      "AGUARDANDO_REGISTRO_0600", "AGUARDANDO_REGISTRO_0990", "AGUARDANDO_REGISTRO_1001",
      "AGUARDANDO_REGISTRO_1100", "AGUARDANDO_REGISTRO_1110", "AGUARDANDO_REGISTRO_1115",
      "AGUARDANDO_REGISTRO_1200", "AGUARDANDO_REGISTRO_1500", "AGUARDANDO_REGISTRO_1600",
      "AGUARDANDO_REGISTRO_1990", "AGUARDANDO_REGISTRO_9001", "AGUARDANDO_REGISTRO_9900",
      "AGUARDANDO_REGISTRO_9990", "AGUARDANDO_REGISTRO_9999", "AGUARDANDO_FIM",
      "AGUARDANDO_ENCERRAR",
  };
  return passo >= 0 && passo < kQtdPassos ? kNomes[passo] : "vazio";
}

void RecusarRegistro(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha,
                     LeiauteRegistro& registro, std::string_view mensagem) {
  SalvarErroArquivo(execucao, posicao, linha, &registro, 0, &registro.Campos[0], ERRO_REJEICAO, mensagem);
}

void FecharGrupo1110(ExecucaoValidacao& execucao, const ChamadaRegra& chamada) {
  // Lets callers close without knowing whether a group is open. The flag goes down only after the
  // check, which therefore still sees the group as open.
  if (!execucao.Grupo1110Aberto) return;
  Verificar(execucao, VERIFICACAO_1110, chamada, chamada.LinhaFonte);
  execucao.Grupo1110Aberto = false;
}

void FecharGrupo1100(ExecucaoValidacao& execucao, const ChamadaRegra& chamada) {
  if (!execucao.Grupo1100Aberto) return;
  Verificar(execucao, VERIFICACAO_1100, chamada, chamada.LinhaFonte);
  execucao.Grupo1100Aberto = false;
}

// The inner group goes first: a 1110 lies within its 1100, so its check is done before that of the
// 1100 around it.
void FecharGrupos(ExecucaoValidacao& execucao, const ChamadaRegra& chamada) {
  FecharGrupo1110(execucao, chamada);
  FecharGrupo1100(execucao, chamada);
}

// The three checks carry line numbers of this function, while the 0990 rule set carries the
// caller's, which tells in which state the block ended. The indexes are released only after these
// have run.
void EncerrarBloco0(ExecucaoValidacao& execucao, const ChamadaRegra& chamada) {
  Verificar(execucao, VERIFICACAO_0109, chamada, __LINE__);
  Verificar(execucao, VERIFICACAO_0600, chamada, __LINE__);
  Verificar(execucao, VERIFICACAO_0700, chamada, __LINE__);
  RodarRegra(execucao, "0990", chamada, chamada.LinhaFonte);
  // Past block 0 only the 0100 looks these two up by key: the clients reach
  // their entries by number, the end walks them in key order.
  execucao.RCAD_B.LiberarIndice();
  execucao.TransacoesComCPF.LiberarIndice();
#ifdef __GLIBC__
  // The block-0 tables are done growing: the free memory the run left so far
  // (freed indexes, holes of grown tables, the reading threads' arenas) goes
  // back to the system rather than staying resident beside block 1's tables.
  malloc_trim(0);
#endif
  execucao.Passo = AGUARDANDO_REGISTRO_1001;
}

// Closes no group and zeroes no counters, unlike the 1990 branches of Passo1115 and Passo1990,
// which run their own sequence. The state is written last, once the tables are released.
void EncerrarBloco1(ExecucaoValidacao& execucao, const ChamadaRegra& chamada) {
  Verificar(execucao, VERIFICACAO_1100_TRANSACOES_CPF, chamada, __LINE__);
  Verificar(execucao, VERIFICACAO_0002, chamada, __LINE__);
  Verificar(execucao, VERIFICACAO_1500_TRANSACOES_CPF, chamada, __LINE__);
  RodarRegra(execucao, "1990", chamada, chamada.LinhaFonte);
  LiberarTabelasBloco1(execucao);
  execucao.Passo = AGUARDANDO_REGISTRO_9001;
}

void LiberarDistintos1100(ExecucaoValidacao& execucao) { execucao.R1100_Distintos.Liberar(); }

void LiberarTabelasBloco1(ExecucaoValidacao& execucao) {
  execucao.ResumoAtual = nullptr;  // it points into R1100_Resumos
  // Swapping with an empty temporary hands the contents to an object that dies at the end of the
  // statement. The clear() calls used between groups only empty a set that is about to be filled
  // again.
  TabelaResumos1100().swap(execucao.R1100_Resumos);
  LiberarDistintos1100(execucao);  // after the summaries, whose count it keeps
  decltype(execucao.TransacoesComCPF)().swap(execucao.TransacoesComCPF);
  ListaLinhasCPF().swap(execucao.LinhasCPF);
  ConjuntoDistintos().swap(execucao.R1110_Distintos);
  ConjuntoDistintos().swap(execucao.R1115_Distintos);
  ConjuntoDistintos().swap(execucao.R1200_Distintos);
  Distintos1120().swap(execucao.R1120_Distintos);
  Pedidos1120().swap(execucao.R1120_Pedidos);
}

void VerificarFimArquivo(ExecucaoValidacao& execucao, const ChamadaRegra& chamada) {
  Verificar(execucao, VERIFICACAO_9900, chamada, chamada.LinhaFonte);
  Verificar(execucao, VERIFICACAO_0100, chamada, chamada.LinhaFonte);
  Verificar(execucao, VERIFICACAO_0200, chamada, chamada.LinhaFonte);
}

// For a run without a 9999 there is no current row, so the last record read stands as both
// Registro and RegistroAnterior. QtdBloco is not set and keeps the default of ChamadaRegra.
void VerificarFimArquivo(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha, int linhaFonte) {
  ChamadaRegra c;
  c.Posicao = posicao;
  c.Linha = linha;
  c.Registro = execucao.RegistroAnterior;
  c.TipoAnterior = execucao.TipoAnterior;
  c.RegistroAnterior = execucao.RegistroAnterior;
  c.QtTotal = execucao.QtTotal;
  c.LinhaFonte = linhaFonte;
  VerificarFimArquivo(execucao, c);
}
