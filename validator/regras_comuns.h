// The steps every record rule set shares: its level-5 trace, its findings
// (cut at the rule set's message buffer), reading its fields, the UF tests of
// an address, and the texts of coded values that messages quote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "support/log.h"
#include "validator/execucao.h"
#include "validator/lista_erros.h"
#include "validator/regras.h"

inline constexpr int kNivelTracoRegra = 5;

// "  <nome>(<posicao>, <linha>, 0x<layout>, 0x<context><extra>) Registro anterior: %d Linha fonte: %d\n",
// with recuo blanks in front; extra (", 0x..." or ", 123") follows the context.
// The level is tested inline: most runs trace no rule set.
void EscreverTracoRegra(const ExecucaoValidacao& execucao, const ChamadaRegra& chamada, const char* nome,
                        std::string_view extra, int recuo);
inline void TracarRegra(const ExecucaoValidacao& execucao, const ChamadaRegra& chamada, const char* nome,
                        std::string_view extra = {}, int recuo = 2) {
  if (NivelLog.load(std::memory_order_relaxed) >= kNivelTracoRegra) [[unlikely]] {
    EscreverTracoRegra(execucao, chamada, nome, extra, recuo);
  }
}

// The low 32 bits of an address, as the trace prints it.
unsigned Endereco32(const void* ponteiro);

// Records a finding on slot (a field of the current line), cut at the rule
// set's buffer less one byte. A record-level finding passes the negative index.
void RegistrarErroCampo(ExecucaoValidacao& execucao, const ChamadaRegra& chamada, const LeiauteCampo& slot,
                        std::string_view mensagem, std::size_t tamBuffer = kTamMensagem,
                        TipoErro tipo = ERRO_REJEICAO);
void RegistrarErroRegistro(ExecucaoValidacao& execucao, const ChamadaRegra& chamada, const LeiauteCampo& slot,
                           std::string_view mensagem, std::size_t tamBuffer = kTamMensagem,
                           TipoErro tipo = ERRO_REJEICAO);

// Filled (right kind) and not empty: empty members of an exclusive group are
// left unfilled by the field checks, but a rule never reads an empty text.
inline bool PreenchidoNaoVazio(const LeiauteCampo& slot) { return slot.Preenchido != 0 && !slot.Valor.empty(); }

// The checked conversions behind LerInteiro and LerCentavos.
std::int64_t LerInteiroVerificado(const LeiauteCampo& slot, std::int64_t padrao);
std::int64_t LerCentavosVerificado(const LeiauteCampo& slot, std::int64_t padrao);

// A filled count or code as int64 (checked conversion); padrao when the slot
// is not filled or does not convert. A text short enough that no value can
// pass int64 (a code, a count) is read on the spot.
inline std::int64_t LerInteiro(const LeiauteCampo& slot, std::int64_t padrao) {
  constexpr std::size_t kDigitosSeguros = 18;  // 10^18 < 2^63
  if (slot.Preenchido == 0) return padrao;
  const std::string_view t = slot.Valor;
  if (t.empty() || t.size() > kDigitosSeguros) return LerInteiroVerificado(slot, padrao);
  std::int64_t v = 0;
  for (const char c : t) {
    const unsigned d = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
    if (d > 9) return padrao;
    v = v * 10 + static_cast<std::int64_t>(d);
  }
  return v;
}
// A filled money field as cents, scaled by the decimals present ("100," is
// 10000); padrao when not filled or not convertible. Read on the spot up to
// 16 characters, where reais * 100 stays below 2^63.
inline std::int64_t LerCentavos(const LeiauteCampo& slot, std::int64_t padrao) {
  constexpr std::size_t kDigitosSeguros = 16;
  if (slot.Preenchido == 0) return padrao;
  const std::string_view t = slot.Valor;
  if (t.size() > kDigitosSeguros) return LerCentavosVerificado(slot, padrao);
  std::size_t i = 0;
  std::int64_t reais = 0;
  for (; i < t.size() && t[i] != ','; ++i) {
    const unsigned d = static_cast<unsigned char>(t[i]) - static_cast<unsigned>('0');
    if (d > 9) return padrao;
    reais = reais * 10 + static_cast<std::int64_t>(d);
  }
  if (i == 0) return padrao;  // no digit before the comma
  std::int64_t centavos = 0;
  if (i < t.size()) {
    const std::string_view fracao = t.substr(i + 1);
    if (fracao.size() > 2) return padrao;
    std::int64_t peso = 10;
    for (const char c : fracao) {
      const unsigned d = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
      if (d > 9) return padrao;
      centavos += static_cast<std::int64_t>(d) * peso;
      peso /= 10;
    }
  }
  return reais * 100 + centavos;
}

// A field's short text (a UF) against a text of the run or a unit's sigla,
// inline: the few bytes cost less than a call. A NUL in texto never matches
// the sigla's end.
inline bool MesmoTextoCurto(std::string_view texto, std::string_view outro) {
  if (texto.size() != outro.size()) return false;
  // A UF's two letters in one compare.
  if (texto.size() == 2) return std::memcmp(texto.data(), outro.data(), 2) == 0;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] != outro[i]) return false;
  }
  return true;
}
inline bool MesmaSigla(std::string_view texto, const char* sigla) {
  std::size_t i = 0;
  for (; i < texto.size(); ++i) {
    if (sigla[i] == '\0' || sigla[i] != texto[i]) return false;
  }
  return sigla[i] == '\0';
}

// The UF tests of an address (COD_MUN against UF, CEP against UF, CEP outside
// every UF), each only when UF and the tested field are filled. cep may be
// null (no CEP in the record). The record code in the messages is the
// layout's.
void VerificarUFdoEndereco(ExecucaoValidacao& execucao, const ChamadaRegra& chamada, const LeiauteCampo* cep,
                           const LeiauteCampo& municipio, const LeiauteCampo& uf);

// A UF's two bytes and a municipality code's first two (all its unit reads),
// as one word; 0 when either is not filled or not of that size.
inline std::uint32_t ParUFMunicipio(const LeiauteCampo& municipio, const LeiauteCampo& uf) {
  if (uf.Preenchido == 0 || municipio.Preenchido == 0) return 0;
  const std::string_view u = uf.Valor, m = municipio.Valor;
  if (u.size() != 2 || m.size() < 2) return 0;
  const auto b = [](char c) { return static_cast<std::uint32_t>(static_cast<unsigned char>(c)); };
  return b(u[0]) | b(u[1]) << 8 | b(m[0]) << 16 | b(m[1]) << 24;
}
// VerificarUFdoEndereco without a CEP; a pair the run found clean last time
// (UFMunicipioConferido) is clean again without a look-up.
inline void VerificarUFdoMunicipio(ExecucaoValidacao& execucao, const ChamadaRegra& chamada,
                                   const LeiauteCampo& municipio, const LeiauteCampo& uf) {
  const std::uint32_t par = ParUFMunicipio(municipio, uf);
  if (par != 0 && par == execucao.UFMunicipioConferido) return;
  VerificarUFdoEndereco(execucao, chamada, nullptr, municipio, uf);
}

// "Não pode ter o campo %02d - '%s' com '%s' igual ao campo 05 - '<0000 name>' com '%s' do registro 0000."
// when the filled slot equals the informant's CNPJ (CNPJ_Instituicao).
void VerificarCNPJInformante(ExecucaoValidacao& execucao, const ChamadaRegra& chamada, const LeiauteCampo& slot,
                             std::size_t tamBuffer = kTamMensagem);

// ---- End checks ----

// True once the run holds kMaxErros errors: an end check then stops.
inline bool LimiteErrosAtingido(const ExecucaoValidacao& execucao) { return execucao.TotalErros >= kMaxErros; }

// A stored field of an earlier line rebuilt for a finding at that line: the
// copy's index, column, length and text, with the kind, size and name given,
// obligation 'S', filled.
LeiauteCampo ReconstruirCampo(const CopiaCampo& copia, TipoCampo tipo, std::int32_t tamanhoMaximo, const char* nome,
                              std::int32_t decimais = 0);

// TIPO_TECN 1-9 texts ("9 - Conta Conjunta"); "" for 0 and out of range.
const char* TextoTipoTecnologia(std::int64_t codigo);
