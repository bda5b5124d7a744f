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
#include "platform/partes_caminho.h"

namespace {

constexpr std::size_t kTamPedacoCopia = 1 << 20;  // one copy call or read at a time
constexpr char kSufixoTemporario[] = ".temp";
constexpr std::size_t kTamBlocoLeitura = 4096;  // a read to the end beyond the string's room

ssize_t GravarSistema(int fd, const void* bytes, std::size_t tamanho) { return ::write(fd, bytes, tamanho); }
ssize_t LeituraSistema(int fd, void* destino, std::size_t tamanho) { return ::read(fd, destino, tamanho); }

ssize_t CopiarSistema(int origem, int destino, std::size_t tamanho) {
  return ::copy_file_range(origem, nullptr, destino, nullptr, tamanho, 0);
}

constexpr OperacoesArquivo kOperacoesSistema{GravarSistema, CopiarSistema};
std::atomic<const OperacoesArquivo*> operacoes_atuais{&kOperacoesSistema};

const OperacoesArquivo& Operacoes() { return *operacoes_atuais.load(std::memory_order_acquire); }

int SincronizarPasta(const std::string& pasta) {
  DescritorArquivo fd(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valido()) return errno;
  if (::fsync(fd.Fd()) != 0 && errno != EINVAL) return errno;
  return 0;
}

bool SemCopiaNoNucleo(int erro) {
  return erro == ENOSYS || erro == EXDEV || erro == EINVAL || erro == EOPNOTSUPP;
}

int CopiarConteudo(int origem, int destino) {
  const OperacoesArquivo& ops = Operacoes();
  for (;;) {
    ssize_t n = ops.copiar(origem, destino, kTamPedacoCopia);
    if (n == 0) return 0;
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

DescritorArquivo& DescritorArquivo::operator=(DescritorArquivo&& outro) noexcept {
  if (this != &outro) {
    Fechar();
    fd_ = outro.Liberar();
  }
  return *this;
}

int DescritorArquivo::Liberar() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int DescritorArquivo::Fechar() {
  if (fd_ < 0) return 0;
  int erro = ::close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  return erro == EINTR ? 0 : erro;
}

int AbrirArquivoRegular(const std::string& nome, DescritorArquivo& arquivo) {
  DescritorArquivo fd(::open(nome.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valido()) return errno;
  if (int erro = ConferirArquivoRegular(fd.Fd()); erro != 0) return erro;
  int flags = ::fcntl(fd.Fd(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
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
    const bool no_lugar = conteudo.capacity() - total >= std::min(sizeof bloco, falta);
    ssize_t lidos;
    if (no_lugar) {
      const std::size_t pedir = std::min(conteudo.capacity() - total, falta);
      conteudo.resize(total + pedir);
      lidos = ler(fd, conteudo.data() + total, pedir);
      const int erro = errno;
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
    if (n == 0) {
      erro = EIO;
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  if (gravados != nullptr) *gravados = total;
  return erro;
}

ArquivoTemporario::~ArquivoTemporario() { Remover(); }

void ArquivoTemporario::Remover() {
  arquivo_.Fechar();
  if (!nome_.empty()) {
    ::unlink(nome_.c_str());
    nome_.clear();
  }
}

int ArquivoTemporario::Criar(const std::string& destino, mode_t modo) {
  Remover();
  destino_ = destino;
  // Unnamed where the file system allows it: a process killed while it
  // writes leaves nothing behind. It gets its name only when placed.
  int fd = ::open(PastaDe(destino).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, modo & 07777);
  if (fd >= 0) {
    arquivo_ = DescritorArquivo(fd);
  } else {
    std::string modelo = destino + ".XXXXXX" + kSufixoTemporario;
    std::vector<char> nome(modelo.begin(), modelo.end());
    nome.push_back('\0');
    fd = ::mkostemps(nome.data(), static_cast<int>(sizeof kSufixoTemporario - 1), O_CLOEXEC);
    if (fd < 0) return errno;
    arquivo_ = DescritorArquivo(fd);
    nome_ = nome.data();
  }
  if (::fchmod(fd, modo & 07777) != 0) {
    int erro = errno;
    Remover();
    return erro;
  }
  return 0;
}

int ArquivoTemporario::DarNome(std::string& nome) {
  const std::string origem = "/proc/self/fd/" + std::to_string(arquivo_.Fd());
  static std::atomic<unsigned> sequencia{0};
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    nome = destino_ + "." + std::to_string(::getpid()) + "-" + std::to_string(sequencia.fetch_add(1)) +
           kSufixoTemporario;
    if (::linkat(AT_FDCWD, origem.c_str(), AT_FDCWD, nome.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int ArquivoTemporario::Colocar(bool substituir) {
  if (!arquivo_.Valido()) return EBADF;
  int erro = ::fsync(arquivo_.Fd()) == 0 ? 0 : errno;
  if (erro == 0 && nome_.empty()) {
    // The unnamed file: linked straight to a free target; a target to be
    // replaced gets it through a name of its own for the one rename, so
    // only that instant could leave a (whole) file under a temporary name.
    const std::string origem = "/proc/self/fd/" + std::to_string(arquivo_.Fd());
    if (!substituir) {
      erro = ::linkat(AT_FDCWD, origem.c_str(), AT_FDCWD, destino_.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    } else {
      std::string nome;
      erro = DarNome(nome);
      if (erro == 0 && ::rename(nome.c_str(), destino_.c_str()) != 0) {
        erro = errno;
        ::unlink(nome.c_str());
      }
    }
    const int fechou = arquivo_.Fechar();
    if (erro == 0) erro = fechou;
    if (erro != 0) return erro;
    return SincronizarPasta(PastaDe(destino_));
  }
  if (erro == 0) erro = arquivo_.Fechar();
  if (erro == 0) {
    if (substituir) {
      erro = ::rename(nome_.c_str(), destino_.c_str()) == 0 ? 0 : errno;
    } else {
      erro = MoverSemSubstituir(nome_, destino_);
    }
  }
  if (erro != 0) {
    Remover();
    return erro;
  }
  nome_.clear();
  // The file is in place; a folder that cannot be flushed is still reported.
  return SincronizarPasta(PastaDe(destino_));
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
  const timespec tempos[2] = {st.st_atim, st.st_mtim};
  if (::futimens(temporario.Fd(), tempos) != 0) return errno;
  return temporario.Colocar(substituir);
}

void DefinirOperacoesArquivo(const OperacoesArquivo* operacoes) {
  operacoes_atuais.store(operacoes != nullptr ? operacoes : &kOperacoesSistema, std::memory_order_release);
}
