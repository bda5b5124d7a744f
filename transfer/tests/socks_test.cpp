#include "transfer/socks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

BytesSocks B(std::initializer_list<int> v) {
  BytesSocks b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}
BytesSocks B(const std::string& s) { return BytesSocks(s.begin(), s.end()); }
BytesSocks operator+(BytesSocks a, const BytesSocks& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Bytes as RFC 1928, RFC 1929 and the SOCKS 4 / 4a descriptions lay them out.
TEST(SocksMensagens, PedidosByteAByte) {
  EXPECT_EQ(MontarSaudacaoSocks5(), B({0x05, 0x02, 0x00, 0x02}));

  BytesSocks b;
  ASSERT_TRUE(MontarConexaoSocks5("10.1.2.3", 8017, b));
  EXPECT_EQ(b, B({0x05, 0x01, 0x00, 0x01, 10, 1, 2, 3, 0x1F, 0x51}));
  ASSERT_TRUE(MontarConexaoSocks5("localhost", 443, b));
  EXPECT_EQ(b, B({0x05, 0x01, 0x00, 0x03, 9}) + B("localhost") + B({0x01, 0xBB}));
  EXPECT_FALSE(MontarConexaoSocks5(std::string(256, 'a'), 1, b));
  EXPECT_TRUE(b.empty());

  ASSERT_TRUE(MontarUsuarioSenhaSocks5("ana", "s3", b));
  EXPECT_EQ(b, B({0x01, 3}) + B("ana") + B({2}) + B("s3"));
  ASSERT_TRUE(MontarUsuarioSenhaSocks5(std::string(255, 'u'), "", b));
  EXPECT_EQ(b.size(), 1u + 1 + 255 + 1);
  EXPECT_FALSE(MontarUsuarioSenhaSocks5(std::string(256, 'u'), "p", b));
  EXPECT_FALSE(MontarUsuarioSenhaSocks5("u", std::string(300, 'p'), b));
  EXPECT_TRUE(b.empty());

  EXPECT_EQ(MontarPedidoSocks4("192.168.0.9", 8017, "fulano"),
            B({0x04, 0x01, 0x1F, 0x51, 192, 168, 0, 9}) + B("fulano") + B({0}));
  // SOCKS 4a: 0.0.0.1, the user and the name, each ended by a zero byte.
  EXPECT_EQ(MontarPedidoSocks4("srv.example", 80, ""),
            B({0x04, 0x01, 0x00, 0x50, 0, 0, 0, 1, 0}) + B("srv.example") + B({0}));
}

struct CasoResposta {
  const char* nome;
  RespostaEsperadaSocks esperada;
  BytesSocks bytes;
  RespostaSocks::Estado estado;
  int codigo;
  std::size_t inteira = 0;  // with bytes behind the reply: the reply's own length
};

// Each reply fed as it would arrive split at every position: the prefixes
// give Incompleta (or an early failure once the code byte is there), the
// whole gives the verdict.
TEST(SocksRespostas, TabelaDivididaEmCadaPosicao) {
  using E = RespostaSocks::Estado;
  using R = RespostaEsperadaSocks;
  const CasoResposta casos[] = {
      {"v4 ok", R::Conexao4, B({0, 90, 0, 0, 0, 0, 0, 0}), E::Sucesso, 90},
      {"v4 91", R::Conexao4, B({0, 91}), E::Falha, 91},
      {"v4 ok e sobra", R::Conexao4, B({0, 90, 0, 0, 0, 0, 0, 0, 'X'}), E::Invalida, 90, 8},
      {"microsocks a v4", R::Conexao4, B({5, 0xFF}), E::Falha, 255},
      {"metodo 00", R::Metodo5, B({5, 0}), E::Sucesso, 0},
      {"metodo 02", R::Metodo5, B({5, 2}), E::Sucesso, 2},
      {"metodo FF", R::Metodo5, B({5, 0xFF}), E::Falha, 255},
      {"metodo 01 nao oferecido", R::Metodo5, B({5, 1}), E::Falha, 1},
      {"metodo e sobra", R::Metodo5, B({5, 0, 0}), E::Invalida, 0, 2},
      {"senha aceita", R::Autorizacao5, B({1, 0}), E::Sucesso, 0},
      {"senha recusada", R::Autorizacao5, B({1, 1}), E::Falha, 1},
      {"conexao tipo 1", R::Conexao5, B({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), E::Sucesso, 0},
      {"conexao tipo 3", R::Conexao5, B({5, 0, 0, 3, 4}) + B("host") + B({0, 80}), E::Sucesso, 0},
      {"conexao tipo 4", R::Conexao5, B({5, 0, 0, 4}) + BytesSocks(16, 0) + B({0, 80}), E::Sucesso,
       0},
      {"conexao tipo 9", R::Conexao5, B({5, 0, 0, 9, 1, 2, 3, 4, 0, 0}), E::Invalida, 0},
      {"conexao recusada", R::Conexao5, B({5, 5}), E::Falha, 5},
      {"conexao e sobra", R::Conexao5, B({5, 0, 0, 1, 0, 0, 0, 0, 0, 0, 'O'}), E::Invalida, 0, 10},
  };
  for (const CasoResposta& c : casos) {
    SCOPED_TRACE(c.nome);
    for (std::size_t n = 0; n < c.bytes.size(); ++n) {
      RespostaSocks r = LerRespostaSocks(c.esperada, c.bytes.data(), n);
      if (n == c.inteira && c.inteira != 0) {
        EXPECT_EQ(r.estado, E::Sucesso);  // the extra byte has not come yet
        continue;
      }
      if (r.estado != E::Incompleta) {
        // Only a failure code may be acted on before the whole reply.
        EXPECT_TRUE(r.estado == E::Falha || r.estado == E::Invalida) << n;
        EXPECT_EQ(r.estado, c.estado) << n;
      }
      EXPECT_NE(r.estado, E::Sucesso) << n;
    }
    RespostaSocks r = LerRespostaSocks(c.esperada, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.estado, c.estado);
    EXPECT_EQ(r.codigo, c.codigo);
    if (c.estado == E::Sucesso) {
      EXPECT_EQ(r.tamanho, c.bytes.size());
    }
  }
}

TEST(SocksMensagens, EnderecoPontuado) {
  EXPECT_TRUE(EhEnderecoIPv4("127.0.0.1"));
  EXPECT_FALSE(EhEnderecoIPv4("localhost"));
  EXPECT_FALSE(EhEnderecoIPv4("1.2.3"));
  EXPECT_FALSE(EhEnderecoIPv4(""));
}

}  // namespace
