/*
 * Checks the text that describes an ICP-Brasil certificate, using certificates issued on the spot
 * with chosen subject, alternative names, e-mails and serial. Emitir builds the certificate,
 * DescreverCertificadoICP turns it into a list of name=value fields, and the tests compare that
 * with literal text. The fingerprint is worked out separately by the openssl program.
 * ObterInfoICP_brasil is tested for its fixed-size output area and its error messages.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/relogio.h"
#include "support/verificacao_pkcs7.h"
#include "testing/executar_processo.h"
#include "testing/fabrica_certificados.h"
#include "testing/pasta_temporaria.h"

namespace {

class InfoICPBrasilTest : public ::testing::Test {
 protected:
  CertificadoFabricado Emitir(std::vector<std::pair<std::string, std::string>> sujeito,
                              std::vector<OutroNome> outros, std::vector<std::string> emails = {},
                              std::int64_t serie = 0x1234) {
    PedidoCertificado p;
    p.sujeito = std::move(sujeito);
    p.outros_nomes = std::move(outros);
    p.emails = std::move(emails);
    p.numero_serie = serie;
    // The validity period is worked out from the current time, so the certificate is valid
    // whenever the test runs.
    auto periodo = PeriodoDe(JanelaValidade::Valido, Agora().segundos);
    p.inicio = periodo.first;
    p.fim = periodo.second;
    return fabrica_.Emitir(p);
  }

  // The SHA-1 fingerprint as the openssl program prints it, lower case without colons.
  std::string ImpressaoDigital(const CertificadoFabricado& c) {
    // Goes through a PEM file and an outside program, so the expected hash does not come from the
    // code under test. It needs /usr/bin/openssl.
    EXPECT_TRUE(c.GravarCertificado(pasta_.Caminho() + "/c.pem"));
    PedidoProcesso pedido;
    pedido.programa = "/usr/bin/openssl";
    pedido.argumentos = {"x509", "-in", pasta_.Caminho() + "/c.pem", "-noout", "-fingerprint", "-sha1"};
    ResultadoProcesso r = ExecutarProcesso(pedido);
    EXPECT_EQ(r.status, 0) << r.erros;
    std::string hexa;
    // The digest follows the '=' of the output; colons and the line end are dropped and the
    // letters lowered, to match the text's form.
    auto igual = r.saida.find('=');
    for (std::size_t i = igual + 1; i < r.saida.size(); ++i) {
      char ch = r.saida[i];
      if (ch == ':' || ch == '\n') continue;
      hexa += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return hexa;
  }

  PastaTemporaria pasta_{"zuvicp"};
  FabricaCertificados fabrica_;
};

// String type for the alternative names here; only the INSS number of the first test is an octet
// string, so both encodings get read.
constexpr int P = V_ASN1_PRINTABLESTRING;

TEST_F(InfoICPBrasilTest, ECNPJ) {
  DadosECNPJ d;
  CertificadoFabricado c =
      Emitir({{"C", "BR"}, {"O", "ICP-Brasil"}, {"OU", "SRF e-CNPJ"}, {"CN", "EMPRESA:12345678000195"}},
             {{"2.16.76.1.3.4", ValorDadosPessoa(d), P},
              {"2.16.76.1.3.2", "FULANO DE TAL", P},
              {"2.16.76.1.3.3", "12345678000195", P},
              {"2.16.76.1.3.7", "123456789012", V_ASN1_OCTET_STRING},
              {"2.16.76.1.3.1", "000000000000000000000000000000", P}},  // an e-CPF field: nothing
             {"contato@empresa.com.br"});
  std::string texto, msg;
  ASSERT_EQ(DescreverCertificadoICP(c.certificado.get(), texto, msg), 0) << msg;
  // The whole text is compared, so field order matters too: it is the same whatever the order of
  // the names in the certificate, where the responsible person's data comes first. The serial is
  // printed in hexadecimal, 0x1234 as 1234.
  EXPECT_EQ(texto, "HASH do Certificado=" + ImpressaoDigital(c) +
                       ",Certificado=SRF e-CNPJ,Numero de Serie=1234"
                       ",Data de Nascimento=01021980,CPF=12345678909,NIS=00012345678,RG=000000123456789"
                       ",RG-Expedidor=SSPSP,Responsavel=FULANO DE TAL,CNPJ Titular=12345678000195"
                       ",Cadastro INSS=123456789012,Email=contato@empresa.com.br");
}

TEST_F(InfoICPBrasilTest, ECPFENenhumDosDois) {
  // Fixed-width fields in one string: 8 digits of birth date, 11 of CPF, 11 of NIS, 15 of RG, and
  // then the issuing body.
  const std::string pessoa = "01021980" "12345678909" "00012345678" "000000123456789" "SSPSP";
  // The voter data is cut by position as well: 12 digits of title, 3 of zone, 4 of section, and
  // the rest is city and state, with its trailing blanks kept.
  const std::vector<OutroNome> outros = {{"2.16.76.1.3.1", pessoa, P},
                                         {"2.16.76.1.3.5", "001234567890123" "4567" "SAO PAULO SP          ", P},
                                         {"2.16.76.1.3.6", "000000000000", P},
                                         {"2.16.76.1.3.3", "12345678000195", P}};  // an e-CNPJ field: nothing
  CertificadoFabricado cpf = Emitir({{"OU", "SRF e-CPF"}, {"CN", "FULANO"}}, outros, {}, 0x80);
  std::string texto, msg;
  ASSERT_EQ(DescreverCertificadoICP(cpf.certificado.get(), texto, msg), 0) << msg;
  // The serial's sign byte stays, as the DER holds it.
  EXPECT_NE(texto.find(",Certificado=SRF e-CPF,Numero de Serie=0080,"), std::string::npos) << texto;
  // Comparing all that follows the CPF also shows that the e-CNPJ field added nothing.
  EXPECT_EQ(texto.substr(texto.find(",CPF=")),
            ",CPF=12345678909,NIS=00012345678,RG=000000123456789,Orgao Expedidor da RG=SSPSP"
            ",Titulo de Eleitor=001234567890,Zona=123,Secao=4567,Municipio e UF=SAO PAULO SP          "
            ",Cadastro INSS=000000000000");

  // The OU decides which fields are read. This one is neither of the two known texts, so the same
  // names give no certificate type and no holder data, just serial and e-mail.
  CertificadoFabricado outro = Emitir({{"OU", "RFB e-CNPJ A1"}, {"CN", "X"}}, outros, {"a@b.c"});
  ASSERT_EQ(DescreverCertificadoICP(outro.certificado.get(), texto, msg), 0) << msg;
  EXPECT_EQ(texto.find(",Certificado="), std::string::npos);
  EXPECT_EQ(texto.substr(texto.find(",Numero de Serie=")), ",Numero de Serie=1234,Email=a@b.c");
}

TEST_F(InfoICPBrasilTest, FalhasEExportacao) {
  CertificadoFabricado sem_nomes = Emitir({{"OU", "SRF e-CNPJ"}, {"CN", "X"}}, {});
  char msg[300] = {};
  char saida[kTamTextoInfoICP] = {};
  // Goes in as the size of the area; comes back as the size needed or the length written.
  int tamanho = sizeof(saida);
  EXPECT_EQ(ObterInfoICP_brasil(sem_nomes.certificado.get(), saida, &tamanho, msg, sizeof(msg)), -1);
  EXPECT_STREQ(msg, "E#C4702: O certificado não tem nome alternativo para o assuntol!\n");

  CertificadoFabricado c = Emitir({{"OU", "SRF e-CNPJ"}, {"CN", "X"}}, {{"2.16.76.1.3.3", "12345678000195", P}});
  std::string texto, erro;
  ASSERT_EQ(DescreverCertificadoICP(c.certificado.get(), texto, erro), 0);
  tamanho = 10;
  EXPECT_EQ(ObterInfoICP_brasil(c.certificado.get(), saida, &tamanho, msg, sizeof(msg)), -1);
  // The size needed includes the terminator, so it is one more than the text length.
  EXPECT_EQ(tamanho, static_cast<int>(texto.size()) + 1);
  EXPECT_EQ(std::string(msg), "E#C4705: Tamanho da área de mensagem é insuficiente. Precisa ter ao menos " +
                                  std::to_string(texto.size() + 1) + " bytes.\n");
  // Exactly the size needed.
  EXPECT_EQ(ObterInfoICP_brasil(c.certificado.get(), saida, &tamanho, msg, sizeof(msg)), 0);
  // The call above passed the size reported by the failed one, which is just enough; on success
  // the length comes back without the terminator.
  EXPECT_EQ(tamanho, static_cast<int>(texto.size()));
  EXPECT_EQ(std::string(saida), texto);
  EXPECT_NE(texto.find(",CNPJ Titular=12345678000195"), std::string::npos);
}

}  // namespace
