/*
 * Plays a SOCKS 4, 4a or 5 server from a script: a background thread accepts a client, reads its
 * request, sends the scripted answers and, on success, relays to the target. The waits for
 * incoming bytes also poll a stop pipe, so one byte written by the destructor ends them. What
 * clients send is kept in recebidos_, one string per connection, shared with the test's threads
 * under trava_.
 */
#include "testing/proxy_socks/proxy_socks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr int kPausaPedacosMs = 30;
constexpr int kPausaByteMs = 5;
constexpr std::size_t kTamRepasse = 65536;
constexpr char kNomeRespostaTipo3[] = "proxy.example";

void Pausa(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// High byte first, as SOCKS sends ports: 1080 (0x0438) becomes 04 38.
std::string Porta2(std::uint16_t porta) {
  return std::string{static_cast<char>(porta >> 8), static_cast<char>(porta & 0xFF)};
}

// endereco_rede is already in network byte order and goes in as it is, while porta is in host
// order and is converted here. The caller closes the socket returned; on -1 nothing is left open.
int ConectarAlvo(std::uint32_t endereco_rede, std::uint16_t porta) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = endereco_rede;
  a.sin_port = htons(porta);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

}  // namespace

ProxySocksRoteirizado::ProxySocksRoteirizado(RoteiroSocks roteiro) : roteiro_(std::move(roteiro)) {
  escuta_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t t = sizeof a;
  // The port in the address is 0, so the kernel picks a free one and getsockname tells which. If a
  // step fails, porta_ stays 0.
  if (escuta_ >= 0 && bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      listen(escuta_, 16) == 0 && getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &t) == 0) {
    porta_ = ntohs(a.sin_port);
  }
  if (pipe2(parar_, O_CLOEXEC) != 0) parar_[0] = parar_[1] = -1;
  // Started last, because Rodar reads escuta_ and parar_ without a lock.
  thread_ = std::thread([this] { Rodar(); });
}

ProxySocksRoteirizado::~ProxySocksRoteirizado() {
  // The byte is never taken out, so the pipe stays readable and each nested wait, from Ler or
  // Repassar up to Rodar, sees the stop in turn. The descriptors are closed after the join, when
  // the thread can no longer be polling them.
  if (parar_[1] >= 0) {
    char c = 'x';
    (void)!write(parar_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {escuta_, parar_[0], parar_[1]}) {
    if (fd >= 0) close(fd);
  }
}

std::string ProxySocksRoteirizado::Recebido(int i) const {
  std::lock_guard<std::mutex> t(trava_);
  return i >= 0 && i < static_cast<int>(recebidos_.size()) ? recebidos_[static_cast<std::size_t>(i)]
                                                           : std::string();
}

void ProxySocksRoteirizado::Rodar() {
  for (;;) {
    pollfd p[2] = {{parar_[0], POLLIN, 0}, {escuta_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents != 0) return;
    int cliente = accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
    if (cliente < 0) continue;
    int indice = 0;
    {
      std::lock_guard<std::mutex> t(trava_);
      indice = static_cast<int>(recebidos_.size());
      recebidos_.emplace_back();
    }
    // Counted after the record exists, so a test that sees Conexoes() == 1 can already ask for
    // Recebido(0).
    ++conexoes_;
    Atender(cliente, indice);
    close(cliente);
  }
}

// Reads exactly n bytes (false on close or stop), recording them.
bool ProxySocksRoteirizado::Ler(int fd, std::size_t n, std::string& saida, int indice) {
  saida.clear();
  // With n = 0, as for an empty SOCKS 5 user name, this returns true without touching the socket.
  while (saida.size() < n) {
    pollfd p[2] = {{parar_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (p[0].revents != 0) return false;
    char buffer[512];
    // Asks for no more than is missing, so bytes sent ahead stay in the socket for the next
    // reader. For n = 600 the first recv takes at most 512.
    std::size_t falta = std::min(n - saida.size(), sizeof buffer);
    ssize_t r = recv(fd, buffer, falta, 0);
    if (r <= 0) return false;
    saida.append(buffer, static_cast<std::size_t>(r));
    // Recorded piece by piece, so a message cut short by a close still shows in Recebido.
    std::lock_guard<std::mutex> t(trava_);
    recebidos_[static_cast<std::size_t>(indice)].append(buffer, static_cast<std::size_t>(r));
  }
  return true;
}

// Reads single bytes because the length is unknown and a larger read could swallow the next field.
// Ler records the ending zero, but saida leaves it out.
bool ProxySocksRoteirizado::LerAteZero(int fd, std::string& saida, int indice) {
  saida.clear();
  std::string c;
  for (;;) {
    if (!Ler(fd, 1, c, indice)) return false;
    if (c[0] == '\0') return true;
    saida += c;
  }
}

void ProxySocksRoteirizado::Enviar(int fd, const std::string& bytes, bool final) {
  std::string tudo = bytes;
  // Only the final reply is cut or extended; the method choice and the password verdict go out
  // whole. An 8-byte SOCKS 4 reply is cut to 4, and the extra bytes still follow.
  if (final && roteiro_.parcial_e_fecha) tudo = bytes.substr(0, bytes.size() / 2);
  if (final) tudo += roteiro_.extra;
  switch (roteiro_.entrega) {
    case RoteiroSocks::Entrega::Inteira:
      (void)!send(fd, tudo.data(), tudo.size(), MSG_NOSIGNAL);
      break;
    case RoteiroSocks::Entrega::Pedacos: {
      std::size_t meio = tudo.size() / 2;
      (void)!send(fd, tudo.data(), meio, MSG_NOSIGNAL);
      // Gives the client time to read the first half by itself; sends made back to back could
      // arrive as one.
      Pausa(kPausaPedacosMs);
      (void)!send(fd, tudo.data() + meio, tudo.size() - meio, MSG_NOSIGNAL);
      break;
    }
    case RoteiroSocks::Entrega::ByteAByte:
      for (char b : tudo) {
        (void)!send(fd, &b, 1, MSG_NOSIGNAL);
        Pausa(kPausaByteMs);
      }
      break;
  }
}

// Each branch fills destino, porta and ok, and the end connects and relays if they allow it. An
// unknown version leaves ok false, so the client is closed without an answer. Rodar closes cliente
// whichever return is taken.
void ProxySocksRoteirizado::Atender(int cliente, int indice) {
  std::string b;
  if (!Ler(cliente, 1, b, indice)) return;
  const int versao = static_cast<unsigned char>(b[0]);
  std::uint32_t destino = 0;
  std::uint16_t porta = 0;
  bool ok = false;
  std::string silencio;
  if (versao == 4) {
    std::string cab;
    std::string usuario;
    // After the version come the command (0), port (1 and 2) and address (3 to 6), then the user
    // id up to a zero. The command is recorded but not checked.
    if (!Ler(cliente, 7, cab, indice) || !LerAteZero(cliente, usuario, indice)) return;
    porta = static_cast<std::uint16_t>((static_cast<unsigned char>(cab[1]) << 8) |
                                       static_cast<unsigned char>(cab[2]));
    std::memcpy(&destino, cab.data() + 3, 4);
    const unsigned char* ip = reinterpret_cast<const unsigned char*>(cab.data() + 3);
    if (ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] != 0) {
      std::string nome;
      if (!LerAteZero(cliente, nome, indice)) return;
      auto it = roteiro_.nomes.find(nome);
      in_addr a{};
      // A name that is not listed leaves destino at 0: the scripted reply still goes out, but no
      // target is connected.
      destino = it != roteiro_.nomes.end() && inet_pton(AF_INET, it->second.c_str(), &a) == 1
                    ? a.s_addr
                    : 0;
    }
    if (roteiro_.silencio) {
      // Holds the connection open until the client sends one more byte or closes, or the proxy
      // stops.
      Ler(cliente, 1, silencio, indice);
      return;
    }
    const int codigo = roteiro_.codigo < 0 ? 90 : roteiro_.codigo;
    std::string resposta{'\0', static_cast<char>(codigo)};
    resposta += Porta2(porta) + std::string(reinterpret_cast<const char*>(&destino), 4);
    Enviar(cliente, resposta, true);
    ok = codigo == 90 && !roteiro_.parcial_e_fecha;
  } else if (versao == 5) {
    std::string n;
    std::string metodos;
    if (!Ler(cliente, 1, n, indice) ||
        !Ler(cliente, static_cast<unsigned char>(n[0]), metodos, indice)) {
      return;
    }
    if (roteiro_.silencio) {
      Ler(cliente, 1, silencio, indice);
      return;
    }
    // The script decides the method, whether or not the client offered it.
    Enviar(cliente, std::string{5, static_cast<char>(roteiro_.metodo)}, false);
    if (roteiro_.metodo == 0x02) {
      std::string v;
      std::string u;
      std::string p;
      std::string tu;
      std::string tp;
      // Each length byte must be read before the field it sizes, and || keeps that order. User and
      // password are recorded, not compared.
      if (!Ler(cliente, 1, v, indice) || !Ler(cliente, 1, tu, indice) ||
          !Ler(cliente, static_cast<unsigned char>(tu[0]), u, indice) ||
          !Ler(cliente, 1, tp, indice) ||
          !Ler(cliente, static_cast<unsigned char>(tp[0]), p, indice)) {
        return;
      }
      Enviar(cliente, std::string{1, static_cast<char>(roteiro_.status_autenticacao)}, false);
      if (roteiro_.status_autenticacao != 0) return;
    } else if (roteiro_.metodo != 0x00) {
      Ler(cliente, 1, silencio, indice);  // until the client gives up
      return;
    }
    std::string cab;
    if (!Ler(cliente, 4, cab, indice)) return;
    const int tipo = static_cast<unsigned char>(cab[3]);
    std::string endereco;
    if (tipo == 1) {
      if (!Ler(cliente, 4, endereco, indice)) return;
      std::memcpy(&destino, endereco.data(), 4);
    } else if (tipo == 3) {
      std::string t;
      if (!Ler(cliente, 1, t, indice) ||
          !Ler(cliente, static_cast<unsigned char>(t[0]), endereco, indice)) {
        return;
      }
      // Names come only from the script's table, so even a dotted address sent as a name needs an
      // entry.
      auto it = roteiro_.nomes.find(endereco);
      in_addr a{};
      if (it != roteiro_.nomes.end() && inet_pton(AF_INET, it->second.c_str(), &a) == 1) {
        destino = a.s_addr;
      }
    } else {
      return;
    }
    std::string p;
    if (!Ler(cliente, 2, p, indice)) return;
    porta = static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) |
                                       static_cast<unsigned char>(p[1]));
    const int codigo = roteiro_.codigo < 0 ? 0 : roteiro_.codigo;
    std::string resposta{5, static_cast<char>(codigo), 0, static_cast<char>(roteiro_.tipo_endereco)};
    if (roteiro_.tipo_endereco == 3) {
      // sizeof counts the closing zero, hence the - 1: the length byte is 13.
      resposta += static_cast<char>(sizeof kNomeRespostaTipo3 - 1);
      resposta += kNomeRespostaTipo3;
    } else if (roteiro_.tipo_endereco == 4) {
      resposta += std::string(16, '\0');
    } else {
      resposta += "\x7f\x00\x00\x01"[0];
      resposta += std::string("\x00\x00\x01", 3);
    }
    resposta += Porta2(porta);
    Enviar(cliente, resposta, true);
    ok = codigo == 0 && !roteiro_.parcial_e_fecha;
  }
  // The target is tried after the reply has gone, so one that refuses shows to the client as a
  // close behind a success code.
  if (!ok || destino == 0) return;
  int alvo = ConectarAlvo(destino, porta);
  if (alvo < 0) return;
  Repassar(cliente, alvo, indice);
  close(alvo);
}

void ProxySocksRoteirizado::Repassar(int cliente, int alvo, int indice) {
  std::vector<char> buffer(kTamRepasse);
  for (;;) {
    pollfd p[3] = {{parar_[0], POLLIN, 0}, {cliente, POLLIN, 0}, {alvo, POLLIN, 0}};
    if (poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents != 0) return;
    for (int lado = 1; lado <= 2; ++lado) {
      // Hang-ups and errors count as events too; recv then returns 0 or -1 and the relay ends for
      // both directions.
      if (p[lado].revents == 0) continue;
      ssize_t n = recv(p[lado].fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      if (lado == 1) {
        std::lock_guard<std::mutex> t(trava_);
        recebidos_[static_cast<std::size_t>(indice)].append(buffer.data(), static_cast<std::size_t>(n));
      }
      (void)!send(lado == 1 ? alvo : cliente, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL);
    }
  }
}
