/*
 * Validates the capture means (0200), their joint holders (0201) and the white-label institutions
 * (0209), and checks the collected means at the end. The records depend on their order: 0201 reads
 * its parent from the 0200 slots, still in place from the last 0200, and a new 0200 empties the
 * list that 0209 uses to find repeats. Accepted means go into a map where other rules mark them as
 * referenced, and are counted in groups for the RCAD summary. The end check then walks the map for
 * means that were never referenced or lack a holder.
 */
#include "validator/registros_captura.h"

#include <cstdint>
#include <string>

#include "support/log.h"
#include "validator/analisar_registro.h"
#include "validator/formatos.h"
#include "validator/regras_comuns.h"

namespace {

inline constexpr std::size_t kTamMensagem0200 = 1000;
// The type that calls for joint holders: 0201 is accepted after a 0200 of this type, and the end
// check demands at least one.
inline constexpr int kTipoContaConjunta = 9;
// The type for which the SMARTPOS field is examined and stored.
inline constexpr int kTipoPOS = 3;

// Fields, 0-based.
enum : int { k0200_COD_MCAPT = 1, k0200_TIPO_TECN = 3, k0200_TERM_PROP = 4, k0200_MARCA = 5, k0200_SMARTPOS = 6,
             k0200_CNPJ = 7 };
enum : int { k0201_REG = 0, k0201_COD_CLIENTE = 1 };
enum : int { k0209_CNPJ = 1, k0209_CEP = 4, k0209_COD_MUN = 5, k0209_UF = 6 };

// Within 1 to 9 the value 5 is not a type. The fallback 0 of an empty field fails too, so callers
// test for a filled field before reporting.
bool TipoTecnologiaValido(std::int64_t t) { return t >= 1 && t <= 9 && t != 5; }
// Technologies a third-party terminal cannot have.
bool SomenteTerminalProprio(std::int64_t t) { return t == 4 || t == 6 || t == 7 || t == 8 || t == 9; }

std::string JaEncontrado(const char* inicio, const std::string& valor, std::int64_t linha, std::int64_t posicao) {
  return Formatar("%s '%s' já foi encontrado na linha %s e posição %s no arquivo.", inicio, valor.c_str(),
                  FormatarMilhar(linha).c_str(), FormatarMilhar(posicao).c_str());
}

void Erro0200(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo, const std::string& mensagem) {
  RegistrarErroCampo(e, c, campo, mensagem, kTamMensagem0200);
}

// Takes the type as t and the terminal ownership as p, both read with 0 as the fallback. An empty
// TERM_PROP therefore behaves like 0, an own terminal. Several of these rules can report on the
// same record, as none of them stops the others.
void RegrasCampos0200(ExecucaoValidacao& e, const ChamadaRegra& c, std::int64_t t, std::int64_t p) {
  LeiauteRegistro& r = *c.Registro;
  const LeiauteCampo& tipo = r.Campos[k0200_TIPO_TECN];
  const LeiauteCampo& term = r.Campos[k0200_TERM_PROP];
  const LeiauteCampo& marca = r.Campos[k0200_MARCA];
  const LeiauteCampo& smart = r.Campos[k0200_SMARTPOS];
  const LeiauteCampo& cnpj = r.Campos[k0200_CNPJ];

  if (PreenchidoNaoVazio(tipo) && !TipoTecnologiaValido(t)) {
    Erro0200(e, c, tipo,
             Formatar("No campo %02d - TIPO_TECN o tipo de tecnologia pode ser: 1, 2, 3, 4, 6, 7, 8 ou 9 e não: %s.",
                      tipo.Indice + 1, tipo.Valor.c_str()));
  }
  // A third-party terminal restricts the type and requires a brand. Type 7 with p = 1 is an error
  // on TERM_PROP, and a missing MARCA adds a second one; type 7 with p = 0 raises neither.
  if (p == 1) {
    if (SomenteTerminalProprio(t)) {
      Erro0200(e, c, term,
               Formatar("O campo %02d - TIPO_TECN o tipo de tecnologia é '%s' e o campo %02d - TERM_PROP deve ser "
                        "'0 - terminal próprio' e não: %s.",
                        tipo.Indice + 1, TextoTipoTecnologia(t), term.Indice + 1, term.Valor.c_str()));
    }
    if (!PreenchidoNaoVazio(marca)) {
      Erro0200(e, c, marca,
               Formatar("Para Terminal de Terceiro onde o campo %02d - TERM_PROP é igual a 1 deve ser informado o "
                        "campo %02d - MARCA.",
                        term.Indice + 1, marca.Indice + 1));
    }
  }
  if (PreenchidoNaoVazio(term) && p != 0 && p != 1) {
    Erro0200(e, c, term,
             Formatar("O campo %02d - TERM_PROP o tipo de terminal pode ser 0 ou 1 e não: '%s'.", term.Indice + 1,
                      term.Valor.c_str()));
  }
  // For type 3, SMARTPOS is required on an own terminal and optional on a third-party one, but
  // where given it must be 0 or 1. For the other types its content is not examined here.
  if (t == kTipoPOS) {
    if (!PreenchidoNaoVazio(smart) && p == 0) {
      Erro0200(e, c, smart,
               Formatar("O campo %02d - '%s' é obrigatório porque o campo %02d - '%s' é %d - terminal próprio.",
                        smart.Indice + 1, smart.Nome, term.Indice + 1, term.Nome, 0));
    }
    if (PreenchidoNaoVazio(smart)) {
      const std::int64_t s = LerInteiro(smart, -1);
      if (s != 0 && s != 1) {
        Erro0200(e, c, smart,
                 Formatar("No campo %02d - '%s' o valor pode ser: 0 ou 1 e não: %s.", smart.Indice + 1, smart.Nome,
                          smart.Valor.c_str()));
      }
    }
  }
  if (!PreenchidoNaoVazio(cnpj) && p == 1) {
    // The field whose value makes it mandatory: TERM_PROP, value 1.
    Erro0200(e, c, cnpj,
             Formatar("O campo %02d - '%s' é obrigatório porque o campo %02d - '%s' é %s.", cnpj.Indice + 1, cnpj.Nome,
                      term.Indice + 1, term.Nome, "1"));
  }
}

// Joins the five raw texts with a separator, and an empty field keeps its place: type 3,
// third-party, brand X and no SMARTPOS gives "3;1;X;;" followed by the CNPJ. Since the text is
// used as written, "3" and "03" form different groups.
std::string ChaveRCAD_D(const LeiauteRegistro& r) {
  std::string chave;
  for (const int i : {k0200_TIPO_TECN, k0200_TERM_PROP, k0200_MARCA, k0200_SMARTPOS, k0200_CNPJ}) {
    if (i != k0200_TIPO_TECN) chave += ';';
    chave += r.Campos[i].Valor;
  }
  return chave;
}

// Gives the live layout row and not a copy, so its values are those of the 0200 analysed last.
LeiauteRegistro& Leiaute0200(ExecucaoValidacao& e) {
  return e.TabelaRegistros[LinhaRegistro("0200")];
}

}  // namespace

void ValidarRegistro_0200(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_0200");
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);

  // Read after AnalisarRegistro and shared by the field rules, the map entry and the summary, so
  // the three work from the same numbers.
  const std::int64_t t = LerInteiro(r.Campos[k0200_TIPO_TECN], 0);
  const std::int64_t p = LerInteiro(r.Campos[k0200_TERM_PROP], 0);
  RegrasCampos0200(e, c, t, p);

  const LeiauteCampo& codigo = r.Campos[k0200_COD_MCAPT];
  if (PreenchidoNaoVazio(codigo)) {
    // A repeated code is reported and goes no further: the first entry stays as it is and the
    // summary does not count the repeat. Errors from the field rules do not have this effect, so a
    // faulty record with a new code is still stored and counted.
    const auto achado = e.R0200_MeiosCaptura.find(codigo.Valor);
    if (achado != e.R0200_MeiosCaptura.end()) {
      Erro0200(e, c, codigo,
               JaEncontrado("Esse Código do Meio de Captura", codigo.Valor, achado->second.Linha,
                            achado->second.PosicaoNoArquivo));
    } else {
      ConferirLocal(c.Posicao, c.Linha);
      MeioCaptura0200 meio;
      meio.PosicaoNoArquivo = c.Posicao;
      meio.Linha = c.Linha;
      // The column is kept because the end check has to rebuild the field after the slots have
      // been overwritten.
      meio.ColunaCOD_MCAPT = codigo.Posicao;
      meio.GuardarTIPO_TECN(t);
      const std::int64_t s = LerInteiro(r.Campos[k0200_SMARTPOS], -1);
      // Stored for type 3 with a valid value; in other cases the entry keeps its default, so an
      // invalid SMARTPOS is not mistaken for a choice.
      if (t == kTipoPOS && (s == 0 || s == 1)) meio.SmartPOS = static_cast<std::int32_t>(s);
      e.R0200_MeiosCaptura.emplace(codigo.Valor, std::move(meio));

      // The descriptive fields are filled once, when the group is new, while the count rises for
      // each accepted record. Three codes with the same five values make one group, counted three
      // times.
      const auto [it, novo] = e.RCAD_D.try_emplace(ChaveRCAD_D(r));
      if (novo) {
        it->second.TIPO_TECN = static_cast<std::int32_t>(t);
        it->second.TERM_PROP = static_cast<std::int32_t>(p);
        it->second.MARCA = r.Campos[k0200_MARCA].Valor;
        it->second.SMARTPOS = r.Campos[k0200_SMARTPOS].Valor;
        it->second.CNPJ = r.Campos[k0200_CNPJ].Valor;
      }
      ++it->second.Quantidade;
    }
  }
  // Runs for a repeated or empty code too. A white-label CNPJ must be unique under one 0200, but
  // may appear again under the next.
  e.R0209_WhiteLabel.clear();
}

void ValidarRegistro_0201(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_0201");
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);

  const LeiauteCampo& cliente = r.Campos[k0201_COD_CLIENTE];
  if (PreenchidoNaoVazio(cliente)) {
    const auto achado = e.R0100_Clientes.find(cliente.Valor);
    if (achado != e.R0100_Clientes.end()) {
      // Marked before the parent 0200 is examined, so a client named in a misplaced 0201 still
      // counts as referenced and as a joint holder.
      achado->second.Referenciado = 1;
      achado->second.Cotitular = 1;
    } else {
      RegistrarErroCampo(e, c, cliente,
                         Formatar("Não existe nenhum registro 0100 com esse COD_CLIENTE '%s'.", cliente.Valor.c_str()));
    }
  }
  // The 0200 slots still hold the capture means this 0201 follows.
  const LeiauteRegistro& r0200 = Leiaute0200(e);
  const LeiauteCampo& tipo = r0200.Campos[k0200_TIPO_TECN];
  if (!PreenchidoNaoVazio(tipo)) return;
  // The error goes on the record's REG slot, since what is wrong is the presence of this record
  // after that 0200 and not one of its values.
  if (LerInteiro(tipo, 0) != kTipoContaConjunta) {
    RegistrarErroCampo(e, c, r.Campos[k0201_REG],
                       Formatar("No registro 0200 anterior o campo %02d - '%s' tem valor %s e não: '%s'. Por isso esse "
                                "registro é inválido.",
                                tipo.Indice + 1, tipo.Nome, tipo.Valor.c_str(),
                                TextoTipoTecnologia(kTipoContaConjunta)));
    return;
  }
  const LeiauteCampo& codigo = r0200.Campos[k0200_COD_MCAPT];
  if (!PreenchidoNaoVazio(codigo) || !PreenchidoNaoVazio(cliente)) return;
  const auto meio = e.R0200_MeiosCaptura.find(codigo.Valor);
  if (meio == e.R0200_MeiosCaptura.end()) return;  // its 0200 was a repeat
  // The pair makes the same client valid under different capture means and a repeat under one. As
  // the key holds the code, holders listed under a repeated 0200 add to the entry that the first
  // one created.
  const auto [item, novo] =
      e.R0201_Cotitulares.try_emplace(std::make_pair(codigo.Valor, cliente.Valor), LocalRegistro{c.Posicao, c.Linha});
  if (!novo) {
    RegistrarErroCampo(e, c, cliente,
                       JaEncontrado("Esse Código de Cliente", cliente.Valor, item->second.Linha,
                                    item->second.PosicaoNoArquivo));
    return;
  }
  // Stops at the maximum instead of wrapping. The end check asks whether the count is 0, and a
  // wrap back to 0 would report means that do have holders.
  if (meio->second.QtdCotitulares != MeioCaptura0200::kMaiorCotitulares) ++meio->second.QtdCotitulares;
}

void ValidarRegistro_0209(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_0209");
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);

  // Comes before the CNPJ test, so the address is checked even when the CNPJ is missing.
  VerificarUFdoEndereco(e, c, &r.Campos[k0209_CEP], r.Campos[k0209_COD_MUN], r.Campos[k0209_UF]);
  const LeiauteCampo& cnpj = r.Campos[k0209_CNPJ];
  if (!PreenchidoNaoVazio(cnpj)) return;
  const auto [it, novo] = e.R0209_WhiteLabel.try_emplace(cnpj.Valor, LocalRegistro{c.Posicao, c.Linha});
  if (!novo) {
    RegistrarErroCampo(e, c, cnpj,
                       JaEncontrado("Esse CNPJ da Instituição White-Label", cnpj.Valor, it->second.Linha,
                                    it->second.PosicaoNoArquivo));
  }
  // Also runs for a repeated CNPJ, which can then receive a second error.
  VerificarCNPJInformante(e, c, cnpj);
}

void VerificacaoRegistro_0200(ExecucaoValidacao& e, const ChamadaRegra& c) {
  if (NivelLog.load() >= kNivelTracoRegra) {
    GravarLog(kNivelTracoRegra, "  VerificacaoRegistro_0200() Linha fonte: %d\n", c.LinhaFonte);
  }
  // Used for the field's number and name in the message. Its value belongs to the last 0200 and
  // says nothing about the entry being checked, whose type comes from the map.
  const LeiauteCampo& tipo = Leiaute0200(e).Campos[k0200_TIPO_TECN];
  LeiauteRegistro* r0200 = &Leiaute0200(e);
  for (const auto& [chave, meio] : e.R0200_MeiosCaptura) {
    TextoCompacto::Buffer buffer;
    // The text may lie in the buffer, so the buffer is declared beside it and lasts for the whole
    // pass of the loop.
    const std::string_view codigo = e.R0200_MeiosCaptura.Texto(chave, buffer);
    if (LimiteErrosAtingido(e)) return;
    // The slots no longer hold this entry's record, so the field is put together again from the
    // stored column and the map key, letting the error point at the original place.
    const CopiaCampo copia{r0200->Campos[k0200_COD_MCAPT].Indice, static_cast<std::int32_t>(meio.ColunaCOD_MCAPT),
                           static_cast<std::int32_t>(codigo.size()), std::string(codigo)};
    const LeiauteCampo campo = ReconstruirCampo(copia, CAMPO_TEXTO, 255, "COD_MCAPT - Código do Meio de Captura");
    if (meio.Referenciado == 0) {
      SalvarErroArquivo(e, meio.PosicaoNoArquivo, meio.Linha, r0200, campo.Indice, &campo, ERRO_REJEICAO,
                        Formatar("Registro 0200 com COD_MCAPT '%s' sem referência em nenhum outro registro.",
                                 std::string(codigo).c_str()));
      // Checked again because the error just saved may have reached the limit, and the same entry
      // can produce a second one: type 9, unreferenced and without holders.
      if (LimiteErrosAtingido(e)) return;
    }
    if (meio.TIPO_TECN == kTipoContaConjunta && meio.QtdCotitulares == 0) {
      SalvarErroArquivo(e, meio.PosicaoNoArquivo, meio.Linha, r0200, campo.Indice, &campo, ERRO_REJEICAO,
                        Formatar("Registro 0200 com COD_MCAPT '%s' tem no campo %02d - '%s' o valor '%s' mas não foi "
                                 "encontrado nenhum registro 0201 com o COD_CLIENTE do cotitular.",
                                 std::string(codigo).c_str(), tipo.Indice + 1, tipo.Nome, TextoTipoTecnologia(kTipoContaConjunta)));
    }
  }
}

void InstalarRegrasCaptura(RegrasValidacao& regras) {
  regras.Registro("0200") = &ValidarRegistro_0200;
  regras.Registro("0201") = &ValidarRegistro_0201;
  regras.Registro("0209") = &ValidarRegistro_0209;
  // Installed as a verification and not as a record rule, since it judges the whole map and not a
  // single record.
  regras.Verificacao(VERIFICACAO_0200) = &VerificacaoRegistro_0200;
}
