/*
 * Checks the client lines of block 0 one by one and gathers what two later checks need. A line
 * goes through AnalisarRegistro first and its slots are read after that. A 0100 makes the client
 * entry and joins its beneficiary to RCAD_B; the 0105 or 0109 right after it reaches back through
 * the previous record's slots to mark that client as referenced. VerificacaoRegistro_0100 then
 * walks the client table for clients without a mark or with a foreign UF, while
 * VerificacaoRegistro_0109 looks at a count of providers, because a 0100 empties the provider
 * table.
 */
#include "validator/registros_clientes.h"

#include <cinttypes>
#include <string>
#include <string_view>

#include "support/log.h"
#include "validator/analisar_registro.h"
#include "validator/formatos.h"
#include "validator/regras_comuns.h"

namespace {

inline constexpr std::size_t kTamCNPJ = 14;
inline constexpr std::size_t kTamCPF = 11;

// Fields, 0-based.
enum : int { k0100_COD_CLIENTE = 1, k0100_CNPJ = 2, k0100_CPF = 3, k0100_CEP = 6, k0100_COD_MUN = 7,
             k0100_UF = 8, k0100_NOME_RESP = 9, k0100_DT_CREDEN = 12, k0100_IND_SUB = 13 };
enum : int { k0105_CNPJ = 1, k0105_NOME = 2, k0105_QTD = 3, k0105_VALOR = 4 };
enum : int { k0109_CNPJ = 1, k0109_QTD = 2 };
inline constexpr int kCampoQtdLin0990 = 1;  // where the block-0 findings land
inline constexpr int kCampoUF_Fisco0000 = 3;

std::string Anterior32(const ChamadaRegra& c) { return Formatar(", 0x%08x", Endereco32(c.RegistroAnterior)); }

// The client named by the previous line's 0100 slots, when the previous
// record is a 0100 whose COD_CLIENTE is a defined client; else null.
Cliente0100* ClienteDoAnterior(ExecucaoValidacao& e, const ChamadaRegra& c) {
  // A mark can come just from the line directly after the 0100. In the order 0100, 0109, 0109 the
  // second 0109 sees another type and gets null.
  if (c.TipoAnterior != 100 || c.RegistroAnterior == nullptr) return nullptr;
  const LeiauteCampo& codigo = c.RegistroAnterior->Campos[k0100_COD_CLIENTE];
  if (!PreenchidoNaoVazio(codigo)) return nullptr;
  const auto achado = e.R0100_Clientes.find(codigo.Valor);
  return achado == e.R0100_Clientes.end() ? nullptr : &achado->second;
}

std::string JaEncontrado(const char* inicio, const std::string& valor, const LocalRegistro& primeiro) {
  return Formatar("%s '%s' já foi encontrado na linha %s e posição %s no arquivo.", inicio, valor.c_str(),
                  FormatarMilhar(primeiro.Linha).c_str(), FormatarMilhar(primeiro.PosicaoNoArquivo).c_str());
}

// Checks between fields of one 0100 line. The two name rules exclude each other, since one needs
// the name filled and the other needs it blank.
void RegrasCampos0100(ExecucaoValidacao& e, const ChamadaRegra& c) {
  LeiauteRegistro& r = *c.Registro;
  VerificarUFdoEndereco(e, c, &r.Campos[k0100_CEP], r.Campos[k0100_COD_MUN], r.Campos[k0100_UF]);

  const LeiauteCampo& nome = r.Campos[k0100_NOME_RESP];
  const LeiauteCampo& cnpj = r.Campos[k0100_CNPJ];
  const LeiauteCampo& cpf = r.Campos[k0100_CPF];
  // With an 11-character CPF the name has to be blank; a CPF of 10 characters raises nothing here.
  if (PreenchidoNaoVazio(nome) && PreenchidoNaoVazio(cpf) && cpf.Valor.size() == kTamCPF) {
    RegistrarErroCampo(e, c, nome,
                       Formatar("O campo %02d - '%s' contém '%s' mas deveria estar em branco porque o campo %02d - "
                                "'%s' está preenchido.",
                                nome.Indice + 1, nome.Nome, nome.Valor.c_str(), cpf.Indice + 1, cpf.Nome));
  }
  if (!PreenchidoNaoVazio(nome) && PreenchidoNaoVazio(cnpj) && cnpj.Valor.size() == kTamCNPJ) {
    RegistrarErroCampo(e, c, nome,
                       Formatar("O campo %02d - '%s' deveria estar preenchido porque o campo %02d - '%s' está "
                                "preenchido.",
                                nome.Indice + 1, nome.Nome, cnpj.Indice + 1, cnpj.Nome));
  }
  const LeiauteCampo& sub = r.Campos[k0100_IND_SUB];
  if (PreenchidoNaoVazio(sub)) {
    const std::int64_t v = LerInteiro(sub, -1);
    if (v != 0 && v != 1) {
      RegistrarErroCampo(e, c, sub,
                         Formatar("No campo %02d - '%s' o valor pode ser: 0 ou 1 e não: %s.", sub.Indice + 1,
                                  sub.Nome, sub.Valor.c_str()));
    }
  }
}

// A field's text when it holds a valid value, else "".
std::string_view Texto(const LeiauteCampo& slot) {
  // The view points into the slot's own Valor and holds no copy: it is good until the slot is
  // filled again.
  return PreenchidoNaoVazio(slot) ? std::string_view(slot.Valor) : std::string_view();
}

// RCAD_B: a beneficiary's first 0100 makes its entry; later ones keep the
// earliest DT_CREDEN and raise IND_SUB to 1. Gives the entry's number + 1.
std::uint32_t JuntarBeneficiario(ExecucaoValidacao& e, std::string_view cnpj, std::string_view cpf,
                                 std::string_view credenciamento, std::int32_t indSub) {
  const auto [numero, novo] = e.RCAD_B.ProcurarOuInserir(ChaveBeneficiario(cnpj, cpf));
  BeneficiarioRCAD& b = *e.RCAD_B.PorNumero(numero);
  ComplementosBeneficiarios& complementos = e.ComplementosRCAD_B;
  if (novo) {
    if (!cnpj.empty()) {
      b.ChaveCNPJ = 1;
      complementos.GuardarCPF(cnpj, cpf);
    }
    b.GuardarDT_CREDEN(credenciamento, complementos);
    b.IND_SUB = indSub == 1 ? 1 : 0;
    return numero;
  }
  // The dates are compared as text, which matches date order when both are written year first:
  // 20230105 sorts before 20230212 and replaces it.
  if (credenciamento < b.DT_CREDEN(complementos)) b.GuardarDT_CREDEN(credenciamento, complementos);
  if (indSub == 1) b.IND_SUB = 1;
  return numero;
}

}  // namespace

// Finds the client by COD_CLIENTE: a known code is reported with the place of its first line, a
// new one gets its entry. Both ways join the line's beneficiary to RCAD_B; without a code neither
// table changes.
void ValidarRegistro_0100(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_0100");
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);
  RegrasCampos0100(e, c);

  const LeiauteCampo& codigo = r.Campos[k0100_COD_CLIENTE];
  if (PreenchidoNaoVazio(codigo)) {
    const LeiauteCampo& uf = r.Campos[k0100_UF];
    const std::string_view cnpj = Texto(r.Campos[k0100_CNPJ]);
    const std::string_view cpf = Texto(r.Campos[k0100_CPF]);
    const std::int32_t indSub = LerInteiro(r.Campos[k0100_IND_SUB], 0) == 1 ? 1 : 0;
    const std::string_view credenciamento = Texto(r.Campos[k0100_DT_CREDEN]);

    const auto achado = e.R0100_Clientes.find(codigo.Valor);
    if (achado != e.R0100_Clientes.end()) {
      RegistrarErroCampo(e, c, codigo,
                         JaEncontrado("Esse Código de Cliente", codigo.Valor,
                                      {achado->second.PosicaoNoArquivo, achado->second.Linha}));
      // The repeated line leaves the client entry as it was, yet its beneficiary, which may differ
      // from the first line's, still counts.
      JuntarBeneficiario(e, cnpj, cpf, credenciamento, indSub);
    } else {
      ConferirLocal(c.Posicao, c.Linha);
      const auto novoPar = e.R0100_Clientes.try_emplace(codigo.Valor).first;
      Cliente0100& novo = novoPar->second;
      novo.PosicaoNoArquivo = c.Posicao;
      novo.Linha = c.Linha;
      // The columns are kept because VerificacaoRegistro_0100 runs when the slots no longer hold
      // this line, and has to rebuild the two fields for its findings.
      novo.ColunaCOD_CLIENTE = codigo.Posicao;
      novo.ColunaUF = uf.Posicao;
      novo.GuardarUF(Texto(uf));
      novo.TemCNPJ = cnpj.empty() ? 0 : 1;
      novo.IND_SUB = indSub == 1 ? 1 : 0;
      const int f = e.Contexto.Finalidade;
      // The totals are looked up by CPF, so two client codes of one person get the same entry
      // number and their amounts add up together. Finalidade 3 makes no entry here.
      if (f != 3 && !cpf.empty()) novo.NumeroCPF = Cliente0100::GuardarNumero(e.TransacoesComCPF.ProcurarOuInserir(cpf).first);
      if (f == 3) {
        auto chave = std::make_pair(std::string(cnpj), std::string(cpf));
        // The first CNPJ and CPF pair becomes the file's one beneficiary; a second code with the
        // same pair passes. A different pair is reported and not stored, so a later line with that
        // pair under a new code is reported again.
        if (e.R0100_Beneficiarios.find(chave) == e.R0100_Beneficiarios.end()) {
          if (!e.R0100_Beneficiarios.empty()) {
            RegistrarErroRegistro(e, c, codigo,
                                  "Para finalidade 3 só pode existir um único beneficiário de pagamento por arquivo.");
          } else {
            e.R0100_Beneficiarios.emplace(std::move(chave), codigo.Valor);
          }
        }
      }
      novo.NumeroBeneficiario = Cliente0100::GuardarNumero(JuntarBeneficiario(e, cnpj, cpf, credenciamento, indSub));
    }
  }
  // Stands outside the test of the code, so that a 0100 without one also starts a fresh provider
  // list; otherwise the next 0109 would be compared with the previous client's providers.
  e.R0109_Provedores.clear();
}

// Keeps the VANs in RCAD_C as a list plus an index by CNPJ and name, so one CNPJ under two names
// makes two entries. The 0105 right after a 0100 clears RCAD_C; the following 0105 lines of the
// run add to it.
void ValidarRegistro_0105(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_0105", Anterior32(c));
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);

  if (c.TipoAnterior == 100) {
    // A VAN list starts: the summary keeps the VANs of the last client with one.
    if (Cliente0100* cliente = ClienteDoAnterior(e, c)) cliente->ReferenciadoVAN = 1;
    e.RCAD_C.Limpar();
  }
  const LeiauteCampo& cnpj = r.Campos[k0105_CNPJ];
  const LeiauteCampo& nome = r.Campos[k0105_NOME];
  auto chave = std::make_pair(cnpj.Valor, nome.Valor);
  const auto achado = e.RCAD_C.Indice.find(chave);
  if (achado != e.RCAD_C.Indice.end()) {
    const Van0105& primeira = e.RCAD_C.Entradas[achado->second];
    RegistrarErroRegistro(e, c, cnpj,
                          Formatar("Esse Cadastro de VAN já foi encontrado na linha %s e posição %s no arquivo.",
                                   FormatarMilhar(primeira.Linha).c_str(),
                                   FormatarMilhar(primeira.PosicaoNoArquivo).c_str()));
  } else {
    // The index takes the list size before the push, which is the position the new entry is about
    // to get: 0 for the first, 1 for the second. Swapping the two steps would make it point one
    // too far.
    e.RCAD_C.Indice.emplace(std::move(chave), e.RCAD_C.Entradas.size());
    e.RCAD_C.Entradas.push_back(
        Van0105{c.Posicao, c.Linha, cnpj.Valor, nome.Valor, LerInteiro(r.Campos[k0105_QTD], 0)});
  }
  const LeiauteCampo& qtd = r.Campos[k0105_QTD];
  if (PreenchidoNaoVazio(qtd) && LerInteiro(qtd, -1) == 0) {
    RegistrarErroCampo(e, c, qtd, Formatar("No campo %02d - '%s' o valor é 0!", qtd.Indice + 1, qtd.Nome));
  }
  const LeiauteCampo& valor = r.Campos[k0105_VALOR];
  if (PreenchidoNaoVazio(valor) && LerCentavos(valor, -1) == 0) {
    RegistrarErroCampo(e, c, valor, Formatar("No campo %02d - '%s' o valor é 0!", valor.Indice + 1, valor.Nome));
  }
  VerificarCNPJInformante(e, c, cnpj);
}

// Finds repeated providers within one client, as the table is emptied by the next 0100. Sets
// Referenciado, not the ReferenciadoVAN of the 0105 rules, which also opens the client to the UF
// test at the end of the file.
void ValidarRegistro_0109(ExecucaoValidacao& e, const ChamadaRegra& c) {
  TracarRegra(e, c, "ValidarRegistro_0109", Anterior32(c));
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);

  const LeiauteCampo& cnpj = r.Campos[k0109_CNPJ];
  if (PreenchidoNaoVazio(cnpj)) {
    const auto achado = e.R0109_Provedores.find(cnpj.Valor);
    if (achado == e.R0109_Provedores.end()) {
      e.R0109_Provedores.emplace(cnpj.Valor, LocalRegistro{c.Posicao, c.Linha});
      // Grows by one per client and provider, so a provider listed under two clients counts twice.
      // That suffices for the end check, which just asks whether it is above zero.
      ++e.QtdProvedores0109;
      if (Cliente0100* cliente = ClienteDoAnterior(e, c)) cliente->Referenciado = 1;
    } else {
      RegistrarErroCampo(e, c, cnpj, JaEncontrado("Esse CNPJ do provedor", cnpj.Valor, achado->second));
    }
    VerificarCNPJInformante(e, c, cnpj);
  }
  const LeiauteCampo& qtd = r.Campos[k0109_QTD];
  if (PreenchidoNaoVazio(qtd) && LerInteiro(qtd, -1) == 0) {
    RegistrarErroCampo(e, c, qtd, Formatar("No campo %02d - '%s' o valor é 0!", qtd.Indice + 1, qtd.Nome));
  }
}

void VerificacaoRegistro_0109(ExecucaoValidacao& e, const ChamadaRegra& c) {
  if (NivelLog.load() >= kNivelTracoRegra) {
    GravarLog(kNivelTracoRegra, "  VerificacaoRegistro_0109(%" PRId64 ", %" PRId64 ", 0x%08x, 0x%08x) Linha fonte: %d\n",
              c.Posicao, c.Linha, Endereco32(c.Registro), Endereco32(&e.Contexto), c.LinhaFonte);
  }
  if (LimiteErrosAtingido(e) || c.Registro == nullptr) return;
  // Counted over the whole file: the table itself holds the last client's only.
  if (e.Contexto.Finalidade != 9 || e.QtdProvedores0109 > 0) return;
  RegistrarErroRegistro(e, c, c.Registro->Campos[kCampoQtdLin0990],
                        Formatar("Não encontrou o registro 0109 no arquivo de finalidade '%s'.", TextoFinalidade(9)));
}

// Gives a client at most one finding: the UF test needs Referenciado set, the last test needs it
// at zero. A client marked just by 0105 lines gets neither.
void VerificacaoRegistro_0100(ExecucaoValidacao& e, const ChamadaRegra& c) {
  if (NivelLog.load() >= kNivelTracoRegra) {
    GravarLog(kNivelTracoRegra, "  VerificacaoRegistro_0100(0x%08x) Linha fonte: %d\n", Endereco32(&e.Contexto),
              c.LinhaFonte);
  }
  const ContextoValidacao& ctx = e.Contexto;
  const int campoUF_Fisco = e.TabelaRegistros[kLinha0000].Campos[kCampoUF_Fisco0000].Indice + 1;
  const LeiauteRegistro& r0100 = e.TabelaRegistros[LinhaRegistro("0100")];
  for (const auto& [chave, cliente] : e.R0100_Clientes) {
    TextoCompacto::Buffer buffer;
    const std::string_view codigo = e.R0100_Clientes.Texto(chave, buffer);
    if (LimiteErrosAtingido(e)) return;
    const std::string_view ufCliente = cliente.UF();
    // A client in RJ in a file with UF_FISCO SP is rejected, unless a mark as co-holder or an
    // informed destination excuses it. An empty UF is passed over.
    if (cliente.Referenciado != 0 && !ufCliente.empty() && ufCliente != ctx.UF_Fisco &&
        ctx.Finalidade != 3 && cliente.Cotitular == 0 && cliente.DestinoInformado == 0 &&
        cliente.DestinoCancelamentoInformado == 0) {
      // The layout slots do not hold this client's line any more, so the field is rebuilt from its
      // stored column and text, with the length taken from the text.
      const CopiaCampo copia{r0100.Campos[k0100_UF].Indice, static_cast<std::int32_t>(cliente.ColunaUF),
                             static_cast<std::int32_t>(ufCliente.size()), std::string(ufCliente)};
      const LeiauteCampo uf = ReconstruirCampo(copia, CAMPO_UF, 2, "Sigla da Unidade da Federação");
      SalvarErroArquivo(e, cliente.PosicaoNoArquivo, cliente.Linha, &e.TabelaRegistros[LinhaRegistro("0100")],
                        uf.Indice, &uf, ERRO_REJEICAO,
                        Formatar("A UF informada no campo %02d do registro 0100 é '%s' e deveria ser igual a UF_FISCO "
                                 "'%s' informada no campo %02d do registro 0000 ou ter um registro 0201, 1120 ou 1220.",
                                 uf.Indice + 1, copia.Valor.c_str(), ctx.UF_Fisco.c_str(), campoUF_Fisco));
      if (LimiteErrosAtingido(e)) return;
    }
    if (cliente.Referenciado == 0 && cliente.ReferenciadoVAN == 0) {
      const CopiaCampo copia{r0100.Campos[k0100_COD_CLIENTE].Indice, static_cast<std::int32_t>(cliente.ColunaCOD_CLIENTE),
                             static_cast<std::int32_t>(codigo.size()), std::string(codigo)};
      const LeiauteCampo campo = ReconstruirCampo(copia, CAMPO_TEXTO, 255, "COD_CLIENTE - Código do cliente");
      SalvarErroArquivo(e, cliente.PosicaoNoArquivo, cliente.Linha, &e.TabelaRegistros[LinhaRegistro("0100")],
                        campo.Indice, &campo, ERRO_REJEICAO,
                        Formatar("Registro 0100 com COD_CLIENTE '%s' sem referência em nenhum outro registro.",
                                 std::string(codigo).c_str()));
    }
  }
}

void InstalarRegrasClientes(RegrasValidacao& regras) {
  regras.Registro("0100") = &ValidarRegistro_0100;
  regras.Registro("0105") = &ValidarRegistro_0105;
  regras.Registro("0109") = &ValidarRegistro_0109;
  regras.Verificacao(VERIFICACAO_0109) = &VerificacaoRegistro_0109;
  regras.Verificacao(VERIFICACAO_0100) = &VerificacaoRegistro_0100;
}
