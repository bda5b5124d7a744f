#include "platform/gravacao_duravel.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/arquivos.h"
#include "platform/partes_caminho.h"
#include "platform/processo.h"
#include "platform/programa.h"

namespace {

constexpr char kSufixoTemporario[] = ".temp";

// "<target>.<pid>-<n>.temp": the writer's id in the name, so that a name
// left by a process that died can be told from one being written now.
std::string NomeTemporario(const std::string& destino) {
  static std::atomic<unsigned> sequencia{0};
  return destino + "." + std::to_string(::getpid()) + "-" + std::to_string(sequencia.fetch_add(1)) +
         kSufixoTemporario;
}

constexpr int kTentativasNome = 100;

bool SoDigitos(std::string_view texto) {
  return !texto.empty() && texto.size() <= 10 && texto.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the process pid still is a writer of ours: it runs, and its
// program lies in this program's folder or cannot be read (another user's
// process: kept, as it may be one of ours).
bool EscritorVivo(int pid, const std::string& pasta_programa) {
  if (ProcessoEncerrado(pid)) return false;
  char alvo[4096];
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(exe.c_str(), alvo, sizeof alvo);
  if (n < 0) return errno != ENOENT;  // ENOENT: ended now, or a kernel thread
  if (static_cast<std::size_t>(n) >= sizeof alvo) return true;
  return PastaPrograma(std::string_view(alvo, static_cast<std::size_t>(n))) == pasta_programa;
}

}  // namespace

int SincronizarArquivo(int fd) { return ::fsync(fd); }

int SincronizarPasta(const std::string& pasta) {
  DescritorArquivo fd(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valido()) return errno;
  if (::fsync(fd.Fd()) != 0 && errno != EINVAL) return errno;
  return 0;
}

ResultadoGravacao ColocarNomeado(DescritorArquivo& arquivo, const std::string& nome, const std::string& destino,
                                 Colocacao colocacao) {
  if (!arquivo.Valido()) return {EBADF, PassoGravacao::Gravar};
  int erro = ::fsync(arquivo.Fd()) == 0 ? 0 : errno;
  const int fechou = arquivo.Fechar();
  if (erro == 0) erro = fechou;
  if (erro != 0) return {erro, PassoGravacao::Gravar};
  if (colocacao == Colocacao::Substituindo) {
    erro = std::rename(nome.c_str(), destino.c_str()) == 0 ? 0 : errno;
  } else {
    erro = MoverSemSubstituir(nome, destino);
  }
  if (erro != 0) return {erro, PassoGravacao::Colocar};
  if (erro = SincronizarPasta(PastaDe(destino)); erro != 0) return {erro, PassoGravacao::Pasta};
  return {};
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
    for (int tentativa = 0; fd < 0 && tentativa < kTentativasNome; ++tentativa) {
      nome_ = NomeTemporario(destino);
      fd = ::open(nome_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo & 07777);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      const int erro = errno;
      nome_.clear();
      return erro;
    }
    arquivo_ = DescritorArquivo(fd);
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
  for (int tentativa = 0; tentativa < kTentativasNome; ++tentativa) {
    nome = NomeTemporario(destino_);
    if (::linkat(AT_FDCWD, origem.c_str(), AT_FDCWD, nome.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

ResultadoGravacao ArquivoTemporario::Colocar(Colocacao colocacao) {
  if (!arquivo_.Valido()) return {EBADF, PassoGravacao::Gravar};
  if (!nome_.empty()) {
    const ResultadoGravacao r = ColocarNomeado(arquivo_, nome_, destino_, colocacao);
    if (r.passo == PassoGravacao::Gravar || r.passo == PassoGravacao::Colocar) {
      Remover();
    } else {
      nome_.clear();  // in place
    }
    return r;
  }
  // The unnamed file: linked straight to a free target; a target to be
  // replaced gets it through a name of its own for the one rename, so only
  // that instant could leave a (whole) file under a temporary name, which
  // carries the writer's id for RemoverTemporariosAbandonados.
  if (::fsync(arquivo_.Fd()) != 0) {
    const int erro = errno;
    arquivo_.Fechar();
    return {erro, PassoGravacao::Gravar};
  }
  const std::string origem = "/proc/self/fd/" + std::to_string(arquivo_.Fd());
  int erro = 0;
  if (colocacao == Colocacao::SemSubstituir) {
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
  if (erro != 0) return {erro, PassoGravacao::Colocar};
  // Placed; a close error here says nothing the flush did not.
  if (fechou != 0) return {fechou, PassoGravacao::Pasta};
  if (erro = SincronizarPasta(PastaDe(destino_)); erro != 0) return {erro, PassoGravacao::Pasta};
  return {};
}

int PidDoTemporario(std::string_view nome) {
  if (!nome.ends_with(kSufixoTemporario)) return 0;
  nome.remove_suffix(sizeof kSufixoTemporario - 1);
  const std::size_t ponto = nome.rfind('.');
  if (ponto == std::string_view::npos || ponto == 0) return 0;
  const std::string_view marca = nome.substr(ponto + 1);
  const std::size_t traco = marca.find('-');
  if (traco == std::string_view::npos || !SoDigitos(marca.substr(0, traco)) || !SoDigitos(marca.substr(traco + 1))) {
    return 0;
  }
  const long pid = std::strtol(std::string(marca.substr(0, traco)).c_str(), nullptr, 10);
  return pid > 0 && pid <= std::numeric_limits<int>::max() ? static_cast<int>(pid) : 0;
}

int RemoverTemporariosAbandonados(const std::string& pasta) {
  std::string programa;
  if (CaminhoPrograma(programa) != 0) return 0;
  const std::string pasta_programa = PastaPrograma(programa);
  PastaAberta listagem(::opendir(pasta.c_str()));
  if (!listagem) return 0;
  const int fd_pasta = ::dirfd(listagem.get());
  int removidos = 0;
  while (const dirent* e = ::readdir(listagem.get())) {
    const int pid = PidDoTemporario(e->d_name);
    if (pid == 0) continue;
    struct stat st {};
    if (::fstatat(fd_pasta, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    if (EscritorVivo(pid, pasta_programa)) continue;
    if (::unlinkat(fd_pasta, e->d_name, 0) == 0) ++removidos;
  }
  return removidos;
}
