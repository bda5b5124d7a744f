/*
 * Turns the bytes handed over by the transport into answer lines and picks the next step from what
 * the slot is waiting for and the first word of the line. TratarMensagemProtocolo cuts the input,
 * TratarLinha chooses the routine for the awaited answer, and that routine calls the transmission
 * or reception code. TipoOperacao and modo_dados live in the slot and carry the state between
 * calls, so a change to either decides how the very next byte is read. A result of -1 travels up
 * as "go on"; another value stops the loop and is returned at once.
 */
#include "transfer/protocolo_cliente.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "support/log.h"
#include "transfer/estatisticas.h"
#include "transfer/linha_resposta.h"
#include "transfer/recibo.h"
#include "transfer/sessao_transmissao.h"
#include "transfer/transferencia_arquivo.h"

namespace {

constexpr char kErroDesconhecido[] = "Erro desconhecido.";

const char* U(const SlotConexao& s) { return s.rotulo.c_str(); }
const char* D(const SlotConexao& s) { return DocumentoSlot(s); }

using Palavras = std::vector<std::string_view>;

// Returns the result directly instead of through RecusarTroca, so the protocol error is counted
// here.
int Truncada(SlotConexao& slot) {
  GravarLog(0, "E#I2812[%s:%s]: Mensagem truncada!\n", U(slot), D(slot));
  ContarFiguraConexao(slot.indice_doc_vorn, FiguraConexao::ErroProtocolo);
  return kRetornoErroProtocolo;
}

int Inesperada(SlotConexao& slot, const char* codigo, const std::string& comando) {
  char nome[32];
  GravarLog(0, "%s[%s:%s]: Resposta inesperada do servidor: %s (%s)\n", codigo, U(slot), D(slot),
            comando.c_str(), NomeTipoOperacao(slot.TipoOperacao, nome, sizeof nome));
  return RecusarTroca(slot, kRetornoErroProtocolo);
}

int NumeroMalFormado(SlotConexao& slot, const std::string& comando) {
  GravarLog(0, "E#I2843[%s:%s]: Número inválido na resposta %s!\n", U(slot), D(slot), comando.c_str());
  return RecusarTroca(slot, kRetornoErroProtocolo);
}

// NOK_SENHA n, ERRO_DESENC n: the server's number is the result.
int ResultadoDoServidor(SlotConexao& slot, const Palavras& p, const std::string& comando) {
  std::int64_t n = 0;
  // The number is read as 64 bits and bounded before the cast, so a value above INT_MAX is refused
  // as malformed instead of wrapping. NOK_SENHA 12 passes 12 on; NOK_SENHA -1 is refused, since -1
  // would read as "go on".
  if (!LerNumeroResposta(p, 1, n) || n < 0 || n > INT_MAX) return NumeroMalFormado(slot, comando);
  return RecusarTroca(slot, static_cast<int>(n));
}

// ERRO_99 <text>: the text becomes the message of result 99.
int Erro99(SlotConexao& slot, const char* codigo, std::string_view linha) {
  std::string texto = TextoDaResposta(linha, kTamMensagemContexto);
  // The result below refers the caller to contexto->mensagem, so that field gets a text even when
  // the server sent none.
  if (texto.empty()) texto = kErroDesconhecido;
  slot.contexto->mensagem = texto;
  GravarLog(0, "%s[%s:%s]: Erro do servidor: %s\n", codigo, U(slot), D(slot), texto.c_str());
  return RecusarTroca(slot, kRetornoMensagem);
}

int RespostaSenha(SlotConexao& slot, const std::string& c, const Palavras& p, std::string_view linha) {
  if (c == "OK_SENHA3" || c == "OK_SENHA") return AceitarLogin(slot, c == "OK_SENHA3");
  if (c == "NOK_SENHA") return ResultadoDoServidor(slot, p, c);
  if (c == "LIMITE_CNX") {
    std::int64_t n = 0;
    if (!LerNumeroResposta(p, 1, n) || n < 0) return NumeroMalFormado(slot, c);
    GravarLog(0, "E#C2875[%s:%s]: Servidor atingiu o limite de conexões! (%lld)\n", U(slot), D(slot),
              static_cast<long long>(n));
    return RecusarTroca(slot, kRetornoLimiteConexoes);
  }
  // At login the server's text is only logged: contexto->mensagem is not touched, unlike in
  // Erro99, and the result is the one LIMITE_CNX gives.
  if (c == "ERRO_99") {
    std::string texto = TextoDaResposta(linha, kTamMensagemContexto);
    GravarLog(0, "E#C2881[%s:%s]: Erro do servidor no login: %s\n", U(slot), D(slot), texto.c_str());
    return RecusarTroca(slot, kRetornoLimiteConexoes);
  }
  GravarLog(0, "E#C2825[%s:%s]: Resposta inesperada ao login: %s\n", U(slot), D(slot), c.c_str());
  ContarFiguraConexao(slot.indice_doc_vorn, FiguraConexao::ErroProtocolo);
  return kRetornoErroProtocolo;
}

// Shared by RespostaAnuncio and RespostaPedaco, as PODE_TX3 is accepted in both states. PODE_TX3
// 4096 1000 calls RetomarTransmissao with offset 4096 and restante 1000.
int PodeTX3(SlotConexao& slot, const std::string& c, const Palavras& p) {
  std::int64_t offset = 0;
  std::int64_t restante = 0;
  if (!LerNumeroResposta(p, 1, offset) || !LerNumeroResposta(p, 2, restante) || restante < 0) {
    return NumeroMalFormado(slot, c);
  }
  return RetomarTransmissao(slot, offset, restante);
}

int RespostaAnuncio(SlotConexao& slot, const std::string& c, const Palavras& p) {
  if (c == "PODE_TX") return TransmitirDados(slot);
  if (c == "PODE_TX3") return PodeTX3(slot, c, p);
  if (c == "NAO_PODE_TX") {
    GravarLog(0, "E#C2827[%s:%s]: Servidor não aceitou o arquivo %s!\n", U(slot), D(slot),
              slot.contexto->arquivo.c_str());
    // A refusal at the announcement sets the connection state here and returns directly; the same
    // word in RespostaPedaco goes through RecusarTroca.
    MarcarEstadoConexao(slot.indice_doc_vorn, kEstadoInativo);
    return kRetornoArquivoRecusado;
  }
  return Inesperada(slot, "E#I2828", c);
}

int RespostaPedaco(SlotConexao& slot, const std::string& c, const Palavras& p, std::string_view linha) {
  if (c == "OK_TX") return TransmitirDados(slot);
  if (c == "PODE_TX3") return PodeTX3(slot, c, p);
  if (c == "NAO_PODE_TX") {
    GravarLog(0, "E#C2830[%s:%s]: Servidor não aceitou o arquivo %s!\n", U(slot), D(slot),
              slot.contexto->arquivo.c_str());
    return RecusarTroca(slot, kRetornoArquivoRecusado);
  }
  if (c == "NOK_SENHA3") {
    GravarLog(0, "E#C2831[%s:%s]: Remetente não autenticado!\n", U(slot), D(slot));
    return RecusarTroca(slot, kRetornoNaoAutenticado);
  }
  if (c == "NOK_AUTOR3") {
    GravarLog(0, "E#C2832[%s:%s]: Remetente não autorizado!\n", U(slot), D(slot));
    return RecusarTroca(slot, kRetornoNaoAutorizado);
  }
  if (c == "ERRO_99") return Erro99(slot, "E#C2876", linha);
  return Inesperada(slot, "E#I2833", c);
}

int RespostaFim(SlotConexao& slot, const std::string& c, const Palavras& p, std::string_view linha) {
  if (c == "TEM_RECIBO") {
    std::int64_t tamanho = 0;
    // The size test guards &p[1] below. TEM_RECIBO X.RCB 27 announces a file named X.RCB with 27
    // bytes.
    if (p.size() < 2 || !LerNumeroResposta(p, 2, tamanho) || tamanho < 0) {
      return NumeroMalFormado(slot, c);
    }
    // The pointer is into p, which TratarLinha owns, so it is good only during this call;
    // AbrirArquivoRecebido copies the name into its own strings.
    return AbrirArquivoRecebido(slot, &p[1], tamanho);
  }
  if (c == "TEM_ARQ") {
    std::int64_t tamanho = 0;
    if (!LerNumeroResposta(p, 1, tamanho) || tamanho < 0 || tamanho > INT_MAX) {
      return NumeroMalFormado(slot, c);
    }
    // TEM_ARQ carries no name, and the null pointer makes AbrirArquivoRecebido fall back to
    // kArquivoRecebidoSemNome.
    return AbrirArquivoRecebido(slot, nullptr, tamanho);
  }
  if (c == "ERRO_DESENC") return ResultadoDoServidor(slot, p, c);
  if (c == "ERRO_99") return Erro99(slot, "E#C2879", linha);
  return -1;  // anything else is ignored while the receipt is awaited
}

int RespostaRecepcao(SlotConexao& slot, const std::string& c, const Palavras& p) {
  if (c == "PEDACO_RX") {
    std::int64_t numero = 0;
    std::int64_t tamanho = 0;
    // The piece number must fit an int for the cast below. The range of tamanho is left to
    // IniciarPedacoRecebido, which compares it with what is still due.
    if (!LerNumeroResposta(p, 1, numero) || numero < INT_MIN || numero > INT_MAX ||
        !LerNumeroResposta(p, 2, tamanho)) {
      return NumeroMalFormado(slot, c);
    }
    return IniciarPedacoRecebido(slot, static_cast<int>(numero), tamanho);
  }
  if (c == "FIM_RX") return TerminarRecepcao(slot);
  return Inesperada(slot, "E#I2842", c);
}

int TratarLinha(SlotConexao& slot, std::string_view linha) {
  const Palavras p = PalavrasResposta(linha);
  // An empty line gives an empty command, which matches no answer: it is a protocol error in every
  // state except ESPERA_TEM_RECIBO, where RespostaFim ignores it.
  const std::string comando = p.empty() ? std::string() : std::string(p.front());
  char nome[32];
  GravarLog(3, "%s:%s  comando: %s  TipoOperacao: %s\n", U(slot), D(slot), comando.c_str(),
            NomeTipoOperacao(slot.TipoOperacao, nome, sizeof nome));
  switch (slot.TipoOperacao) {
    case ESPERA_RESPOSTA_SENHA: return RespostaSenha(slot, comando, p, linha);
    case ESPERA_PODE_TX: return RespostaAnuncio(slot, comando, p);
    case ESPERA_OK_TX: return RespostaPedaco(slot, comando, p, linha);
    case ESPERA_TEM_RECIBO: return RespostaFim(slot, comando, p, linha);
    case ESPERA_PEDACO_RX: return RespostaRecepcao(slot, comando, p);
    default: return Inesperada(slot, "E#I2843", comando);
  }
}

}  // namespace

int TratarMensagemProtocolo(SlotConexao& slot, std::string_view dados) {
  std::size_t pos = 0;
  while (pos < dados.size()) {
    // The mode is tested again on each pass because the line just handled may have switched it: in
    // "PEDACO_RX 1 5", a line feed and "abcde", the first pass takes the line and the second gives
    // the five bytes to ReceberDados. IniciarPedacoRecebido enters this mode only for a nonzero
    // length, so a pass uses at least one byte and the loop ends.
    if (slot.modo_dados == kModoDadosPedaco) {
      std::size_t usados = 0;
      if (int r = ReceberDados(slot, dados.substr(pos), usados); r != -1) return r;
      pos += usados;
      continue;  // what follows a complete piece is line input again
    }
    const std::size_t lf = dados.find('\n', pos);
    const std::size_t sem_fim = (lf == std::string_view::npos ? dados.size() : lf) - pos;
    // Applies to a finished line and to one still without its line feed, so a peer that sends no
    // line feed cannot make the returned input grow without limit. A carriage return counts in the
    // length, and exactly kMaxBytesRede bytes still pass.
    if (sem_fim > static_cast<std::size_t>(kMaxBytesRede)) return Truncada(slot);
    // Bytes also go back untouched when the slot is in neither line nor piece mode, since they
    // cannot be read as an answer then.
    if (lf == std::string_view::npos || slot.modo_dados != kModoLinhas) {
      DevolverEntrada(slot, dados.substr(pos));
      return -1;
    }
    const std::string_view linha = SemCR(dados.substr(pos, lf - pos));
    pos = lf + 1;
    if (int r = TratarLinha(slot, linha); r != -1) return r;
    // Only a PEDACO_RX line is followed by bytes of its own (what is beyond
    // its piece, even an empty one, is line input again); after any other
    // answer the rest of this input is dropped.
    const Palavras p = PalavrasResposta(linha);
    // Both tests are needed: TEM_RECIBO also leaves the slot in ESPERA_PEDACO_RX but is not
    // followed by piece bytes, and a PEDACO_RX line ignored by RespostaFim leaves the state
    // unchanged.
    if (slot.TipoOperacao != ESPERA_PEDACO_RX || p.empty() || p.front() != "PEDACO_RX") break;
  }
  return -1;
}
