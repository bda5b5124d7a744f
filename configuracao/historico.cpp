/*
 * Formats history lines and appends them to a monthly file that several threads and processes may
 * share. GravarHistoricoCompacto stamps and formats a line, GravarHistorico takes one ready made,
 * and both hand it to GravarHistoricoEm, which derives the file name from the given instant. There
 * a process-wide mutex is taken first and then an flock on the file, and a file that has reached
 * the size limit is moved to the backup folder before the write. The settings come from the
 * snapshot in force.
 */
#include "configuracao/historico.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/arquivos.h"
#include "platform/copia_arquivo.h"
#include "platform/processo.h"
#include "platform/programa.h"
#include "platform/texto_erro.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "configuracao/configuracao.h"
#include "configuracao/nome_historico.h"

namespace {

// Applies only when the open creates the file, and the umask may take bits away.
constexpr mode_t kModoHistorico = 0640;
// Rounds of open, lock and check before the line goes to the file at hand:
// each round is one move of the file by some writer, so this is never reached
// in practice; it only bounds the loop.
constexpr int kMaxRodadas = 8;

// One per process, never destroyed: a thread may write a line while the
// process exits.
std::mutex& TravaHistorico() {
  static auto* trava = new std::mutex;
  return *trava;
}

// Guarded by TravaHistorico().
struct EstadoHistorico {
  bool sufixo_conhecido = false;
  std::string sufixo;
};
EstadoHistorico& Estado() {
  static auto* estado = new EstadoHistorico;
  return *estado;
}

// Null means the real write(). Escrever loads it on each call, so a change also reaches a line
// whose writing is under way.
std::atomic<EscritaHistorico> escrita_injetada{nullptr};

ssize_t Escrever(int fd, const void* bytes, std::size_t tamanho) {
  EscritaHistorico injetada = escrita_injetada.load(std::memory_order_relaxed);
  return injetada != nullptr ? injetada(fd, bytes, tamanho) : ::write(fd, bytes, tamanho);
}

// Opens the monthly file for appending. A FIFO or device in its place is
// refused (O_NONBLOCK keeps the open from waiting for a reader).
int AbrirHistorico(const std::string& nome, DescritorArquivo& arquivo) {
  // O_APPEND puts each write at the current end of the file, where another process may have
  // written since the open.
  int fd = ::open(nome.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK,
                  kModoHistorico);
  if (fd < 0) return errno;
  DescritorArquivo aberto(fd);
  if (int erro = ConferirArquivoRegular(fd); erro != 0) return erro;
  arquivo = std::move(aberto);
  return 0;
}

int Travar(int fd, int operacao) {
  // A signal can interrupt the wait for the lock, so EINTR asks again; other errors go back to the
  // caller.
  while (flock(fd, operacao) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// True when the name still leads to the file behind fd.
bool NomeLevaAoArquivo(const std::string& nome, const struct stat& do_arquivo) {
  // Device and inode together identify a file. A failed stat, as when the name was just moved
  // away, counts as no: the caller then opens the name again, instead of adding the line to a file
  // that is now a backup.
  struct stat do_nome {};
  if (::stat(nome.c_str(), &do_nome) != 0) return false;
  return do_nome.st_dev == do_arquivo.st_dev && do_nome.st_ino == do_arquivo.st_ino;
}

// The program suffix, found once per process. False when the program path
// cannot be had (E#C1415 logged).
bool ObterSufixo(std::string& sufixo) {
  // Call with TravaHistorico() held. A failure is not remembered, so the next line tries again.
  EstadoHistorico& estado = Estado();
  if (!estado.sufixo_conhecido) {
    std::string caminho;
    int erro = CaminhoPrograma(caminho);
    if (erro != 0) {
      GravarLog(0, "E#C1415: Falhou GetModuleFileName() com erro: %d - %s\n", erro,
                TextoErroSistema(erro).c_str());
      return false;
    }
    estado.sufixo = SufixoProgramaHistorico(caminho);
    estado.sufixo_conhecido = true;
  }
  sufixo = estado.sufixo;
  return true;
}

}  // namespace

// An empty quem is replaced by direcao, and a message over the maximum is cut. With computer PC1,
// no quem, direcao "env", pid 12, tid 34 and message "ok", a line reads "05/03/2024
// 09:07:03.045[PC1]<=[env][12.34]: ok" and ends in CR LF.
std::string FormatarLinhaHistorico(const Instante& quando, std::string_view computador,
                                   std::string_view quem, std::string_view direcao,
                                   std::string_view mensagem, int pid, int tid) {
  std::tm tm = HoraLocal(quando.segundos);
  std::string_view origem = quem.empty() ? direcao : quem;
  if (mensagem.size() > kMaxMensagemHistorico) mensagem = mensagem.substr(0, kMaxMensagemHistorico);
  std::array<char, 64> data{};
  std::snprintf(data.data(), data.size(), "%02d/%02d/%4d %02d:%02d:%02d.%03d", tm.tm_mday,
                tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                quando.milissegundos);
  std::array<char, 48> ids{};
  std::snprintf(ids.data(), ids.size(), "][%d.%d]: ", pid, tid);
  std::string linha;
  linha.reserve(computador.size() + origem.size() + mensagem.size() + 80);
  linha += data.data();
  linha += '[';
  linha += computador;
  linha += "]<=[";
  linha += origem;
  linha += ids.data();
  linha += mensagem;
  linha += "\r\n";
  return linha;
}

void GravarHistoricoCompacto(std::string_view quem, std::string_view direcao,
                             std::string_view mensagem) {
  // One instant serves both the stamp and the file name, so a line stamped 31 January 23:59:59.999
  // goes to January's file even if it is written in February.
  Instante agora = Agora();
  std::string quem_texto(quem);
  std::string direcao_texto(direcao);
  GravarLog(3, "GravarHistoricoCompacto(%s, %s, %x)\n", quem_texto.c_str(), direcao_texto.c_str(),
            EnderecoTrace(mensagem.data()));
  std::shared_ptr<const ConfiguracaoTEF> configuracao = ObterConfiguracaoTEF();
  if (configuracao->arquivo_historico.empty()) {
    GravarLog(3, "  retorno GravarHistoricoCompacto: Nao foi definido arquivo de historico!\n");
    return;
  }
  GravarHistoricoEm(FormatarLinhaHistorico(agora, configuracao->nome_computador, quem, direcao,
                                           mensagem, IdProcesso(), IdThread()),
                    agora);
}

// The line is written as given, with no stamp or line end added; the current time only serves the
// file names.
void GravarHistorico(std::string_view linha) { GravarHistoricoEm(linha, Agora()); }

int GravarHistoricoEm(std::string_view linha, const Instante& quando) {
  GravarLog(3, "GravarHistorico(%x, %x, %d)\n", EnderecoTrace(linha.data()),
            EnderecoTrace(&TravaHistorico()), static_cast<int>(linha.size()));
  // Must live as long as pasta_backup is used, since that reference points into the snapshot.
  std::shared_ptr<const ConfiguracaoTEF> configuracao = ObterConfiguracaoTEF();
  if (configuracao->arquivo_historico.empty()) return -1;
  const std::int64_t limite = configuracao->tamanho_maximo_historico;
  const std::string& pasta_backup = configuracao->diretorio_backup_historico;
  std::tm tm = HoraLocal(quando.segundos);

  std::size_t escrito = 0;
  std::string nome;
  {
    std::lock_guard<std::mutex> trava(TravaHistorico());
    std::string sufixo;
    if (!ObterSufixo(sufixo)) return -1;
    nome = NomeHistoricoMensal(configuracao->arquivo_historico, sufixo, tm.tm_year + 1900,
                               tm.tm_mon + 1);

    DescritorArquivo arquivo;
    bool depois_de_mover = false;
    for (int rodada = 0;; ++rodada) {
      int erro = AbrirHistorico(nome, arquivo);
      if (erro != 0) {
        GravarLog(0, depois_de_mover ? "E#C1414: Nao conseguiu abrir %s. %s\n"
                                     : "E#C1400: Nao conseguiu abrir %s. %s\n",
                  nome.c_str(), TextoErroSistema(erro).c_str());
        return -1;
      }
      if ((erro = Travar(arquivo.Fd(), LOCK_EX)) != 0) {
        GravarLog(0, "E#C1401: Nao conseguiu acesso exclusivo para %s. %s\n", nome.c_str(),
                  TextoErroSistema(erro).c_str());
        return -1;
      }
      struct stat st {};
      if (fstat(arquivo.Fd(), &st) != 0) {
        erro = errno;
        GravarLog(0, "E#C1412: Falhou GetFileSize em %s. %s\n", nome.c_str(),
                  TextoErroSistema(erro).c_str());
        return -1;
      }
      // With kMaxRodadas at 8, the round numbered 7 is the last: it skips both checks below and
      // the line goes to the file just locked.
      const bool ultima = rodada + 1 >= kMaxRodadas;
      // Another writer moved the file between our open and our lock.
      if (!ultima && !NomeLevaAoArquivo(nome, st)) continue;
      // The size is tested before the line is added, so a file can pass the limit: with a limit of
      // 1048576 bytes, a file of 1048500 takes a 200-byte line and reaches 1048700, and the next
      // line moves it. A limit of 0 or an empty backup folder turns moving off.
      if (!ultima && limite > 0 && !pasta_backup.empty() && st.st_size >= limite) {
        std::string backup = NomeBackupHistorico(pasta_backup, nome, tm);
        erro = MoverSemSubstituir(nome, backup);
        if (erro == 0) {
          depois_de_mover = true;
          continue;  // the monthly name is free again: start a new file
        }
        // The line goes to the current file; the next one tries again.
        GravarLog(0, "E#C1413: Não conseguiu mover %s para %s. %s\n", nome.c_str(),
                  backup.c_str(), TextoErroSistema(erro).c_str());
      }
      break;
    }

    int erro = GravarTudoCom(Escrever, arquivo.Fd(), linha.data(), linha.size(), &escrito);
    if (erro != 0) {
      GravarLog(0, "E#C1403: Nao conseguiu gravar em %s. %s\n", nome.c_str(),
                TextoErroSistema(erro).c_str());
    }
    if ((erro = Travar(arquivo.Fd(), LOCK_UN)) != 0) {
      GravarLog(0, "E#C1404: Nao conseguiu desbloquear em %s. %s\n", nome.c_str(),
                TextoErroSistema(erro).c_str());
    }
    if ((erro = arquivo.Fechar()) != 0) {
      GravarLog(0, "E#C1405: Nao conseguiu fechar %s. %s\n", nome.c_str(),
                TextoErroSistema(erro).c_str());
    }
  }
  // The bytes written decide the result. A failure to unlock or close is logged, but a line that
  // went out whole still returns 0.
  if (escrito < linha.size()) {
    GravarLog(0, "E#C1409: Gravação incompleta no arquivo %s.\n", nome.c_str());
    return -1;
  }
  std::string texto(linha);
  GravarLog(3, "Gravou:\n%s\n", texto.c_str());
  return 0;
}

void DefinirProgramaHistorico(std::string_view caminho_programa) {
  std::lock_guard<std::mutex> trava(TravaHistorico());
  EstadoHistorico& estado = Estado();
  // An empty path clears the mark, so the next line finds the suffix from the program's own path.
  estado.sufixo_conhecido = !caminho_programa.empty();
  estado.sufixo = SufixoProgramaHistorico(caminho_programa);
}

void DefinirEscritaHistorico(EscritaHistorico escrita) {
  escrita_injetada.store(escrita, std::memory_order_relaxed);
}
