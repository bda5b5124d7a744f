// The steps every record rule set shares: its level-5 trace, its findings
// (cut at the rule set's message buffer), reading its fields, the UF tests of
// an address, and the texts of coded values that messages quote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "validator/execucao.h"
#include "validator/lista_erros.h"
#include "validator/regras.h"

inline constexpr int kNivelTracoRegra = 5;

// "  <nome>(<posicao>, <linha>, 0x<layout>, 0x<context><extra>) Registro anterior: %d Linha fonte: %d\n",
// with recuo blanks in front; extra (", 0x..." or ", 123") follows the context.
void TracarRegra(const ExecucaoValidacao& execucao, const ChamadaRegra& chamada, const char* nome,
                 std::string_view extra = {}, int recuo = 2);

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

// A filled count or code as int64 (checked conversion); padrao when the slot
// is not filled or does not convert.
std::int64_t LerInteiro(const LeiauteCampo& slot, std::int64_t padrao);
// A filled money field as cents, scaled by the decimals present ("100," is
// 10000); padrao when not filled or not convertible.
std::int64_t LerCentavos(const LeiauteCampo& slot, std::int64_t padrao);

// The UF tests of an address (COD_MUN against UF, CEP against UF, CEP outside
// every UF), each only when UF and the tested field are filled. cep may be
// null (no CEP in the record). The record code in the messages is the
// layout's.
void VerificarUFdoEndereco(ExecucaoValidacao& execucao, const ChamadaRegra& chamada, const LeiauteCampo* cep,
                           const LeiauteCampo& municipio, const LeiauteCampo& uf);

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
