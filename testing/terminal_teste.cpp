/*
 * Runs a program with its output on a pseudo-terminal and collects what it prints. The parent
 * keeps the master side and reads it until the child's side is closed or the time limit passes,
 * then reaps the child and takes its exit status.
 */
#include "testing/terminal_teste.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace {

constexpr auto kLimite = std::chrono::seconds(30);

std::vector<std::string> Ambiente(const std::vector<std::pair<std::string, std::string>>& variaveis) {
  std::vector<std::string> ambiente;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string linha(*e);
    bool trocada = false;
    // Compared with the "=" included, so replacing HOME leaves HOMEPAGE alone.
    for (const auto& [nome, valor] : variaveis) trocada = trocada || linha.starts_with(nome + "=");
    if (!trocada) ambiente.push_back(linha);
  }
  for (const auto& [nome, valor] : variaveis) {
    // An empty value removes the variable from the child's environment.
    if (!valor.empty()) ambiente.push_back(nome + "=" + valor);
  }
  return ambiente;
}

}  // namespace

ResultadoTerminal ExecutarEmTerminal(const std::string& programa, const std::vector<std::string>& argumentos,
                                     const std::vector<std::pair<std::string, std::string>>& variaveis) {
  ResultadoTerminal r;
  int mestre = -1;
  int escravo = -1;
  termios modo{};
  // Raw mode keeps the terminal from turning "\n" into "\r\n" in the captured text.
  cfmakeraw(&modo);
  if (openpty(&mestre, &escravo, nullptr, &modo, nullptr) != 0) {
    r.erro_partida = errno;
    return r;
  }
  fcntl(mestre, F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acoes, escravo, 1);
  posix_spawn_file_actions_adddup2(&acoes, escravo, 2);
  // Runs after the dup2 actions, so the child keeps only descriptors 0, 1 and 2.
  posix_spawn_file_actions_addclosefrom_np(&acoes, 3);
  std::vector<std::string> textos = Ambiente(variaveis);
  std::vector<char*> env;
  // env and argv point into textos and args, which must stay unchanged until the spawn.
  for (std::string& t : textos) env.push_back(t.data());
  env.push_back(nullptr);
  std::vector<std::string> args = {programa};
  args.insert(args.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  r.erro_partida = posix_spawn(&pid, programa.c_str(), &acoes, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&acoes);
  // While the parent held its own copy of this side, the master would never report that the last
  // writer had gone.
  close(escravo);
  if (r.erro_partida != 0) {
    close(mestre);
    return r;
  }
  // Read until the last writer has gone (EIO on the master), or the limit.
  const auto fim = std::chrono::steady_clock::now() + kLimite;
  char bloco[4096];
  bool esgotado = true;
  while (std::chrono::steady_clock::now() < fim) {
    pollfd p{mestre, POLLIN, 0};
    // The short timeout brings the loop back to check the limit even when the child prints
    // nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(mestre, bloco, sizeof bloco);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      esgotado = false;
      break;
    }
    r.texto.append(bloco, static_cast<std::size_t>(n));
  }
  close(mestre);
  int status = 0;
  // Only a child that reached the limit is killed; waitpid then reaps it in either case.
  if (esgotado) kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal leaves r.status at its initial value.
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}
