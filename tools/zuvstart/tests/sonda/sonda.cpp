// The program zuvstart starts in its tests: writes what it received and what
// it found about itself to $ZUVSTART_RELATO (through a temporary name, so a
// report that exists is whole); with $ZUVSTART_FIFO it then waits until the
// test opens that FIFO, so the test sees it running after zuvstart ended.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Destino(int fd) {
  char alvo[4096];
  const std::string ligacao = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(ligacao.c_str(), alvo, sizeof alvo - 1);
  return n < 0 ? std::string("<fechado>") : std::string(alvo, static_cast<std::size_t>(n));
}

int OutrosDescritores() {
  DIR* pasta = opendir("/proc/self/fd");
  if (pasta == nullptr) return -1;
  int outros = 0;
  while (dirent* e = readdir(pasta)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != dirfd(pasta)) ++outros;
  }
  closedir(pasta);
  return outros;
}

}  // namespace

int main(int argc, char* argv[]) {
  const char* relato = std::getenv("ZUVSTART_RELATO");
  if (relato == nullptr) return 2;
  std::string texto = "argc=" + std::to_string(argc) + "\n";
  for (int i = 1; i < argc; ++i) texto += std::string("arg=") + argv[i] + "\n";
  char pasta[4096];
  sigset_t mascara;
  sigprocmask(SIG_BLOCK, nullptr, &mascara);
  struct sigaction acao {};
  sigaction(SIGPIPE, nullptr, &acao);
  texto += "pid=" + std::to_string(getpid()) + "\n";
  texto += std::string("grupo=") + (getpgrp() == getpid() ? "proprio" : "herdado") + "\n";
  texto += std::string("sessao=") + (getsid(0) == getpid() ? "propria" : "herdada") + "\n";
  texto += std::string("pasta=") + (getcwd(pasta, sizeof pasta) != nullptr ? pasta : "?") + "\n";
  for (int fd = 0; fd <= 2; ++fd) texto += "fd" + std::to_string(fd) + "=" + Destino(fd) + "\n";
  texto += "outros=" + std::to_string(OutrosDescritores()) + "\n";
  texto += std::string("sigpipe=") + (acao.sa_handler == SIG_IGN ? "ignorado" : "padrao") + "\n";
  texto += std::string("sigterm_bloqueado=") + (sigismember(&mascara, SIGTERM) ? "sim" : "nao") + "\n";

  const std::string temporario = std::string(relato) + ".tmp";
  std::FILE* f = std::fopen(temporario.c_str(), "we");
  if (f == nullptr) return 3;
  std::fputs(texto.c_str(), f);
  if (std::fclose(f) != 0 || std::rename(temporario.c_str(), relato) != 0) return 4;

  if (const char* fifo = std::getenv("ZUVSTART_FIFO"); fifo != nullptr) {
    const int fd = open(fifo, O_RDONLY | O_CLOEXEC);  // blocks until the test opens it
    if (fd >= 0) close(fd);
  }
  return 0;
}
