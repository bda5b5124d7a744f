// The system resolver on names that never leave the machine.
#include "platform/resolvedor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Gives dotted text in the order of the addresses, so a failed comparison prints readable values
// instead of raw structs.
std::vector<std::string> Textos(const std::vector<in_addr>& enderecos) {
  std::vector<std::string> t;
  for (const in_addr& a : enderecos) {
    char b[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, b, sizeof b);
    t.emplace_back(b);
  }
  return t;
}

TEST(ResolvedorSistema, EnderecosDeLocalhostEDeTextoPontuado) {
  Resolvedor& r = ResolvedorSistema();
  std::vector<in_addr> e;
  ASSERT_EQ(r.EnderecosDoNome("127.0.0.1", e), 0);
  EXPECT_EQ(Textos(e), std::vector<std::string>{"127.0.0.1"});
  ASSERT_EQ(r.EnderecosDoNome("localhost", e), 0);
  std::vector<std::string> t = Textos(e);
  // Membership and not equality, since the hosts file may give localhost further addresses.
  EXPECT_NE(std::find(t.begin(), t.end(), "127.0.0.1"), t.end());
  EXPECT_NE(r.EnderecosDoNome("", e), 0);
}

TEST(ResolvedorSistema, NomeDoEnderecoDeLoopback) {
  in_addr a{};
  inet_pton(AF_INET, "127.0.0.1", &a);
  NomesEndereco n;
  ASSERT_TRUE(ResolvedorSistema().NomesDoEndereco(a, n));
  EXPECT_FALSE(n.nome.empty());
}

TEST(ResolvedorSistema, ServicoAusenteDaOPadrao) {
  // The name is expected to be absent from the services table, so the port passed as the default
  // comes back.
  EXPECT_EQ(ResolvedorSistema().PortaDoServico("ZuvServer", "tcp", 8017), 8017);
}

TEST(ResolvedorSistema, OInjetadoValeAteSerRetirado) {
  struct Fixo final : Resolvedor {
    int EnderecosDoNome(const std::string&, std::vector<in_addr>& e) override {
      e.clear();
      return 1;
    }
    bool NomesDoEndereco(in_addr, NomesEndereco&) override { return false; }
    int PortaDoServico(const std::string&, const std::string&, int) override { return 5; }
  } fixo;
  // fixo is a local of this test, so nullptr has to withdraw it before the test ends; an EXPECT
  // and not an ASSERT in between keeps a failure from skipping that step.
  DefinirResolvedor(&fixo);
  EXPECT_EQ(ResolvedorAtual().PortaDoServico("ZuvServer", "tcp", 8017), 5);
  DefinirResolvedor(nullptr);
  // Comparing addresses shows that it is the same object, not merely an equal one.
  EXPECT_EQ(&ResolvedorAtual(), &ResolvedorSistema());
}

}  // namespace
