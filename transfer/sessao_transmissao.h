// The caller's side of one exchange: the fields of the send thread's session
// that the protocol client reads and fills, and the exchange's result codes.
// The transmission session (package, envelope, receipt) extends this record.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Results of an exchange; any number the server sends with NOK_SENHA or
// ERRO_DESENC is one too.
using CodigoRetornoTransmissao = int;
inline constexpr CodigoRetornoTransmissao kRetornoSucesso = 0;
inline constexpr CodigoRetornoTransmissao kRetornoFimTempo = 15;
inline constexpr CodigoRetornoTransmissao kRetornoRecusada = 16;
inline constexpr CodigoRetornoTransmissao kRetornoQueda = 17;
inline constexpr CodigoRetornoTransmissao kRetornoNaoAutorizado = 18;
inline constexpr CodigoRetornoTransmissao kRetornoNaoAutenticado = 19;
inline constexpr CodigoRetornoTransmissao kRetornoSemRecebido = 20;
inline constexpr CodigoRetornoTransmissao kRetornoSemIP = 21;
inline constexpr CodigoRetornoTransmissao kRetornoErroConexao = 22;
inline constexpr CodigoRetornoTransmissao kRetornoArquivoIlegivel = 23;
inline constexpr CodigoRetornoTransmissao kRetornoAssinaturaIlegivel = 24;
inline constexpr CodigoRetornoTransmissao kRetornoErroProtocolo = 25;
inline constexpr CodigoRetornoTransmissao kRetornoArquivoRecusado = 26;
inline constexpr CodigoRetornoTransmissao kRetornoReciboInvalido = 27;
inline constexpr CodigoRetornoTransmissao kRetornoRecepcaoIncompleta = 28;
inline constexpr CodigoRetornoTransmissao kRetornoErroGravacao = 29;
inline constexpr CodigoRetornoTransmissao kRetornoGravacaoIncompleta = 30;
inline constexpr CodigoRetornoTransmissao kRetornoErroLeitura = 31;
inline constexpr CodigoRetornoTransmissao kRetornoLeituraIncompleta = 32;
inline constexpr CodigoRetornoTransmissao kRetornoLimiteConexoes = 33;
inline constexpr CodigoRetornoTransmissao kRetornoMensagem = 99;

// Session kind of a file transmission: the only one with transmission figures.
inline constexpr int kSessaoTransmissaoArquivo = 2;

struct SessaoTransmissao {
  int tipo = 0;
  std::string uf;
  std::string documento;     // prefixes the exchange's lines with the UF
  int indice_doc_vorn = -1;  // parameter tables
  // Filled by the exchange.
  int sucesso = 0;
  CodigoRetornoTransmissao resultado = 0;
  std::string mensagem;  // with 99; at most 399 characters
  // The first min(size, 10000) bytes of the file sent, for the stamp writer.
  std::vector<unsigned char> primeiro_pedaco;
};
