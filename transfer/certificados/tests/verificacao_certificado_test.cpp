// The certificate checks, the printed certificate text with the ICP-Brasil
// otherNames, and the CRL URI list.
#include "transfer/certificados/verificacao_certificado.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/tests/captura_log_ajuda.h"
#include "transfer/certificados/campos_icp.h"
#include "transfer/certificados/carga_certificados.h"
#include "transfer/certificados/tests/certificados_ajuda.h"

namespace {

namespace fs = std::filesystem;

// A value that no CNPJ can equal. If it is still there after the call, the function did not write
// to the buffer.
constexpr char kIntocado[] = "intocado";

struct Cnpj {
  // Room for 14 digits and the terminator. The function leaves a buffer under 15 bytes alone, so a
  // smaller array would make the extraction checks fail.
  char texto[20];
  Cnpj() { std::strcpy(texto, kIntocado); }
};

// ---- ObterCNPJdoCertificado ----

class VerificacaoTeste : public CertificadosTeste {};

// One row for ObterCNPJdoCertificado: the validity window and key usage bits the certificate is
// issued with, the label passed in, and the return value expected for them.
struct CasoValidade {
  const char* nome;
  JanelaValidade janela;
  unsigned usos;
  const char* rotulo;
  int resultado;
  const char* mensagem;  // a level-0 text the log must hold, or none
};

// GoogleTest finds this overload by argument lookup and shows the case name in failures instead of
// the bytes of the struct.
void PrintTo(const CasoValidade& c, std::ostream* os) { *os << c.nome; }

class ValidadeTeste : public CertificadosTeste, public ::testing::WithParamInterface<CasoValidade> {};

TEST_P(ValidadeTeste, ResultadoMensagemECnpjExtraido) {
  const CasoValidade& caso = GetParam();
  PedidoCertificado pedido = PedidoECNPJ(DadosECNPJ{}, caso.janela, kAgoraTeste);
  pedido.usos_chave = caso.usos;
  std::string arquivo = Gravar(pedido);
  CapturaLog log(0);
  Cnpj cnpj;
  EXPECT_EQ(ObterCNPJdoCertificado(caso.rotulo, arquivo.c_str(), cnpj.texto, sizeof cnpj.texto),
            caso.resultado);
  // Checked for every row, also those returning -1 or -2: a failed validity or key usage check
  // does not stop the extraction of the CNPJ.
  EXPECT_STREQ(cnpj.texto, "12345678000195");
  if (caso.mensagem != nullptr) {
    EXPECT_TRUE(log.Contem(caso.mensagem)) << log.Texto();
  } else {
    // Rows without a message must log no error code at all, which would catch a check that
    // complains but still returns 1.
    EXPECT_FALSE(log.Contem("E#C")) << log.Texto();
  }
}

// The two bits that the e-CNPJ label demands. The rows below drop one or both to reach each
// message.
constexpr unsigned kAssinar = KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION;

// The fixed clock stands at 06/12/2025 05:46:40 UTC, so the expired row ended exactly one day
// before. With no usage bits the first check fails, hence E#C6429 and not E#C6430. The last row
// has a usage that cannot sign and still returns 1, because the key usage is examined only for the
// label "e-CNPJ".
INSTANTIATE_TEST_SUITE_P(
    Casos, ValidadeTeste,
    ::testing::Values(
        CasoValidade{"valido", JanelaValidade::Valido, kAssinar, "e-CNPJ", 1, nullptr},
        CasoValidade{"amanha", JanelaValidade::AindaNaoValido, kAssinar, "e-CNPJ", -1,
                     "E#C6414: O certificado e-CNPJ ainda não está válido!"},
        CasoValidade{"expirado", JanelaValidade::Expirado, kAssinar, "e-CNPJ", -2,
                     "E#C6413: O certificado e-CNPJ está com o prazo de validade expirado! Data de "
                     "expiração: Dec  5 05:46:40 2025 GMT"},
        CasoValidade{"sem_nao_repudio", JanelaValidade::Valido, KU_DIGITAL_SIGNATURE, "e-CNPJ", -2,
                     "E#C6430: Na chave do certificado e-CNPJ não existe o 'Não repúdio'!"},
        CasoValidade{"sem_assinatura", JanelaValidade::Valido, KU_NON_REPUDIATION, "e-CNPJ", -2,
                     "E#C6429: A chave do certificado e-CNPJ não permite assinar documento!"},
        CasoValidade{"sem_uso_de_chave", JanelaValidade::Valido, 0, "e-CNPJ", -2, "E#C6429"},
        CasoValidade{"outro_rotulo_sem_uso", JanelaValidade::Valido, KU_KEY_ENCIPHERMENT, "CA", 1, nullptr}),
    [](const auto& info) { return std::string(info.param.nome); });

// The window printed here runs from one day before the fixed clock to 365 days after it. The two
// spaces in "Dec  5" come from ASN1_TIME_print, which pads the day to two places.
TEST_F(VerificacaoTeste, DatasDentroDaValidadeNoLogNivel3) {
  std::string arquivo = Gravar(PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste));
  CapturaLog log(3);
  Cnpj cnpj;
  ASSERT_EQ(ObterCNPJdoCertificado("e-CNPJ", arquivo.c_str(), cnpj.texto, sizeof cnpj.texto), 1);
  EXPECT_TRUE(log.Contem("Data inicial: Dec  5 05:46:40 2025 GMT Data final: Dec  6 05:46:40 2026 GMT"));
  EXPECT_TRUE(log.Contem("  O certificado e-CNPJ está dentro da validade"));
}

// The subject carries the very words that the printed key usage extension would show, while no
// usage bit is set. A search of the printed text would accept this certificate; the parsed
// extension does not, so the result is -2.
TEST_F(VerificacaoTeste, KeyUsageFalsoNoSujeitoNaoPassa) {
  PedidoCertificado pedido = PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste);
  pedido.usos_chave = 0;
  pedido.sujeito.emplace_back("OU", "Digital Signature, Non Repudiation");
  std::string arquivo = Gravar(pedido);
  Cnpj cnpj;
  EXPECT_EQ(ObterCNPJdoCertificado("e-CNPJ", arquivo.c_str(), cnpj.texto, sizeof cnpj.texto), -2);
}

// One row for the two sources of the CNPJ: the serialNumber of the subject and the otherName
// 2.16.76.1.3.3. Either can be absent, and esperado is kIntocado when neither gives a usable
// number.
struct CasoCnpj {
  const char* nome;
  const char* serial;  // subject serialNumber, or none
  const char* oid_3;   // value of 2.16.76.1.3.3, or none
  const char* esperado;
};

void PrintTo(const CasoCnpj& c, std::ostream* os) { *os << c.nome; }

class CnpjTeste : public CertificadosTeste, public ::testing::WithParamInterface<CasoCnpj> {};

TEST_P(CnpjTeste, SerialNumberEOid) {
  const CasoCnpj& caso = GetParam();
  PedidoCertificado pedido = PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste);
  // The default otherNames include a CNPJ of their own, which would win over the serialNumber
  // under test.
  pedido.outros_nomes.clear();
  if (caso.oid_3 != nullptr) pedido.outros_nomes.push_back({"2.16.76.1.3.3", caso.oid_3});
  pedido.sujeito = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"CN", "EMPRESA"}};
  if (caso.serial != nullptr) pedido.sujeito.emplace_back("serialNumber", caso.serial);
  std::string arquivo = Gravar(pedido);
  CapturaLog log(7);
  Cnpj cnpj;
  // The return value is 1 even in the rows where no CNPJ is found. It reports validity and key
  // usage, so a caller learns about the CNPJ only from the buffer.
  EXPECT_EQ(ObterCNPJdoCertificado("e-CNPJ", arquivo.c_str(), cnpj.texto, sizeof cnpj.texto), 1);
  EXPECT_STREQ(cnpj.texto, caso.esperado);
}

// When both sources are present the otherName wins, because it is copied last over the same
// buffer. A serialNumber of 11 digits is a CPF and is passed over, as are an otherName of 13
// digits and one of 14 zeros.
INSTANTIATE_TEST_SUITE_P(
    Casos, CnpjTeste,
    ::testing::Values(CasoCnpj{"serial_14_digitos", "11222333000181", nullptr, "11222333000181"},
                      CasoCnpj{"oid_ganha_do_serial", "11222333000181", "44555666000199", "44555666000199"},
                      CasoCnpj{"serial_cpf", "12345678909", nullptr, kIntocado},
                      CasoCnpj{"oid_curto", nullptr, "1234567800019", kIntocado},
                      CasoCnpj{"oid_zeros", nullptr, "00000000000000", kIntocado},
                      CasoCnpj{"nenhum", nullptr, nullptr, kIntocado}),
    [](const auto& info) { return std::string(info.param.nome); });

// Here the serialNumber is followed by another subject field, so the value has to end at the
// comma. The parameterised rows have it as the last field, where the line break ends it.
TEST_F(VerificacaoTeste, SerialNumberNoMeioDoSujeito) {
  PedidoCertificado pedido = PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste);
  pedido.outros_nomes.clear();
  pedido.sujeito = {{"C", "BR"}, {"serialNumber", "11222333000181"}, {"CN", "EMPRESA"}};
  std::string arquivo = Gravar(pedido);
  CapturaLog log(7);
  Cnpj cnpj;
  EXPECT_EQ(ObterCNPJdoCertificado("e-CNPJ", arquivo.c_str(), cnpj.texto, sizeof cnpj.texto), 1);
  EXPECT_STREQ(cnpj.texto, "11222333000181");
  EXPECT_TRUE(log.Contem("  CNPJ: 11.222.333/0001-81 extraído do serialNumber"));
}

// A file without a certificate and a missing file give the same answer: 0, an untouched buffer and
// no error code at level 0. Reporting the problem is therefore left to the caller.
TEST_F(VerificacaoTeste, SemCertificadoPEM) {
  EscreverArquivoTeste(Caminho("lixo.pem"), "não é um certificado\n");
  for (const std::string& arquivo : {Caminho("lixo.pem"), Caminho("nao-existe.pem")}) {
    CapturaLog log(0);
    Cnpj cnpj;
    EXPECT_EQ(ObterCNPJdoCertificado("e-CNPJ", arquivo.c_str(), cnpj.texto, sizeof cnpj.texto), 0);
    EXPECT_STREQ(cnpj.texto, kIntocado);
    EXPECT_FALSE(log.Contem("E#C"));
  }
}

TEST_F(VerificacaoTeste, CamposICPNoLog) {
  std::string arquivo = Gravar(PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste));
  CapturaLog log(7);
  Cnpj cnpj;
  ASSERT_EQ(ObterCNPJdoCertificado("e-CNPJ", arquivo.c_str(), cnpj.texto, sizeof cnpj.texto), 1);
  // Birth date, CPF, NIS, RG and voter number must appear as labels with a masked value, while the
  // company data and the names stay readable.
  for (const char* linha :
       {"  INFORMAÇÕES DO ICP-BRASIL", "  Data de nascimento: ***", "  CPF: ***", "  NIS: ***", "  RG: ***",
        "  Órgão Expedidor e Estado: SSPSP", "  Nome do responsável: FULANO DE TAL",
        "  CNPJ: 12.345.678/0001-95 extraido do OID 2.16.76.1.3.3", "  Título de Eleitor: ***",
        "  Zona Eleitoral: 123 Seção 4567 Municípo e Estado: SAO PAULO SP          ",
        "  CEI: 12.345.67890/12", "  Razão Social: EMPRESA TESTE LTDA"}) {
    EXPECT_TRUE(log.Contem(linha)) << linha << "\n" << log.Texto();
  }
  // .1 and .6 are all zeros: skipped, so one birth date and one CEI line.
  std::string texto = log.Texto();
  // The first and last occurrence coincide only if there is a single one. The loop above has
  // already shown that both labels are present, so two npos values cannot make this pass.
  EXPECT_EQ(texto.find("Data de nascimento"), texto.rfind("Data de nascimento"));
  EXPECT_EQ(texto.find("CEI:"), texto.rfind("CEI:"));
  // The holder's personal identifiers are masked, as secrets are.
  for (const char* dado : {"01/02/1980", "123.456.789-09", "12345678909", "12345678", "123456789", "1234567890"}) {
    // The leading ": " ties the search to a value printed after its label. Without it, "12345678"
    // would also match the start of an unformatted CNPJ such as 12345678000195, which may be
    // logged.
    EXPECT_EQ(texto.find(std::string(": ") + dado), std::string::npos) << dado;
  }
}

// The texts that traces print of a certificate carry no personal identifier:
// the printed certificate (the TLS report) and its ASN.1 dump (the signature).
TEST_F(VerificacaoTeste, DadosPessoaisMascaradosNosTextosDoCertificado) {
  std::string arquivo = Gravar(PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste));
  X509Ptr x = LerPrimeiroCertificadoPEM(arquivo);
  ASSERT_TRUE(x);
  const std::string impresso = MascararDadosPessoais(ImprimirCertificado(x.get()));
  // The whole value is masked, not just its digits, and the separator after it survives, so the
  // entries that follow can still be told apart.
  EXPECT_NE(impresso.find("othername OID: 2.16.76.1.3.4 ASCII:***, othername OID: 2.16.76.1.3.5 ASCII:***, "),
            std::string::npos)
      << impresso;
  EXPECT_NE(impresso.find("2.16.76.1.3.3 ASCII:12345678000195"), std::string::npos);  // the CNPJ stays

  unsigned char* der = nullptr;
  // With a null pointer i2d_X509 allocates the buffer itself, and the caller must release it with
  // OPENSSL_free.
  const int tamanho = i2d_X509(x.get(), &der);
  ASSERT_GT(tamanho, 0);
  BIO* bio = BIO_new(BIO_s_mem());
  ASSERT_GT(ASN1_parse_dump(bio, der, tamanho, 0, 0), 0);
  OPENSSL_free(der);
  char* dados = nullptr;
  const std::string dump(dados, static_cast<std::size_t>(BIO_get_mem_data(bio, &dados)));
  BIO_free(bio);
  const std::string mascarado = MascararDadosPessoaisASN1(dump);
  // "12345678909" in the hex of the extension's value.
  EXPECT_NE(dump.find("3132333435363738393039"), std::string::npos) << dump;
  EXPECT_EQ(mascarado.find("3132333435363738393039"), std::string::npos) << mascarado;
  EXPECT_NE(mascarado.find("X509v3 Subject Alternative Name"), std::string::npos);
  EXPECT_NE(mascarado.find("[HEX DUMP]:***"), std::string::npos) << mascarado;
  EXPECT_NE(mascarado.find("EMPRESA TESTE LTDA:12345678000195"), std::string::npos);  // the subject stays
}

// ---- The printed text ----

X509Ptr LerCertificado(const std::string& caminho) { return LerPrimeiroCertificadoPEM(caminho); }

// The library's lines, the subject alternative name's value aside.
std::string SemNomesAlternativos(const std::string& texto) {
  std::string saida;
  std::istringstream linhas(texto);
  std::string linha;
  bool proxima = false;
  while (std::getline(linhas, linha)) {
    // The flag is tested before it is updated, so the heading itself is kept and just the line
    // after it is dropped.
    if (!proxima) saida += linha + "\n";
    proxima = linha.find("X509v3 Subject Alternative Name:") != std::string::npos;
  }
  return saida;
}

TEST_F(VerificacaoTeste, TextoImpressoComoOPrograma_openssl) {
  PedidoCertificado pedido = PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste);
  // This identifier lies outside the ICP-Brasil arc 2.16.76.1.3, so its value is not shown and the
  // entry must read "othername:<unsupported>".
  pedido.outros_nomes.push_back({"1.3.6.1.4.1.311.20.2.3", "upn@empresa", V_ASN1_UTF8STRING});
  // The comma is also the separator between entries, and it is printed as it stands, without
  // quoting. The different string type must make no difference to the text either.
  pedido.outros_nomes.push_back({"2.16.76.1.3.2", "NOME, COM VIRGULA", V_ASN1_PRINTABLESTRING});
  std::string arquivo = Gravar(pedido);
  X509Ptr x = LerCertificado(arquivo);
  ASSERT_TRUE(x);
  std::string texto = ImprimirCertificado(x.get());
  // The entries keep the order of the certificate: the default otherNames .1 to .8, the two added
  // above, then the e-mail address. The trailing spaces after "SAO PAULO SP" belong to the
  // fixed-width value and must not be trimmed.
  std::string esperado =
      "othername OID: 2.16.76.1.3.1 ASCII:" + std::string(49, '0') +
      ", othername OID: 2.16.76.1.3.2 ASCII:FULANO DE TAL, othername OID: 2.16.76.1.3.3 "
      "ASCII:12345678000195, othername OID: 2.16.76.1.3.4 ASCII:" +
      ValorDadosPessoa(DadosECNPJ{}) +
      ", othername OID: 2.16.76.1.3.5 ASCII:0012345678901234567SAO PAULO SP          , othername "
      "OID: 2.16.76.1.3.6 ASCII:000000000000, othername OID: 2.16.76.1.3.7 ASCII:123456789012, "
      "othername OID: 2.16.76.1.3.8 ASCII:EMPRESA TESTE LTDA, othername:<unsupported>, othername OID: "
      "2.16.76.1.3.2 ASCII:NOME, COM VIRGULA, email:contato@empresa-teste.com.br\n";
  // The value stands on its own line with 16 spaces of indentation, the layout that the rest of
  // the extensions use.
  EXPECT_NE(texto.find("X509v3 Subject Alternative Name: \n                " + esperado), std::string::npos)
      << texto;
  // The compat options select the older layout for names and sections; with the program's default
  // options the two texts could not be compared line by line.
  ResultadoProcesso r = RodarOpenSSL(
      {"x509", "-in", arquivo, "-noout", "-text", "-nameopt", "compat", "-certopt", "compatible"});
  EXPECT_EQ(SemNomesAlternativos(texto), SemNomesAlternativos(r.saida));
  // The stock printer has no ICP-Brasil form: that is why the line is rebuilt.
  EXPECT_EQ(r.saida.find("othername OID: "), std::string::npos);
}

// Certificates from the test factory might share a wrong assumption with the reader, so this one
// comes from the openssl program. It also encodes the personal data as an OCTET STRING where the
// other values are UTF8 strings, and both must be read.
TEST_F(VerificacaoTeste, CertificadoFeitoPeloPrograma_openssl) {
  std::string conf = Caminho("req.cnf");
  EscreverArquivoTeste(conf,
                       "[req]\ndistinguished_name=dn\n[dn]\n[ext]\nsubjectAltName=@san\n"
                       "keyUsage=digitalSignature,nonRepudiation\n[san]\n"
                       "otherName.1=2.16.76.1.3.4;FORMAT:ASCII,OCTETSTRING:"
                       "1503197511122233344" +
                           std::string(26, '0') +
                           "DETRANRJ\n"
                           "otherName.2=2.16.76.1.3.3;UTF8:99888777000166\n"
                           "otherName.3=2.16.76.1.3.2;UTF8:BELTRANO\n");
  std::string arquivo = Caminho("req.pem");
  // The subject has the CNPJ inside its CN but no serialNumber, so the number found below can come
  // only from the otherName.
  RodarOpenSSL({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                Caminho("req.key"), "-out", arquivo, "-subj", "/C=BR/O=ICP-Brasil/CN=OUTRA:99888777000166",
                "-days", "2", "-config", conf, "-extensions", "ext"});
  DefinirRelogio({});  // the tool dates it from the real clock
  CapturaLog log(7);
  Cnpj cnpj;
  EXPECT_EQ(ObterCNPJdoCertificado("e-CNPJ", arquivo.c_str(), cnpj.texto, sizeof cnpj.texto), 1);
  EXPECT_STREQ(cnpj.texto, "99888777000166");
  EXPECT_TRUE(log.Contem("  CPF: ***")) << log.Texto();
  EXPECT_TRUE(log.Contem("  Data de nascimento: ***"));
  // The two unmasked forms, checked as they would look if the fields above had been formatted and
  // logged.
  EXPECT_FALSE(log.Contem("111.222.333-44"));
  EXPECT_FALSE(log.Contem("15/03/1975"));
  EXPECT_TRUE(log.Contem("  Nome do responsável: BELTRANO"));
  EXPECT_TRUE(log.Contem("  Órgão Expedidor e Estado: DETRANRJ"));
}

// Four entries are wrong or foreign in turn: an identifier outside the arc, a .3 with no value, a
// .2 whose label is "ASCIIX". They must neither stop the reading nor fill a field, so the .8 and
// the last .3 still get through. The line breaks in the input show that an entry may also end at a
// newline instead of ", ".
TEST(LerCamposICP, EntradasQueNaoSeguemAFormaSaoIgnoradas) {
  CapturaLog log(7);
  CamposICP campos = LerCamposICP(
      "othername OID: 1.2.3 ASCII:xx, othername OID: 2.16.76.1.3.3 ASCII:, "
      "othername OID: 2.16.76.1.3.2 ASCIIX:NOME\nothername OID: 2.16.76.1.3.8 ASCII:RAZAO\n"
      "othername OID: 2.16.76.1.3.3 ASCII:11222333000181");
  EXPECT_EQ(campos.cnpj, "11222333000181");
  ASSERT_EQ(campos.responsaveis.size(), 1u);
  EXPECT_EQ(campos.responsaveis[0], "RAZAO");
  EXPECT_TRUE(log.Contem("  INFORMAÇÕES DO ICP-BRASIL"));
}

// ---- ProcurarTextoSemCaixa ----

TEST(ProcurarTextoSemCaixa, Casos) {
  struct Caso {
    const char* texto;
    const char* procurado;
    std::size_t esperado;
  };
  // Offsets count bytes from zero: "Subject: C=BR, " has 15 of them. An empty needle is found at
  // 0, and one longer than the text is never found. Accented letters match across case as well. In
  // "xxaXb" the first two x look like a start but are not followed by b, so the search has to go
  // on to 3.
  const Caso casos[] = {
      {"Subject: C=BR, SERIALNUMBER=123", "serialNumber=", 15},
      {"abc", "", 0},
      {"abc", "abcd", std::string_view::npos},
      {"sem nada", "CN=", std::string_view::npos},
      {"INFORMAÇÕES", "informações", 0},
      {"xxaXb", "XB", 3},
  };
  for (const Caso& c : casos) EXPECT_EQ(ProcurarTextoSemCaixa(c.texto, c.procurado), c.esperado) << c.texto;
}

// ---- SalvarCRL_URIs ----

class CrlTeste : public CertificadosTeste {
 protected:
  void SetUp() override {
    CertificadosTeste::SetUp();
    fs::create_directories(Caminho("bin"));
    fs::create_directories(Ssl() + "/crl-X509v3_extensions");
    // The trailing slash is deliberate input: the path built from it must not contain a double
    // slash, as SslNoLog expects.
    DefinirPastaListaCRL(Caminho("bin/"));
    ReiniciarListaURIsCRL();
  }
  void TearDown() override {
    // Cleared before the base class is torn down, so that the state no longer refers to the folder
    // of this test.
    ReiniciarListaURIsCRL();
    DefinirPastaListaCRL({});
    CertificadosTeste::TearDown();
  }
  std::string Ssl() const { return Caminho("ssl"); }
  // The folder as the messages name it: the program folder, then "../ssl".
  std::string SslNoLog() const { return Caminho("bin/../ssl"); }
  std::string Lista() const { return Ssl() + "/ListaURIsCRL.txt"; }

  // The four texts that SalvarCRL_URIs takes, kept as owned strings so that the pointers handed
  // over stay valid during the call.
  struct Par {
    std::string subject, issuer, pem, extensoes;
  };
  // A peer certificate with the given distribution points, printed as the
  // session report gives it.
  Par Peer(const std::vector<std::string>& uris) {
    PedidoCertificado pedido = PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste);
    pedido.uris_crl = uris;
    CertificadoFabricado c = Fabrica().Emitir(pedido);
    Par p;
    // With a null buffer X509_NAME_oneline allocates the result, which is why both strings are
    // copied and then released with OPENSSL_free. The form it gives, "/C=BR/CN=...", is the one
    // from which the authority name is cut.
    char* s = X509_NAME_oneline(X509_get_subject_name(c.certificado.get()), nullptr, 0);
    char* i = X509_NAME_oneline(X509_get_issuer_name(c.certificado.get()), nullptr, 0);
    p.subject = s;
    p.issuer = i;
    OPENSSL_free(s);
    OPENSSL_free(i);
    p.pem = c.PemCertificado();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // The null title leaves out a heading, so the text begins directly with the first extension.
    X509V3_extensions_print(bio.get(), nullptr, X509_get0_extensions(c.certificado.get()), 0, 0);
    char* dados = nullptr;
    long n = BIO_get_mem_data(bio.get(), &dados);
    p.extensoes.assign(dados, static_cast<std::size_t>(n));
    return p;
  }
  void Salvar(const Par& p) {
    SalvarCRL_URIs(p.subject.c_str(), p.issuer.c_str(), p.pem.c_str(), p.extensoes.c_str());
  }
  // The order of a directory iterator is unspecified, so the names are sorted before they are
  // compared with a fixed list.
  std::vector<std::string> Arquivos(const std::string& pasta) {
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(pasta)) nomes.push_back(e.path().filename().string());
    std::sort(nomes.begin(), nomes.end());
    return nomes;
  }
  // Puts a CR before every LF, also where one is already there, so it must be given text with bare
  // LF ends.
  static std::string Crlf(const std::string& texto) {
    std::string s;
    for (char c : texto) {
      if (c == '\n') s += '\r';
      s += c;
    }
    return s;
  }
};

TEST_F(CrlTeste, DoisPontosDeDistribuicao) {
  Par p = Peer({"http://lcr.a.example/1.crl", "http://lcr.b.example/2.crl"});
  CapturaLog log(3);
  Salvar(p);
  // The number before the first bar is the position of the address in the certificate. The time in
  // the heading is that of the fixed clock.
  EXPECT_EQ(LerArquivoTeste(Lista()),
            "# LISTA DAS URIs PARA ATUALIZAÇÃO DE LCRs DAS ACs - Gerado Automaticamente Pelo ZUV_SERVER em "
            "06/12/2025 05:46:40\r\n"
            "1|AC ZUV Teste v1|http://lcr.a.example/1.crl\r\n"
            "2|AC ZUV Teste v1|http://lcr.b.example/2.crl\r\n"
            "# FIM\r\n");
  // Both addresses are new, yet the message names only the last entry of the list.
  EXPECT_TRUE(log.ContemTexto("Atualizou o arquivo " + SslNoLog() +
                              "/ListaURIsCRL.txt com:\n2|AC ZUV Teste v1|http://lcr.b.example/2.crl"));
  EXPECT_EQ(LerArquivoTeste(Ssl() + "/crl-X509v3_extensions/AC ZUV Teste v1.txt"),
            Crlf("subject=" + p.subject + "\nissuer=" + p.issuer + "\n" + p.extensoes + p.pem));
  // Neither the temporary file nor a dated copy may remain: the first was renamed into place, and
  // there was no earlier list to keep.
  EXPECT_EQ(Arquivos(Ssl()), (std::vector<std::string>{"ListaURIsCRL.txt", "crl-X509v3_extensions"}));
}

TEST_F(CrlTeste, OMesmoCertificadoDuasVezesNaoMudaNada) {
  Par p = Peer({"http://lcr.a.example/1.crl"});
  Salvar(p);
  std::string lista = LerArquivoTeste(Lista());
  // A rewrite puts a new file in place of the list, so the inode would change even if the contents
  // came out equal.
  struct stat antes {};
  ASSERT_EQ(stat(Lista().c_str(), &antes), 0);
  // Moves the clock on by an hour, so that a rewritten heading would differ from the saved text
  // too.
  DefinirRelogio([] { return Instante{kAgoraTeste + 3600, 0}; });
  Salvar(p);
  ReiniciarListaURIsCRL();  // also when the list comes from the file
  Salvar(p);
  struct stat depois {};
  ASSERT_EQ(stat(Lista().c_str(), &depois), 0);
  EXPECT_EQ(LerArquivoTeste(Lista()), lista);
  EXPECT_EQ(antes.st_ino, depois.st_ino);
  EXPECT_EQ(Arquivos(Ssl()), (std::vector<std::string>{"ListaURIsCRL.txt", "crl-X509v3_extensions"}));
  EXPECT_EQ(Arquivos(Ssl() + "/crl-X509v3_extensions"), (std::vector<std::string>{"AC ZUV Teste v1.txt"}));
}

TEST_F(CrlTeste, NovaURIGuardaOsArquivosAntigosComData) {
  // The list starts with an entry of another authority, which has to survive the update. Its
  // comment lines are not carried over; the new file gets its own heading and closing line.
  EscreverArquivoTeste(Lista(), "# comentario\r\n1|OUTRA AC|http://x.example/o.crl\r\n# FIM\r\n");
  std::string extensoes = Ssl() + "/crl-X509v3_extensions/AC ZUV Teste v1.txt";
  EscreverArquivoTeste(extensoes, "antigo\r\n");
  // 01/02/2024 03:04:05 UTC
  struct timeval tempos[2] = {{1706756645, 0}, {1706756645, 0}};
  // The dated names come from the modification times of the files and not from the clock, so both
  // are set to a known moment.
  ASSERT_EQ(utimes(Lista().c_str(), tempos), 0);
  ASSERT_EQ(utimes(extensoes.c_str(), tempos), 0);
  Salvar(Peer({"http://lcr.a.example/1.crl"}));
  EXPECT_EQ(LerArquivoTeste(Ssl() + "/ListaURIsCRL_20240201_030405_00.txt"),
            "# comentario\r\n1|OUTRA AC|http://x.example/o.crl\r\n# FIM\r\n");
  std::string nova = LerArquivoTeste(Lista());
  // Old entries keep their place and new ones go to the end. Both carry the number 1, since the
  // numbering starts again for each certificate.
  EXPECT_NE(nova.find("\r\n1|OUTRA AC|http://x.example/o.crl\r\n1|AC ZUV Teste "
                      "v1|http://lcr.a.example/1.crl\r\n# FIM\r\n"),
            std::string::npos)
      << nova;
  // The extension file uses hyphens where the list uses underscores, and its name has no counter.
  EXPECT_EQ(LerArquivoTeste(Ssl() + "/crl-X509v3_extensions/AC ZUV Teste v1-20240201-030405.txt"),
            "antigo\r\n");
  EXPECT_EQ(LerArquivoTeste(extensoes).substr(0, 8), "subject=");

  // A second new address the same second: the next counter.
  ASSERT_EQ(utimes(Lista().c_str(), tempos), 0);
  Salvar(Peer({"http://lcr.c.example/3.crl"}));
  EXPECT_TRUE(ExisteCaminho(Ssl() + "/ListaURIsCRL_20240201_030405_01.txt"));
}

// Without a common name there is no entry or file name to form, so the call returns before the
// list is read or written.
TEST_F(CrlTeste, SemCNNadaEGravado) {
  Par p = Peer({"http://lcr.a.example/1.crl"});
  CapturaLog log(3);
  SalvarCRL_URIs(p.subject.c_str(), "/C=BR/O=ICP-Brasil", p.pem.c_str(), p.extensoes.c_str());
  EXPECT_TRUE(log.Contem("  retorno SalvarCRL_URIs: Não tem CN!"));
  EXPECT_FALSE(ExisteCaminho(Lista()));
}

// The common name is followed by another field here. If the cut at the slash were missing,
// "/emailAddress=" would enter both the entry and the path of the extension file.
TEST_F(CrlTeste, NomeDaACTerminaNaBarra) {
  Par p = Peer({"http://lcr.a.example/1.crl"});
  SalvarCRL_URIs(p.subject.c_str(), "/C=BR/CN=AC X/emailAddress=a@b.example", p.pem.c_str(),
                 p.extensoes.c_str());
  EXPECT_NE(LerArquivoTeste(Lista()).find("\r\n1|AC X|http://lcr.a.example/1.crl\r\n"), std::string::npos);
  EXPECT_TRUE(ExisteCaminho(Ssl() + "/crl-X509v3_extensions/AC X.txt"));
}

TEST_F(CrlTeste, ListaLotada) {
  std::string conteudo = "# LISTA\r\n";
  // 999 entries leave a single place: the first address takes it as number 1000 and the second is
  // refused with the message.
  for (int i = 0; i < 999; ++i)
    conteudo += std::to_string(i) + "|AC|http://x.example/" + std::to_string(i) + "\r\n";
  conteudo += "# FIM\r\n";
  EscreverArquivoTeste(Lista(), conteudo);
  CapturaLog log(0);
  Salvar(Peer({"http://lcr.a.example/1.crl", "http://lcr.b.example/2.crl"}));
  EXPECT_TRUE(log.Contem("E#C6406: A lista de URIs está lotada com 1000 URIs!"));
  std::string nova = LerArquivoTeste(Lista());
  EXPECT_NE(nova.find("\r\n1|AC ZUV Teste v1|http://lcr.a.example/1.crl\r\n# FIM\r\n"), std::string::npos);
  EXPECT_EQ(nova.find("lcr.b.example"), std::string::npos);
  // One heading, 1000 entries and the closing line make 1002 line ends.
  EXPECT_EQ(std::count(nova.begin(), nova.end(), '\n'), 1002);

  // A file of more than 1000 entries is read up to 1000.
  conteudo = "# LISTA\r\n";
  for (int i = 0; i < 1001; ++i) conteudo += std::to_string(i) + "|AC|http://y.example/\r\n";
  EscreverArquivoTeste(Lista(), conteudo);
  // The full list is still in memory, and the file is read only when that is empty.
  ReiniciarListaURIsCRL();
  CapturaLog log2(0);
  Salvar(Peer({"http://lcr.a.example/1.crl"}));
  EXPECT_TRUE(log2.Contem("E#C6405: A lista de URIs está lotada com 1000 URIs!"));
}

// The first save fails because the ssl folder is gone. Its entry must then leave the list in
// memory again: if it stayed, the second save would find nothing new and would never write the
// list file.
TEST_F(CrlTeste, FalhaDeGravacaoTentaDeNovoNaProximaVez) {
  fs::remove_all(Ssl());
  Par p = Peer({"http://lcr.a.example/1.crl"});
  {
    CapturaLog log(0);
    Salvar(p);
    EXPECT_TRUE(log.Contem("E#C6407: Não conseguiu criar " + SslNoLog() + "/ListaURIsCRL.temp!"));
  }
  fs::create_directories(Ssl() + "/crl-X509v3_extensions");
  Salvar(p);
  EXPECT_NE(LerArquivoTeste(Lista()).find("1|AC ZUV Teste v1|http://lcr.a.example/1.crl"), std::string::npos);
  EXPECT_TRUE(ExisteCaminho(Ssl() + "/crl-X509v3_extensions/AC ZUV Teste v1.txt"));
}

// The list is written before the extension file, so a failure of the second is logged and leaves
// the first in place.
TEST_F(CrlTeste, PastaDeExtensoesAusente) {
  fs::remove_all(Ssl() + "/crl-X509v3_extensions");
  CapturaLog log(0);
  Salvar(Peer({"http://lcr.a.example/1.crl"}));
  EXPECT_TRUE(log.Contem("E#C6419: Não conseguiu criar " + SslNoLog() +
                         "/crl-X509v3_extensions/AC ZUV Teste v1.txt!"));
  EXPECT_TRUE(ExisteCaminho(Lista()));
}

}  // namespace
