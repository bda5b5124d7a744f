#include "transmitter/pastas/sondagem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/copia_arquivo.h"
#include "platform/relogio.h"
#include "support/log.h"
#include "transmitter/pastas/portadores.h"

namespace {

constexpr off_t kTamanhoTrava = static_cast<off_t>(std::int64_t{1} << 32);
// The lease is dropped at once; should a writer open the file in between, the
// break is signalled with this signal, ignored by default, never SIGIO (which
// would end the service).
constexpr int kSinalQuebraArrendamento = SIGWINCH;

std::atomic<bool> usar_arrendamento{true};
std::atomic<bool> usar_tabela{true};

enum class Escritor { Nenhum, Algum, SemResposta };

// True when nobody else holds a lock on the file: ours by flock, and no
// POSIX or OFD write or read lock over the range.
bool Travavel(int fd) {
  int r;
  do {
    r = flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return false;
  struct flock consulta {};
  consulta.l_type = F_WRLCK;
  consulta.l_whence = SEEK_SET;
  consulta.l_start = 0;
  consulta.l_len = kTamanhoTrava;
  if (fcntl(fd, F_OFD_GETLK, &consulta) != 0) return false;
  return consulta.l_type == F_UNLCK;
}

// A read lease is granted only while no descriptor of the file, anywhere, is
// open for writing.
Escritor PorArrendamento(int fd) {
  if (!usar_arrendamento.load(std::memory_order_relaxed)) return Escritor::SemResposta;
  if (fcntl(fd, F_SETSIG, kSinalQuebraArrendamento) != 0) return Escritor::SemResposta;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return Escritor::Nenhum;
  }
  // EAGAIN: a writer has it open. EACCES/EPERM: neither owner nor CAP_LEASE;
  // EINVAL: leases off, or a file system without them.
  return errno == EAGAIN ? Escritor::Algum : Escritor::SemResposta;
}

// The open-file table: a descriptor of this very file (device and inode)
// opened for writing by any process.
Escritor PorTabela(const std::string& caminho, const struct stat& estado) {
  if (!usar_tabela.load(std::memory_order_relaxed)) return Escritor::SemResposta;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(caminho.c_str(), nullptr), &std::free);
  if (!real) return Escritor::SemResposta;
  const std::string alvo = real.get();
  bool achou = false, duvida = false;
  const bool completo = PercorrerDescritoresAbertos([&](const DescritorAberto& d) {
    if (d.alvo != alvo) return true;
    struct stat deste {};
    if (stat((d.pasta_processo + "/fd/" + d.fd).c_str(), &deste) != 0) return true;  // closed meanwhile
    if (deste.st_dev != estado.st_dev || deste.st_ino != estado.st_ino) return true;
    const int modo = ModoAcessoDescritor(d);
    if (modo == O_WRONLY || modo == O_RDWR) achou = true;
    if (modo < 0) duvida = true;
    return !achou;
  });
  if (achou) return Escritor::Algum;
  return completo && !duvida ? Escritor::Nenhum : Escritor::SemResposta;
}

// Unchanged for a full pass: every write, truncation or change of times moves
// the status-change time, which no writer can set back.
bool Quieto(const struct stat& estado) {
  const std::int64_t mudanca = std::max<std::int64_t>(estado.st_ctim.tv_sec, estado.st_mtim.tv_sec);
  return Agora().segundos - mudanca >= kSegundosPassagemQuieta;
}

}  // namespace

void DefinirMeiosSondagem(const MeiosSondagem& meios) {
  usar_arrendamento.store(meios.arrendamento, std::memory_order_relaxed);
  usar_tabela.store(meios.tabela_arquivos, std::memory_order_relaxed);
}

bool SondarArquivo(std::string_view uf_v, std::string_view tipo_v, const std::string& caminho) {
  const std::string uf(uf_v), tipo(tipo_v);
  DescritorArquivo arquivo;
  struct stat estado {};
  bool livre = AbrirArquivoRegular(caminho, arquivo) == 0 && fstat(arquivo.Fd(), &estado) == 0;
  if (livre && !Travavel(arquivo.Fd())) {
    GravarLog(5, "%s %s  Não conseguiu bloquear %s: deve estar sendo usado!\n", uf.c_str(), tipo.c_str(),
              caminho.c_str());
    return false;
  }
  if (livre) {
    Escritor e = PorArrendamento(arquivo.Fd());
    if (e == Escritor::SemResposta) e = PorTabela(caminho, estado);
    livre = e == Escritor::Nenhum || (e == Escritor::SemResposta && Quieto(estado));
  }
  if (!livre) {
    GravarLog(5, "%s %s  Não conseguiu abrir %s: deve estar sendo usado!\n", uf.c_str(), tipo.c_str(),
              caminho.c_str());
  }
  return livre;  // closing the descriptor drops the flock
}
