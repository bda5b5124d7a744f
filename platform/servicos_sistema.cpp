/*
 * Installs, queries and controls systemd services, and gives the service process its own side of
 * that contract. A unit's name is derived from the service name, and writing, reading, deleting
 * and systemctl calls go through that same name, so they agree on one file. Programs run through
 * one spawn routine whose result keeps a failure to start apart from the exit status; the state
 * query and the stop wait are built on it. The running service reports to systemd over a datagram
 * socket. Termination signals cross a pipe from the signal handler to a thread, which allows one
 * active control per process.
 */
#include "platform/servicos_sistema.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/arquivos.h"
#include "platform/copia_arquivo.h"
#include "platform/gravacao_duravel.h"
#include "platform/latin1.h"
#include "platform/relogio.h"

extern char** environ;

namespace {

// Output past this size is still read but dropped, see the read loop of ExecutarComando.
constexpr std::size_t kTamMaxSaidaComando = 4096;
constexpr std::size_t kTamMaxUnidade = 65536;
constexpr mode_t kModoUnidade = 0644;
// systemd ignores settings that start with "X-", so the flag can live in the unit file.
// TextoUnidade writes this exact text and ConsultarUnidade searches for it; change both sides
// together.
constexpr char kChaveInterativo[] = "X-ZuvInterativo=yes";

// A variable that is set but empty counts as unset and gives the default.
std::string Variavel(const char* nome, const char* padrao) {
  const char* v = std::getenv(nome);
  return v != nullptr && v[0] != '\0' ? std::string(v) : std::string(padrao);
}

// A systemd command-line word: quoted, with "\", '"', "%" and "$" escaped.
std::string PalavraSystemd(std::string_view palavra) {
  // Line breaks are not escaped here, so callers pass the text through UmaLinha first. For example
  // 50% becomes "50%%", quotes included.
  std::string s = "\"";
  for (char c : palavra) {
    if (c == '\\' || c == '"') s += '\\';
    if (c == '%') s += '%';  // "%%" is one "%"
    if (c == '$') s += '$';  // "$$" is one "$"
    s += c;
  }
  s += '"';
  return s;
}

// A unit setting's value on one line.
std::string UmaLinha(std::string_view texto) {
  // A line break inside a value would end the setting and turn the rest into a unit line of its
  // own.
  std::string s;
  for (char c : texto) s += (c == '\n' || c == '\r') ? ' ' : c;
  return s;
}

// Whether caminho is raiz or beneath it.
bool Abaixo(std::string_view caminho, std::string_view raiz) {
  // The prefix alone is not enough: "/usrlocal" starts with "/usr", but the character after the
  // prefix is "l", not "/", so it is not beneath it. raiz is given without a trailing slash.
  if (!caminho.starts_with(raiz)) return false;
  return caminho.size() == raiz.size() || caminho[raiz.size()] == '/';
}

// A Description value: one line, "%" doubled (systemd expands specifiers there).
std::string TextoDescricao(std::string_view texto) {
  std::string s;
  for (char c : UmaLinha(texto)) {
    s += c;
    if (c == '%') s += '%';
  }
  return s;
}

int LerUnidade(const std::string& caminho, std::string& texto) {
  // O_NOFOLLOW makes a symbolic link in the unit's place fail with ELOOP instead of reading its
  // target, and O_NONBLOCK keeps the open from waiting on a FIFO with no writer. The file type is
  // then checked on the open descriptor, so the file checked is the file read.
  DescritorArquivo fd(open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.Valido()) return errno;
  if (int erro = ConferirArquivoRegular(fd.Fd()); erro != 0) return erro == EISDIR ? EINVAL : erro;
  return LerAteFim(fd.Fd(), texto, kTamMaxUnidade);
}

// ---- The control thread's signal hand-off ----
std::atomic<int> g_fd_controle{-1};
std::atomic<bool> g_controle_ativo{false};  // one control per process
// The earlier signal actions, filled by ControleSinais::Iniciar and put back by Parar. One pair is
// enough because g_controle_ativo admits one control at a time.
struct sigaction g_anterior_term {};
struct sigaction g_anterior_int {};

// Runs in signal context, so it makes only an async-signal-safe write. errno is saved and restored
// because the signal may land between a failed call and the interrupted code's look at errno. When
// the pipe is full the byte is dropped, and the bytes already queued still tell the thread to
// stop.
void AoSinalControle(int) {
  int salvo = errno;
  int fd = g_fd_controle.load();
  if (fd >= 0) {
    char c = static_cast<char>(kControleParar);
    [[maybe_unused]] ssize_t n = write(fd, &c, 1);
  }
  errno = salvo;
}

}  // namespace

std::string PastaUnidades() { return Variavel("ZUV_PASTA_UNIDADES", kPastaUnidadesPadrao); }
std::string UsuarioServico() { return Variavel("ZUV_USUARIO_SERVICO", kUsuarioServicoPadrao); }
std::string ProgramaUseradd() { return Variavel("ZUV_USERADD", kUseraddPadrao); }

namespace {

// The owner of one folder tree, given to the service user. Links are not
// followed and other file systems not entered.
uid_t g_dono_uid = 0;
// These globals stand in for a context argument, which nftw does not offer. PrepararUsuarioServico
// sets them under its mutex before walking.
gid_t g_dono_gid = 0;
int g_erro_dono = 0;

// Returns 0 even when lchown fails, since another value would end the walk. The rest of the tree
// is still handed over and the first errno is kept for the caller.
int DarAoDono(const char* caminho, const struct stat*, int, FTW*) {
  if (lchown(caminho, g_dono_uid, g_dono_gid) != 0 && g_erro_dono == 0) g_erro_dono = errno;
  return 0;
}

}  // namespace

// Looks the account up, creates it when it is not found, then walks the folders. A folder that is
// skipped counts as no error, and a failed lchown in one folder does not keep the later ones from
// being handled.
int PrepararUsuarioServico(const std::string& usuario, const std::vector<std::string>& pastas) {
  passwd* pw = getpwnam(usuario.c_str());
  if (pw == nullptr) {
    ResultadoComando r = ExecutarComando(
        ProgramaUseradd(), {"--system", "--user-group", "--no-create-home", "--home-dir",
                            "/nonexistent", "--shell", "/usr/sbin/nologin", usuario});
    if (r.erro_partida != 0) return r.erro_partida;
    pw = getpwnam(usuario.c_str());
    // The second lookup decides, not the exit status: if useradd fails because the account has
    // just been created elsewhere, the work goes on. With no account, a non-zero status gives
    // EPERM and a zero status ENOENT.
    if (pw == nullptr) return r.status != 0 ? EPERM : ENOENT;
  }
  static std::mutex trava;  // nftw takes no context: one tree at a time
  std::lock_guard<std::mutex> guarda(trava);
  g_dono_uid = pw->pw_uid;
  g_dono_gid = pw->pw_gid;
  g_erro_dono = 0;
  for (const std::string& pasta : pastas) {
    // Never "/", a folder right beneath it, or anything of the system's own
    // trees (a folder named there is used as its permissions already allow).
    if (pasta.size() < 2 || pasta[0] != '/' || pasta.find('/', 1) == std::string::npos ||
        pasta.find('/', 1) == pasta.size() - 1) {
      // "/dados" has no second slash and "/dados/" has it only at the end, so both are skipped;
      // "/srv/zuv" goes on to the next checks.
      continue;
    }
    bool do_sistema = false;
    for (std::string_view raiz : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc",
                                  "/boot", "/proc", "/sys", "/dev", "/run", "/var/run"}) {
      do_sistema = do_sistema || Abaixo(pasta, raiz);
    }
    if (do_sistema) continue;
    struct stat st {};
    // lstat looks at the name itself, so a pasta that is a symbolic link is skipped, as is one
    // that does not exist.
    if (lstat(pasta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // 16 limits the directories nftw holds open at once, not the depth it reaches.
    nftw(pasta.c_str(), DarAoDono, 16, FTW_PHYS | FTW_MOUNT);
  }
  return g_erro_dono;
}
std::string ProgramaSystemctl() { return Variavel("ZUV_SYSTEMCTL", kSystemctlPadrao); }

std::string NomeUnidade(std::string_view nome_servico) {
  std::string nome;
  // A separator is only remembered here and written before the next letter or digit. Leading and
  // trailing runs therefore leave no "-": " A--b! " gives "a-b.service".
  bool separar = false;
  for (char c : nome_servico) {
    bool letra = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c >= 'A' && c <= 'Z') {
      // Only ASCII letters are recognised, whatever the locale. Accented Latin-1 letters act as
      // separators, so "Ação" gives "a-o.service".
      c = static_cast<char>(c - 'A' + 'a');
      letra = true;
    }
    if (!letra) {
      separar = !nome.empty();
      continue;
    }
    if (separar) nome += '-';
    separar = false;
    nome += c;
  }
  // A name without a single ASCII letter or digit would leave just ".service". Different service
  // names can also share a unit name, and GravarUnidade then finds the file already there.
  if (nome.empty()) nome = "servico";
  return nome + ".service";
}

std::string CaminhoUnidade(std::string_view nome_servico) {
  return PastaUnidades() + "/" + NomeUnidade(nome_servico);
}

std::string TextoUnidade(const DescricaoUnidade& d) {
  std::string t;
  t += "# " + UmaLinha(d.nome_servico) + "\n";
  t += "[Unit]\n";
  t += "Description=" + TextoDescricao(d.descricao) + "\n";
  t += "\n[Service]\n";
  // With Type=notify systemd counts the start as finished only when the service sends READY=1,
  // which goes through NotificarGerenciador. Until then the unit is "activating", and a service
  // that does not send it runs into the start timeout.
  t += "Type=notify\n";
  t += "NotifyAccess=main\n";
  t += "ExecStart=" + PalavraSystemd(UmaLinha(d.caminho_programa)) + "\n";
  t += "Restart=on-failure\n";
  // Without a user the unit has no User= line, so the system manager runs it as root, and the
  // restrictions below are left out too.
  if (!d.usuario.empty()) {
    // Its own user, and nothing of the system writable but its folders.
    t += "User=" + UmaLinha(d.usuario) + "\n";
    t += "NoNewPrivileges=yes\n";
    t += "ProtectSystem=strict\n";
    bool em_tmp = false, em_home = false;
    for (const std::string& pasta : d.pastas_gravaveis) {
      // "-": a folder that is missing at start does not stop the service.
      t += "ReadWritePaths=-" + PalavraSystemd(UmaLinha(pasta)) + "\n";
      em_tmp = em_tmp || Abaixo(pasta, "/tmp") || Abaixo(pasta, "/var/tmp");
      em_home = em_home || Abaixo(pasta, "/home") || Abaixo(pasta, "/root") || Abaixo(pasta, "/run/user");
    }
    // A private /tmp or a hidden /home would hide a configured folder there.
    if (!em_tmp) t += "PrivateTmp=yes\n";
    if (!em_home) t += "ProtectHome=yes\n";
  }
  // Still inside the [Service] section, so this must stay above [Install].
  if (d.interativo) t += std::string(kChaveInterativo) + "\n";
  t += "\n[Install]\n";
  t += "WantedBy=multi-user.target\n";
  // The fields are Latin-1 and the fixed text is ASCII, so one conversion at the end covers the
  // whole unit. Converting a field earlier would encode its accented letters twice.
  return Latin12Utf8(t);
}

int VerificarPastaUnidades() {
  std::string pasta = PastaUnidades();
  struct stat st {};
  if (stat(pasta.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Creating a file in a folder needs both write and search permission. access judges by the real
  // user id, not the effective one.
  return access(pasta.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// The outputs are reset before anything can fail. A missing unit file is an answer, not an error:
// it returns 0 with instalada false.
int ConsultarUnidade(std::string_view nome_servico, bool& instalada, bool* interativo) {
  instalada = false;
  if (interativo != nullptr) *interativo = false;
  std::string texto;
  int erro = LerUnidade(CaminhoUnidade(nome_servico), texto);
  if (erro == ENOENT) return 0;
  if (erro != 0) return erro;
  instalada = true;
  if (interativo != nullptr) *interativo = texto.find(kChaveInterativo) != std::string::npos;
  return 0;
}

int GravarUnidade(const DescricaoUnidade& d) {
  std::string destino = CaminhoUnidade(d.nome_servico);
  // The temporary file sits in the unit folder, so moving it into place stays within one file
  // system. Its random ending also keeps systemd from taking it for a unit, as the name does not
  // end in ".service".
  std::string modelo = PastaUnidades() + "/." + NomeUnidade(d.nome_servico) + ".XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer;
  // that buffer then holds the real temporary name.
  std::vector<char> nome(modelo.begin(), modelo.end());
  nome.push_back('\0');
  DescritorArquivo arquivo(mkostemp(nome.data(), O_CLOEXEC));
  if (!arquivo.Valido()) return errno;
  const std::string unidade = TextoUnidade(d);
  int erro = GravarTudo(arquivo.Fd(), unidade.data(), unidade.size());
  // mkostemp creates the file with mode 0600. fchmod sets the final mode regardless of the umask,
  // and before the unit appears under its own name.
  if (erro == 0 && fchmod(arquivo.Fd(), kModoUnidade) != 0) erro = errno;
  if (erro == 0) {
    const ResultadoGravacao r = ColocarNomeado(arquivo, nome.data(), destino, Colocacao::SemSubstituir);
    if (r.passo != PassoGravacao::Pasta) erro = r.erro;  // a folder not flushed still holds the unit
  }
  // erro already holds the cause, so a failing unlink cannot change what is returned.
  if (erro != 0) unlink(nome.data());
  return erro;
}

// Both calls act on the name itself: a symbolic link there is removed and its target stays.
int ApagarUnidade(std::string_view nome_servico) {
  std::string caminho = CaminhoUnidade(nome_servico);
  struct stat st {};
  if (lstat(caminho.c_str(), &st) != 0) return errno;
  return unlink(caminho.c_str()) == 0 ? 0 : errno;
}

ResultadoComando ExecutarSystemctl(const std::vector<std::string>& argumentos) {
  return ExecutarComando(ProgramaSystemctl(), argumentos);
}

ResultadoComando ExecutarComando(const std::string& programa,
                                 const std::vector<std::string>& argumentos) {
  ResultadoComando r;
  // palavras owns the strings argv points into. It is filled completely before the pointers are
  // taken, because a later push_back could move the strings.
  std::vector<std::string> palavras;
  palavras.push_back(programa);
  palavras.insert(palavras.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  for (std::string& p : palavras) argv.push_back(p.data());
  argv.push_back(nullptr);

  int saida[2];
  // Both ends are close-on-exec, so other programs started meanwhile do not inherit them. The dup2
  // below gives the child a copy without that flag, as its standard output; standard error stays
  // the one of this process.
  if (pipe2(saida, O_CLOEXEC) != 0) {
    r.erro_partida = errno;
    return r;
  }
  posix_spawn_file_actions_t acoes;
  posix_spawnattr_t atributos;
  posix_spawn_file_actions_init(&acoes);
  posix_spawnattr_init(&atributos);
  posix_spawn_file_actions_addopen(&acoes, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acoes, saida[1], STDOUT_FILENO);
  // The child gets the default signal dispositions and an empty mask: an
  // ignored SIGPIPE or a blocked SIGTERM of ours is not its business.
  sigset_t padrao, vazio;
  sigemptyset(&padrao);
  sigaddset(&padrao, SIGPIPE);
  sigaddset(&padrao, SIGTERM);
  sigaddset(&padrao, SIGINT);
  sigemptyset(&vazio);
  posix_spawnattr_setsigdefault(&atributos, &padrao);
  posix_spawnattr_setsigmask(&atributos, &vazio);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int erro = programa.find('/') != std::string::npos
                 ? posix_spawn(&pid, argv[0], &acoes, &atributos, argv.data(), environ)
                 : posix_spawnp(&pid, argv[0], &acoes, &atributos, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  posix_spawnattr_destroy(&atributos);
  // The parent's copy of the write end must go before reading, or read would not see the end of
  // the output.
  close(saida[1]);
  if (erro != 0) {
    close(saida[0]);
    r.erro_partida = erro;
    return r;
  }
  char bloco[1024];
  // Reading comes before waitpid: a child with more output than the pipe holds would block on its
  // write while we waited for its exit.
  for (;;) {
    ssize_t n = read(saida[0], bloco, sizeof bloco);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // With 4000 bytes kept and 1024 just read, cabe is 96, so 96 are appended and the rest is
    // dropped. The loop still drains the pipe so that the child can finish.
    std::size_t cabe = kTamMaxSaidaComando - std::min(kTamMaxSaidaComando, r.saida.size());
    r.saida.append(bloco, std::min(cabe, static_cast<std::size_t>(n)));
  }
  close(saida[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return r;
  }
  // A child killed by a signal has no exit status, and status stays -1.
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

std::string TextoComando(const std::vector<std::string>& argumentos) {
  std::string texto = ProgramaSystemctl();
  for (const std::string& a : argumentos) texto += " " + a;
  return texto;
}

std::string TextoResultadoComando(const ResultadoComando& r) {
  if (r.erro_partida == 0) return r.status == 0 ? "ok" : "Erro " + std::to_string(r.status) + "\n";
  switch (r.erro_partida) {
    case ENOENT:
      return "Arquivo não encontrado\n";
    case ENOTDIR:
    case ENAMETOOLONG:
      return "Caminho não encontrado\n";
    case ENOEXEC:
    case EACCES:
      return "Arquivo .exe é inválido\n";
    default:
      return "Erro " + std::to_string(r.erro_partida) + "\n";
  }
}

int NumeroResultadoComando(const ResultadoComando& r) {
  // A command that started and was then killed by a signal gives -1 here.
  if (r.erro_partida == 0) return r.status;
  switch (r.erro_partida) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
      return 3;
    case ENOEXEC:
    case EACCES:
      return 11;
    default:
      return -r.erro_partida;
  }
}

int ConsultarEstadoUnidade(std::string_view nome_servico, EstadoUnidade& estado) {
  estado = EstadoUnidade::Outro;
  ResultadoComando r = ExecutarSystemctl({"is-active", NomeUnidade(nome_servico)});
  if (r.erro_partida != 0) return r.erro_partida;
  // Only the word decides, since is-active exits non-zero for states other than active. Empty
  // output gives an empty word, which matches nothing below and ends in EPROTO.
  std::string palavra = r.saida.substr(0, r.saida.find_first_of("\r\n"));
  struct Par {
    const char* texto;
    EstadoUnidade estado;
  };
  static constexpr Par kEstados[] = {
      {"inactive", EstadoUnidade::Parado},          {"failed", EstadoUnidade::Parado},
      {"unknown", EstadoUnidade::Parado},           {"deactivating", EstadoUnidade::ParadaPendente},
      {"active", EstadoUnidade::Executando},        {"reloading", EstadoUnidade::Executando},
      {"activating", EstadoUnidade::PartidaPendente}};
  for (const Par& p : kEstados) {
    if (palavra == p.texto) {
      estado = p.estado;
      return 0;
    }
  }
  return EPROTO;
}

int NumeroEstadoUnidade(EstadoUnidade estado) {
  switch (estado) {
    case EstadoUnidade::Parado:
      return 1;
    case EstadoUnidade::PartidaPendente:
      return 2;
    case EstadoUnidade::ParadaPendente:
      return 3;
    case EstadoUnidade::Executando:
      return 4;
    case EstadoUnidade::Outro:
      break;
  }
  return 0;
}

// Only watches; it sends no stop request itself, so the caller does that first. aviso may be
// empty. A return of 0 covers a failed query, the time limit and a state that is not on its way to
// a stop.
int EsperarParadaUnidade(std::string_view nome_servico,
                         const std::function<void(PassoEsperaParada, int)>& aviso, int espera_ms) {
  auto avisar = [&](PassoEsperaParada p, int v) {
    if (aviso) aviso(p, v);
  };
  EstadoUnidade estado;
  int erro = ConsultarEstadoUnidade(nome_servico, estado);
  if (erro != 0) {
    avisar(PassoEsperaParada::ErroPrimeiraConsulta, erro);
    return 0;
  }
  if (estado == EstadoUnidade::Parado) {
    avisar(PassoEsperaParada::JaParado, 0);
    return 1;
  }
  avisar(PassoEsperaParada::EstadoAtual, NumeroEstadoUnidade(estado));
  // A monotonic clock, so setting the system time does not stretch or cut the wait.
  const std::int64_t inicio = MilissegundosMonotonicos();
  // A unit that is starting, at the first query or at a later one, is not waited for: the result
  // is 0 without a further step reported.
  while (estado == EstadoUnidade::ParadaPendente || estado == EstadoUnidade::Executando) {
    avisar(estado == EstadoUnidade::ParadaPendente ? PassoEsperaParada::ParadaPendente
                                                   : PassoEsperaParada::Executando,
           0);
    // A hint of 0 gives a pause of 1000 ms, 25000 gives 2500 and 200000 gives 10000.
    int pausa = espera_ms / 10;
    if (pausa < kPausaMinimaParadaMs) pausa = kPausaMinimaParadaMs;
    if (pausa > kPausaMaximaParadaMs) pausa = kPausaMaximaParadaMs;
    Dormir(pausa);
    erro = ConsultarEstadoUnidade(nome_servico, estado);
    if (erro != 0) {
      avisar(PassoEsperaParada::ErroConsulta, erro);
      return 0;
    }
    if (estado == EstadoUnidade::Parado) {
      avisar(PassoEsperaParada::ParouComSucesso, 0);
      return 1;
    }
    // Checked after the query, so a stop noticed past the limit still counts as success. The wait
    // can thus outlast the limit by about one pause and the query.
    if (MilissegundosMonotonicos() - inicio > kLimiteEsperaParadaMs) {
      avisar(PassoEsperaParada::EsgotouTempo, 0);
      return 0;
    }
  }
  return 0;
}

bool IniciadoPeloGerenciador() {
  // Environment variables are inherited, so a program the service starts also gets true unless
  // they were removed from its environment.
  for (const char* nome : {"NOTIFY_SOCKET", "INVOCATION_ID"}) {
    const char* v = std::getenv(nome);
    if (v != nullptr && v[0] != '\0') return true;
  }
  return false;
}

int NotificarGerenciador(std::string_view estado) {
  const char* caminho = std::getenv("NOTIFY_SOCKET");
  if (caminho == nullptr || caminho[0] == '\0') return 0;
  sockaddr_un endereco{};
  endereco.sun_family = AF_UNIX;
  std::size_t tamanho = std::strlen(caminho);
  // A path that fills sun_path completely is refused too, which leaves room for the terminating
  // null.
  if (tamanho >= sizeof endereco.sun_path) return ENAMETOOLONG;
  std::memcpy(endereco.sun_path, caminho, tamanho);
  if (caminho[0] == '@') endereco.sun_path[0] = '\0';  // abstract name space
  // The length counts the name without a terminating null, because in an abstract name a trailing
  // null would be part of it. "@zuv" is sent as four bytes, the first of them zero.
  socklen_t comprimento = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + tamanho);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  ssize_t n = sendto(fd, estado.data(), estado.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&endereco), comprimento);
  int erro = n < 0 ? errno : 0;
  close(fd);
  return erro;
}

int ControleSinais::Iniciar(std::function<void(int)> tratador) {
  // The exchange claims the process-wide slot in one step, so two threads cannot both get past it.
  // The failure paths after it must release the slot, or later calls would keep getting EBUSY.
  if (ativo_ || g_controle_ativo.exchange(true)) return EBUSY;
  if (pipe2(pipe_, O_CLOEXEC) != 0) {
    g_controle_ativo.store(false);
    return errno;
  }
  fcntl(pipe_[1], F_SETFL, O_NONBLOCK);  // a flood of signals never blocks the handler
  tratador_ = std::move(tratador);
  // The pipe and tratador_ are ready before the handlers are installed. A signal that arrives
  // before the thread runs waits as a byte in the pipe.
  g_fd_controle.store(pipe_[1]);
  struct sigaction sa {};
  sa.sa_handler = AoSinalControle;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR in
  // unrelated code.
  sa.sa_flags = SA_RESTART;
  if (sigaction(SIGTERM, &sa, &g_anterior_term) != 0 || sigaction(SIGINT, &sa, &g_anterior_int) != 0) {
    // errno is kept first, as the clean-up calls may change it. SIGTERM goes back to its earlier
    // action before the pipe closes.
    int erro = errno;
    sigaction(SIGTERM, &g_anterior_term, nullptr);
    g_fd_controle.store(-1);
    close(pipe_[0]);
    close(pipe_[1]);
    pipe_[0] = pipe_[1] = -1;
    g_controle_ativo.store(false);
    return erro;
  }
  ativo_ = true;
  int leitura = pipe_[0];
  thread_ = std::thread([this, leitura] {
    for (;;) {
      char c = 0;
      ssize_t n = read(leitura, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == 0) return;  // 0: Parar
      // tratador_ runs on this thread, so it must not call Parar, which would then join the thread
      // from within itself.
      tratador_(static_cast<unsigned char>(c));
    }
  });
  return 0;
}

// Does nothing when not active, so an explicit call followed by the destructor is fine. The order
// matters: handlers back first, then the descriptor withdrawn, and the pipe closed only after the
// thread has ended.
void ControleSinais::Parar() {
  if (!ativo_) return;
  sigaction(SIGTERM, &g_anterior_term, nullptr);
  sigaction(SIGINT, &g_anterior_int, nullptr);
  g_fd_controle.store(-1);
  char fim = 0;
  // The write end is non-blocking, so a full pipe gives EAGAIN; the loop retries until the thread
  // has made room.
  while (write(pipe_[1], &fim, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
  }
  // Bytes queued ahead of the 0 are handled first, so tratador_ may still be called during Parar.
  thread_.join();
  close(pipe_[0]);
  close(pipe_[1]);
  pipe_[0] = pipe_[1] = -1;
  ativo_ = false;
  g_controle_ativo.store(false);
}

std::string TextoPassoParada(PassoEsperaParada passo, int valor) {
  // Without a default label, a compiler can warn when a new step is missing here.
  switch (passo) {
    case PassoEsperaParada::JaParado: return "Service is already stopped.\n";
    case PassoEsperaParada::EstadoAtual: return "CurrentState: " + std::to_string(valor) + "\n";
    case PassoEsperaParada::ParadaPendente: return "Service stop pending...\n";
    case PassoEsperaParada::Executando: return "Service is running...\n";
    case PassoEsperaParada::ParouComSucesso: return "Service stopped successfully.\n";
    case PassoEsperaParada::EsgotouTempo: return "Service stop timed out.\n";
    case PassoEsperaParada::ErroPrimeiraConsulta:
    case PassoEsperaParada::ErroConsulta: break;
  }
  return {};
}
