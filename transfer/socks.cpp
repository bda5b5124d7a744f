/*
 * Turns host, port and login into the bytes a SOCKS proxy expects and judges what it sends back.
 * SOCKS 5 runs as greeting, then user and password if the proxy chose that method, then
 * connection; SOCKS 4 has one request. The replies do not say which step they answer, so the
 * caller names it to LerRespostaSocks. Nothing is kept between calls: while the state is
 * Incompleta the caller reads more and passes all the bytes again from the first.
 */
#include "transfer/socks.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

constexpr std::uint8_t kVersao4 = 4;
constexpr std::uint8_t kVersao5 = 5;
constexpr std::uint8_t kComandoConectar = 1;
constexpr std::uint8_t kVersaoUsuarioSenha = 1;
constexpr std::uint8_t kTipoIPv4 = 1;
constexpr std::uint8_t kTipoNome = 3;
constexpr std::uint8_t kTipoIPv6 = 4;
constexpr std::size_t kTamResposta4 = 8;
constexpr std::size_t kTamResposta5Curta = 2;     // method choice, auth verdict
constexpr std::size_t kCabecalhoConexao5 = 4;     // VER REP RSV ATYP
constexpr std::size_t kPortaConexao5 = 2;

// High byte first, as the protocol wants on any machine: port 1080 goes as 04 38.
void PorPorta(BytesSocks& b, std::uint16_t porta) {
  b.push_back(static_cast<std::uint8_t>(porta >> 8));
  b.push_back(static_cast<std::uint8_t>(porta & 0xFF));
}

void PorTexto(BytesSocks& b, std::string_view t) { b.insert(b.end(), t.begin(), t.end()); }

bool Endereco(std::string_view host, std::uint8_t (&saida)[4]) {
  // Copied because inet_pton needs a zero byte at the end, which a string_view does not promise.
  std::string texto(host);
  in_addr a{};
  if (inet_pton(AF_INET, texto.c_str(), &a) != 1) return false;
  std::memcpy(saida, &a, 4);  // network order: first byte first
  return true;
}

}  // namespace

bool EhEnderecoIPv4(std::string_view host) {
  std::uint8_t a[4];
  return Endereco(host, a);
}

BytesSocks MontarSaudacaoSocks5() {
  return {kVersao5, 2, kSocks5MetodoNenhum, kSocks5MetodoUsuarioSenha};
}

bool MontarUsuarioSenhaSocks5(std::string_view usuario, std::string_view senha, BytesSocks& saida) {
  saida.clear();
  // Each length travels in one byte, so 256 would go out as 0 and the proxy would misread the
  // rest.
  if (usuario.size() > kMaxCampoSocks5 || senha.size() > kMaxCampoSocks5) return false;
  saida.push_back(kVersaoUsuarioSenha);
  saida.push_back(static_cast<std::uint8_t>(usuario.size()));
  PorTexto(saida, usuario);
  saida.push_back(static_cast<std::uint8_t>(senha.size()));
  PorTexto(saida, senha);
  return true;
}

bool MontarConexaoSocks5(std::string_view host, std::uint16_t porta, BytesSocks& saida) {
  saida = {kVersao5, kComandoConectar, 0};
  std::uint8_t a[4];
  if (Endereco(host, a)) {
    saida.push_back(kTipoIPv4);
    saida.insert(saida.end(), a, a + 4);
  } else {
    if (host.empty() || host.size() > kMaxCampoSocks5) {
      saida.clear();
      return false;
    }
    saida.push_back(kTipoNome);
    saida.push_back(static_cast<std::uint8_t>(host.size()));
    PorTexto(saida, host);
  }
  PorPorta(saida, porta);
  return true;
}

BytesSocks MontarPedidoSocks4(std::string_view host, std::uint16_t porta, std::string_view usuario) {
  BytesSocks b{kVersao4, kComandoConectar};
  PorPorta(b, porta);
  std::uint8_t a[4];
  const bool nome = !Endereco(host, a);
  if (nome) {
    const std::uint8_t marca[4] = {0, 0, 0, 1};
    b.insert(b.end(), marca, marca + 4);
  } else {
    b.insert(b.end(), a, a + 4);
  }
  PorTexto(b, usuario);
  // Sent even for an empty user: the proxy finds the end of the user, and with it the start of a
  // 4a name, by this zero.
  b.push_back(0);
  if (nome) {
    PorTexto(b, host);
    b.push_back(0);
  }
  return b;
}

RespostaSocks LerRespostaSocks(RespostaEsperadaSocks esperada, const std::uint8_t* bytes,
                               std::size_t quantidade) {
  using Estado = RespostaSocks::Estado;
  RespostaSocks r;
  if (quantidade < 2) return r;
  // The second byte holds the code in all four replies; for Metodo5 it is the chosen method, which
  // tells the caller whether a login must follow.
  r.codigo = bytes[1];
  std::size_t tamanho = 0;
  switch (esperada) {
    case RespostaEsperadaSocks::Conexao4:
      if (r.codigo != kSocks4Sucesso) {
        r.estado = Estado::Falha;
        return r;
      }
      tamanho = kTamResposta4;
      break;
    case RespostaEsperadaSocks::Metodo5:
      if (r.codigo != kSocks5MetodoNenhum && r.codigo != kSocks5MetodoUsuarioSenha) {
        r.estado = Estado::Falha;
        return r;
      }
      tamanho = kTamResposta5Curta;
      break;
    case RespostaEsperadaSocks::Autorizacao5:
      if (r.codigo != 0) {
        r.estado = Estado::Falha;
        return r;
      }
      tamanho = kTamResposta5Curta;
      break;
    case RespostaEsperadaSocks::Conexao5:
      if (r.codigo != 0) {
        r.estado = Estado::Falha;
        return r;
      }
      // The length of this reply depends on its address type, the fourth byte, so nothing can be
      // settled before it arrives.
      if (quantidade < kCabecalhoConexao5) return r;
      switch (bytes[3]) {
        case kTipoIPv4: tamanho = kCabecalhoConexao5 + 4 + kPortaConexao5; break;
        case kTipoIPv6: tamanho = kCabecalhoConexao5 + 16 + kPortaConexao5; break;
        case kTipoNome:
          if (quantidade < kCabecalhoConexao5 + 1) return r;
          // A name brings its own length in the fifth byte: with 11 characters the reply is 4 + 1
          // + 11 + 2 = 18 bytes, against 10 for IPv4 and 22 for IPv6.
          tamanho = kCabecalhoConexao5 + 1 + bytes[4] + kPortaConexao5;
          break;
        default:
          r.estado = Estado::Invalida;
          return r;
      }
      break;
  }
  if (quantidade < tamanho) return r;
  // Set for a reply with bytes after it too, so a size above zero does not by itself mean success.
  r.tamanho = tamanho;
  r.estado = quantidade == tamanho ? Estado::Sucesso : Estado::Invalida;
  return r;
}
