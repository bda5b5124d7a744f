// The SOCKS 4, 4a and 5 messages of the client and the reader of the proxy's
// replies, as pure byte functions (no socket, no log).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kMaxCampoSocks5 = 255;  // one length byte each (RFC 1929, RFC 1928)
inline constexpr std::uint8_t kSocks4Sucesso = 90;
inline constexpr std::uint8_t kSocks5MetodoNenhum = 0x00;
inline constexpr std::uint8_t kSocks5MetodoUsuarioSenha = 0x02;
inline constexpr std::uint8_t kSocks5SemMetodo = 0xFF;

using BytesSocks = std::vector<std::uint8_t>;

// 05 02 00 02: offers no authentication and user/password.
BytesSocks MontarSaudacaoSocks5();
// 01, user length, user, password length, password. false (nothing built)
// when either is longer than 255 bytes.
bool MontarUsuarioSenhaSocks5(std::string_view usuario, std::string_view senha, BytesSocks& saida);
// 05 01 00 01 address port for a dotted host, else 05 01 00 03 length name
// port. false when the name is empty or longer than 255 bytes.
bool MontarConexaoSocks5(std::string_view host, std::uint16_t porta, BytesSocks& saida);
// 04 01 port address user 00; a host that is not a dotted address goes as
// SOCKS 4a: address 0.0.0.1, then the name and 00.
BytesSocks MontarPedidoSocks4(std::string_view host, std::uint16_t porta, std::string_view usuario);
// Whether the text is a dotted IPv4 address.
bool EhEnderecoIPv4(std::string_view host);

// Which reply the client waits for.
enum class RespostaEsperadaSocks { Conexao4, Metodo5, Autorizacao5, Conexao5 };

struct RespostaSocks {
  enum class Estado { Incompleta, Sucesso, Falha, Invalida } estado = Estado::Incompleta;
  int codigo = 0;                // the reply's code byte, once present
  std::size_t tamanho = 0;       // bytes of the whole reply (Sucesso)
};

// Reads the bytes received so far. A failure code is reported as soon as the
// code byte is there; success only once the whole reply is, and then only
// when no byte follows it (anything after a reply is Invalida, as is an
// unknown SOCKS 5 address type).
RespostaSocks LerRespostaSocks(RespostaEsperadaSocks esperada, const std::uint8_t* bytes,
                               std::size_t quantidade);
