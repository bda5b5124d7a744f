// servidor_zuv: the authority's receiving server, played from a script on
// loopback for the tests.
//
//   servidor_zuv --porta N --roteiro F --pasta D --uf UF[,UF...] --senha S
//                [--conexoes N] [--tempo-max S] [--tls-cert F --tls-chave F --tls-ac F]
//                [--endereco A]
//
// It listens on 127.0.0.1, or on the loopback address A (127.x.y.z) so that
// two authorities' doubles can share a port. D/contagem.txt counts, over
// every run in D, the files received whole and the receipts issued.
//
// With the three --tls-* files every connection is TLS, with a client
// certificate required and verified against the CA file.
//
// Port 0 takes a free port. Either way the port goes to stdout as "PORTA n\n"
// and, with the double's pid, into D/porta (written whole, then renamed into
// place). Exit 0 when the
// client broke no rule, 1 when it broke some (one line each on stderr and in
// D/transcricao.txt), 2 for bad arguments or a bad script line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "canal.h"
#include "roteiro.h"
#include "sessao.h"
#include "transcricao.h"

namespace {

using servidor::ConfigSessao;
using servidor::Roteiro;
using servidor::Transcricao;
using Relogio = std::chrono::steady_clock;

constexpr int kSaidaViolacao = 1;
constexpr int kSaidaUso = 2;
constexpr int kMaxConexoes = 1200;
constexpr std::int64_t kMaxTempo = 86400;
constexpr std::size_t kMaxSenha = 20;
constexpr int kFilaEscuta = 64;

struct Argumentos {
  long porta = -1;
  in_addr_t endereco = htonl(INADDR_LOOPBACK);
  std::string roteiro, pasta, uf, senha;
  bool tem_senha = false;
  long conexoes = 1;
  long tempo_max = 120;
  std::string tls_certificado, tls_chave, tls_ac;  // all or none: TLS with a client certificate
};

int Uso(const std::string& motivo) {
  std::fprintf(stderr,
               "servidor_zuv: %s\nuso: servidor_zuv --porta N --roteiro F --pasta D --uf UF "
               "--senha S [--conexoes N] [--tempo-max S] [--tls-cert F --tls-chave F --tls-ac F] "
               "[--endereco A]\n",
               motivo.c_str());
  return kSaidaUso;
}

bool Numero(std::string_view t, long minimo, long maximo, long& v) {
  auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), v);
  return erro == std::errc() && fim == t.data() + t.size() && !t.empty() && v >= minimo && v <= maximo;
}

// "" or the reason the arguments are refused.
std::string LerArgumentos(int argc, char** argv, Argumentos& a) {
  for (int i = 1; i < argc; ++i) {
    std::string_view op = argv[i];
    if (i + 1 >= argc) return "falta o valor de " + std::string(op);
    std::string_view v = argv[++i];
    if (op == "--porta") {
      if (!Numero(v, 0, 65535, a.porta)) return "porta inválida";
    } else if (op == "--roteiro") {
      a.roteiro = v;
    } else if (op == "--pasta") {
      a.pasta = v;
    } else if (op == "--uf") {
      // One UF, or several separated by commas: each authority's login holds.
      for (std::size_t i = 0; i <= v.size(); i += 3) {
        if (v.size() < i + 2 || (v.size() > i + 2 && v[i + 2] != ',')) return "a UF tem dois caracteres";
      }
      a.uf = v;
    } else if (op == "--senha") {
      if (v.size() > kMaxSenha) return "a senha tem no máximo 20 bytes";
      a.senha = v;
      a.tem_senha = true;
    } else if (op == "--conexoes") {
      if (!Numero(v, 1, kMaxConexoes, a.conexoes)) return "número de conexões inválido";
    } else if (op == "--tls-cert") {
      a.tls_certificado = v;
    } else if (op == "--tls-chave") {
      a.tls_chave = v;
    } else if (op == "--tls-ac") {
      a.tls_ac = v;
    } else if (op == "--endereco") {
      in_addr e{};
      if (inet_pton(AF_INET, std::string(v).c_str(), &e) != 1 || (ntohl(e.s_addr) >> 24) != 127) {
        return "endereço inválido (só 127.x.y.z)";
      }
      a.endereco = e.s_addr;
    } else if (op == "--tempo-max") {
      if (!Numero(v, 1, kMaxTempo, a.tempo_max)) return "tempo máximo inválido";
    } else {
      return "opção desconhecida: " + std::string(op);
    }
  }
  if (a.porta < 0) return "falta --porta";
  if (a.roteiro.empty()) return "falta --roteiro";
  if (a.pasta.empty()) return "falta --pasta";
  if (a.uf.empty()) return "falta --uf";
  if (!a.tem_senha) return "falta --senha";
  const bool algum_tls = !a.tls_certificado.empty() || !a.tls_chave.empty() || !a.tls_ac.empty();
  if (algum_tls && (a.tls_certificado.empty() || a.tls_chave.empty() || a.tls_ac.empty())) {
    return "TLS pede --tls-cert, --tls-chave e --tls-ac";
  }
  return "";
}

class Descritor {
 public:
  explicit Descritor(int fd) : fd_(fd) {}
  ~Descritor() {
    if (fd_ >= 0) close(fd_);
  }
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool GravarPorta(const std::string& pasta, int porta) {
  std::string texto = "PORTA " + std::to_string(porta) + "\nPID " + std::to_string(getpid()) + "\n";
  std::string temporario = pasta + "/.porta.tmp", final_ = pasta + "/porta";
  Descritor fd(open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return false;
  if (write(fd.get(), texto.data(), texto.size()) != static_cast<ssize_t>(texto.size())) return false;
  return rename(temporario.c_str(), final_.c_str()) == 0;
}

int RestanteMs(Relogio::time_point prazo) {
  auto r = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Relogio::now()).count();
  return static_cast<int>(r < 0 ? 0 : (r > INT_MAX ? INT_MAX : r));
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Argumentos a;
  std::string erro = LerArgumentos(argc, argv, a);
  if (!erro.empty()) return Uso(erro);

  Roteiro roteiro;
  int linha = 0;
  std::string motivo;
  if (!servidor::LerRoteiro(a.roteiro, roteiro, linha, motivo)) {
    std::fprintf(stderr, "servidor_zuv: %s:%d: %s\n", a.roteiro.c_str(), linha, motivo.c_str());
    return kSaidaUso;
  }
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> contexto_tls(nullptr, SSL_CTX_free);
  if (!a.tls_certificado.empty()) {
    std::string motivo_tls;
    contexto_tls.reset(servidor::CriarContextoTLS(a.tls_certificado, a.tls_chave, a.tls_ac, motivo_tls));
    if (!contexto_tls) return Uso("TLS: " + motivo_tls);
  }
  Transcricao transcricao;
  if (!transcricao.Abrir(a.pasta + "/transcricao.txt")) {
    return Uso("não conseguiu criar " + a.pasta + "/transcricao.txt: " + std::strerror(errno));
  }

  Descritor escuta(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int um = 1;
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_port = htons(static_cast<std::uint16_t>(a.porta));
  endereco.sin_addr.s_addr = a.endereco;
  socklen_t tam = sizeof endereco;
  if (escuta.get() < 0 || setsockopt(escuta.get(), SOL_SOCKET, SO_REUSEADDR, &um, sizeof um) != 0 ||
      bind(escuta.get(), reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 ||
      listen(escuta.get(), kFilaEscuta) != 0 ||
      getsockname(escuta.get(), reinterpret_cast<sockaddr*>(&endereco), &tam) != 0) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &endereco.sin_addr, ip, sizeof ip);
    return Uso(std::string("não conseguiu escutar em ") + ip + ": " + std::strerror(errno));
  }
  int porta = ntohs(endereco.sin_port);
  std::printf("PORTA %d\n", porta);
  std::fflush(stdout);
  if (!GravarPorta(a.pasta, porta)) return Uso("não conseguiu gravar " + a.pasta + "/porta");

  Transcricao contagem;
  if (!contagem.Abrir(a.pasta + "/contagem.txt", true)) {
    return Uso("não conseguiu abrir " + a.pasta + "/contagem.txt: " + std::strerror(errno));
  }
  ConfigSessao config{a.pasta, a.uf, a.senha, Relogio::now() + std::chrono::seconds(a.tempo_max), &contagem};
  std::vector<std::thread> conexoes;
  for (int n = 1; n <= a.conexoes; ++n) {
    pollfd p{escuta.get(), POLLIN, 0};
    int ms = RestanteMs(config.prazo);
    int r = ms > 0 ? poll(&p, 1, ms) : 0;
    if (r < 0 && errno == EINTR) {
      --n;
      continue;
    }
    if (r <= 0) {
      transcricao.Violacao(0, "tempo máximo esgotado com " + std::to_string(n - 1) + " de " +
                                  std::to_string(a.conexoes) + " conexões");
      break;
    }
    int fd = accept4(escuta.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      --n;
      continue;
    }
    // A client that stops reading cannot hold a write past --tempo-max.
    int resta = RestanteMs(config.prazo) > 0 ? RestanteMs(config.prazo) : 1;  // 0 would mean no limit
    timeval limite{resta / 1000, (resta % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limite, sizeof limite);
    conexoes.emplace_back(servidor::AtenderConexao, n, contexto_tls ? servidor::CriarCanalTLS(fd, contexto_tls.get()) : servidor::CriarCanalTCP(fd),
                          std::cref(roteiro), std::cref(config), std::ref(transcricao));
  }
  for (auto& t : conexoes) t.join();
  int violacoes = transcricao.Violacoes();
  transcricao.Linha(0, "servidor terminou: " + std::to_string(violacoes) + " violações");
  return violacoes > 0 ? kSaidaViolacao : 0;
}
