/*
 * Stores the server's answer file on disk and, when it is a scrambled receipt, replaces it with
 * its plain text. AbrirArquivoRecebido must come first: it creates the file and sets the counters
 * in the slot. Then each piece is announced to IniciarPedacoRecebido and its bytes arrive through
 * one or more calls to ReceberDados, and TerminarRecepcao closes the file and judges the whole.
 * The slot's falta_receber links these steps, falling from the announced size to zero as bytes are
 * written. OK_RX is queued after the opening and after each complete piece.
 */
#include "transfer/recibo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <string>
#include <vector>

#include "platform/gravacao_duravel.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/arquivo_cripto.h"
#include "support/log.h"
#include "transfer/sessao_transmissao.h"
#include "transfer/transferencia_arquivo.h"

namespace {

constexpr char kOkRX[] = "OK_RX\n";

const char* U(const SlotConexao& s) { return s.rotulo.c_str(); }
const char* D(const SlotConexao& s) { return DocumentoSlot(s); }
void EnfileirarOkRX(SlotConexao& slot) {
  // The array size counts the terminating zero, so one is taken off and six bytes are sent.
  EnfileirarSaida(slot, kOkRX, static_cast<int>(sizeof kOkRX - 1));
}

bool TerminaComRecibo(const std::string& caminho) {
  const std::size_t n = sizeof kExtensaoRecibo - 1;
  if (caminho.size() < n) return false;
  // Only the path's letters are raised to upper case, because kExtensaoRecibo is already in
  // capitals: "a.rcb" and "a.Rcb" both match.
  return std::equal(caminho.end() - static_cast<long>(n), caminho.end(), kExtensaoRecibo,
                    [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 32 : a) == b; });
}

// A bare name: no folder separator, no control byte.
bool NomeAceitavel(std::string_view nome) {
  return !nome.empty() && std::none_of(nome.begin(), nome.end(), [](char c) {
    // The cast matters where char is signed: bytes of accented letters would be negative there and
    // count as control bytes.
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

// A regular file of ours, locked against other writers: the descriptor, or
// -1 with errno.
int AbrirExclusivo(const std::string& caminho, int modo) {
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
  // from hanging on a FIFO before the file type is known; it is cleared again below. O_TRUNC is
  // left out on purpose of order: the content must not be touched until the lock is held.
  int fd = open(caminho.c_str(), modo | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st{};
  int erro = 0;
  if (fstat(fd, &st) != 0) {
    erro = errno;
  } else if (!S_ISREG(st.st_mode)) {
    erro = EINVAL;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    erro = errno;
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    erro = errno;
  }
  if (erro != 0) {
    close(fd);
    // close may change errno, so the first error is put back for the caller's message.
    errno = erro;
    return -1;
  }
  return fd;
}

void FecharRecebido(SlotConexao& slot) {
  if (slot.fd_arquivo < 0) return;
  GravarLog(3, "%s:%s   Fechando arquivo[%d]\n", U(slot), D(slot), slot.fd_arquivo);
  const int fd = slot.fd_arquivo;
  // Cleared before the close so that a later call returns early and does not close a descriptor
  // number that may already belong to another file.
  slot.fd_arquivo = -1;
  SincronizarArquivo(fd);
  close(fd);
}

// Unscrambles the receipt, checks its trailer and rewrites it plain.
int ConferirRecibo(SlotConexao& slot) {
  const std::string& caminho = slot.caminho_recebido;
  // Needs the receiving descriptor closed first: flock treats a second open of the same file as
  // another holder, even within one process.
  int fd = AbrirExclusivo(caminho, O_RDWR);
  if (fd < 0) {
    GravarLog(0, "E#C2836[%s:%s]: Não conseguiu reabrir %s! %s\n", U(slot), D(slot), caminho.c_str(),
              TextoErroSistema(errno).c_str());
    return kRetornoReciboInvalido;
  }
  struct Fechar {
    int fd;
    ~Fechar() { close(fd); }
  } fechar{fd};
  // One byte more than the limit, so a file that is too long shows up as 1000 bytes and
  // ReciboValido refuses it, rather than passing as a cut receipt.
  std::vector<char> embaralhado(kTamMaxRecibo + 1);
  std::size_t lidos = 0;
  while (lidos < embaralhado.size()) {
    ssize_t r = read(fd, embaralhado.data() + lidos, embaralhado.size() - lidos);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      GravarLog(0, "E#C2837[%s:%s]: Erro de leitura em %s %s\n", U(slot), D(slot), caminho.c_str(),
                TextoErroSistema(errno).c_str());
      return kRetornoReciboInvalido;
    }
    if (r == 0) break;
    lidos += static_cast<std::size_t>(r);
  }
  embaralhado.resize(lidos);
  std::string claro(lidos, '\0');
  Decripto(embaralhado.data(), claro.data(), static_cast<int>(lidos));
  if (!ReciboValido(claro)) {
    GravarLog(0, "E#C2838[%s:%s]: Recebeu recibo inválido!\n", U(slot), D(slot));
    GravarLogHexa(3, embaralhado.data(), static_cast<int>(lidos));
    GravarLogHexa(3, claro.data(), static_cast<int>(lidos));
    return kRetornoReciboInvalido;
  }
  // Reading left the position at the end. The plain text has the same length as the scrambled one,
  // so writing from zero covers all the old bytes and no truncation is needed.
  if (lseek(fd, 0, SEEK_SET) != 0) {
    GravarLog(0, "E#C2839[%s:%s]: Erro de posicionamento em %s %s\n", U(slot), D(slot),
              caminho.c_str(), TextoErroSistema(errno).c_str());
    return kRetornoReciboInvalido;
  }
  ssize_t w = write(fd, claro.data(), claro.size());
  if (w < 0) {
    GravarLog(0, "E#C2840[%s:%s]: Erro de gravação em %s %s\n", U(slot), D(slot), caminho.c_str(),
              TextoErroSistema(errno).c_str());
    return kRetornoReciboInvalido;
  }
  if (static_cast<std::size_t>(w) < claro.size()) {
    GravarLog(0, "E#C2841[%s:%s]: Gravação incompleta em %s\n", U(slot), D(slot), caminho.c_str());
    return kRetornoReciboInvalido;
  }
  if (SincronizarArquivo(fd) != 0) {
    GravarLog(0, "E#C2840[%s:%s]: Erro de gravação em %s %s\n", U(slot), D(slot), caminho.c_str(),
              TextoErroSistema(errno).c_str());
    return kRetornoReciboInvalido;
  }
  // -1 means the receipt is good; TerminarRecepcao turns another value into the exchange's result.
  return -1;
}

}  // namespace

bool ReciboValido(std::string_view claro) {
  // The lower bound also keeps the subtraction below from wrapping. As an example, 27 bytes must
  // end in 00022, because 27 - 5 = 22 bytes come before the trailer.
  if (claro.size() <= kTamCaudaRecibo || claro.size() > kTamMaxRecibo) return false;
  const std::string_view cauda = claro.substr(claro.size() - kTamCaudaRecibo);
  std::size_t valor = 0;
  for (char c : cauda) {
    if (c < '0' || c > '9') return false;
    valor = valor * 10 + static_cast<std::size_t>(c - '0');
  }
  return valor == claro.size() - kTamCaudaRecibo;
}

int AbrirArquivoRecebido(SlotConexao& slot, const std::string_view* nome, std::int64_t tamanho) {
  ContextoCliente& contexto = *slot.contexto;
  const char* codigo = nome != nullptr ? "E#C2834" : "E#C2835";
  std::string arquivo = kArquivoRecebidoSemNome;
  if (nome != nullptr) {
    arquivo = slot.rotulo + "_" + std::string(*nome);
    // The limit covers the label and underscore as well as the server's name. An unacceptable name
    // is reported as such even when it is also too long.
    int erro = !NomeAceitavel(*nome) ? EINVAL : arquivo.size() > kTamNomeRecebido ? ENAMETOOLONG : 0;
    if (erro != 0) {
      GravarLog(0, "%s[%s:%s]: Não conseguiu criar %s! %s\n", codigo, U(slot), D(slot),
                arquivo.c_str(), TextoErroSistema(erro).c_str());
      return RecusarTroca(slot, kRetornoReciboInvalido);
    }
  }
  const std::string caminho = contexto.pasta + "/" + arquivo;
  int fd = AbrirExclusivo(caminho, O_WRONLY | O_CREAT);
  // Truncation comes after the lock, so a file another writer holds keeps its content. errno is
  // saved at once because close may change it.
  if (fd < 0 || ftruncate(fd, 0) != 0) {
    const int erro = errno;
    if (fd >= 0) close(fd);
    GravarLog(0, "%s[%s:%s]: Não conseguiu criar %s! %s\n", codigo, U(slot), D(slot), caminho.c_str(),
              TextoErroSistema(erro).c_str());
    return RecusarTroca(slot, kRetornoReciboInvalido);
  }
  slot.fd_arquivo = fd;
  slot.arquivo_aberto = caminho;
  slot.caminho_recebido = caminho;
  slot.resposta_anunciada = true;
  // Only a named file is reported through contexto.recebido; for TEM_ARQ the field stays as it
  // was.
  if (nome != nullptr) contexto.recebido = arquivo;
  slot.TamanhoArquivo = tamanho;
  slot.falta_receber = tamanho;
  slot.pedaco = 0;
  // From here TratarLinha sends lines to RespostaRecepcao, so the counters above must already be
  // set.
  slot.TipoOperacao = ESPERA_PEDACO_RX;
  GravarLog(3, "%s:%s   Abriu arquivo[%d]: %s\n", U(slot), D(slot), fd, caminho.c_str());
  EnfileirarOkRX(slot);
  return -1;
}

int IniciarPedacoRecebido(SlotConexao& slot, int numero, std::int64_t tamanho) {
  // Keeps falta_receber from going below zero. With 1000 bytes announced and a first piece of 600
  // stored, a second of 500 is refused because only 400 are due.
  if (tamanho < 0 || tamanho > slot.falta_receber) {
    GravarLog(0, "E#I2842[%s:%s]: Pedaço %d de %" PRId64 " bytes além do anunciado (%" PRId64 ")!\n",
              U(slot), D(slot), numero, tamanho, slot.falta_receber);
    return RecusarTroca(slot, kRetornoErroProtocolo);
  }
  slot.pedaco = numero;
  slot.tamanho_pedaco = tamanho;
  slot.recebido_pedaco = 0;
  // An empty piece is acknowledged at once and the slot stays in line mode; in piece mode its
  // OK_RX would wait until more input arrived.
  if (tamanho == 0) {
    EnfileirarOkRX(slot);
    return -1;
  }
  slot.modo_dados = kModoDadosPedaco;
  return -1;
}

int ReceberDados(SlotConexao& slot, std::string_view bytes, std::size_t& usados) {
  // Never takes more than the piece lacks: with a piece of 600, 400 of them stored and 300 bytes
  // on hand, it takes 200 and leaves 100 for the caller to read as lines.
  const std::size_t quantidade = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(bytes.size()),
                             slot.tamanho_pedaco - slot.recebido_pedaco));
  GravarLog(5, "%s:%s ReceberDados(%d, %x, %zu) %d\n", U(slot), D(slot), slot.linha,
            Hexa32(bytes.data()), quantidade, slot.fd_arquivo);
  usados = quantidade;
  ssize_t w = write(slot.fd_arquivo, bytes.data(), quantidade);
  if (w < 0) {
    GravarLog(0, "E#C2844[%s:%s]: Erro de gravação em %s %s\n", U(slot), D(slot),
              slot.arquivo_aberto.c_str(), TextoErroSistema(errno).c_str());
    return RecusarTroca(slot, kRetornoErroGravacao);
  }
  // A short write is not retried: it ends the exchange, and the counters below move only after a
  // full write.
  if (static_cast<std::size_t>(w) < quantidade) {
    GravarLog(0, "E#C2845[%s:%s]: Gravação incompleta em %s\n", U(slot), D(slot),
              slot.arquivo_aberto.c_str());
    return RecusarTroca(slot, kRetornoGravacaoIncompleta);
  }
  slot.falta_receber -= static_cast<std::int64_t>(quantidade);
  slot.recebido_pedaco += static_cast<std::int64_t>(quantidade);
  if (slot.recebido_pedaco == slot.tamanho_pedaco) {
    slot.modo_dados = kModoLinhas;
    EnfileirarOkRX(slot);
  }
  GravarLog(5, "%s:%s      Pedaco: %" PRId64 " Todo Pedaco: %" PRId64 " Falta Receber: %" PRId64 "\n",
            U(slot), D(slot), slot.recebido_pedaco, slot.tamanho_pedaco, slot.falta_receber);
  return -1;
}

int TerminarRecepcao(SlotConexao& slot) {
  // Closed before the checks because every outcome needs it, and because ConferirRecibo must be
  // able to lock the file again.
  FecharRecebido(slot);
  if (slot.falta_receber > 0) {
    GravarLog(3, "%s:%s Transferencia incompleta! (%" PRId64 " x %" PRId64 ")\n", U(slot), D(slot),
              slot.falta_receber, slot.TamanhoArquivo);
    return RecusarTroca(slot, kRetornoRecepcaoIncompleta);
  }
  slot.fim = SegundosRelogio();
  GravarLog(3, "%s:%s       falta receber: %" PRId64 " apc->TamanhoArquivo: %" PRId64 "\n", U(slot),
            D(slot), slot.falta_receber, slot.TamanhoArquivo);
  GravarLog(3, "%s:%s Transferencia realizada com sucesso em %" PRId64 " segundos\n", U(slot),
            D(slot), slot.fim - slot.inicio);
  // Three cases: with ok_senha3 zero the signature file is removed without checking a receipt;
  // with it set and a .RCB file, it is removed only after ConferirRecibo succeeds; with it set and
  // another file name, it is kept. ArqRX.rx never counts as a receipt.
  bool apagar_assinatura = slot.ok_senha3 == 0;
  if (slot.ok_senha3 != 0 && TerminaComRecibo(slot.caminho_recebido)) {
    if (int r = ConferirRecibo(slot); r != -1) return RecusarTroca(slot, r);
    apagar_assinatura = true;
  }
  if (apagar_assinatura) {
    const std::string assinatura = CaminhoAssinatura(slot);
    GravarLog(3, "%s:%s   Removendo arquivo %s\n", U(slot), D(slot), assinatura.c_str());
    unlink(assinatura.c_str());
  }
  // Set only on this path, after all checks have passed.
  slot.fim_rx_concluido = true;
  return kRetornoSucesso;
}
