// The facts of the company's e-CNPJ certificate.
#include "transfer/certificados/infos_certificado.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "support/tests/captura_log_ajuda.h"
#include "transfer/certificados/tests/certificados_ajuda.h"

namespace {

class InfosTeste : public CertificadosTeste {
 protected:
  // The configuration and the time zone belong to the whole process, so a test that changes either
  // would alter the dates or the mode seen by the next. tzset makes the C library take up the new
  // TZ.
  void TearDown() override {
    ReiniciarConfiguracaoTEF();
    setenv("TZ", "UTC", 1);
    tzset();
    CertificadosTeste::TearDown();
  }
  char mensagem_[300] = {};
};

TEST_F(InfosTeste, FatosDoECNPJ) {
  PedidoCertificado pedido = PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste);
  // The serial number is expected in decimal: 0x0123456789ABCDEF is 81985529216486895.
  pedido.numero_serie = 0x0123456789ABCDEF;
  std::string arquivo = Gravar(pedido);
  CapturaLog log(7);
  ASSERT_EQ(ObterInfosCertificado(arquivo.c_str(), mensagem_, sizeof mensagem_, ModoCertificado::A1), 1);
  const InfosCertificado& i = InfosCertificadoAtuais();
  EXPECT_STREQ(i.cnpj, "12.345.678/0001-95");
  // The holder is the whole common name, with the CNPJ after the colon, whereas the second
  // responsible name is the company name alone.
  EXPECT_STREQ(i.titular, "EMPRESA TESTE LTDA:12345678000195");
  EXPECT_STREQ(i.cpf, "123.456.789-09");
  ASSERT_EQ(i.quantidadeResponsaveis, 2);
  EXPECT_STREQ(i.responsaveis[0], "FULANO DE TAL");
  EXPECT_STREQ(i.responsaveis[1], "EMPRESA TESTE LTDA");
  EXPECT_STREQ(i.emissor, "AC ZUV Teste v1");
  EXPECT_STREQ(i.numeroSerie, "81985529216486895");
  // Validity runs from one day before kAgoraTeste to 365 days after it, at the same time of day.
  EXPECT_STREQ(i.inicioValidade, "05/12/2025 05:46:40");
  EXPECT_STREQ(i.fimValidade, "06/12/2026 05:46:40");
  EXPECT_EQ(i.fimValidadeSegundos, pedido.fim);
  EXPECT_STREQ(mensagem_, "");
  EXPECT_TRUE(
      log.Contem("Dono: /C=BR/O=ICP-Brasil/ST=SP/L=Sao Paulo/OU=Secretaria da Receita Federal do "
                 "Brasil - RFB/OU=RFB e-CNPJ A1/CN=EMPRESA TESTE LTDA:12345678000195"))
      << log.Texto();
  EXPECT_TRUE(log.Contem("  CEI: 12.345.67890/12"));
}

TEST_F(InfosTeste, ValidadeEmHoraLocal) {
  setenv("TZ", "America/Sao_Paulo", 1);
  tzset();
  std::string arquivo = Gravar(PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste));
  ASSERT_EQ(ObterInfosCertificado(arquivo.c_str(), mensagem_, sizeof mensagem_, ModoCertificado::A1), 1);
  // Sao Paulo is three hours behind UTC, so 05:46:40 becomes 02:46:40. The end in seconds does not
  // depend on the zone.
  EXPECT_STREQ(InfosCertificadoAtuais().inicioValidade, "05/12/2025 02:46:40");
  EXPECT_EQ(InfosCertificadoAtuais().fimValidadeSegundos, kAgoraTeste + 365 * kUmDia);
}

TEST_F(InfosTeste, OsDoisPrimeirosNomes) {
  PedidoCertificado pedido = PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste);
  // Only two names are kept, in certificate order. The value 00000 takes no place, otherwise
  // SEGUNDO would not come second, and RAZAO arrives when both are filled. With no entry for CNPJ
  // or CPF in this list, those facts stay empty.
  pedido.outros_nomes = {{"2.16.76.1.3.2", "PRIMEIRO"},
                         {"2.16.76.1.3.8", "00000"},
                         {"2.16.76.1.3.2", "SEGUNDO"},
                         {"2.16.76.1.3.8", "RAZAO"}};
  std::string arquivo = Gravar(pedido);
  ASSERT_EQ(ObterInfosCertificado(arquivo.c_str(), mensagem_, sizeof mensagem_, ModoCertificado::A1), 1);
  const InfosCertificado& i = InfosCertificadoAtuais();
  ASSERT_EQ(i.quantidadeResponsaveis, 2);
  EXPECT_STREQ(i.responsaveis[0], "PRIMEIRO");
  EXPECT_STREQ(i.responsaveis[1], "SEGUNDO");
  EXPECT_STREQ(i.cnpj, "");
  EXPECT_STREQ(i.cpf, "");
}

// One pairing of certificate type and program mode. A resultado of 1 goes with an empty message, 0
// with the full error text.
struct CasoModo {
  const char* nome;
  const char* unidade;  // OU that tells the type
  ModoCertificado modo;
  int resultado;
  const char* mensagem;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CasoModo; failures then show the case's name instead of its raw bytes.
void PrintTo(const CasoModo& c, std::ostream* os) { *os << c.nome; }

class ModoTeste : public InfosTeste, public ::testing::WithParamInterface<CasoModo> {};

TEST_P(ModoTeste, TipoDoCertificadoContraOModo) {
  const CasoModo& caso = GetParam();
  PedidoCertificado pedido = PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste);
  // Replaces the whole subject, so that the case's OU is the only part naming A1 or A3.
  pedido.sujeito = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"OU", caso.unidade}, {"CN", "EMPRESA:12345678000195"}};
  std::string arquivo = Gravar(pedido);
  EXPECT_EQ(ObterInfosCertificado(arquivo.c_str(), mensagem_, sizeof mensagem_, caso.modo), caso.resultado);
  EXPECT_STREQ(mensagem_, caso.mensagem);
  // The certificate does carry a CNPJ, so an empty one shows that a refused certificate leaves no
  // facts, not even those of an earlier test.
  if (caso.resultado == 0) {
    EXPECT_STREQ(InfosCertificadoAtuais().cnpj, "");
  }
}

constexpr char kA1MasA3[] =
    "E#C7808: O programa ZUVSEND foi configurado para usar e-CNPJ tipo A1 mas na base de certificados está "
    "selecionado um e-CNPJ tipo A3!";
constexpr char kA3MasA1[] =
    "E#C7809: O programa ZUVSEND foi configurado para usar e-CNPJ tipo A3 mas na base de certificados está "
    "selecionado um e-CNPJ tipo A1!";

// A mode not yet read (NaoLido) behaves as A1 and refuses an A3 certificate. The names become part
// of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Casos, ModoTeste,
    ::testing::Values(CasoModo{"a1_em_a1", "RFB e-CNPJ A1", ModoCertificado::A1, 1, ""},
                      CasoModo{"pj_a3_em_a1", "Certificado PJ A3", ModoCertificado::A1, 0, kA1MasA3},
                      CasoModo{"pessoa_juridica_a3_em_a1", "Pessoa Juridica A3", ModoCertificado::A1, 0,
                               kA1MasA3},
                      CasoModo{"a3_sem_leitura_e_a1", "RFB e-CNPJ A3", ModoCertificado::NaoLido, 0, kA1MasA3},
                      CasoModo{"a1_em_a3", "RFB e-CNPJ A1", ModoCertificado::A3, 0, kA3MasA1},
                      CasoModo{"a3_em_a3", "Pessoa Juridica A3", ModoCertificado::A3, 1, ""}),
    [](const auto& info) { return std::string(info.param.nome); });

// Without a mode argument the published configuration decides: set to A3, it refuses the A1
// certificate and accepts the A3 one.
TEST_F(InfosTeste, ModoDaConfiguracao) {
  auto configuracao = std::make_shared<ConfiguracaoTEF>();
  configuracao->modo_certificado = ModoCertificado::A3;
  PublicarConfiguracaoTEF(configuracao);
  std::string arquivo = Gravar(PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste));
  EXPECT_EQ(ObterInfosCertificado(arquivo.c_str(), mensagem_, sizeof mensagem_), 0);
  EXPECT_STREQ(mensagem_, kA3MasA1);
  DadosECNPJ a3;
  a3.a3 = true;
  arquivo = Gravar(PedidoECNPJ(a3, JanelaValidade::Valido, kAgoraTeste), "a3");
  EXPECT_EQ(ObterInfosCertificado(arquivo.c_str(), mensagem_, sizeof mensagem_), 1);
  EXPECT_STREQ(InfosCertificadoAtuais().cnpj, "12.345.678/0001-95");
}

TEST_F(InfosTeste, CertificadoFeitoPeloPrograma_openssl) {
  std::string conf = Caminho("req.cnf");
  // The first value holds eight digits and then the CPF, so 2512199098765432100 gives 98765432100,
  // expected as 987.654.321-00. It is an octet string while the other two are UTF8 strings, so
  // both encodings get read.
  EscreverArquivoTeste(conf,
                       "[req]\ndistinguished_name=dn\n[dn]\n[ext]\nsubjectAltName=@san\n[san]\n"
                       "otherName.1=2.16.76.1.3.4;FORMAT:ASCII,OCTETSTRING:2512199098765432100\n"
                       "otherName.2=2.16.76.1.3.2;UTF8:CICLANO\n"
                       "otherName.3=2.16.76.1.3.3;UTF8:99888777000166\n");
  std::string arquivo = Caminho("req.pem");
  // The certificate is self-signed, hence the same name as holder and issuer. Its 30-digit serial
  // number does not fit in 64 bits, so it can come out right only if converted as a big number.
  RodarOpenSSL({"req",
                "-x509",
                "-newkey",
                "ec",
                "-pkeyopt",
                "ec_paramgen_curve:P-256",
                "-nodes",
                "-keyout",
                Caminho("req.key"),
                "-out",
                arquivo,
                "-subj",
                "/C=BR/O=ICP-Brasil/CN=AC Propria/OU=PJ A3",
                "-set_serial",
                "123456789012345678901234567890",
                "-days",
                "2",
                "-config",
                conf,
                "-extensions",
                "ext"});
  ASSERT_EQ(ObterInfosCertificado(arquivo.c_str(), mensagem_, sizeof mensagem_, ModoCertificado::A3), 1);
  const InfosCertificado& i = InfosCertificadoAtuais();
  EXPECT_STREQ(i.cnpj, "99.888.777/0001-66");
  EXPECT_STREQ(i.titular, "AC Propria");
  EXPECT_STREQ(i.cpf, "987.654.321-00");
  EXPECT_STREQ(i.responsaveis[0], "CICLANO");
  EXPECT_STREQ(i.emissor, "AC Propria");
  EXPECT_STREQ(i.numeroSerie, "123456789012345678901234567890");

  // The end of validity as the tool prints it, in the local form.
  ResultadoProcesso r = RodarOpenSSL({"x509", "-in", arquivo, "-noout", "-enddate"});
  // The tool dates the certificate by the system clock, not by the fixed test clock, so the
  // expected end must be read back from the certificate.
  std::tm tm{};
  ASSERT_NE(strptime(r.saida.c_str(), "notAfter=%b %d %H:%M:%S %Y GMT", &tm), nullptr) << r.saida;
  // timegm takes the fields as UTC, matching the GMT that openssl prints.
  EXPECT_EQ(i.fimValidadeSegundos, static_cast<std::int64_t>(timegm(&tm)));
  char esperado[50];
  // tm_mon counts from 0 and tm_year from 1900. These are UTC fields, so the text equals the local
  // form only while the process runs in UTC.
  std::snprintf(esperado, sizeof esperado, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  EXPECT_STREQ(i.fimValidade, esperado);
}

TEST_F(InfosTeste, ArquivoIlegivelEsvaziaOsFatos) {
  std::string arquivo = Gravar(PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste));
  ASSERT_EQ(ObterInfosCertificado(arquivo.c_str(), mensagem_, sizeof mensagem_, ModoCertificado::A1), 1);
  // Taken before the failing read on purpose: that read publishes empty facts, yet this reference
  // must keep showing the old ones, so publishing may not overwrite or free the earlier set.
  const InfosCertificado& antes = InfosCertificadoAtuais();
  EXPECT_EQ(ObterInfosCertificado(Caminho("nao-existe.pem").c_str(), mensagem_, sizeof mensagem_,
                                  ModoCertificado::A1),
            0);
  EXPECT_STREQ(InfosCertificadoAtuais().cnpj, "");
  EXPECT_EQ(InfosCertificadoAtuais().fimValidadeSegundos, 0);
  // A reader that kept the earlier facts still sees them whole.
  EXPECT_STREQ(antes.cnpj, "12.345.678/0001-95");
}

}  // namespace
