/*
 * Checks the opening records of block 0 and keeps what later rules need from them. A record is
 * first passed to AnalisarRegistro, then its own rules read the slots, report through Erro and
 * store facts in the run. The 0000 record has to come first: it leaves the purpose, the CNPJ and
 * the period in the context, and 0002 compares its liquidators with that CNPJ. 0002 and 0006 also
 * remember what they accepted, so that a repeat can quote the line and position of the first
 * occurrence.
 */
#include "validator/registros_abertura.h"

#include <cinttypes>
#include <string>

#include "support/log.h"
#include "validator/analisar_registro.h"
#include "validator/formatos.h"
#include "validator/lista_erros.h"

namespace {

inline constexpr int kNivelTraco = 5;
inline constexpr std::size_t kTamRaizCNPJ = 8;
// Cuts a date down to year and month: "20240315" gives "202403".
inline constexpr std::size_t kTamAnoMes = 6;
inline constexpr const char* kVersaoLeiaute = "10";

// Fields, 0-based.
enum : int { k0000_COD_VER = 1, k0000_COD_FIN = 2, k0000_UF_FISCO = 3, k0000_CNPJ = 4, k0000_NOME = 5,
             k0000_DT_INI = 6, k0000_DT_FIN = 7, k0000_TP_AMB = 8 };
enum : int { k0002_LIQ_TERC = 1, k0002_TP_REL = 2, k0002_INFO_SELLER = 3 };
enum : int { k0005_END = 2, k0005_CEP = 3, k0005_COD_MUN = 4, k0005_UF = 5, k0005_NOME_RESP = 6,
             k0005_FONE = 7, k0005_EMAIL = 8 };
enum : int { k0006_NOME_TEC = 1 };

// Keeps the low 32 bits of an address so that it fits the %08x of the trace line. On a 64-bit
// build two objects can print the same value, so it serves for reading a trace and not as an
// identity.
unsigned Baixos32(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

void Tracar(const char* nome, const ExecucaoValidacao& e, const ChamadaRegra& c) {
  if (NivelLog.load() < kNivelTraco) return;
  GravarLog(kNivelTraco, "  %s(%" PRId64 ", %" PRId64 ", 0x%08x, 0x%08x) Registro anterior: %d Linha fonte: %d\n",
            nome, c.Posicao, c.Linha, Baixos32(c.Registro), Baixos32(&e.Contexto), c.TipoAnterior, c.LinhaFonte);
}

bool Preenchido(const LeiauteCampo& campo) { return campo.Preenchido != 0; }

// A filled one-digit (or short) numeric field as an int; -1 when it does not fit.
std::int32_t Inteiro(const LeiauteCampo& campo) {
  // The upper bound is tested on the 64-bit value, before the cast could change it. Callers rely
  // on -1 lying outside their accepted values, so text that does not convert is reported by the
  // same test as a wrong number.
  std::int64_t v = 0;
  if (!ConverterQuantidade(campo.Valor, v) || v > INT32_MAX) return -1;
  return static_cast<std::int32_t>(v);
}

// Dereferences c.Registro, so the call must carry a record. Indice counts from 0 while the
// messages count from 1, which is why callers print Indice + 1: COD_VER in slot 1 appears as field
// 02.
void Erro(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo, const std::string& mensagem) {
  SalvarErroCampo(e, c.Posicao, c.Linha, *c.Registro, campo, mensagem);
}

// Rejects 0, 7 and 8, and also the -1 that Inteiro gives for unusable text.
bool FinalidadeValida(int f) { return (f >= 1 && f <= 6) || f == 9; }

// Reads the purpose from the context, so the caller must store it there first. Purpose 3 is exempt
// from the first-day and same-month rules, and purpose 6 has its own month rule in place of the
// last two checks.
void RegrasDatas0000(ExecucaoValidacao& e, const ChamadaRegra& c) {
  LeiauteRegistro& r = *c.Registro;
  const LeiauteCampo& ini = r.Campos[k0000_DT_INI];
  const LeiauteCampo& fin = r.Campos[k0000_DT_FIN];
  const int f = e.Contexto.Finalidade;
  // The length is tested before the day is compared, because compare(6, ...) throws on a text
  // shorter than six characters. "20240301" passes, while "20240302" and "202403" are both
  // reported.
  if (Preenchido(ini) && f != 3 && (ini.Valor.size() != 8 || ini.Valor.compare(6, 2, "01") != 0)) {
    Erro(e, c, ini, Formatar("Campo %02d - '%s' contém %s que não é o primeiro dia do mês.", ini.Indice + 1, ini.Nome,
                             ini.Valor.c_str()));
  }
  if (!Preenchido(ini) || !Preenchido(fin)) return;
  const std::string am_ini = ini.Valor.substr(0, kTamAnoMes);
  const std::string am_fin = fin.Valor.substr(0, kTamAnoMes);
  if (f == 6) {
    if (am_ini != am_fin) {
      Erro(e, c, fin,
           Formatar("Para finalidade de arquivo '%s' o campo %02d - '%s' deve ser igual ao campo %02d - '%s' e não: %s.",
                    TextoFinalidade(6), fin.Indice + 1, fin.Nome, ini.Indice + 1, ini.Nome, fin.Valor.c_str()));
    }
    // Purpose 6 ends here, so a month difference is reported once, with the wording for that
    // purpose, and not again by the general rule below.
    return;
  }
  // Comparing text gives date order because the year comes first, then the month and the day.
  // Equal dates pass. With 20240201 to 20240131 and purpose 1, both this error and the month error
  // below are saved, as 202402 differs from 202401.
  if (fin.Valor < ini.Valor) {
    Erro(e, c, fin,
         Formatar("No campo %02d - DT_FIN a data final deve ser superior a data inicial %s do campo %02d - DT_INI e não: %s.",
                  fin.Indice + 1, ini.Valor.c_str(), ini.Indice + 1, fin.Valor.c_str()));
  }
  if (f != 3 && am_ini != am_fin) {
    Erro(e, c, fin,
         Formatar("No campo %02d - DT_FIN o Ano/Mês da data final %s está diferente do Ano/Mês da data inicial %s do "
                  "campo %02d - DT_INI.",
                  fin.Indice + 1, am_fin.c_str(), am_ini.c_str(), ini.Indice + 1));
  }
}

// "... que pertence a UF '%s' e não pertence a UF '%s' informado no campo 06 do registro 0005."
void ErroOutraUF(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo, const char* sigla,
                 const LeiauteCampo& uf) {
  Erro(e, c, campo,
       Formatar("O campo %02d - '%s' contém '%s' que pertence a UF '%s' e não pertence a UF '%s' informado no campo "
                "%02d do registro 0005.",
                campo.Indice + 1, campo.Nome, campo.Valor.c_str(), sigla, uf.Valor.c_str(), uf.Indice + 1));
}

}  // namespace

void ValidarRegistro_0000(ExecucaoValidacao& e, const ChamadaRegra& c) {
  Tracar("ValidarRegistro_0000", e, c);
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);
  ContextoValidacao& ctx = e.Contexto;

  const LeiauteCampo& ver = r.Campos[k0000_COD_VER];
  if (Preenchido(ver)) {
    // Stored before it is checked, so the context holds the version the file declares even when it
    // is rejected.
    ctx.VersaoLayout = ver.Valor;
    if (ver.Valor != kVersaoLeiaute) {
      Erro(e, c, ver, Formatar("No campo %02d - COD_VER a versão de leiaute deve ser %s e não: %s.", ver.Indice + 1,
                               kVersaoLeiaute, ver.Valor.c_str()));
    }
  }
  const LeiauteCampo& fin = r.Campos[k0000_COD_FIN];
  if (Preenchido(fin)) {
    // Must be set before RegrasDatas0000 runs, since the date rules choose their branch by it. An
    // invalid purpose does not stop them: with 7 the error is saved and the dates then get the
    // general rules. With COD_FIN unfilled the date rules are skipped altogether.
    ctx.Finalidade = Inteiro(fin);
    if (!FinalidadeValida(ctx.Finalidade)) {
      Erro(e, c, fin, Formatar("No campo %02d - COD_FIN a finalidade do arquivo pode ser: 1 a 6 ou 9 e não: %s.",
                               fin.Indice + 1, fin.Valor.c_str()));
    }
    RegrasDatas0000(e, c);
  }
  // An unfilled slot leaves the context value as it was instead of blanking it.
  const auto copiar = [&r](int indice, std::string& destino) {
    if (Preenchido(r.Campos[indice])) destino = r.Campos[indice].Valor;
  };
  copiar(k0000_UF_FISCO, ctx.UF_Fisco);
  copiar(k0000_CNPJ, ctx.CNPJ_Instituicao);
  copiar(k0000_NOME, ctx.NomeInstituicao);
  copiar(k0000_DT_INI, ctx.DataInicial);
  copiar(k0000_DT_FIN, ctx.DataFinal);

  const LeiauteCampo& amb = r.Campos[k0000_TP_AMB];
  if (Preenchido(amb)) {
    // The context takes the value even when it is neither 1 nor 2. A slot can count as filled and
    // still hold no text, hence the "vazio" in the message.
    ctx.TipoAmbiente = Inteiro(amb);
    if (ctx.TipoAmbiente != 1 && ctx.TipoAmbiente != 2) {
      Erro(e, c, amb, Formatar("No campo %02d - TP_AMB o tipo de ambiente pode ser: 1 ou 2 e não: %s.", amb.Indice + 1,
                               amb.Valor.empty() ? "vazio" : amb.Valor.c_str()));
    }
  }
}

void ValidarRegistro_0001(ExecucaoValidacao& e, const ChamadaRegra& c) {
  Tracar("ValidarRegistro_0001", e, c);
  AnalisarRegistro(e, c.Posicao, c.Linha, *c.Registro);
}

void ValidarRegistro_0002(ExecucaoValidacao& e, const ChamadaRegra& c) {
  Tracar("ValidarRegistro_0002", e, c);
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);

  // Compares the text and not a number, so "01" is refused. An error here does not keep the
  // liquidator from being stored further down.
  for (const int indice : {k0002_TP_REL, k0002_INFO_SELLER}) {
    const LeiauteCampo& campo = r.Campos[indice];
    if (Preenchido(campo) && campo.Valor != "0" && campo.Valor != "1") {
      Erro(e, c, campo, Formatar("No campo %02d - '%s' o valor pode ser: 0 ou 1 e não: %s.", campo.Indice + 1,
                                 campo.Nome, campo.Valor.c_str()));
    }
  }
  const LeiauteCampo& liq = r.Campos[k0002_LIQ_TERC];
  if (!Preenchido(liq)) return;
  // A liquidator is identified by its CNPJ root: "12345678000199" and "12345678000270" both become
  // "12345678" and count as the same one. The three checks that follow each end the record at the
  // first match, so at most one of them reports and a refused liquidator is not stored.
  const std::string raiz = liq.Valor.substr(0, kTamRaizCNPJ);
  const std::string& cnpj = e.Contexto.CNPJ_Instituicao;
  if (cnpj.size() >= kTamRaizCNPJ && cnpj.compare(0, kTamRaizCNPJ, raiz) == 0) {
    // Read for the field's number and name in the message; the comparison itself used the CNPJ
    // kept in the context.
    const LeiauteCampo& cnpj0000 = e.TabelaRegistros[kLinha0000].Campos[k0000_CNPJ];
    Erro(e, c, liq, Formatar("No campo %02d - '%s' tem a mesma raiz de CNPJ %s do campo %02d '%s' do registro 0000.",
                             liq.Indice + 1, liq.Nome, raiz.c_str(), cnpj0000.Indice + 1, cnpj0000.Nome));
    return;
  }
  // The partners are looked up elsewhere by their code, not by CNPJ, so finding a root means
  // walking the map.
  for (const auto& [codigo, parceira] : e.R0300_Parceiras) {
    if (parceira.CNPJ.size() >= kTamRaizCNPJ && parceira.CNPJ.compare(0, kTamRaizCNPJ, raiz) == 0) {
      // 0x97: the em dash of the system's code page.
      Erro(e, c, liq, Formatar("No campo %02d - '%s' tem a mesma raiz de CNPJ %s de um registro 0300 \x97 o "
                               "liquidante não é diverso.",
                               liq.Indice + 1, liq.Nome, raiz.c_str()));
      return;
    }
  }
  const auto achado = e.R0002_Liquidantes.find(raiz);
  if (achado != e.R0002_Liquidantes.end()) {
    Erro(e, c, liq, Formatar("Esse CNPJ raiz de Liquidante '%s' já foi encontrado na linha %s e posição %s no arquivo.",
                             raiz.c_str(), FormatarMilhar(achado->second.linha).c_str(),
                             FormatarMilhar(achado->second.posicao).c_str()));
    return;
  }
  // Reached when the root clashes with nothing seen so far. TP_REL and INFO_SELLER keep their
  // defaults when unfilled. The entry holds a pointer to the record, which must therefore outlive
  // the map.
  Liquidante0002 entrada;
  entrada.posicao = c.Posicao;
  entrada.linha = c.Linha;
  entrada.Registro = &r;
  entrada.LIQ_TERC = CopiarCampo(liq);
  if (Preenchido(r.Campos[k0002_TP_REL])) entrada.TP_REL = Inteiro(r.Campos[k0002_TP_REL]);
  if (Preenchido(r.Campos[k0002_INFO_SELLER])) entrada.INFO_SELLER = Inteiro(r.Campos[k0002_INFO_SELLER]);
  e.R0002_Liquidantes.emplace(raiz, std::move(entrada));
}

void ValidarRegistro_0005(ExecucaoValidacao& e, const ChamadaRegra& c) {
  Tracar("ValidarRegistro_0005", e, c);
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);
  ContextoValidacao& ctx = e.Contexto;

  // The state is the reference for both location checks, so without it neither the municipality
  // nor the postal code is compared.
  const LeiauteCampo& uf = r.Campos[k0005_UF];
  if (Preenchido(uf)) {
    ctx.UF_Instituicao = uf.Valor;
    const LeiauteCampo& mun = r.Campos[k0005_COD_MUN];
    if (Preenchido(mun)) {
      const UnidadeFederacao* dono = AcharUFDoMunicipio(mun.Valor);
      // A municipality code that maps to no state is passed over here, whereas a postal code
      // without a state is an error of its own below.
      if (dono != nullptr && uf.Valor != dono->Sigla) ErroOutraUF(e, c, mun, dono->Sigla, uf);
    }
    const LeiauteCampo& cep = r.Campos[k0005_CEP];
    if (Preenchido(cep)) {
      const UnidadeFederacao* dono = AcharUFDoCEP(cep.Valor);
      if (dono == nullptr) {
        Erro(e, c, cep, Formatar("O campo %02d - '%s' contém '%s' que não pertence a nenhuma UF.", cep.Indice + 1,
                                 cep.Nome, cep.Valor.c_str()));
      } else if (uf.Valor != dono->Sigla) {
        ErroOutraUF(e, c, cep, dono->Sigla, uf);
      }
    }
  }
  const auto copiar = [&r](int indice, std::string& destino) {
    if (Preenchido(r.Campos[indice])) destino = r.Campos[indice].Valor;
  };
  copiar(k0005_END, ctx.EnderecoInstituicao);
  copiar(k0005_CEP, ctx.CEP_Instituicao);
  copiar(k0005_NOME_RESP, ctx.ContatoInstituicao);
  copiar(k0005_FONE, ctx.FoneContato);
  copiar(k0005_EMAIL, ctx.EmailContato);
}

// Names are matched exactly as text, so a difference in case or spacing makes another technician.
// The first entry stays, and further repeats quote its line and position.
void ValidarRegistro_0006(ExecucaoValidacao& e, const ChamadaRegra& c) {
  Tracar("ValidarRegistro_0006", e, c);
  LeiauteRegistro& r = *c.Registro;
  AnalisarRegistro(e, c.Posicao, c.Linha, r);

  const LeiauteCampo& nome = r.Campos[k0006_NOME_TEC];
  if (!Preenchido(nome)) return;
  const auto achado = e.R0006_Tecnicos.find(nome.Valor);
  if (achado != e.R0006_Tecnicos.end()) {
    Erro(e, c, nome,
         Formatar("O conteúdo '%s' do campo %02d - '%s' já foi encontrado no registro 0006 na linha %s e posição %s no "
                  "arquivo.",
                  nome.Valor.c_str(), nome.Indice + 1, nome.Nome, FormatarMilhar(achado->second.linha).c_str(),
                  FormatarMilhar(achado->second.posicao).c_str()));
    return;
  }
  e.R0006_Tecnicos.emplace(nome.Valor, Tecnico0006{c.Posicao, c.Linha, &r, CopiarCampo(nome)});
}

// Binds record codes to their rule functions. An assignment replaces whatever rule the code had
// before.
void InstalarRegrasAbertura(RegrasValidacao& regras) {
  regras.Registro("0000") = &ValidarRegistro_0000;
  regras.Registro("0001") = &ValidarRegistro_0001;
  regras.Registro("0002") = &ValidarRegistro_0002;
  regras.Registro("0005") = &ValidarRegistro_0005;
  regras.Registro("0006") = &ValidarRegistro_0006;
}
