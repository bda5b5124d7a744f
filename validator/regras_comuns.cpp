/*
 * Holds the shared steps by which rule sets read fields, test addresses and the informant's CNPJ,
 * and report what they find. A test builds its message, and the two recording functions cut it to
 * the rule set's buffer and pass it to SalvarErroArquivo with the line's position. The number
 * readers report nothing: they fall back to the caller's default. The address test also leaves in
 * the run the last pair of UF and municipality that agreed, which VerificarUFdoMunicipio uses to
 * skip look-ups.
 */
#include "validator/regras_comuns.h"

#include <cinttypes>

#include "support/log.h"
#include "validator/analisar_registro.h"
#include "validator/formatos.h"

namespace {

inline constexpr int kCampoCNPJ0000 = 4;  // 0-based: field 05

std::string_view Cortar(std::string_view mensagem, std::size_t tamBuffer) {
  // One byte is kept back for a terminator, so a buffer of 256 keeps 255 bytes. Size 0 is handled
  // apart because 0 - 1 would wrap and cut nothing.
  const std::size_t limite = tamBuffer == 0 ? 0 : tamBuffer - 1;
  return mensagem.substr(0, limite);
}

void ErroOutraUF(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& campo, const char* sigla,
                 const LeiauteCampo& uf) {
  RegistrarErroCampo(e, c, campo,
                     Formatar("O campo %02d - '%s' contém '%s' que pertence a UF '%s' e não pertence a UF '%s' "
                              "informado no campo %02d do registro %s.",
                              campo.Indice + 1, campo.Nome, campo.Valor.c_str(), sigla, uf.Valor.c_str(),
                              uf.Indice + 1, c.Registro->Codigo.c_str()));
}

}  // namespace

unsigned Endereco32(const void* ponteiro) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(ponteiro));
}

void EscreverTracoRegra(const ExecucaoValidacao& e, const ChamadaRegra& c, const char* nome, std::string_view extra,
                        int recuo) {
  // extra is a view without a sure terminator, hence the explicit length; "%*s" with an empty text
  // prints recuo blanks.
  GravarLog(kNivelTracoRegra,
            "%*s%s(%" PRId64 ", %" PRId64 ", 0x%08x, 0x%08x%.*s) Registro anterior: %d Linha fonte: %d\n", recuo, "",
            nome, c.Posicao, c.Linha, Endereco32(c.Registro), Endereco32(&e.Contexto), static_cast<int>(extra.size()),
            extra.data(), c.TipoAnterior, c.LinhaFonte);
}

void RegistrarErroCampo(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& slot,
                        std::string_view mensagem, std::size_t tamBuffer, TipoErro tipo) {
  SalvarErroArquivo(e, c.Posicao, c.Linha, c.Registro, slot.Indice, &slot, tipo, Cortar(mensagem, tamBuffer));
}

void RegistrarErroRegistro(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& slot,
                           std::string_view mensagem, std::size_t tamBuffer, TipoErro tipo) {
  SalvarErroArquivo(e, c.Posicao, c.Linha, c.Registro, -slot.Indice, &slot, tipo, Cortar(mensagem, tamBuffer));
}

std::int64_t LerInteiroVerificado(const LeiauteCampo& slot, std::int64_t padrao) {
  if (slot.Preenchido == 0) return padrao;
  std::int64_t valor = 0;
  // A text that does not convert looks the same to the caller as an unfilled field, so padrao
  // should be a value the caller can tell from real ones.
  return ConverterQuantidade(slot.Valor, valor) ? valor : padrao;
}

std::int64_t LerCentavosVerificado(const LeiauteCampo& slot, std::int64_t padrao) {
  if (slot.Preenchido == 0) return padrao;
  std::int64_t valor = 0;
  return ConverterCentavos(slot.Valor, valor) ? valor : padrao;
}

void VerificarUFdoEndereco(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo* cep,
                           const LeiauteCampo& municipio, const LeiauteCampo& uf) {
  // Without a UF there is nothing to compare with, so even a CEP outside every UF goes unreported
  // here.
  if (!PreenchidoNaoVazio(uf)) return;
  if (PreenchidoNaoVazio(municipio)) {
    const UnidadeFederacao* dono = AcharUFDoMunicipio(municipio.Valor);
    // A code of no unit is the municipality check's finding.
    if (dono != nullptr) {
      if (!MesmaSigla(uf.Valor, dono->Sigla)) {
        ErroOutraUF(e, c, municipio, dono->Sigla, uf);
      } else {
        // Only an agreeing pair is remembered. "SP" with a code beginning "35" becomes 0x35335053;
        // a mismatch stores nothing, so the same wrong address is reported again on the next line.
        e.UFMunicipioConferido = ParUFMunicipio(municipio, uf);
      }
    }
  }
  if (cep != nullptr && PreenchidoNaoVazio(*cep)) {
    const UnidadeFederacao* dono = AcharUFDoCEP(cep->Valor);
    // Unlike a municipality code without a unit, a CEP without one is reported here.
    if (dono == nullptr) {
      RegistrarErroCampo(e, c, *cep,
                         Formatar("O campo %02d - '%s' contém '%s' que não pertence a nenhuma UF.", cep->Indice + 1,
                                  cep->Nome, cep->Valor.c_str()));
    } else if (!MesmaSigla(uf.Valor, dono->Sigla)) {
      ErroOutraUF(e, c, *cep, dono->Sigla, uf);
    }
  }
}

void VerificarCNPJInformante(ExecucaoValidacao& e, const ChamadaRegra& c, const LeiauteCampo& slot,
                             std::size_t tamBuffer) {
  const std::string& informante = e.Contexto.CNPJ_Instituicao;
  // The comparison is by exact text, and an empty slot never matches an empty informant.
  if (!PreenchidoNaoVazio(slot) || slot.Valor != informante) return;
  const LeiauteCampo& cnpj0000 = e.TabelaRegistros[kLinha0000].Campos[kCampoCNPJ0000];
  RegistrarErroCampo(e, c, slot,
                     Formatar("Não pode ter o campo %02d - '%s' com '%s' igual ao campo %02d - '%s' com '%s' do "
                              "registro 0000.",
                              slot.Indice + 1, slot.Nome, slot.Valor.c_str(), cnpj0000.Indice + 1, cnpj0000.Nome,
                              informante.c_str()),
                     tamBuffer);
}

LeiauteCampo ReconstruirCampo(const CopiaCampo& copia, TipoCampo tipo, std::int32_t tamanhoMaximo, const char* nome,
                              std::int32_t decimais) {
  LeiauteCampo campo;
  campo.Indice = copia.Indice;
  campo.Tipo = tipo;
  campo.TamanhoMaximo = tamanhoMaximo;
  campo.Decimais = decimais;
  campo.Obrigatoriedade = 'S';
  campo.Nome = nome;
  // The text comes from the copy because the layout's own slot may hold a later line by now.
  campo.Valor = copia.Valor;
  campo.Posicao = copia.Posicao;
  // Marked as filled so that LerInteiro, LerCentavos and PreenchidoNaoVazio treat it like a field
  // of the current line.
  campo.Preenchido = 1;
  return campo;
}

const char* TextoTipoTecnologia(std::int64_t codigo) {
  static constexpr const char* kTextos[] = {
      "",
      "1 - TEF-POS INTEGRADOS",
      "2 - MOBILE",
      "3 - POS",
      "4 - E-commerce",
      "5 - Excluído",
      "6 - URA / MOTO",
      "7 - Pagamento em dinheiro",
      "8 - Conta de titularidade individual",
      "9 - Conta Conjunta",
  };
  // Counted from the table: 10 entries, so 9 is the last code with a text and 10 gives "".
  constexpr std::int64_t kQtd = static_cast<std::int64_t>(sizeof kTextos / sizeof kTextos[0]);
  return codigo >= 0 && codigo < kQtd ? kTextos[codigo] : "";
}
