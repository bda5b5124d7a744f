// A tiny client of the line protocol for the double's tests: the default
// flow, with hooks that break one rule at a time. The credential comes from
// the client's own CalcularSenha, so the double's checker is tested against
// the client's implementation.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/arquivo_cripto.h"
#include "support/md5.h"
#include "transfer/credencial.h"

struct DesviosCliente {
  std::string linha_login = "TX_SENHA\n";
  std::string senha;  // the client's password; empty: the double's
  std::function<void(std::string&)> credencial;            // change the 42 bytes
  std::function<void(std::string&)> anuncio;               // change the whole message
  std::function<void(long long k, std::string&)> pedaco;   // change piece k's message
  bool anuncio_com_pedaco = false;  // send piece 1 with the announcement
  bool tx_arq_curto = false;        // TX_ARQ in place of TX_ARQ3
  std::string fim_tx = "FIM_TX   \n";
  std::string ok_rx = "OK_RX\n";
};

struct ResultadoCliente {
  std::vector<std::string> respostas;  // each answer line, without LF
  std::string nome;                    // TEM_RECIBO name ("" for TEM_ARQ)
  long long anunciado = -1;
  std::string recebido;                // the answer file's bytes
  bool completo = false;               // FIM_RX seen
  bool conexao_caiu = false;           // end or reset before the flow ended
};

class ClienteTeste {
 public:
  explicit ClienteTeste(int porta) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    conectado_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~ClienteTeste() {
    if (fd_ >= 0) close(fd_);
  }
  ClienteTeste(const ClienteTeste&) = delete;
  ClienteTeste& operator=(const ClienteTeste&) = delete;

  bool Conectado() const { return conectado_; }
  bool Enviar(const std::string& b) {
    return send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  // A line without its LF; false at the end of the connection (or after
  // 60 s, so a broken double cannot hang the test).
  bool LerLinha(std::string& linha, std::size_t maximo = 1 << 20) {
    for (;;) {
      auto lf = buf_.find('\n');
      if (lf != std::string::npos) {
        linha = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        return true;
      }
      if (buf_.size() > maximo || !Mais()) return false;
    }
  }
  bool LerBytes(std::size_t n, std::string& b) {
    while (buf_.size() < n) {
      if (!Mais()) return false;
    }
    b = buf_.substr(0, n);
    buf_.erase(0, n);
    return true;
  }
  // Whatever is left until the end of the connection.
  std::string LerAteFim() {
    while (Mais()) {
    }
    std::string r;
    r.swap(buf_);
    return r;
  }
  bool Mais() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    char b[65536];
    ssize_t n = recv(fd_, b, sizeof b, 0);
    if (n <= 0) return false;
    buf_.append(b, static_cast<std::size_t>(n));
    return true;
  }

 private:
  int fd_ = -1;
  bool conectado_ = false;
  std::string buf_;
};

inline std::string MensagemLogin(const std::string& nome, const std::string& uf,
                                 const std::string& senha, const DesviosCliente& d) {
  std::string c(kTamCredencial, '\0');
  CalcularSenha(nome.c_str(), c.data(), kTamCredencial, uf.c_str(), senha.c_str());
  if (d.credencial) d.credencial(c);
  return d.linha_login + c;
}

inline std::string MensagemAnuncio(const std::string& nome, const std::string& conteudo, bool curto) {
  long long tam = static_cast<long long>(conteudo.size());
  if (curto) return "TX_ARQ " + nome + " " + std::to_string(tam) + "\n";
  long long bs = 10000, n = (tam + 9999) / 10000;
  if (n > 1000) {
    n = 1000;
    bs = (tam + 999) / 1000;
  }
  std::string m = "TX_ARQ3 " + nome + " " + std::to_string(tam) + " " + std::to_string(bs) + " " +
                  std::to_string(n) + "\n";
  std::string enchimento(40, ' ');
  Encripto(enchimento.data(), enchimento.data(), 40);
  m += enchimento;
  for (long long i = 0; i < n; ++i) {
    std::size_t de = static_cast<std::size_t>(i * bs);
    DigestoMD5 d;
    CalcularMD5(conteudo.data() + de, std::min<std::size_t>(static_cast<std::size_t>(bs), conteudo.size() - de), d);
    m.append(reinterpret_cast<const char*>(d.data()), d.size());
  }
  return m;
}

// The client's side of one exchange, as the protocol table has it.
inline ResultadoCliente ExecutarCliente(int porta, const std::string& nome, const std::string& conteudo,
                                        const std::string& uf, const std::string& senha,
                                        const DesviosCliente& d = {}) {
  ResultadoCliente r;
  ClienteTeste c(porta);
  std::string linha;
  auto ler = [&] {
    if (!c.LerLinha(linha)) {
      r.conexao_caiu = true;
      return false;
    }
    r.respostas.push_back(linha);
    return true;
  };
  auto palavra = [&](std::size_t i) {
    std::vector<std::string> p;
    char* salvo = nullptr;
    std::string copia = linha;
    for (char* t = strtok_r(copia.data(), " ", &salvo); t; t = strtok_r(nullptr, " ", &salvo)) p.push_back(t);
    return i < p.size() ? p[i] : std::string();
  };
  if (!c.Conectado() || !c.Enviar(MensagemLogin(nome, uf, d.senha.empty() ? senha : d.senha, d)) || !ler()) {
    return r;
  }
  bool senha3 = palavra(0) == "OK_SENHA3";
  if (!senha3 && palavra(0) != "OK_SENHA") return r;
  bool especial = nome.rfind("IDENTIF.", 0) == 0 || nome.rfind("TESTECNX.", 0) == 0;
  std::string anuncio = MensagemAnuncio(nome, conteudo, d.tx_arq_curto || !senha3 || especial);
  if (d.anuncio) d.anuncio(anuncio);
  long long k = 0, pos = 0, resta = static_cast<long long>(conteudo.size());
  auto pedaco = [&] {
    long long len = std::min(resta, 10000LL);
    std::string m = "PEDACO_TX " + std::to_string(++k) + " " + std::to_string(len) + "\n" +
                    conteudo.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(len));
    if (d.pedaco) d.pedaco(k, m);
    pos += len;
    resta -= len;
    return m;
  };
  if (d.anuncio_com_pedaco) anuncio += pedaco();
  if (!c.Enviar(anuncio) || !ler()) return r;
  for (bool primeira = true;; primeira = false) {
    if (palavra(0) == "PODE_TX3") {
      pos = std::stoll(palavra(1));
      resta = std::stoll(palavra(2));
      if (pos < 0 || resta < 0 || pos + resta > static_cast<long long>(conteudo.size())) return r;
    } else if (palavra(0) != (primeira ? "PODE_TX" : "OK_TX")) {
      return r;
    }
    if (resta == 0) break;
    if (!c.Enviar(pedaco()) || !ler()) return r;
  }
  if (!c.Enviar(d.fim_tx) || !ler()) return r;
  if (palavra(0) == "TEM_RECIBO") {
    r.nome = palavra(1);
    if (r.nome.find_first_of("/\\") != std::string::npos) return r;  // never a path
    r.anunciado = std::stoll(palavra(2));
  } else if (palavra(0) == "TEM_ARQ") {
    r.anunciado = std::stoll(palavra(1));
  } else {
    return r;
  }
  if (!c.Enviar(d.ok_rx)) return r;
  while (ler()) {
    if (palavra(0) == "FIM_RX") {
      r.completo = true;
      return r;
    }
    if (palavra(0) != "PEDACO_RX") return r;
    std::string dados;
    if (!c.LerBytes(static_cast<std::size_t>(std::stoll(palavra(2))), dados)) {
      r.conexao_caiu = true;
      return r;
    }
    r.recebido += dados;
    if (!c.Enviar(d.ok_rx)) return r;
  }
  return r;
}
