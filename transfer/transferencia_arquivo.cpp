/*
 * Sends one file to the server as alternating lines and data, with one awaited answer per step.
 * AceitarLogin opens the file and queues its announcement; RetomarTransmissao sets the file
 * position and the bytes that remain; TransmitirDados queues one piece per call and, once nothing
 * remains, the closing line. None of them touches the socket: messages go to the slot's output
 * queue, and TipoOperacao records the answer to wait for. The descriptor, piece counter and
 * remaining bytes live in the slot between calls, so AceitarLogin must come before the other two.
 */
#include "transfer/transferencia_arquivo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/texto_erro.h"
#include "support/arquivo_cripto.h"
#include "support/assinatura_arquivo.h"
#include "support/log.h"
#include "transfer/estatisticas.h"
#include "transfer/sessao_transmissao.h"

namespace {

// Files whose names start with one of these two prefixes take the short announcement without
// digests, even when the login was answered in the senha3 form.
constexpr char kPrefixoIdentificacao[] = "IDENTIF.";
constexpr char kPrefixoTesteConexao[] = "TESTECNX.";
constexpr char kFimTX[] = "FIM_TX";

const char* U(const SlotConexao& s) { return s.rotulo.c_str(); }
const char* D(const SlotConexao& s) { return DocumentoSlot(s); }
// Null when the slot has no context or the context has no session, so callers test the result
// before using it.
SessaoTransmissao* Sessao(const SlotConexao& s) {
  return s.contexto != nullptr ? s.contexto->sessao : nullptr;
}

// Guards the transmission figures: sessions of another type, or none, send files without touching
// them.
bool TransmissaoDeArquivo(const SlotConexao& s) {
  const SessaoTransmissao* sessao = Sessao(s);
  return sessao != nullptr && sessao->tipo == kSessaoTransmissaoArquivo;
}

bool ComecaCom(const std::string& texto, const char* prefixo) { return texto.rfind(prefixo, 0) == 0; }

// The alarm takes an int while the sum is 64-bit, so a huge wait is capped at INT_MAX instead of
// being cut to a wrong value.
int SegundosAlarme(std::int64_t segundos) {
  return static_cast<int>(std::min<std::int64_t>(segundos, INT_MAX));
}

// May be called again without harm. The slot gives up the descriptor before close, so encerra
// later finds -1 and does not close a number that may already belong to another file.
void FecharArquivo(SlotConexao& slot) {
  if (slot.fd_arquivo < 0) return;
  GravarLog(3, "%s:%s   Fechando arquivo[%d]\n", U(slot), D(slot), slot.fd_arquivo);
  const int fd = slot.fd_arquivo;
  slot.fd_arquivo = -1;
  close(fd);
}

// Up to n bytes at the current position or, with offset >= 0, there:
// the count (short at the end of the file), or -1 with errno.
long LerTudo(int fd, unsigned char* destino, std::size_t n, std::int64_t offset = -1) {
  std::size_t lidos = 0;
  while (lidos < n) {
    // pread leaves the file position alone, while read advances it; the sequence of pieces depends
    // on that difference.
    ssize_t r = offset >= 0 ? pread(fd, destino + lidos, n - lidos, offset + static_cast<off_t>(lidos))
                            : read(fd, destino + lidos, n - lidos);
    // An interrupted call is repeated from the bytes already gathered, so a signal does not turn
    // into a short read.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    lidos += static_cast<std::size_t>(r);
  }
  return static_cast<long>(lidos);
}

// The block digests of the announcement, or a result.
int LerDigestos(SlotConexao& slot, std::int64_t blocos, std::vector<unsigned char>& digestos) {
  const std::string caminho = CaminhoAssinatura(slot);
  int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    GravarLog(0, "E#C2822[%s:%s]: Não conseguiu abrir %s! %s\n", U(slot), D(slot), caminho.c_str(),
              TextoErroSistema(errno).c_str());
    return RecusarTroca(slot, kRetornoAssinaturaIlegivel);
  }
  // Each block has a 16-byte digest, so 3 blocks need 48 bytes. Bytes beyond that count in the
  // file are not read.
  const std::size_t esperado = static_cast<std::size_t>(blocos) * kTamDigestoAnuncio;
  digestos.assign(esperado, 0);
  long lidos = LerTudo(fd, digestos.data(), esperado);
  // Saved first because close may change errno before the message is built.
  const int erro = errno;
  close(fd);
  if (lidos < 0) {
    GravarLog(0, "E#C2823[%s:%s]: Erro de leitura em %s %s\n", U(slot), D(slot), caminho.c_str(),
              TextoErroSistema(erro).c_str());
    return RecusarTroca(slot, kRetornoAssinaturaIlegivel);
  }
  // Only a digest file that is too short is deleted; one that fails to open or to read stays on
  // disk.
  if (static_cast<std::size_t>(lidos) < esperado) {
    GravarLog(0,
              "E#C2824[%s:%s]: Leitura incompleta em %s! Deveria ler %zu bytes mas leu %ld bytes\n",
              U(slot), D(slot), caminho.c_str(), esperado, lidos);
    GravarLog(3, "%s:%s   Removendo arquivo %s\n", U(slot), D(slot), caminho.c_str());
    unlink(caminho.c_str());
    return RecusarTroca(slot, kRetornoAssinaturaIlegivel);
  }
  // Here -1 means success with digestos filled; another value is the result that AceitarLogin
  // passes on.
  return -1;
}

}  // namespace

// Hands back the code it was given, so a refusal is counted and returned in one statement.
int RecusarTroca(SlotConexao& slot, int codigo) {
  ContarFiguraConexao(slot.indice_doc_vorn, FiguraConexao::Recusada);
  return codigo;
}

std::string CaminhoAssinatura(const SlotConexao& slot) { return slot.caminho_enviar + kExtensaoAssinatura; }

// The size is taken once, here, and the announcement, the pieces and the waits all derive from it.
// A failure after the open leaves the descriptor in the slot, where the ending of the exchange
// closes it.
int AceitarLogin(SlotConexao& slot, bool senha3) {
  const std::string& caminho = slot.caminho_enviar;
  struct stat st{};
  if (stat(caminho.c_str(), &st) != 0) {
    GravarLog(0, "E#C2820[%s:%s]: Não conseguiu executar _stat64(%s)\n\t%s\n", U(slot), D(slot),
              caminho.c_str(), TextoErroSistema(errno).c_str());
    return RecusarTroca(slot, kRetornoArquivoIlegivel);
  }
  slot.ok_senha3 = senha3 ? 1 : 0;
  slot.TamanhoArquivo = st.st_size;
  slot.falta_transmitir = st.st_size;
  slot.pedaco = 0;
  slot.offset_retomada = 0;
  if (TransmissaoDeArquivo(slot)) {
    slot.progresso = ProgressoTransferencia{};
    IniciarFigurasTransmissao(slot.indice_doc_vorn, slot.TamanhoArquivo, caminho,
                              kTamTextoProgresso);
  }
  int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    GravarLog(0, "E#C2821[%s:%s]: Não conseguiu abrir %s! %s\n", U(slot), D(slot), caminho.c_str(),
              TextoErroSistema(errno).c_str());
    return RecusarTroca(slot, kRetornoArquivoNaoAbriu);
  }
  slot.fd_arquivo = fd;
  slot.arquivo_aberto = caminho;
  GravarLog(3, "%s:%s   Abriu arquivo[%d]: %s\n", U(slot), D(slot), fd, caminho.c_str());

  const std::string& nome = slot.contexto->arquivo;
  char linha[512];
  // The digests are read before anything is queued, so an unreadable digest file ends the exchange
  // with no partial announcement in the output.
  if (senha3 && !ComecaCom(nome, kPrefixoIdentificacao) && !ComecaCom(nome, kPrefixoTesteConexao)) {
    const BlocosAssinatura b = CalcularBlocosAssinatura(slot.TamanhoArquivo);
    std::vector<unsigned char> digestos;
    if (int r = LerDigestos(slot, b.blocos, digestos); r != -1) return r;
    int n = std::snprintf(linha, sizeof linha, "%s %s %" PRId64 " %" PRId64 " %" PRId64 "\n",
                          "TX_ARQ3", nome.c_str(), slot.TamanhoArquivo, b.tamanho_bloco, b.blocos);
    // snprintf returns the length it needed, so 512 or more means a truncated line, which must not
    // be sent.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof linha) {
      GravarLog(0, "E#I2811[%s:%s]: Erro interno!\n", U(slot), D(slot));
      return RecusarTroca(slot, kRetornoErroProtocolo);
    }
    // One message holds the line, 40 processed padding bytes and the digests, in that order: with
    // 3 blocks, 40 + 48 = 88 bytes follow the newline.
    std::vector<char> mensagem(linha, linha + n);
    char enchimento[kTamEnchimentoAnuncio];
    std::fill(std::begin(enchimento), std::end(enchimento), ' ');
    Encripto(enchimento, enchimento, kTamEnchimentoAnuncio);
    mensagem.insert(mensagem.end(), std::begin(enchimento), std::end(enchimento));
    mensagem.insert(mensagem.end(), digestos.begin(), digestos.end());
    EnfileirarSaida(slot, mensagem.data(), static_cast<int>(mensagem.size()));
    slot.TipoOperacao = ESPERA_PODE_TX;
    // The division comes first and drops the remainder: 2,500,000,000 bytes give 2 * 60 + 600 =
    // 720 seconds, and anything under 1,000,000,000 bytes gives 600.
    ProgramarAlarme(slot.linha,
                    SegundosAlarme(slot.TamanhoArquivo / kBytesPorMinutoAnuncio * 60 +
                                   kSegundosBaseAnuncio),
                    FimTempoConexao, slot.linha);
    return -1;
  }
  // The short form carries name and size only, and programs no alarm of its own.
  int n = std::snprintf(linha, sizeof linha, "%s %s %" PRId64 "\n", "TX_ARQ", nome.c_str(),
                        slot.TamanhoArquivo);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof linha) {
    GravarLog(0, "E#I2811[%s:%s]: Erro interno!\n", U(slot), D(slot));
    return RecusarTroca(slot, kRetornoErroProtocolo);
  }
  EnfileirarSaida(slot, linha, n);
  slot.TipoOperacao = ESPERA_PODE_TX;
  return -1;
}

// Called once per accepted piece. An empty file goes straight to the closing line, since nothing
// remains from the start.
int TransmitirDados(SlotConexao& slot) {
  GravarLog(5, "%s:%s TransmitirDados(%d) %" PRId64 "\n", U(slot), D(slot), slot.linha,
            slot.falta_transmitir);
  if (slot.falta_transmitir <= 0) {
    char linha[32];
    int n = std::snprintf(linha, sizeof linha, "%s %s %s \n", kFimTX, "", "");
    slot.TipoOperacao = ESPERA_TEM_RECIBO;
    // A 3 GiB file gives 3221225472 / 7340032 = 438 seconds; a 100 MiB one gives 14, raised to the
    // minimum of 300.
    const int espera = SegundosAlarme(
        std::max<std::int64_t>(slot.TamanhoArquivo / kBytesPorSegundoRecibo, kSegundosMinimosRecibo));
    GravarLog(3, "%s:%s   Tempo de espera do recibo: %d segundos\n", U(slot), D(slot), espera);
    ProgramarAlarme(slot.linha, espera, FimTempoConexao, slot.linha);
    FecharArquivo(slot);
    EnfileirarSaida(slot, linha, n);
    return -1;
  }
  // A 25000-byte file goes as pieces of 10000, 10000 and 5000 bytes.
  const int tamanho = static_cast<int>(std::min<std::int64_t>(slot.falta_transmitir, kTamMaxPedacoTX));
  // Tested before the increment, so pieces are numbered from 1.
  const bool primeiro = slot.pedaco == 0;
  ++slot.pedaco;
  char linha[64];
  const int n = std::snprintf(linha, sizeof linha, "%s %d %d\n", "PEDACO_TX", slot.pedaco, tamanho);
  std::vector<unsigned char> mensagem(static_cast<std::size_t>(n + tamanho));
  std::copy(linha, linha + n, mensagem.begin());
  const std::string& caminho = slot.arquivo_aberto;
  // Reads from the current position straight behind the line, so line and data form one message
  // and the position is ready for the next piece.
  long lidos = LerTudo(slot.fd_arquivo, mensagem.data() + n, static_cast<std::size_t>(tamanho));
  if (lidos < 0) {
    GravarLog(0, "E#C2846[%s:%s]: Erro de leitura em %s %s\n", U(slot), D(slot), caminho.c_str(),
              TextoErroSistema(errno).c_str());
    return RecusarTroca(slot, kRetornoErroLeitura);
  }
  // The file has fewer bytes than its size at login promised; the length in the line would then be
  // false, so nothing is queued.
  if (lidos < tamanho) {
    GravarLog(0, "E#C2847[%s:%s]: Leitura incompleta em %s! Deveria ler %d bytes mas leu %ld bytes\n",
              U(slot), D(slot), caminho.c_str(), tamanho, lidos);
    return RecusarTroca(slot, kRetornoLeituraIncompleta);
  }
  // The stamp writer wants the file's first bytes, whatever a resume asked.
  if (SessaoTransmissao* sessao = Sessao(slot); primeiro && sessao != nullptr) {
    const std::size_t copia =
        static_cast<std::size_t>(std::min<std::int64_t>(slot.TamanhoArquivo, kTamMaxPedacoTX));
    sessao->primeiro_pedaco.assign(copia, 0);
    // Offset 0 selects pread, which keeps the position where the next piece must start.
    long r = LerTudo(slot.fd_arquivo, sessao->primeiro_pedaco.data(), copia, 0);
    // A short read sets no errno, so it is reported as EIO.
    if (r < 0 || static_cast<std::size_t>(r) < copia) {
      GravarLog(0, "E#C2846[%s:%s]: Erro de leitura em %s %s\n", U(slot), D(slot), caminho.c_str(),
                TextoErroSistema(r < 0 ? errno : EIO).c_str());
      sessao->primeiro_pedaco.clear();
      return RecusarTroca(slot, kRetornoErroLeitura);
    }
  }
  // Deducted when queued, not when sent; EnviarMsgRede allows for this by subtracting what is
  // still in the queue.
  slot.falta_transmitir -= tamanho;
  if (TransmissaoDeArquivo(slot)) AtualizarFaltaTransmitir(slot.indice_doc_vorn, slot.falta_transmitir);
  slot.TipoOperacao = ESPERA_OK_TX;
  // Only the line goes to the trace: the data may carry the identification.
  if (NivelLog.load(std::memory_order_relaxed) > 0) GravarLogHexa(3, linha, n);
  EnfileirarSaida(slot, mensagem.data(), static_cast<int>(mensagem.size()), true);
  return -1;
}

// The piece counter is not reset: a resume after piece 3 sends its data as piece 4.
int RetomarTransmissao(SlotConexao& slot, std::int64_t offset, std::int64_t restante) {
  // Noted before TransmitirDados changes TipoOperacao; it selects the error code and whether the
  // connection state is marked.
  const bool anuncio = slot.TipoOperacao == ESPERA_PODE_TX;
  if (lseek(slot.fd_arquivo, static_cast<off_t>(offset), SEEK_SET) < 0 || offset < 0) {
    GravarLog(0, "%s[%s:%s]: Erro de posicionamento em %s %s\n", anuncio ? "E#C2826" : "E#C2829",
              U(slot), D(slot), slot.arquivo_aberto.c_str(), TextoErroSistema(offset < 0 ? EINVAL : errno).c_str());
    return RecusarTroca(slot, kRetornoErroGravacao);
  }
  slot.offset_retomada = offset;
  slot.falta_transmitir = restante;
  if (anuncio) MarcarEstadoConexao(slot.indice_doc_vorn, kEstadoPodeTX);
  if (TransmissaoDeArquivo(slot)) AtualizarFaltaTransmitir(slot.indice_doc_vorn, restante);
  return TransmitirDados(slot);
}
