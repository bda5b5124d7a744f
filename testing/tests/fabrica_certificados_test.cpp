// The certificate factory, checked with the openssl command line tool: the
// chain verifies, the windows, subjects, usages and keys are what was asked.
#include "testing/fabrica_certificados.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"

namespace {

// No shell is involved, so an argument with a space, such as "pass:senha a3", reaches openssl
// whole.
ResultadoProcesso OpenSSL(const std::vector<std::string>& argumentos) {
  PedidoProcesso pedido;
  pedido.programa = "/usr/bin/openssl";
  pedido.argumentos = argumentos;
  return ExecutarProcesso(pedido);
}

class FabricaTeste : public ::testing::Test {
 protected:
  std::string Caminho(const std::string& nome) const { return pasta_.Caminho() + "/" + nome; }
  // Built on first use and shared by the tests of this fixture in the process, so AC() gives the
  // authority behind each certificate issued here.
  static FabricaCertificados& Fabrica() {
    static FabricaCertificados fabrica;
    return fabrica;
  }
  // Read once per test, so that the windows asked for in a test are all counted from the same
  // instant.
  std::int64_t agora_ = static_cast<std::int64_t>(std::time(nullptr));
  PastaTemporaria pasta_{"zuvfabrica"};
};

TEST_F(FabricaTeste, ECNPJVerificaContraAAC) {
  CertificadoFabricado c = Fabrica().Emitir(PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, agora_));
  ASSERT_TRUE(c.GravarCertificado(Caminho("ecnpj.pem")));
  ASSERT_TRUE(Fabrica().AC().GravarCertificado(Caminho("ac.pem")));
  // Exit status 0 needs both a signature that leads to ac.pem and a window that covers the present
  // time.
  ResultadoProcesso r = OpenSSL({"verify", "-CAfile", Caminho("ac.pem"), Caminho("ecnpj.pem")});
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;

  // The compat name format joins the fields with slashes, which lets one search check that OU
  // comes right before CN, and that CN is the name, a colon and the number.
  r = OpenSSL({"x509", "-in", Caminho("ecnpj.pem"), "-noout", "-subject", "-ext",
               "keyUsage,crlDistributionPoints", "-nameopt", "compat"});
  ASSERT_EQ(r.status, 0) << r.erros;
  EXPECT_NE(r.saida.find("/OU=RFB e-CNPJ A1/CN=EMPRESA TESTE LTDA:12345678000195"), std::string::npos)
      << r.saida;
  EXPECT_NE(r.saida.find("Digital Signature, Non Repudiation, Key Encipherment"), std::string::npos);
  EXPECT_NE(r.saida.find("URI:http://lcr.ac-zuv-teste.example/ac-zuv-teste.crl"), std::string::npos);
}

TEST_F(FabricaTeste, JanelasDeValidade) {
  struct Caso {
    JanelaValidade janela;
    bool valido;
  };
  for (const Caso& c : {Caso{JanelaValidade::AindaNaoValido, false}, Caso{JanelaValidade::Valido, true},
                        Caso{JanelaValidade::Expirado, false}}) {
    CertificadoFabricado x = Fabrica().Emitir(PedidoECNPJ(DadosECNPJ{}, c.janela, agora_));
    ASSERT_TRUE(x.GravarCertificado(Caminho("c.pem")));
    // checkend 0 looks only at the end of the window, so a certificate that is not valid yet also
    // passes; notBefore is compared apart, below.
    ResultadoProcesso r = OpenSSL({"x509", "-in", Caminho("c.pem"), "-noout", "-checkend", "0"});
    bool ainda_vale = r.status == 0;
    EXPECT_EQ(ainda_vale, c.janela != JanelaValidade::Expirado);
    // A null time means now, and a negative result means notBefore has already passed.
    // AindaNaoValido gives false && true, Valido true && true, Expirado true && false, so only the
    // middle one counts as valid.
    EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x.certificado.get()), nullptr) < 0 && ainda_vale, c.valido);
  }
}

TEST_F(FabricaTeste, SujeitoA3SemUsosEChaveComSenha) {
  DadosECNPJ dados;
  dados.a3 = true;
  dados.serial_no_sujeito = true;
  PedidoCertificado pedido = PedidoECNPJ(dados, JanelaValidade::Valido, agora_);
  // With no usages the extension must be left out altogether, not written empty; the search for
  // "X509v3 Key Usage" below relies on that.
  pedido.usos_chave = 0;
  pedido.numero_serie = 987654321;
  CertificadoFabricado c = Fabrica().Emitir(pedido);
  ASSERT_TRUE(c.GravarCertificado(Caminho("a3.pem")));
  ASSERT_TRUE(c.GravarChave(Caminho("a3.key"), "senha a3"));
  ResultadoProcesso r = OpenSSL(
      {"x509", "-in", Caminho("a3.pem"), "-noout", "-subject", "-serial", "-text", "-nameopt", "oneline"});
  ASSERT_EQ(r.status, 0) << r.erros;
  EXPECT_NE(r.saida.find("OU = RFB e-CNPJ A3"), std::string::npos) << r.saida;
  EXPECT_NE(r.saida.find("serialNumber = 12345678000195"), std::string::npos);
  // openssl prints the serial in hexadecimal: 987654321 is 3ADE68B1.
  EXPECT_NE(r.saida.find("serial=3ADE68B1"), std::string::npos);
  EXPECT_EQ(r.saida.find("X509v3 Key Usage"), std::string::npos);

  // The refusal of a wrong password shows that the key file is really encrypted.
  EXPECT_NE(OpenSSL({"pkey", "-in", Caminho("a3.key"), "-passin", "pass:errada", "-noout"}).status, 0);
  r = OpenSSL({"pkey", "-in", Caminho("a3.key"), "-passin", "pass:senha a3", "-pubout"});
  ASSERT_EQ(r.status, 0) << r.erros;
  ResultadoProcesso publica = OpenSSL({"x509", "-in", Caminho("a3.pem"), "-noout", "-pubkey"});
  // The public half derived from the private key file must equal the one inside the certificate,
  // which proves that the two files belong together.
  EXPECT_EQ(r.saida, publica.saida);
  ASSERT_TRUE(c.GravarChave(Caminho("aberta.key")));
  struct stat estado {};
  ASSERT_EQ(stat(Caminho("aberta.key").c_str(), &estado), 0);
  // The mask drops the file type bits. An unencrypted key must be readable and writable by its
  // owner alone.
  EXPECT_EQ(estado.st_mode & 0777, 0600u);
  // Passing -passin keeps openssl from stopping at a prompt should the file turn out to be
  // encrypted.
  EXPECT_EQ(OpenSSL({"pkey", "-in", Caminho("aberta.key"), "-passin", "pass:", "-noout"}).status, 0);
}

// The fields have fixed widths and no separators: 8 + 11 + 11 + 15 + 5 = 50 characters. Shorter
// numbers are padded with zeros on the left, so 12345678 becomes 00012345678; a change in one
// width shifts all that follows.
TEST_F(FabricaTeste, ValorDosDadosDaPessoa) {
  DadosECNPJ d;
  std::string v = ValorDadosPessoa(d);
  EXPECT_EQ(v,
            "01021980"
            "12345678909"
            "00012345678"
            "000000123456789"
            "SSPSP");
}

}  // namespace
