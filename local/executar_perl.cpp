// The CGI runner: environment, cancels, posix_spawn, the pipe and the wait.
#include "local/executar_perl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "local/resposta_http.h"
#include "local/servidor_local.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/falha_utilitario.h"
#include "support/fila.h"
#include "support/log.h"
#include "configuracao/configuracao.h"

namespace {

// The twelfth failed wait leaves the loop before pausing, so there are at most eleven pauses.
constexpr int kMaxFalhasEspera = 12;
constexpr int kAumentoNice = 5;  // "below normal"

// An unset variable reads as empty, since a std::string must not be built from a null pointer.
std::string Variavel(const char* nome) {
  const char* v = std::getenv(nome);
  return v != nullptr ? v : "";
}

// The first two words of the request text: method and path with its query.
std::string DuasPalavras(std::string_view texto) {
  // "GET /a.cgi?x=1 HTTP/1.1" gives "GET /a.cgi?x=1". With a single space the second find is npos
  // and the whole line is kept.
  std::size_t fim = texto.find_first_of("\r\n");
  if (fim != std::string_view::npos) texto = texto.substr(0, fim);
  std::size_t primeiro = texto.find(' ');
  if (primeiro == std::string_view::npos) return std::string(texto);
  std::size_t segundo = texto.find(' ', primeiro + 1);
  return std::string(texto.substr(0, segundo));
}

// Owners of the spawn objects.
struct AcoesSpawn {
  // Tied to scope, so that each early return of ExecutarPerl after this point releases the object.
  posix_spawn_file_actions_t a;
  AcoesSpawn() { posix_spawn_file_actions_init(&a); }
  ~AcoesSpawn() { posix_spawn_file_actions_destroy(&a); }
};
struct AtributosSpawn {
  posix_spawnattr_t a;
  AtributosSpawn() { posix_spawnattr_init(&a); }
  ~AtributosSpawn() { posix_spawnattr_destroy(&a); }
};

// Setting -1 makes a second call harmless; otherwise it could close a number another thread has
// since been given.
void Fechar(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// Both patterns are looked for independently, and a request with neither leaves the result empty,
// so nothing is cancelled.
PedidoCancelamento AnalisarCancelamento(std::string_view texto) {
  PedidoCancelamento p;
  if (texto.find("GET /pesquisas.cgi?killall") != std::string_view::npos) p.todos = true;
  if (texto.find("GET /pesquisas.cgi?kill=") != std::string_view::npos) {
    std::size_t igual = texto.find('=');
    // At most 20 characters are copied to give strtol a terminated string. "kill=123 HTTP/1.1"
    // stops at the blank and gives 123; text without digits gives 0, which leaves um false.
    std::string numero(texto.substr(igual + 1, 20));
    p.pid = std::strtol(numero.c_str(), nullptr, 10);
    p.um = p.pid > 0;
  }
  return p;
}

std::vector<std::string> MontarAmbienteCgi(const ValoresAmbienteCgi& v) {
  std::vector<std::string> entradas;
  auto por = [&](const char* nome, const std::string& valor) {
    std::string e = std::string(nome) + "=" + valor;
    // The child reads each entry as a C string, so cutting here makes the size counted by
    // TamanhoBlocoAmbiente equal to what is really passed.
    std::size_t nul = e.find('\0');
    if (nul != std::string::npos) e.resize(nul);
    entradas.push_back(std::move(e));
  };
  por("CONNECTION", v.connection);
  por("PATH", v.path);
  por("SystemRoot", v.system_root);
  por("SERVICO", v.servico);
  por("PWD", v.pwd);
  por("TEMP", v.temp);
  por("SBC", v.sbc);
  por("STREAM", v.stream);
  por("ACESSOS", v.acessos);
  por("PROCESSOS", v.processos);
  return entradas;
}

std::size_t TamanhoBlocoAmbiente(const std::vector<std::string>& entradas) {
  // Starts at 1 for the final NUL: "A=1" and "B=22" give 1 + 4 + 5 = 10.
  std::size_t total = 1;
  for (const auto& e : entradas) total += e.size() + 1;
  return total;
}

std::string TextoAcessos(const TabelasParametros& t) {
  std::string texto;
  // The declared count is capped by the table's real size, so a larger count cannot index past its
  // end.
  int n = std::min<int>(t.NumAcessosTotal, static_cast<int>(t.Acesso.size()));
  for (int i = 0; i < n; ++i) {
    const EntradaAcesso& a = t.Acesso[static_cast<std::size_t>(i)];
    std::string sigla;
    // Both links, access to authority and authority to UF, are range-checked. An entry with a
    // broken link is still listed, with nothing before its comma.
    if (a.IndiceVorn >= 0 && a.IndiceVorn < static_cast<int>(t.VORN.size())) {
      int uf = t.VORN[static_cast<std::size_t>(a.IndiceVorn)].IndiceUF;
      if (uf >= 0 && uf < static_cast<int>(t.DadoUF.size())) sigla = t.DadoUF[static_cast<std::size_t>(uf)].Sigla;
    }
    texto += sigla + "," + a.EndTransmissao + ";";
  }
  return texto;
}

// Builds the environment, applies cancels, starts the script, relays its output and reaps it,
// blocking the calling thread throughout. The child's pid is visible to other connections only
// through c.filho, under trava_filho.
int ExecutarPerl(ServidorLocal& servidor, ConexaoCliente& c) {
  const ContextoServidorLocal& contexto = servidor.Contexto();
  int s = c.socket.load();
  sockaddr_in par{}, local{};
  socklen_t tam = sizeof par;
  // A failed lookup leaves a zeroed address and port, and the request goes on.
  if (getpeername(s, reinterpret_cast<sockaddr*>(&par), &tam) != 0) par = {};
  tam = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &tam) != 0) local = {};
  std::string ip_remoto = FormatarEnderecoIP(par.sin_addr).substr(0, kTamIpRemotoCgi);
  int porta_remota = ntohs(par.sin_port);
  GravarLog(3, "ExecutarPerl(%d) [%d] remoto: %s:%d\n", s, static_cast<int>(c.id_thread),
            ip_remoto.c_str(), porta_remota);

  auto configuracao = ObterConfiguracaoTEF();
  ValoresAmbienteCgi v;
  v.connection = FormatarTexto("%s %u", ip_remoto.c_str(), static_cast<unsigned>(porta_remota)) +
                 FormatarTexto(" %s %u", FormatarEnderecoIP(local.sin_addr).c_str(),
                               static_cast<unsigned>(ntohs(local.sin_port)));
  v.path = Variavel("PATH");
  // Logs one folder per line. For "/a:/b", i and j go 0 and 2, then 3 and 5; the next i is 6, past
  // the size of 5, and the loop ends.
  for (std::size_t i = 0, j; i <= v.path.size(); i = j + 1) {
    j = v.path.find(':', i);
    if (j == std::string::npos) j = v.path.size();
    GravarLog(3, "  PATH: %s\n", v.path.substr(i, j - i).c_str());
  }
  v.system_root = Variavel("SystemRoot");
  v.servico = contexto.nome_servico;
  v.pwd = contexto.pasta_programa;
  if (v.pwd.size() > 1 && v.pwd.back() == '/') v.pwd.pop_back();
  v.temp = configuracao->diretorio_temporario;
  v.sbc = servidor.SBC().substr(0, kTamSBC);
  // The text as received, head included. Standard input is /dev/null below, so this variable is
  // how the script sees the request.
  v.stream = c.texto_pedido;
  if (contexto.ObterTabelas) {
    if (auto tabelas = contexto.ObterTabelas()) v.acessos = TextoAcessos(*tabelas);
  }
  {
    // Wipes any canceller left in the slot, so that an old mark is not taken for a cancel of the
    // script about to start.
    std::lock_guard<std::mutex> trava(c.trava_filho);
    c.filho.ip_cancelador.clear();
    c.filho.porta_cancelador = 0;
  }
  PedidoCancelamento cancelar = AnalisarCancelamento(c.texto_pedido);
  std::int64_t agora = Agora().segundos;
  std::size_t listados = std::min(kMaxFilhosListados, servidor.TamanhoTabela());
  for (std::size_t i = 0; i < listados; ++i) {
    ConexaoCliente& outra = servidor.Conexao(i);
    // The lock is held from reading the pid until after the kill. The owner reaps under the same
    // lock, so the pid cannot have been freed and reused by another process in between.
    std::lock_guard<std::mutex> trava(outra.trava_filho);
    if (outra.filho.pid <= 0) continue;
    // Listed before the cancel test, so a script killed by this very request still appears in
    // PROCESSOS.
    v.processos += FormatarTexto("%d,%d,%s,%d;", static_cast<int>(outra.filho.pid),
                                 static_cast<int>(agora - outra.filho.inicio),
                                 outra.filho.ip_remoto.c_str(), outra.filho.porta_remota);
    if (cancelar.todos || (cancelar.um && cancelar.pid == outra.filho.pid)) {
      kill(-outra.filho.pid, SIGKILL);  // its group: the script and what it started
      GravarLog(3, "Processo: %d[%d] perl.exe cancelado\n", static_cast<int>(outra.filho.pid),
                static_cast<int>(outra.filho.pid));
      // Left in the other slot for its own worker, which finds it after the script ends and names
      // the canceller in its answer.
      outra.filho.ip_cancelador = ip_remoto;
      outra.filho.porta_cancelador = porta_remota;
    }
  }
  std::vector<std::string> ambiente = MontarAmbienteCgi(v);
  if (TamanhoBlocoAmbiente(ambiente) > kTamAmbienteCgi) {
    GravarLog(1, "ExecutarPerl(%d): ambiente de %d bytes passa de %d\n", s,
              static_cast<int>(TamanhoBlocoAmbiente(ambiente)), static_cast<int>(kTamAmbienteCgi));
    Retorno_HTTP(servidor, c, 404, "Not Found", "Pedido muito grande.", "");
    return 0;
  }

  int tubo[2] = {-1, -1};
  // O_CLOEXEC keeps scripts started at the same time by other workers from inheriting the write
  // end, which would delay the end of file here. The dup2 actions below give this child copies
  // without that flag.
  if (pipe2(tubo, O_CLOEXEC) != 0) {
    int erro = errno;
    GravarLog(1, "E#C7000: Erro em CreatePipe(): %d\n%s\n", erro, TextoErroSistema(erro).c_str());
    Retorno_HTTP(servidor, c, 404, "Not Found", "Não conseguiu criar fila stdout.", "");
    return 0;
  }
  int leitura = tubo[0], escrita = tubo[1];
  // A refusal is only logged: the pipe works at its default size, with more and smaller reads.
  if (fcntl(leitura, F_SETPIPE_SZ, static_cast<int>(kTamPipeCgi)) < 0) {
    GravarLog(3, "  F_SETPIPE_SZ: %s\n", TextoErroSistema(errno).c_str());
  }
  AcoesSpawn acoes;
  // The posix_spawn family returns the error number instead of setting errno, hence r in the
  // messages.
  int r = posix_spawn_file_actions_adddup2(&acoes.a, escrita, STDOUT_FILENO);
  if (r != 0) {
    GravarLog(0, "E#C7001: Erro em DuplicateHandle(): %d\n%s\n", r, TextoErroSistema(r).c_str());
    Fechar(leitura);
    Fechar(escrita);
    Retorno_HTTP(servidor, c, 404, "Not Found", "Não conseguiu duplicar descritor stdout.", "");
    return 0;
  }
  r = posix_spawn_file_actions_adddup2(&acoes.a, escrita, STDERR_FILENO);
  if (r != 0) {
    GravarLog(0, "E#C7002: Erro em DuplicateHandle(): %d\n%s\n", r, TextoErroSistema(r).c_str());
    Fechar(leitura);
    Fechar(escrita);
    Retorno_HTTP(servidor, c, 404, "Not Found", "Não conseguiu duplicar descritor stderr.", "");
    return 0;
  }
  posix_spawn_file_actions_addopen(&acoes.a, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The folder change happens in the child; the server's own working folder is shared by all its
  // threads and must not move.
  posix_spawn_file_actions_addchdir_np(&acoes.a, contexto.pasta_programa.c_str());
  AtributosSpawn atributos;
  sigset_t vazio, padrao;
  // Blocked and ignored signals survive an exec. The empty mask and the default actions keep the
  // script from inheriting the server's settings, so that SIGPIPE, for one, ends it once the pipe
  // has no reader.
  sigemptyset(&vazio);
  sigemptyset(&padrao);
  for (int sinal : {SIGPIPE, SIGTERM, SIGINT, SIGCHLD, SIGHUP}) sigaddset(&padrao, sinal);
  posix_spawnattr_setsigmask(&atributos.a, &vazio);
  posix_spawnattr_setsigdefault(&atributos.a, &padrao);
  // Group 0 makes the child leader of a new group numbered as its pid, which is what lets
  // kill(-pid) reach it and the processes it started without touching the server.
  posix_spawnattr_setpgroup(&atributos.a, 0);
  posix_spawnattr_setflags(&atributos.a,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string interpretador = contexto.interpretador_perl.empty() ? contexto.pasta_programa + "perl"
                                                                  : contexto.interpretador_perl;
  std::string script = PastaWeb(contexto.pasta_programa) + "/" + kScriptCgi;
  std::string linha = interpretador + " " + script;
  GravarHistoricoLocal(FormatarTexto("Executando: %s %s", linha.c_str(),
                                     EscaparControles(DuasPalavras(c.texto_pedido)).c_str()));
  GravarLog(4, "executando: %s\n", linha.c_str());

  // argv and envp only point into these strings, so interpretador, script and ambiente must stay
  // unchanged until posix_spawn returns.
  std::vector<char*> argv = {interpretador.data(), script.data(), nullptr};
  std::vector<char*> envp;
  for (auto& e : ambiente) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  r = posix_spawn(&pid, interpretador.c_str(), &acoes.a, &atributos.a, argv.data(), envp.data());
  // The server's write end must go before the read loop: while it is open, read would never report
  // end of file.
  Fechar(escrita);
  if (r != 0) {
    GravarLog(0, "E#C7003: Erro em CreateProcess(): %d\n%s\n", r, TextoErroSistema(r).c_str());
    Fechar(leitura);
    Retorno_HTTP(servidor, c, 404, "Not Found", "Não conseguiu executar", linha);
    return 0;
  }
  GravarLog(3, "Processo: %d[%d] perl.exe iniciado\n", static_cast<int>(pid), static_cast<int>(pid));
  // getpriority can return -1 as a valid value, so only errno tells a failure. A server at nice 0
  // gives a script at 5.
  errno = 0;
  int nice_atual = getpriority(PRIO_PROCESS, 0);
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice_atual + kAumentoNice);
  {
    std::lock_guard<std::mutex> trava(c.trava_filho);
    c.filho.pid = pid;
    c.filho.inicio = Agora().segundos;
    c.filho.ip_remoto = ip_remoto;
    c.filho.porta_remota = porta_remota;
    // Checked after the pid is recorded, under the lock: a stop that came before this child could
    // be seen in the slot ends it here.
    if (servidor.Parando()) kill(-pid, SIGKILL);
  }

  // What the script writes goes to the browser as it comes, one piece at a
  // time, so a large answer is never held whole; a slow browser slows the
  // script down through the pipe.
  std::string pedaco(kTamPedacoCgi, '\0');
  std::size_t total = 0;
  for (;;) {
    ssize_t n = read(leitura, pedaco.data(), pedaco.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero means that all holders of the write end have closed it, including processes the script
    // started and left running.
    if (n <= 0) break;
    guardar_msg_fila(pedaco.data(), static_cast<int>(n), &c.saida);
    total += static_cast<std::size_t>(n);
    // The piece that crosses the limit is already queued, so up to 21000000 bytes can go out
    // before the notice.
    if (total > kMaxSaidaCgi) {
      guardar_msg_fila(kAvisoSaidaTruncada, static_cast<int>(std::strlen(kAvisoSaidaTruncada)),
                       &c.saida);
      kill(-pid, SIGKILL);  // it must not hold this thread by writing on
      break;
    }
    if (!servidor.EscoarSaida(c)) {
      kill(-pid, SIGKILL);  // nobody to answer any more
      break;
    }
  }
  // Closed before the wait: a script still writing then gets a broken pipe instead of blocking on
  // a full one, which would leave waitid waiting too.
  Fechar(leitura);

  int falhas = 0;
  bool terminou = false, sem_filho = false;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT sees the end but leaves the child unreaped. Its pid stays reserved until the locked
    // block below, so a cancel arriving meanwhile cannot hit a stranger.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) {
      terminou = true;
      break;
    }
    if (errno == EINTR) continue;
    int erro = errno;
    GravarLog(1, "E#C7004: Erro em GetExitCodeProcess(): %d\n%s\n", erro, TextoErroSistema(erro).c_str());
    sem_filho = erro == ECHILD;  // reaped elsewhere: its pid may be another's now
    if (++falhas >= kMaxFalhasEspera || sem_filho) break;
    Dormir(500);
  }
  // Not seen ending: end it, so the reap below returns.
  if (!terminou && !sem_filho) kill(-pid, SIGKILL);
  std::string cancelador;
  int porta_cancelador = 0;
  {
    // Reading the canceller, reaping and clearing the record happen in one hold of the lock, so
    // other requests see either an unreaped child or none.
    std::lock_guard<std::mutex> trava(c.trava_filho);
    cancelador = c.filho.ip_cancelador;
    porta_cancelador = c.filho.porta_cancelador;
    int status = 0;
    // Repeats only when interrupted by a signal; skipped when the child is already known to be
    // gone.
    while (!sem_filho && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    c.filho = FilhoCgi{};
  }
  GravarLog(3, "Processo: %d[%d] perl.exe encerrado\n", static_cast<int>(pid), static_cast<int>(pid));
  if (!cancelador.empty()) {
    Retorno_HTTP(servidor, c, 404, "Not Found",
                 FormatarTexto("A pesquisa foi cancelada por %s:%d !\n", cancelador.c_str(),
                               porta_cancelador),
                 "");
    return 0;
  }
  // Also reached after a truncated answer or a lost browser; only a recorded cancel returns 0 once
  // the script has started.
  return 1;
}
