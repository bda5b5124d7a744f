// Starts a real SOCKS proxy (danted or microsocks) for a test: posix_spawn
// with an argument vector, its own process group, output into a file in the
// test folder, on a free loopback port (another one when the bind fails);
// ready once it holds the listening socket and a connect succeeds. Stopped
// by SIGTERM to the group and reaped.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/alvo_gravador.h"

extern char** environ;

namespace proxy_real {

inline constexpr int kTentativasPorta = 5;
inline constexpr auto kEsperaPronto = std::chrono::seconds(15);
inline constexpr auto kEsperaFim = std::chrono::seconds(10);

inline bool Aceita(std::uint16_t porta) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(porta);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A free loopback port for the proxy to bind (bound, then released: the
// proxy may still lose it to another process, and is then started again).
inline std::uint16_t PortaLivre() {
  std::uint16_t porta = 0;
  int s = EscutarLoopback(1, porta);
  if (s >= 0) close(s);
  return porta;
}

// Whether process pid holds the socket listening on 127.0.0.1:porta. A
// connect alone could reach another test's listener that took the port
// before the proxy could bind it.
inline bool EscutaDoProcesso(pid_t pid, std::uint16_t porta) {
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(porta));
  std::ifstream tcp("/proc/net/tcp");
  std::string linha;
  std::getline(tcp, linha);  // header
  std::vector<std::string> sockets;
  while (std::getline(tcp, linha)) {
    std::istringstream campos(linha);
    std::string sl, origem, destino, estado, filas, temporizador, retransmissoes, uid, prazo, inode;
    campos >> sl >> origem >> destino >> estado >> filas >> temporizador >> retransmissoes >> uid >>
        prazo >> inode;
    if (origem == local && estado == "0A") sockets.push_back("socket:[" + inode + "]");
  }
  if (sockets.empty()) return false;
  std::error_code e;
  for (const auto& d : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", e)) {
    std::error_code e2;
    const std::string alvo = std::filesystem::read_symlink(d.path(), e2).string();
    for (const std::string& s : sockets) {
      if (alvo == s) return true;
    }
  }
  return false;
}

class ProcessoProxy {
 public:
  // monta(porta) gives the argument vector (argv[0] the program) for a port.
  ProcessoProxy(std::string pasta, std::function<std::vector<std::string>(std::uint16_t)> monta,
                std::vector<std::string> ambiente_extra = {})
      : pasta_(std::move(pasta)) {
    for (int t = 0; t < kTentativasPorta && porta_ == 0; ++t) {
      std::uint16_t porta = PortaLivre();
      if (Iniciar(monta(porta), ambiente_extra) && EsperarPronto(porta)) {
        porta_ = porta;
      } else {
        Parar();
      }
    }
  }
  ~ProcessoProxy() { Parar(); }
  ProcessoProxy(const ProcessoProxy&) = delete;
  ProcessoProxy& operator=(const ProcessoProxy&) = delete;

  std::uint16_t Porta() const { return porta_; }  // 0: never became ready
  std::string Saida() const {
    std::ifstream f(pasta_ + "/proxy.saida");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  bool Iniciar(const std::vector<std::string>& args, const std::vector<std::string>& extra) {
    std::vector<std::string> ambiente;
    for (char** e = environ; *e != nullptr; ++e) ambiente.emplace_back(*e);
    ambiente.push_back("TMPDIR=" + pasta_);
    ambiente.insert(ambiente.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& a : ambiente) envp.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    const std::string saida = pasta_ + "/proxy.saida";
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&acoes, 1, 2);
    posix_spawnattr_t atributos;
    posix_spawnattr_init(&atributos);
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&atributos, 0);
    pid_t pid = -1;
    int r = posix_spawn(&pid, argv[0], &acoes, &atributos, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acoes);
    posix_spawnattr_destroy(&atributos);
    if (r != 0) return false;
    pid_ = pid;
    return true;
  }

  bool EsperarPronto(std::uint16_t porta) {
    const auto fim = std::chrono::steady_clock::now() + kEsperaPronto;
    while (std::chrono::steady_clock::now() < fim) {
      if (EscutaDoProcesso(pid_, porta) && Aceita(porta)) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // ended (the bind failed): another port
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Parar() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    const auto fim = std::chrono::steady_clock::now() + kEsperaFim;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > fim) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Children of the group (dante's) end with their parent; collect none here.
    pid_ = -1;
  }

  std::string pasta_;
  pid_t pid_ = -1;
  std::uint16_t porta_ = 0;
};

}  // namespace proxy_real
