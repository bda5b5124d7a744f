/*
 * Copies a regular file into a temporary, in the kernel where possible and otherwise through a
 * buffer, and supplies the checked open and the read and write loops used on the way.
 * CopiarViaTemporario runs the steps in order: open and check the source, create the temporary,
 * copy, set the times, place. An early return leaves the cleanup to the destructors of the two
 * owners. The write and kernel copy calls are taken from one process-wide table, which GravarTudo
 * and CopiarConteudo look up on each call.
 */
#include "platform/copia_arquivo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/arquivos.h"
#include "platform/gravacao_duravel.h"
#include "platform/partes_caminho.h"

namespace {

constexpr std::size_t kTamPedacoCopia = 1 << 20;  // one copy call or read at a time
constexpr std::size_t kTamBlocoLeitura = 4096;  // a read to the end beyond the string's room

ssize_t GravarSistema(int fd, const void* bytes, std::size_t tamanho) { return ::write(fd, bytes, tamanho); }
ssize_t LeituraSistema(int fd, void* destino, std::size_t tamanho) { return ::read(fd, destino, tamanho); }

ssize_t CopiarSistema(int origem, int destino, std::size_t tamanho) {
  // Null offsets make the kernel use and advance the descriptors' own offsets. The read and write
  // fallback relies on this: if the kernel copies 2 MiB and then refuses, reading resumes at byte
  // 2097152.
  return ::copy_file_range(origem, nullptr, destino, nullptr, tamanho, 0);
}

constexpr OperacoesArquivo kOperacoesSistema{GravarSistema, CopiarSistema};
std::atomic<const OperacoesArquivo*> operacoes_atuais{&kOperacoesSistema};

const OperacoesArquivo& Operacoes() { return *operacoes_atuais.load(std::memory_order_acquire); }

bool SemCopiaNoNucleo(int erro) {
  return erro == ENOSYS || erro == EXDEV || erro == EINVAL || erro == EOPNOTSUPP;
}

int CopiarConteudo(int origem, int destino) {
  const OperacoesArquivo& ops = Operacoes();
  for (;;) {
    ssize_t n = ops.copiar(origem, destino, kTamPedacoCopia);
    if (n == 0) return 0;
    // A short count is no error; the next call continues from the advanced offsets until one
    // returns 0.
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (SemCopiaNoNucleo(errno)) break;
    return errno;
  }
  // Nothing was copied in the kernel if it refused the first call; carry on
  // from the offsets where it stopped either way.
  std::vector<char> pedaco(kTamPedacoCopia);
  for (;;) {
    ssize_t lidos = ::read(origem, pedaco.data(), pedaco.size());
    if (lidos == 0) return 0;
    if (lidos < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (int erro = GravarTudo(destino, pedaco.data(), static_cast<std::size_t>(lidos)); erro != 0) {
      return erro;
    }
  }
}

}  // namespace

int AbrirArquivoRegular(const std::string& nome, DescritorArquivo& arquivo) {
  DescritorArquivo fd(::open(nome.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valido()) return errno;
  // The check is made on the open descriptor, not the path, so the file examined is the one that
  // will be read even if the name is changed meanwhile.
  if (int erro = ConferirArquivoRegular(fd.Fd()); erro != 0) return erro;
  // O_NONBLOCK was wanted only for the opening; it is cleared so that the caller gets a descriptor
  // with ordinary blocking reads.
  int flags = ::fcntl(fd.Fd(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  // Assigned only after every check has passed, so a failure leaves the caller's descriptor as it
  // was.
  arquivo = std::move(fd);
  return 0;
}

int ConferirArquivoRegular(int fd, struct stat* estado) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (estado != nullptr) *estado = st;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  return 0;
}

long LerTudo(int fd, void* destino, std::size_t tamanho) {
  char* p = static_cast<char*>(destino);
  std::size_t total = 0;
  while (total < tamanho) {
    ssize_t lidos = read(fd, p + total, tamanho - total);
    if (lidos < 0) {
      if (errno == EINTR) continue;
      // Bytes read before the error are not reported, although the descriptor's offset has already
      // moved past them.
      return -1;
    }
    if (lidos == 0) break;
    total += static_cast<std::size_t>(lidos);
  }
  return static_cast<long>(total);
}

int LerAteFim(int fd, std::string& conteudo, std::size_t limite, ExcessoLeitura excesso) {
  return LerAteFimCom(LeituraSistema, fd, conteudo, limite, excesso);
}

int LerAteFimCom(ChamadaLer ler, int fd, std::string& conteudo, std::size_t limite, ExcessoLeitura excesso) {
  conteudo.clear();
  // Failing needs one byte beyond the limit to tell a file of exactly limite
  // bytes from a longer one; cutting reads nothing it would drop.
  const bool cortar = excesso == ExcessoLeitura::Cortar || limite == std::numeric_limits<std::size_t>::max();
  const std::size_t ate = cortar ? limite : limite + 1;
  // Into the string's spare room where it has some (a caller that knows the
  // size reserves it), else through a small block appended, so the string
  // grows as appending does and never by a whole read it did not need.
  char bloco[kTamBlocoLeitura];
  std::size_t total = 0;
  while (total < ate) {
    const std::size_t falta = ate - total;
    // With capacity 5000, a 5000-byte file and a large limit, the first read fills the string in
    // place. No room is left then, so the read that finds the end goes through bloco and the
    // string does not grow.
    const bool no_lugar = conteudo.capacity() - total >= std::min(sizeof bloco, falta);
    ssize_t lidos;
    if (no_lugar) {
      const std::size_t pedir = std::min(conteudo.capacity() - total, falta);
      conteudo.resize(total + pedir);
      lidos = ler(fd, conteudo.data() + total, pedir);
      const int erro = errno;
      // Drops the zero bytes that resize added but the read did not fill, so the string's size
      // again matches the bytes read, after a failure too. errno is kept across the resize for the
      // tests below.
      conteudo.resize(total + static_cast<std::size_t>(std::max<ssize_t>(lidos, 0)));
      errno = erro;
    } else {
      lidos = ler(fd, bloco, std::min(sizeof bloco, falta));
      if (lidos > 0) conteudo.append(bloco, static_cast<std::size_t>(lidos));
    }
    if (lidos < 0 && errno == EINTR) continue;
    if (lidos < 0) return errno;
    if (lidos == 0) return 0;
    total += static_cast<std::size_t>(lidos);
  }
  // With limite 10 and Falhar, up to 11 bytes are read: a total of 11 gives EFBIG, with all 11
  // left in conteudo, while a file of exactly 10 ends at the zero read above.
  return total > limite ? EFBIG : 0;
}

int GravarTudo(int fd, const void* bytes, std::size_t tamanho, std::size_t* gravados) {
  return GravarTudoCom(Operacoes().gravar, fd, bytes, tamanho, gravados);
}

int GravarTudoCom(ChamadaGravar gravar, int fd, const void* bytes, std::size_t tamanho,
                  std::size_t* gravados) {
  const char* p = static_cast<const char*>(bytes);
  std::size_t total = 0;
  int erro = 0;
  while (total < tamanho) {
    ssize_t n = gravar(fd, p + total, tamanho - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      erro = errno;
      break;
    }
    // A write that returns 0 sets no errno and would repeat forever, so it is turned into an
    // error.
    if (n == 0) {
      erro = EIO;
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  // Set on failure as well: if 300 of 1000 bytes went out before the error, the caller receives
  // 300 along with the errno value.
  if (gravados != nullptr) *gravados = total;
  return erro;
}

int CopiarViaTemporario(const std::string& origem, const std::string& destino, bool substituir) {
  DescritorArquivo entrada;
  if (int erro = AbrirArquivoRegular(origem, entrada); erro != 0) return erro;
  struct stat st {};
  if (::fstat(entrada.Fd(), &st) != 0) return errno;
  if (!substituir) {
    // Fail early, before copying; the placing below decides in the end.
    struct stat alvo {};
    if (::lstat(destino.c_str(), &alvo) == 0) return EEXIST;
  }
  ArquivoTemporario temporario;
  if (int erro = temporario.Criar(destino, st.st_mode); erro != 0) return erro;
  if (int erro = CopiarConteudo(entrada.Fd(), temporario.Fd()); erro != 0) return erro;
  // Set after the copy, since writing the content changes the modification time. The values were
  // taken before the source was read, so the access time is the earlier one.
  const timespec tempos[2] = {st.st_atim, st.st_mtim};
  if (::futimens(temporario.Fd(), tempos) != 0) return errno;
  return temporario.Colocar(substituir);
}

void DefinirOperacoesArquivo(const OperacoesArquivo* operacoes) {
  // The table is kept by pointer, not copied, so it must stay alive while installed.
  operacoes_atuais.store(operacoes != nullptr ? operacoes : &kOperacoesSistema, std::memory_order_release);
}
