/*
 * Provides loopback sockets for connection tests: a recording server, a listener that cannot take
 * more connections and a port that refuses them. The AlvoGravador constructor opens its listener
 * and a pipe, then starts a thread in Rodar, which alone handles the client sockets. Test threads
 * see the recorded bytes through accessors that share trava_ with that thread, and mudou_ wakes
 * those that wait. The destructor writes to the pipe to end the loop, joins the thread and then
 * closes the remaining descriptors.
 */
#include "testing/alvo_gravador.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

namespace {
constexpr int kTamLeitura = 65536;
// A connect still pending after this long is taken as proof that the queue is full.
constexpr int kEsperaLotadaMs = 200;
constexpr int kMaxClientesLotada = 16;
}  // namespace

int EscutarLoopback(int backlog, std::uint16_t& porta) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t t = sizeof a;
  // sin_port is still 0, so the kernel picks a free port and getsockname reads it back. Any
  // failure closes the socket and leaves porta untouched.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, backlog) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &t) != 0) {
    close(s);
    return -1;
  }
  porta = ntohs(a.sin_port);
  return s;
}

std::uint16_t PortaFechada() {
  // Bound without listen: a connect is refused, and while the socket is held
  // (for the rest of the process) no other test's server can be given the
  // port, so a "closed port" case never reaches someone else's listener.
  static std::mutex trava;
  static std::vector<int> reservadas;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // 0 marks failure; a bound socket does not report port 0.
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t t = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &t) != 0) {
    close(s);
    return 0;
  }
  std::lock_guard<std::mutex> guarda(trava);
  reservadas.push_back(s);
  return ntohs(a.sin_port);
}

AlvoGravador::AlvoGravador(std::string resposta, std::size_t apos_bytes, bool fechar)
    : resposta_(std::move(resposta)), apos_bytes_(apos_bytes), fechar_(fechar) {
  // On failure escuta_ is -1 and Porta() stays 0; poll ignores negative descriptors, so the loop
  // then sees no connections.
  escuta_ = EscutarLoopback(16, porta_);
  if (pipe2(aviso_, O_CLOEXEC) != 0) aviso_[0] = aviso_[1] = -1;
  // Started last, because Rodar reads escuta_ and aviso_ without the lock.
  thread_ = std::thread([this] { Rodar(); });
}

AlvoGravador::~AlvoGravador() {
  if (aviso_[1] >= 0) {
    char c = 'x';
    (void)!write(aviso_[1], &c, 1);
  }
  // The join must come before the closes, or the loop could still poll a descriptor number that
  // has been closed and reused.
  if (thread_.joinable()) thread_.join();
  for (int fd : {escuta_, aviso_[0], aviso_[1]}) {
    if (fd >= 0) close(fd);
  }
}

// Entries are never removed from recebidos_, so connections that have already closed still count
// and keep their index.
int AlvoGravador::Conexoes() const {
  std::lock_guard<std::mutex> t(trava_);
  return static_cast<int>(recebidos_.size());
}

std::string AlvoGravador::Recebido(int i) const {
  std::lock_guard<std::mutex> t(trava_);
  return i >= 0 && i < static_cast<int>(recebidos_.size()) ? recebidos_[static_cast<std::size_t>(i)]
                                                           : std::string();
}

bool AlvoGravador::EsperarBytes(int i, std::size_t n, int limite_ms) const {
  std::unique_lock<std::mutex> t(trava_);
  // The predicate is tested before waiting, so bytes that have already arrived count at once.
  // Connection i need not exist yet, but i must not be negative.
  return mudou_.wait_for(t, std::chrono::milliseconds(limite_ms), [&] {
    return i < static_cast<int>(recebidos_.size()) && recebidos_[static_cast<std::size_t>(i)].size() >= n;
  });
}

void AlvoGravador::Rodar() {
  struct Cliente {
    int fd;
    // Position in recebidos_, stored because clientes shrinks as connections close while
    // recebidos_ does not.
    int indice;
    bool respondeu;
  };
  std::vector<Cliente> clientes;
  std::vector<char> buffer(kTamLeitura);
  for (;;) {
    // Rebuilt each round: slot 0 is the stop pipe, slot 1 the listener, and clientes[k] sits in
    // slot k + 2.
    std::vector<pollfd> p{{aviso_[0], POLLIN, 0}, {escuta_, POLLIN, 0}};
    for (const Cliente& c : clientes) p.push_back({c.fd, POLLIN, 0});
    if (poll(p.data(), p.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents != 0) break;
    if ((p[1].revents & POLLIN) != 0) {
      int fd = accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard<std::mutex> t(trava_);
        clientes.push_back({fd, static_cast<int>(recebidos_.size()), false});
        recebidos_.emplace_back();
        mudou_.notify_all();
      }
    }
    // Bounded by p rather than clientes: a client accepted just above has no slot yet and waits
    // for the next poll.
    for (std::size_t i = 2; i < p.size(); ++i) {
      if (p[i].revents == 0) continue;
      Cliente& c = clientes[i - 2];
      ssize_t n = recv(c.fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        close(c.fd);
        // Only marked here; erasing inside the loop would shift the clients away from their poll
        // slots. The erase_if below sweeps them.
        c.fd = -1;
        continue;
      }
      std::size_t total = 0;
      {
        std::lock_guard<std::mutex> t(trava_);
        recebidos_[static_cast<std::size_t>(c.indice)].append(buffer.data(), static_cast<std::size_t>(n));
        total = recebidos_[static_cast<std::size_t>(c.indice)].size();
        mudou_.notify_all();
      }
      // Reached only after a recv that brought data, so even with apos_bytes 0 the answer waits
      // for the first byte. With 10, reads of 6 and then 4 bytes trigger it on the second.
      if (!c.respondeu && (!resposta_.empty() || fechar_) && total >= apos_bytes_) {
        c.respondeu = true;
        // MSG_NOSIGNAL turns a write to a departed peer into an error instead of a SIGPIPE that
        // would end the test process.
        if (!resposta_.empty()) (void)!send(c.fd, resposta_.data(), resposta_.size(), MSG_NOSIGNAL);
        if (fechar_) {
          close(c.fd);
          c.fd = -1;
        }
      }
    }
    std::erase_if(clientes, [](const Cliente& c) { return c.fd < 0; });
  }
  for (const Cliente& c : clientes) close(c.fd);
}

EscutaLotada::EscutaLotada() {
  escuta_ = EscutarLoopback(0, porta_);
  if (escuta_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(porta_);
  // Connect until one does not complete: the queue is then full.
  for (int i = 0; i < kMaxClientesLotada; ++i) {
    // Non-blocking, so that a connect which cannot complete is left to the timed poll below.
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (c < 0) break;
    // Kept open until destruction, since these connections are what fills the queue; nothing
    // accepts them.
    clientes_.push_back(c);
    if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
    pollfd p{c, POLLOUT, 0};
    if (poll(&p, 1, kEsperaLotadaMs) == 0) break;
  }
}

EscutaLotada::~EscutaLotada() {
  for (int c : clientes_) close(c);
  if (escuta_ >= 0) close(escuta_);
}
