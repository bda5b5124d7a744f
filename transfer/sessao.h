// The transmission session: the work around one exchange with the
// authority's server, for a send thread (examine the package, build its
// envelope and transfer file, send it, read the server's receipt, write the
// ".RCB" receipt) and for the parameter synchronisation ("IDENTIF.TXT" and
// the installation of a newer parameter file).
//
// Every routine works on the caller's session and reports through its result
// and the session message (at most 399 characters). The parameter tables are
// the ones the examination took (sessao.tabelas), else those published for
// the transfer client (TabelasTransferencia).
//
// What lives above this library (the generic TEF header reader, the DIMP
// duplicate check, the tables of the running service) reaches it through
// ServicosSessao, which the transmitter sets once at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/documentos/autoridades.h"
#include "support/parametros.h"
#include "transfer/sessao_transmissao.h"

class GravadorCripto;

inline constexpr std::size_t kTamPrimeiraLinhaPacote = 1790;
inline constexpr std::size_t kTamEnvelopeGenerico = 675;
inline constexpr std::size_t kTamCodigoAleatorio = 8;
inline constexpr std::size_t kTamMensagemRetorno = 199;    // 200 with the zero byte
inline constexpr std::size_t kTamMaxRecebido = 999;        // bytes of the server's receipt read
inline constexpr std::size_t kTamLinhaComprovante = 300;
inline constexpr std::size_t kColunasComprovante = 70;
inline constexpr std::size_t kTamEmbaralhado = 61;         // lead byte and 30 pairs
inline constexpr int kMaxCaracteresEmbaralhados = 30;
inline constexpr std::size_t kTamLinhaIdentificacao = 1000;
inline constexpr std::size_t kTamVersaoServidor = 9;       // each process-wide version text
inline constexpr char kArquivoIdentificacao[] = "IDENTIF.TXT";
inline constexpr char kVersaoValidadorPrograma[] = "10.0.6.6";
inline constexpr int kSemPosicao = 9999;  // PosicaoDoCRC, PosicaoDaUF: not used

// ---- What the transmitter supplies ----
struct ServicosSessao {
  // LerCabecalhoGenericoTEF (transmitter/tef): 0 verified, else failure with
  // the session message.
  std::function<int(SessaoTransmissao* sessao, const char* nome_comprovante, const char* pasta,
                    std::int16_t* tem_comprovante, std::int16_t* flag_carimbo, char* info512)>
      ler_cabecalho_tef;
  // VerificarSeArquivoDimpJaFoiEnviado (transmitter/validacao).
  std::function<int(const char* uf, const char* tipo, const char* sha256, char* quando,
                    int tam_quando, char* comprovante, int tam_comprovante)>
      verificar_dimp_enviado;
  // The e-CNPJ certificate's 14 digits; empty: CNPJCertificado().
  std::function<std::string()> cnpj_certificado;
  // Takes a newly installed parameter set as the service's new tables (and
  // its version figure); empty: the set is dropped and the file, installed,
  // is read at the next start.
  std::function<void(std::shared_ptr<const TabelasParametros> novas)> publicar_parametros_novos;
  // "%d.%d.%d" of the program; empty: the build's version.
  std::string versao_programa;
};
void DefinirServicosSessao(ServicosSessao servicos);
std::shared_ptr<const ServicosSessao> ObterServicosSessao();

// The three process-wide version texts of the identification answer
// (fields 1 to 3 after "VERSAO"), for the transmitter's version checks.
struct VersoesServidor {
  std::string campo1, campo2, campo3;
};
VersoesServidor ObterVersoesServidor();

// ---- The package ----
int ExaminarArquivo(SessaoTransmissao& sessao);
void GerarCodigoAleatorio(SessaoTransmissao& sessao);
int ConstruirEnvelopeGENERICO(SessaoTransmissao& sessao, const char* remetente,
                              const char* identificacao);
int EncriptarArquivo(SessaoTransmissao& sessao);

// ---- The exchange and its receipt ----
// linha: the session row (0..1199).
bool ComecarTransmissao(SessaoTransmissao& sessao, int linha);
int VerificarResultadoTransmissao(SessaoTransmissao& sessao);
int InfoTransmissao(const SessaoTransmissao& sessao);
int LerRecibo(SessaoTransmissao& sessao);
int GravarComprovanteDoArquivo(SessaoTransmissao& sessao);
// "<UF>_[E_]<class><protocol>.RCB", the receipt's name in the receipts folder.
std::string NomeComprovanteRCB(const SessaoTransmissao& sessao, int tipo_processamento);
int GravarLinhaComprovante(SessaoTransmissao& sessao, GravadorCripto& gravador, std::string_view texto,
                           bool centralizar);

// ---- Parameter synchronisation ----
int IniciarSessao(SessaoTransmissao& sessao, int linha);
int ConcluirInicioSecao(SessaoTransmissao& sessao);

// ---- Helpers ----
std::string ObterMensagemRetorno(const SessaoTransmissao& sessao, int codigo);
// Writes at most kTamEmbaralhado bytes; the count.
int EmbaralharTexto(std::string_view texto, unsigned char* saida);
std::string MontarCaminhoArquivo(std::string_view pasta, std::string_view nome);
int CompararVersaoPrograma(std::string_view versao);
// The check value of "IDENTIF.TXT": the 16-bit fold of the version text.
std::int16_t ValorVerificacaoIdentificacao(std::string_view versao);
// A name that came from the server as a bare file name; empty when it has
// none ("", ".", "..", or a control byte).
std::string NomeArquivoSimples(std::string_view nome);
// The package size in groups of three digits: "1.234.567".
std::string FormatarTamanhoComprovante(std::int64_t tamanho);
