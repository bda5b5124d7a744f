/*
 * Validates cancellations of operations from before the file's period, together with their
 * destinations. A 1200 record resolves its partner, client and capture means, marks them as
 * referenced and leaves the client in the run; the 1220 records after it work on that client. The
 * period, purpose and state they compare with come from the context, so record 0000 must have been
 * handled earlier. When 1200 finds no client, the following 1220 gets its field analysis and
 * nothing more.
 */
#include "validator/registros_cancelamento.h"

#include <string>

#include "validator/analisar_registro.h"
#include "validator/formatos.h"
#include "validator/registros_transacoes.h"
#include "validator/regras_comuns.h"

namespace {

// Message limits handed to RegistrarErroCampo, one for each record type. The 1220 text about the
// states quotes many values, so check its length against 300 before adding to it.
inline constexpr std::size_t kBuffer1200 = 1000;
inline constexpr std::size_t kBuffer1220 = 300;

// Fields, 0-based.
enum : int { k1200_REG = 0, k1200_COD_IP_PAR = 1, k1200_COD_CLIENTE = 2, k1200_COD_MCAPT = 3, k1200_NSU = 4,
             k1200_COD_AUT = 5, k1200_ID_TRANSAC = 6, k1200_DT_OP = 7, k1200_DT_CANC = 8, k1200_TIPO_CANC = 9,
             k1200_VL_ORIG = 10, k1200_VL_CANC = 11, k1200_NAT_OPER = 12, k1200_IND_NAT_JUR = 13,
             k1200_IND_TP_PIX = 14 };
enum : int { k1220_UF_DEST = 1, k1220_CNPJ_DEST = 3, k1220_CPF_DEST = 4, k1220_ID_DEST = 5 };
inline constexpr int kCampoUF0100 = 9;     // 1-based, as the messages quote them
inline constexpr int kCampoUFFisco0000 = 4;

bool Preenchido(const LeiauteCampo& campo) { return campo.Preenchido != 0; }

void Erro1200(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo, const std::string& m) {
  RegistrarErroCampo(e, c, campo, m, kBuffer1200);
}

// The operation must lie strictly before the period: with DT_INI 20240301, an operation of
// 20240229 passes and one of 20240301 is an error. The empty test matters because any text
// compares as greater than or equal to an empty one, so a missing DT_INI would otherwise reject
// each operation.
void Regras1200Datas(ExecucaoValidacao& e, const ChamadaRegra& c) {
  const LeiauteRegistro& r = *c.Registro;
  const ContextoValidacao& ctx = e.Contexto;
  const LeiauteCampo& op = r.Campos[k1200_DT_OP];
  if (Preenchido(op) && !ctx.DataInicial.empty() && op.Valor >= ctx.DataInicial) {
    Erro1200(e, c, op,
             Formatar("No campo DT_OP a data da operação deve ser inferior a data inicial %s do campo DT_INI no "
                      "registro 0000 e não: %s.",
                      ctx.DataInicial.c_str(), op.Valor.c_str()));
  }
}

void Regras1200Cancelamento(ExecucaoValidacao& e, const ChamadaRegra& c) {
  const LeiauteRegistro& r = *c.Registro;
  const ContextoValidacao& ctx = e.Contexto;
  const LeiauteCampo& canc = r.Campos[k1200_DT_CANC];
  // The cancellation itself must fall inside the period, both ends included. For 20240301 to
  // 20240331, the dates 20240301 and 20240331 pass and 20240401 breaks the upper limit. Both
  // limits must be known before either is tested.
  if (Preenchido(canc) && !ctx.DataInicial.empty() && !ctx.DataFinal.empty()) {
    if (canc.Valor < ctx.DataInicial) {
      Erro1200(e, c, canc,
               Formatar("No campo DT_CANC a data do cancelamento deve ser igual ou superior a data inicial %s do "
                        "campo DT_INI no registro 0000 e não: %s.",
                        ctx.DataInicial.c_str(), canc.Valor.c_str()));
    }
    if (canc.Valor > ctx.DataFinal) {
      Erro1200(e, c, canc,
               Formatar("No campo DT_CANC a data do cancelamento deve ser igual ou inferior a data final %s do "
                        "campo DT_FIN no registro 0000 e não: %s.",
                        ctx.DataFinal.c_str(), canc.Valor.c_str()));
    }
  }
  const LeiauteCampo& tipo = r.Campos[k1200_TIPO_CANC];
  if (Preenchido(tipo)) {
    // The fallback of -1 lies outside 0 to 2, so a value that cannot be read is reported like a
    // wrong one. A fallback of 0 would let it pass as a valid type.
    const std::int64_t t = LerInteiro(tipo, -1);
    if (t < 0 || t > 2) {
      Erro1200(e, c, tipo,
               Formatar("No campo TIPO_CANC o tipo do cancelamento pode ser 0, 1 ou 2 e não: '%s'.",
                        tipo.Valor.c_str()));
    }
  }
  const LeiauteCampo& orig = r.Campos[k1200_VL_ORIG];
  const LeiauteCampo& vl = r.Campos[k1200_VL_CANC];
  // Amounts are compared as integers, which avoids rounding. Outside purpose 3, two zeros give two
  // errors and no third, because 0 is not less than 0. An original of 0 with 5 cancelled gives the
  // zero error on VL_ORIG and the excess error on VL_CANC.
  if (Preenchido(orig) && Preenchido(vl)) {
    const std::int64_t o = LerCentavos(orig, 0);
    const std::int64_t v = LerCentavos(vl, 0);
    if (ctx.Finalidade != 3 && o == 0) {
      Erro1200(e, c, orig, Formatar("No campo %02d - '%s' o valor é 0,00!", orig.Indice + 1, orig.Nome));
    }
    if (ctx.Finalidade != 3 && v == 0) {
      Erro1200(e, c, vl, Formatar("No campo %02d - '%s' o valor é 0,00!", vl.Indice + 1, vl.Nome));
    }
    // Applies to purpose 3 as well, unlike the zero checks. Cancelling the full amount is
    // accepted.
    if (o < v) {
      Erro1200(e, c, vl,
               Formatar("No campo VL_CANC o valor cancelado deve ser igual ou inferior ao campo VL_ORIG do valor "
                        "total e não: '%s'.",
                        vl.Valor.c_str()));
    }
  }
}

}  // namespace

// Returns a pointer into the map, so the caller can change the entry but must not keep the pointer
// past its removal. The reference mark is set on a hit, whatever other errors the record has.
Parceira0300* ReferenciarParceira(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo,
                                  std::size_t tamBuffer) {
  if (!PreenchidoNaoVazio(campo)) return nullptr;
  const auto it = e.R0300_Parceiras.find(campo.Valor);
  if (it == e.R0300_Parceiras.end()) {
    RegistrarErroCampo(e, c, campo,
                       Formatar("Não existe nenhum registro 0300 com esse COD_IP_PAR '%s'.", campo.Valor.c_str()),
                       tamBuffer);
    return nullptr;
  }
  it->second.Referenciado = 1;
  return &it->second;
}

Cliente0100* ReferenciarCliente(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo,
                                std::size_t tamBuffer) {
  if (!PreenchidoNaoVazio(campo)) return nullptr;
  const auto it = e.R0100_Clientes.find(campo.Valor);
  if (it == e.R0100_Clientes.end()) {
    RegistrarErroCampo(e, c, campo,
                       Formatar("Não existe nenhum registro 0100 com esse COD_CLIENTE '%s'.", campo.Valor.c_str()),
                       tamBuffer);
    return nullptr;
  }
  it->second.Referenciado = 1;
  // The buffer belongs to the run and not to this function, so the key's text can still be read
  // when a later 1220 needs it. When the client is unknown the old text stays, so readers must
  // test the returned pointer before using it.
  e.CodigoClienteAtual = e.R0100_Clientes.Texto(it->first, e.TextoClienteAtual);
  return &it->second;
}

// Unlike the two lookups above, this one leaves the reference mark to its caller.
MeioCaptura0200* ProcurarMeioCaptura(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo,
                                     std::size_t tamBuffer) {
  if (!PreenchidoNaoVazio(campo)) return nullptr;
  const auto it = e.R0200_MeiosCaptura.find(campo.Valor);
  if (it == e.R0200_MeiosCaptura.end()) {
    RegistrarErroCampo(e, c, campo,
                       Formatar("Não existe nenhum registro 0200 com esse COD_MCAPT '%s'.", campo.Valor.c_str()),
                       tamBuffer);
    return nullptr;
  }
  return &it->second;
}

void VerificarClienteIgualParceira(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& cliente,
                                   const LeiauteCampo& parceira, std::size_t tamBuffer) {
  if (!Preenchido(cliente) || !Preenchido(parceira) || cliente.Valor != parceira.Valor) return;
  RegistrarErroCampo(e, c, cliente,
                     Formatar("O conteúdo desse campo '%s' não pode ser igual ao conteúdo do campo %02d - COD_IP_PAR "
                              "'%s'.",
                              cliente.Valor.c_str(), parceira.Indice + 1, parceira.Valor.c_str()),
                     tamBuffer);
}

void ValidarRegistro_1200(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_1200");
  LeiauteRegistro& r = *c.Registro;
  // Reports the wrong purpose and carries on, so the record's other errors show up in the same run
  // and its references are still marked.
  if (e.Contexto.Finalidade != 1) {
    Erro1200(e, c, r.Campos[k1200_REG],
             "Registro 1200 de cancelamento extemporâneo são aceitos apenas em remessa de arquivo com finalidade "
             "01 - Normal.");
  }
  AnalisarRegistro(e, c.Posicao, c.Linha, r);
  // Drops the client of the previous 1200 so that a 1220 cannot be checked against it. The lookup
  // below sets the new one, or nullptr when the code is empty or unknown.
  e.ClienteAtual = nullptr;

  const LeiauteCampo& par = r.Campos[k1200_COD_IP_PAR];
  const LeiauteCampo& cli = r.Campos[k1200_COD_CLIENTE];
  ReferenciarParceira(e, c, par, kBuffer1200);
  e.ClienteAtual = ReferenciarCliente(e, c, cli, kBuffer1200);
  VerificarClienteIgualParceira(e, c, cli, par, kBuffer1200);
  const LeiauteCampo& meio = r.Campos[k1200_COD_MCAPT];
  if (PreenchidoNaoVazio(meio)) {
    MeioCaptura0200* m = ProcurarMeioCaptura(e, c, meio, kBuffer1200);
    // Writes the mark when it is still 0, leaving an existing non-zero value alone.
    if (m != nullptr && m->Referenciado == 0) m->Referenciado = 1;
  }
  Regras1200Datas(e, c);

  const LeiauteCampo& nat = r.Campos[k1200_NAT_OPER];
  // Read once and used again for the PIX rules at the end. An unfilled slot gives 0, which is no
  // error here and also falls outside the range those rules require.
  const std::int64_t n = LerInteiro(nat, 0);
  if (Preenchido(nat) && !NaturezaValida(n)) {
    Erro1200(e, c, nat,
             Formatar("No campo %02d - '%s' o valor pode ser 1 a 8, ou 11 ou 12 e não: %s.", nat.Indice + 1, nat.Nome,
                      nat.Valor.c_str()));
  }

  const LeiauteCampo& op = r.Campos[k1200_DT_OP];
  // Repeats are sought when client, capture means and operation date are present. The partner and
  // the identifiers may be empty and then enter the key as empty text. Amounts and DT_CANC are not
  // in the key, so two records that differ just in VL_CANC count as the same cancellation.
  if (Preenchido(cli) && Preenchido(meio) && Preenchido(op)) {
    ChaveDistinta chave;
    for (int i : {k1200_COD_IP_PAR, k1200_COD_CLIENTE, k1200_COD_MCAPT, k1200_NSU, k1200_COD_AUT, k1200_ID_TRANSAC,
                  k1200_DT_OP, k1200_NAT_OPER}) {
      chave << r.Campos[static_cast<std::size_t>(i)].Valor;
    }
    if (const auto primeiro = ProcurarDistinto(e.R1200_Distintos, chave)) {
      Erro1200(e, c, r.Campos[k1200_REG],
               Formatar("Esse registro 1200 já foi encontrado na linha %s e posição %s no arquivo.",
                        FormatarMilhar(primeiro->Linha).c_str(), FormatarMilhar(primeiro->Posicao).c_str()));
    } else {
      // Stored for the first occurrence alone, so a third copy also quotes the first one's place.
      InserirDistinto(e.R1200_Distintos, chave, PrimeiroDistinto{c.Linha, c.Posicao, 0});
    }
  }
  Regras1200Cancelamento(e, c);
  if (n >= 1 && n <= kMaiorNatureza) {  // the PIX rules quote the text of N
    VerificarIndicadoresPIX(e, c, k1200_IND_TP_PIX, k1200_IND_NAT_JUR, k1200_NAT_OPER, n, kBuffer1200);
  }
}

// Depends on the client left by the latest 1200. Without one, or when the client has no state, the
// checks on the destination's identity are skipped along with those on its state.
void ValidarRegistro_1220(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_1220");
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);
  if (e.ClienteAtual == nullptr || e.ClienteAtual->SemUF()) return;
  Cliente0100& cliente = *e.ClienteAtual;
  // Copied into strings because the messages pass them to %s, which needs a terminating zero that
  // a view does not promise.
  const std::string codigo(e.CodigoClienteAtual);
  const std::string ufCliente(cliente.UF());
  const ContextoValidacao& ctx = e.Contexto;

  const LeiauteCampo& uf = r.Campos[k1220_UF_DEST];
  if (Preenchido(uf)) {
    // One side in the tax authority's state is enough. With UF_FISCO SP, a client in SP and a
    // destination in RJ pass; with both in RJ it is an error, except for purpose 3.
    const bool algumaFisco = uf.Valor == ctx.UF_Fisco || ufCliente == ctx.UF_Fisco;
    if (!algumaFisco && ctx.Finalidade != 3) {
      RegistrarErroCampo(
          e, c, uf,
          Formatar("A UF_DEST informada no campo %02d do registro 1220 é '%s' e a UF informada no campo %02d do "
                   "registro 0100 para o COD_CLIENTE '%s' é '%s' na linha %s e posição %s no arquivo. Uma delas "
                   "deveria ser igual a UF_FISCO '%s' informada no campo %02d do registro 0000.",
                   uf.Indice + 1, uf.Valor.c_str(), kCampoUF0100, codigo.c_str(), ufCliente.c_str(),
                   FormatarMilhar(cliente.Linha).c_str(), FormatarMilhar(cliente.PosicaoNoArquivo).c_str(),
                   ctx.UF_Fisco.c_str(), kCampoUFFisco0000),
          kBuffer1220);
    }
    // False in one case: purpose 3 with neither state matching. A destination that was just
    // reported still counts as informed, so the client is not also treated as having none.
    if (algumaFisco || ctx.Finalidade != 3) {
      cliente.DestinoCancelamentoInformado = 1;
    }
  }

  const LeiauteCampo& cnpj = r.Campos[k1220_CNPJ_DEST];
  const LeiauteCampo& cpf = r.Campos[k1220_CPF_DEST];
  const LeiauteCampo& id = r.Campos[k1220_ID_DEST];
  // Tests the text and not the filled mark, so a slot that is filled but empty counts as missing.
  const bool temCNPJ = !cnpj.Valor.empty();
  const bool temCPF = !cpf.Valor.empty();
  const bool temID = !id.Valor.empty();
  // Stands apart from the chain below, so its error can join one from there. With all three given,
  // CPF_DEST is reported here and ID_DEST by the first branch: two errors. With CNPJ and CPF
  // alone, no branch of the chain applies.
  if (temCNPJ && temCPF) {
    RegistrarErroCampo(e, c, cpf, "Já está preenchido o campo CNPJ_DEST então não pode preencher o campo CPF_DEST.",
                       kBuffer1220);
  }
  if (temCNPJ && temID) {
    RegistrarErroCampo(e, c, id, "Já está preenchido o campo CNPJ_DEST então não pode preencher o campo ID_DEST.",
                       kBuffer1220);
  } else if (temCPF && temID) {
    RegistrarErroCampo(e, c, id, "Já está preenchido o campo CPF_DEST então não pode preencher o campo ID_DEST.",
                       kBuffer1220);
  } else if (!temCNPJ && !temCPF && temID) {
    const auto tamanho = static_cast<int>(id.Valor.size());
    // Reached when ID_DEST is the sole identifier. A maximum of 0 or less means no limit, and the
    // length is counted in bytes.
    if (id.TamanhoMaximo > 0 && tamanho > id.TamanhoMaximo) {
      RegistrarErroCampo(e, c, id,
                         Formatar("O campo ID_DEST tem %d posições mas deveria ter no máximo %d posições.", tamanho,
                                  id.TamanhoMaximo),
                         kBuffer1220);
    }
  } else if (!temCNPJ && !temCPF && !temID) {
    // With none of the three present there is no offending value, so the error is put on the first
    // of the alternatives.
    RegistrarErroCampo(e, c, cnpj, "Faltou preencher o campo CNPJ_DEST ou CPF_DEST ou ID_DEST.", kBuffer1220);
  }
}

void InstalarRegrasCancelamento(RegrasValidacao& regras) {
  regras.Registro("1200") = ValidarRegistro_1200;
  regras.Registro("1220") = ValidarRegistro_1220;
}
