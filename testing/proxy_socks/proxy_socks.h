// A SOCKS proxy that answers by script, on 127.0.0.1 and its own thread.
//
// It serves one connection at a time and records every byte each client
// sends. Requests are read as the protocols frame them: SOCKS 4 (and the 4a
// name after an address 0.0.0.x, x != 0), SOCKS 5 greeting, user/password
// sub-negotiation (RFC 1929) and connect request (RFC 1928). On success it
// connects to the requested target and relays both ways.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RoteiroSocks {
  int metodo = 0x00;             // SOCKS 5 method choice sent
  int status_autenticacao = 0;   // SOCKS 5 user/password verdict
  int codigo = -1;               // final reply code; -1: success (90 or 0)
  int tipo_endereco = 1;         // SOCKS 5 reply: 1, 3 or 4 (or any byte)
  enum class Entrega { Inteira, Pedacos, ByteAByte } entrega = Entrega::Inteira;
  std::string extra;             // bytes sent right behind the final reply
  bool parcial_e_fecha = false;  // half the final reply, then close
  bool silencio = false;         // reads the first message, never answers
  std::map<std::string, std::string> nomes;  // names it resolves; else dotted only
};

class ProxySocksRoteirizado {
 public:
  explicit ProxySocksRoteirizado(RoteiroSocks roteiro);
  ~ProxySocksRoteirizado();
  ProxySocksRoteirizado(const ProxySocksRoteirizado&) = delete;
  ProxySocksRoteirizado& operator=(const ProxySocksRoteirizado&) = delete;

  std::uint16_t Porta() const { return porta_; }
  int Conexoes() const { return conexoes_.load(); }
  // Bytes the client sent on connection i (0 first), SOCKS phase and relay.
  std::string Recebido(int i = 0) const;

 private:
  void Rodar();
  void Atender(int cliente, int indice);
  bool Ler(int fd, std::size_t n, std::string& saida, int indice);
  bool LerAteZero(int fd, std::string& saida, int indice);
  void Enviar(int fd, const std::string& bytes, bool final);
  void Repassar(int cliente, int alvo, int indice);

  RoteiroSocks roteiro_;
  int escuta_ = -1;
  int parar_[2] = {-1, -1};
  std::uint16_t porta_ = 0;
  std::atomic<int> conexoes_{0};
  mutable std::mutex trava_;
  std::vector<std::string> recebidos_;
  std::thread thread_;
};
