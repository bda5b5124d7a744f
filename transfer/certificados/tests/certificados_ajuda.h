// What the certificate tests share: a fixed clock, one certificate factory
// per test program, a per-test folder and the openssl command line tool.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/relogio.h"
#include "testing/executar_processo.h"
#include "testing/fabrica_certificados.h"
#include "testing/pasta_temporaria.h"

// 06/12/2025 05:46:40 UTC.
inline constexpr std::int64_t kAgoraTeste = 1765000000;

inline FabricaCertificados& Fabrica() {
  static FabricaCertificados fabrica;
  return fabrica;
}

// Runs /usr/bin/openssl with the arguments; the test fails on a nonzero exit.
inline ResultadoProcesso RodarOpenSSL(const std::vector<std::string>& argumentos) {
  PedidoProcesso pedido;
  pedido.programa = "/usr/bin/openssl";
  pedido.argumentos = argumentos;
  ResultadoProcesso r = ExecutarProcesso(pedido);
  EXPECT_EQ(r.erro_partida, 0);
  EXPECT_EQ(r.status, 0) << r.erros;
  return r;
}

class CertificadosTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    DefinirRelogio([] { return Instante{kAgoraTeste, 0}; });
  }
  void TearDown() override { DefinirRelogio({}); }

  std::string Caminho(const std::string& nome) const { return pasta_.Caminho() + "/" + nome; }

  // Issues the certificate and writes it as <nome>.pem in the test folder.
  std::string Gravar(const PedidoCertificado& pedido, const std::string& nome = "cert") {
    CertificadoFabricado c = Fabrica().Emitir(pedido);
    std::string caminho = Caminho(nome + ".pem");
    EXPECT_TRUE(c.GravarCertificado(caminho));
    return caminho;
  }

  PastaTemporaria pasta_{"zuvcert"};
};
