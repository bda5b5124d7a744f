// The caller's side of one exchange: the fields of the send thread's session
// that the protocol client reads and fills, and the exchange's result codes.
// The transmission session (package, envelope, receipt) extends this record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/parametros.h"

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
// The caller shows one message for 24 ("could not read the file to be
// sent"), whether the document itself or its block digests failed.
inline constexpr CodigoRetornoTransmissao kRetornoArquivoNaoAbriu = 24;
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

inline constexpr CodigoRetornoTransmissao kRetornoErroInterno = 25;
inline constexpr CodigoRetornoTransmissao kRetornoSemComprovante = 27;
inline constexpr CodigoRetornoTransmissao kRetornoOcupado = 100;
inline constexpr CodigoRetornoTransmissao kRetornoSemRecursos = 101;

// The envelope buffer of a transmission; its first 675 bytes head the
// transfer file.
inline constexpr std::size_t kTamEnvelopeSessao = 1572;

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
  // The generic TEF header routines (transmitter/tef): the package they read
  // and rewrite, the flags the header reader returns (16-bit, as the exports
  // give them), and whether a file was sent that the stamp has not yet marked
  // (set by the sender after a successful transmission, cleared by the stamp).
  std::string pacote;
  std::int16_t tem_comprovante = 0;
  std::int16_t flag_carimbo = 0;
  int arquivo_enviado = 0;

  // The transmission session (transfer/sessao.h). The send thread fills the
  // package (pacote), the InfoDocVorn index and the login facts; the
  // examination fills the authority and document indexes in the tables it
  // took, which every later step of the package uses.
  std::shared_ptr<const TabelasParametros> tabelas;
  int indice_vorn = -1;  // VORN
  int indice_doc = -1;   // Doc
  std::string email;                 // at most 70 characters
  std::string cabecalho;             // the package's first line, at most 895 bytes
  std::string codigo_aleatorio;      // 8 digits
  std::string comprovante_texto;     // "<UF>_<kind>_comprovante.dat" path, or empty
  std::string arquivo_empacotar;     // the package, once the envelope is built
  std::string arquivo_transferencia;
  std::string arquivo_recebido;      // the server's answer file
  std::array<char, kTamEnvelopeSessao> envelope{};
  std::uint16_t tamanho_envelope = 0;
  std::string protocolo, data_recibo, hora_recibo;  // 7..13 digits, ddmmyyyy, hhmmss
  std::int64_t tamanho_pacote = 0;
  std::int64_t modificacao_pacote = 0;  // seconds since 1970
  std::string remetente;            // shown as "Remetente"
  std::string texto_documento;      // 14 characters, the receipt's "Documento"
  std::string chave_interestadual;  // the SINTEGRA line, when not empty
  int flag_formato = 0;             // header position 27, processing type 3
  // The class letter of the receipt's name: the Doc entry's, or for
  // processing type 3 the server's (the tables themselves are never changed).
  char classe_documento = 0;
  std::string serie;                // the machine's serial text
  std::string versao_programa;      // "%d.%d.%d"
};
